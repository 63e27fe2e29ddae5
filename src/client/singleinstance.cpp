#include "singleinstance.h"

#include "safefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

int lockfile(int fd)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0; // to the end of the file, however long it gets
    return fcntl(fd, F_SETLK, &fl);
}

std::string userPidFile(const char *path)
{
    std::string name(path);
    const std::string suffix = ".pid";
    const std::string user = "-" + std::to_string(::geteuid());
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name.insert(name.size() - suffix.size(), user);
    return name + user;
}

int already_running(const char *filename)
{
    // The folder is writable by every user: only a pid file of this user's
    // own is locked and rewritten, never a link, a FIFO or another file
    // under a second name. Only the user can open it, so no one else can
    // hold a lock on it either.
    const int fd = safefile::openOwn(filename, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const int cause = errno; // lstat's own would hide it
        struct stat planted;
        if (::lstat(filename, &planted) == 0) {
            syslog(LOG_WARNING, "file: %s is not this user's own, running unguarded", filename);
            return 0;
        }
        syslog(LOG_ERR, "can't open %s: %s\n", filename, std::strerror(cause));
        exit(1);
    }
    struct stat own;
    if (::fstat(fd, &own) == 0 && (own.st_mode & 07777) != (S_IRUSR | S_IWUSR))
        (void)!::fchmod(fd, S_IRUSR | S_IWUSR);
    if (lockfile(fd) < 0) {
        if (errno == EACCES || errno == EAGAIN) {
            syslog(LOG_ERR, "file: %s already locked", filename);
            close(fd);
            return 1;
        }
        syslog(LOG_ERR, "can't lock %s: %m\n", filename);
        exit(1);
    }
    // Only the lock holder rewrites the file, so a second start never
    // disturbs the first one's pid.
    char buf[32];
    const int length = std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(getpid()));
    // Both results are ignored: the pid is for people, the lock alone guards.
    (void)!ftruncate(fd, 0);
    (void)!write(fd, buf, static_cast<size_t>(length) + 1); // with the zero byte
    return 0;
}
