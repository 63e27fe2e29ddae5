#include "UtilProcessList.h"

#include <QFile>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// What /proc/PID/exe names once the program file was deleted or replaced.
const QByteArray c_deletedMark = " (deleted)";

QByteArray ReadProcFile(const char *pid, const char *entry)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/%s", pid, entry);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray(); // ended meanwhile
    char buffer[4096];
    const ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return size > 0 ? QByteArray(buffer, int(size)) : QByteArray();
}

// Name and state of a process from /proc/PID/stat ("pid (name) S ..."); the
// name may itself hold parentheses and spaces, so it ends at the last ')'.
bool ReadProcessStat(const char *pid, QByteArray &name, char &state)
{
    const QByteArray stat = ReadProcFile(pid, "stat");
    const int open = stat.indexOf('(');
    const int close = stat.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= stat.size())
        return false;
    name = stat.mid(open + 1, close - open - 1);
    state = stat.at(close + 2);
    return true;
}

// True when the real, effective and saved user ids of the process are uid:
// a set-user-id program that another user started is not ours.
bool RunsAs(const char *pid, uid_t uid)
{
    const QByteArray status = ReadProcFile(pid, "status");
    const int at = status.indexOf("\nUid:");
    unsigned long real = 0, effective = 0, saved = 0;
    return at >= 0 &&
           std::sscanf(status.constData() + at + 5, "%lu %lu %lu", &real, &effective, &saved) ==
               3 &&
           real == uid && effective == uid && saved == uid;
}

// The program file a process runs, as the kernel names it, without the mark
// of a file that has been replaced since: after an update, the copy started
// before is still the same program.
QByteArray ExecutableOf(const char *pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/exe", pid);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path, target, sizeof target);
    if (length <= 0 || length >= ssize_t(sizeof target))
        return QByteArray(); // another user's, a kernel thread, or ended
    QByteArray executable(target, int(length));
    if (executable.endsWith(c_deletedMark))
        executable.chop(c_deletedMark.size());
    return executable;
}

// The path as the kernel names a program file, links resolved.
QByteArray KernelPath(const QString &path)
{
    const QByteArray given = QFile::encodeName(path);
    char resolved[PATH_MAX];
    return ::realpath(given.constData(), resolved) ? QByteArray(resolved) : given;
}

bool IsOwn(const char *pid, const QByteArray &name, const QByteArray &executable)
{
    QByteArray processName;
    char state = 0;
    return ReadProcessStat(pid, processName, state) && state != 'Z' && processName == name &&
           RunsAs(pid, ::geteuid()) && !executable.isEmpty() && ExecutableOf(pid) == executable;
}

} // namespace

QString ProcessNameOf(const QString &programName)
{
    return programName.left(15);
}

QString OwnExecutable()
{
    return QFile::decodeName(ExecutableOf("self"));
}

bool IsOwnProcess(qint64 pid, const QString &processName, const QString &executable)
{
    return IsOwn(QByteArray::number(pid).constData(), QFile::encodeName(processName),
                 KernelPath(executable));
}

QList<qint64> FindOwnProcesses(const QString &processName, const QString &executable)
{
    QList<qint64> found;
    const QByteArray name = QFile::encodeName(processName);
    const QByteArray program = KernelPath(executable);
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) &&
            IsOwn(entry->d_name, name, program))
            found.append(QByteArray(entry->d_name).toLongLong());
    }
    ::closedir(proc);
    return found;
}
