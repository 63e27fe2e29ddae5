#include "safeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool isOwnRegularFile(const struct stat &info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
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

int createFreshFile(const char *path, mode_t mode)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    if (!removeOwnFile(path)) {
        errno = EEXIST;
        return -1;
    }
    return ::open(path, flags, mode);
}

bool removeOwnFile(const char *path)
{
    // Between the check and the removal only the directory entry can change;
    // a name put there meanwhile loses that name, never its content.
    return isOwnRegularFile(path) && ::unlink(path) == 0;
}
