#include "UtilProcessList.h"

#include <QFile>

#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Name and state of a process from /proc/PID/stat ("pid (name) S ..."); the
// name may itself hold parentheses and spaces, so it ends at the last ')'.
bool ReadProcessStat(const char *pid, QByteArray &name, char &state)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false; // ended meanwhile
    char buffer[512];
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0)
        return false;
    const QByteArray stat(buffer, int(size));
    const int open = stat.indexOf('(');
    const int close = stat.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= stat.size())
        return false;
    name = stat.mid(open + 1, close - open - 1);
    state = stat.at(close + 2);
    return true;
}

} // namespace

QList<qint64> FindProcesses(const QString &processName)
{
    QList<qint64> found;
    const QByteArray wanted = QFile::encodeName(processName);
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        QByteArray name;
        char state = 0;
        if (ReadProcessStat(entry->d_name, name, state) && state != 'Z' && name == wanted)
            found.append(QByteArray(entry->d_name).toLongLong());
    }
    ::closedir(proc);
    return found;
}

QString ProcessNameOf(const QString &programName)
{
    return programName.left(15);
}
