#include "safefile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace safefile
{

namespace
{

// Shared with any other user: a FIFO must not hold the open, a planted name
// must not redirect it, and a terminal must not become ours.
const int Guard = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What a refusal reports: the kind of entry that was found.
int refusal(const struct stat &info)
{
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (!S_ISREG(info.st_mode))
        return ENXIO;
    return EPERM; // another user's, or a second name of some file
}

// Closes a descriptor that is not to be used and reports why.
int refuse(int fd, int error)
{
    ::close(fd);
    errno = error;
    return -1;
}

// Back to blocking once the descriptor is known to be a regular file.
bool blocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

std::string folderOf(const char *path)
{
    std::vector<char> copy(path, path + std::strlen(path) + 1);
    return ::dirname(copy.data());
}

std::string nameOf(const char *path)
{
    std::vector<char> copy(path, path + std::strlen(path) + 1);
    return ::basename(copy.data());
}

std::string randomSuffix()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the name is checked by O_EXCL anyway
        got += std::size_t(n);
    }
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += digits[byte % (sizeof digits - 1)];
    return suffix;
}

// Takes an opened file when it is a regular file with a single name (and the
// user's own, when ownOnly); empties it then when asked.
int checked(int fd, bool ownOnly, bool truncate)
{
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return refuse(fd, errno);
    if (!S_ISREG(info.st_mode) || (ownOnly && info.st_uid != ::geteuid()) || info.st_nlink != 1)
        return refuse(fd, refusal(info));
    if (!blocking(fd) || (truncate && ::ftruncate(fd, 0) != 0))
        return refuse(fd, errno);
    return fd;
}

} // namespace

bool ownFolder(const char *path, mode_t mode)
{
    if (::mkdir(path, mode) == 0) {
        // mkdir applies the umask; the folder gets exactly the mode asked for.
        return ::chmod(path, mode) == 0;
    }
    if (errno != EEXIST)
        return false;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | Guard);
    if (fd < 0) {
        if (errno == ELOOP)
            errno = ENOTDIR;
        return false;
    }
    struct stat info;
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        error = EPERM;
    else if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
        error = errno;
    ::close(fd);
    errno = error;
    return error == 0;
}

int openOwn(const char *path, int flags, mode_t mode)
{
    return checked(::open(path, (flags & ~O_TRUNC) | Guard, mode), true, flags & O_TRUNC);
}

int openShared(const char *path, int flags, mode_t mode)
{
    const bool truncate = flags & O_TRUNC;
    const int opening = (flags & ~(O_TRUNC | O_CREAT)) | Guard;
    // An existing file is opened without O_CREAT, which a sticky folder
    // refuses for another user's file where protected_regular is set.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ::open(path, opening);
        if (fd >= 0 || errno != ENOENT || !(flags & O_CREAT))
            return checked(fd, false, truncate);
        const int made = ::open(path, opening | O_CREAT | O_EXCL, mode);
        if (made >= 0) {
            if (::fchmod(made, mode) != 0)
                return refuse(made, errno);
            return checked(made, false, false);
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int createNew(const char *path, mode_t mode)
{
    // O_EXCL never follows a link, and a FIFO is never opened: it exists.
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

int openRegular(const char *path, bool ownedByUserOrRoot)
{
    const int fd = ::open(path, O_RDONLY | Guard);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return refuse(fd, errno);
    if (!S_ISREG(info.st_mode))
        return refuse(fd, refusal(info));
    if (ownedByUserOrRoot && info.st_uid != ::geteuid() && info.st_uid != 0)
        return refuse(fd, EPERM);
    if (!blocking(fd))
        return refuse(fd, errno);
    return fd;
}

bool readRegular(const char *path, std::string &text, bool ownedByUserOrRoot)
{
    const int fd = openRegular(path, ownedByUserOrRoot);
    if (fd < 0)
        return false;
    std::string all;
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            refuse(fd, errno);
            return false;
        }
        if (n == 0)
            break;
        all.append(block, std::size_t(n));
    }
    ::close(fd);
    text.append(all);
    return true;
}

bool replaceFile(const char *path, const void *data, std::size_t size)
{
    const std::string folder = folderOf(path);
    const std::string stem = folder + "/." + nameOf(path) + ".";

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = stem + randomSuffix();
        fd = createNew(temporary.c_str(), 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    struct stat old;
    const bool keepMode = ::lstat(path, &old) == 0 && S_ISREG(old.st_mode);
    bool ok = (!keepMode || ::fchmod(fd, old.st_mode & 07777) == 0) &&
              writeAll(fd, static_cast<const char *>(data), size) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    // The new name on the disk too, so a crash right now keeps one whole file.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace safefile
