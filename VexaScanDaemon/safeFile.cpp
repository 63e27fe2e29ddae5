#include "safeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

bool isRegularFileOf(const struct stat &info, uid_t owner)
{
    return S_ISREG(info.st_mode) && (info.st_uid == ::geteuid() || info.st_uid == owner) &&
           info.st_nlink == 1;
}

bool isOwnRegularFile(const struct stat &info)
{
    return isRegularFileOf(info, ::geteuid());
}

bool isOwnRegularFile(const char *path)
{
    struct stat info;
    return ::lstat(path, &info) == 0 && isOwnRegularFile(info);
}

int openOwnFileForAppend(const char *path, mode_t mode)
{
    // O_NONBLOCK: opening a FIFO for writing would wait for a reader.
    const int fd = ::open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !isOwnRegularFile(info)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int createNewFile(const char *path, mode_t mode, uid_t owner)
{
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0 || owner == ::geteuid() || ::fchown(fd, owner, static_cast<gid_t>(-1)) == 0)
        return fd;
    // In the sticky /tmp nobody else can have put another file at our new name.
    const int error = errno;
    ::unlink(path);
    ::close(fd);
    errno = error;
    return -1;
}

int createReplacingFileOf(const char *path, mode_t mode, uid_t owner)
{
    const int fd = createNewFile(path, mode, owner);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    if (!removeFileOwnedBy(path, owner)) {
        errno = EEXIST;
        return -1;
    }
    // Whoever takes the name meanwhile keeps it: O_EXCL fails.
    return createNewFile(path, mode, owner);
}

bool removeOwnFile(const char *path)
{
    return removeFileOwnedBy(path, ::geteuid());
}

bool removeFileOwnedBy(const char *path, uid_t owner)
{
    // Between the check and the removal only the directory entry can change,
    // and in the sticky /tmp only owner (or root) can change it.
    struct stat info;
    if (::lstat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner ||
        info.st_nlink != 1)
        return false;
    if (owner == ::geteuid())
        return ::unlink(path) == 0;
    // Unlinking as owner: root may remove any name in a sticky folder, and
    // owner may have swapped its file for a third user's meanwhile.
    const uid_t before = static_cast<uid_t>(::setfsuid(owner));
    const bool removed = static_cast<uid_t>(::setfsuid(owner)) == owner && ::unlink(path) == 0;
    const int error = errno;
    ::setfsuid(before);
    errno = error;
    return removed;
}
