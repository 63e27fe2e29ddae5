#include "savesession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexa
{

namespace
{

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A name in the folder that nothing has yet: hidden, short enough beside any
// target name.
QString unusedName(const QString &folder)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + QStringLiteral("/.vexa-");
        for (int i = 0; i < 8; ++i)
            name += QLatin1Char(letters[QRandomGenerator::system()->bounded(36)]);
        // Any other answer than "taken" is for the caller's own call to give.
        struct stat info;
        if (::lstat(encoded(name).constData(), &info) != 0)
            break;
    }
    return name;
}

// The mask new files get, without changing it: another thread may be
// creating files meanwhile.
mode_t creationMask()
{
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

QByteArray descriptorPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Whether the name is the open file's.
bool holds(const QByteArray &name, int fd)
{
    struct stat named, open;
    return ::lstat(name.constData(), &named) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Whether this thread may remove names of files it does not own.
bool ownsEveryFile()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return ::syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// Whether a second name given to the file in the folder could be taken away
// again: in a sticky folder only the file's or the folder's owner may.
bool mayUnname(const QString &folder, const struct stat &file)
{
    struct stat info;
    const uid_t me = ::geteuid();
    return ::stat(encoded(folder).constData(), &info) != 0 || !(info.st_mode & S_ISVTX) ||
           file.st_uid == me || info.st_uid == me || ownsEveryFile();
}

} // namespace

SaveSession::~SaveSession()
{
    rollBack();
}

bool SaveSession::makeFolder(const QString &folder)
{
    QStringList missing;
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (;;) {
        struct stat info;
        // A link to a folder is a folder here: it is the user's own choice.
        if (::stat(encoded(path).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            break;
        }
        if (errno != ENOENT)
            return false;
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return false;
        path = parent;
    }
    for (const QString &made : qAsConst(missing)) {
        if (::mkdir(encoded(made).constData(), 0777) != 0)
            return false;
        madeFolders << made;
    }
    return true;
}

bool SaveSession::prepare(const QString &folder, const QStringList &targets)
{
    if (!makeFolder(folder)) {
        fail(targets.value(0, folder), errno);
        return false;
    }
    for (const QString &target : targets) {
        struct stat info;
        if (::lstat(encoded(target).constData(), &info) == 0 && !S_ISREG(info.st_mode) &&
            !S_ISLNK(info.st_mode)) {
            fail(target, S_ISDIR(info.st_mode) ? EISDIR : EEXIST);
            return false;
        }
    }
    return true;
}

void SaveSession::allowReplacing(const QStringList &targets)
{
    limited = true;
    replaceable = targets;
}

int SaveSession::temporaryFor(const QString &target)
{
    const QString folder = QFileInfo(target).path();
    // Others the older file keeps out must not read the new content while it
    // is written: what they open now stays open to them. Its owner writes it
    // whatever the older file's mode; commit() gives it that mode exactly.
    mode_t mode = 0666;
    struct stat older;
    if (::lstat(encoded(target).constData(), &older) == 0 && S_ISREG(older.st_mode))
        mode = (older.st_mode & 0777) | S_IRUSR | S_IWUSR;
    // Unnamed, it cannot be swapped, opened by anyone or left behind by a
    // save that is killed.
    Entry entry;
    entry.target = target;
    entry.fd = ::open(encoded(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // Elsewhere a hidden name, the owner's alone until commit() gives it its
    // mode: what a killed save leaves is readable by nobody else.
    for (int attempt = 0; entry.fd < 0 && attempt < 100; ++attempt) {
        entry.temporary = unusedName(folder);
        entry.fd = ::open(encoded(entry.temporary).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (entry.fd < 0 && errno != EEXIST)
            break;
    }
    if (entry.fd < 0) {
        fail(target, errno);
        return -1;
    }
    entries.append(entry);
    return entry.fd;
}

void SaveSession::fail(const QString &target, int error)
{
    if (hasFailed)
        return;
    hasFailed = true;
    failureFile = target;
    failureError = error;
}

bool SaveSession::commit()
{
    if (hasFailed) {
        rollBack();
        return false;
    }
    // Whole on the disk before any older file gives way.
    for (const Entry &entry : qAsConst(entries)) {
        if (::fsync(entry.fd) != 0) {
            fail(entry.target, errno);
            rollBack();
            return false;
        }
    }
    QSet<QString> folders;
    for (Entry &entry : entries) {
        folders.insert(QFileInfo(entry.target).path());
        if (!place(entry)) {
            rollBack();
            return false;
        }
    }
    for (Entry &entry : entries) {
        if (!entry.backup.isEmpty())
            ::unlink(encoded(entry.backup).constData());
        ::close(entry.fd);
        done << entry.target;
    }
    for (const QString &folder : qAsConst(folders)) {
        const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    entries.clear();
    madeFolders.clear();
    return true;
}

bool SaveSession::place(Entry &entry)
{
    const QByteArray target = encoded(entry.target);
    const QString folder = QFileInfo(entry.target).path();
    const auto failed = [&](int error) {
        fail(entry.target, error);
        return false;
    };
    struct stat older;
    const bool exists = ::lstat(target.constData(), &older) == 0;
    if (exists && S_ISDIR(older.st_mode))
        return failed(EISDIR);
    // What the user was not asked about is never replaced: it came meanwhile.
    const bool replacing = exists && (!limited || replaceable.contains(entry.target));
    if (exists && !replacing)
        return failed(EEXIST);
    if (exists && S_ISREG(older.st_mode))
        ::fchmod(entry.fd, older.st_mode & 07777);
    else if (!entry.temporary.isEmpty())
        ::fchmod(entry.fd, 0666 & ~creationMask());

    if (!replacing) {
        // Named only where nothing has the name now.
        if (entry.temporary.isEmpty()) {
            if (::linkat(AT_FDCWD, descriptorPath(entry.fd).constData(), AT_FDCWD,
                         target.constData(), AT_SYMLINK_FOLLOW) != 0)
                return failed(errno);
        } else if (::renameat2(AT_FDCWD, encoded(entry.temporary).constData(), AT_FDCWD,
                               target.constData(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                return failed(errno);
            // A file system without it: a second name, then the first goes.
            if (::link(encoded(entry.temporary).constData(), target.constData()) != 0)
                return failed(errno);
            ::unlink(encoded(entry.temporary).constData());
        }
        entry.moved = true;
        return true;
    }

    // In a sticky folder the second name of another user's file could not be
    // taken away again, and the file could not be replaced anyway.
    if (!mayUnname(folder, older))
        return failed(EPERM);
    // A second name keeps the older file until every file is in place; where
    // the file system has none, the older file steps aside.
    entry.backup = unusedName(folder);
    const QByteArray backup = encoded(entry.backup);
    if (::link(target.constData(), backup.constData()) != 0 &&
        ::rename(target.constData(), backup.constData()) != 0) {
        entry.backup.clear();
        return failed(errno);
    }
    // rename() replaces in one step, so the target name is never missing:
    // an unnamed file gets a hidden name first.
    for (int attempt = 0; entry.temporary.isEmpty() && attempt < 100; ++attempt) {
        const QString name = unusedName(folder);
        if (::linkat(AT_FDCWD, descriptorPath(entry.fd).constData(), AT_FDCWD,
                     encoded(name).constData(), AT_SYMLINK_FOLLOW) == 0)
            entry.temporary = name;
        else if (errno != EEXIST)
            return failed(errno);
    }
    if (entry.temporary.isEmpty())
        return failed(EEXIST);
    if (::rename(encoded(entry.temporary).constData(), target.constData()) != 0)
        return failed(errno);
    entry.moved = true;
    // In a folder others may change, the hidden name may have been swapped.
    return holds(target, entry.fd) || failed(EEXIST);
}

void SaveSession::rollBack()
{
    for (int i = entries.size() - 1; i >= 0; --i) {
        const Entry &entry = entries[i];
        const QByteArray target = encoded(entry.target);
        const QByteArray backup = encoded(entry.backup);
        if (entry.moved) {
            // The older file back under its name, or the new one gone (only
            // the save's own: whatever else came there stays).
            if (!entry.backup.isEmpty())
                ::rename(backup.constData(), target.constData());
            else if (holds(target, entry.fd))
                ::unlink(target.constData());
        } else {
            if (!entry.temporary.isEmpty())
                ::unlink(encoded(entry.temporary).constData());
            if (!entry.backup.isEmpty()) {
                struct stat info;
                if (::lstat(target.constData(), &info) == 0)
                    ::unlink(backup.constData());
                else
                    ::rename(backup.constData(), target.constData());
            }
        }
        ::close(entry.fd);
    }
    entries.clear();
    for (int i = madeFolders.size() - 1; i >= 0; --i)
        ::rmdir(encoded(madeFolders[i]).constData());
    madeFolders.clear();
}

} // namespace vexa
