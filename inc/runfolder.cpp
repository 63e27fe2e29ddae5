#include "runfolder.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa
{

namespace
{

// mkdtemp's six random characters after the prefix and a dash.
const int RandomLength = 6;

// Empties the open folder: files go, folders are emptied and go, links are
// removed, never followed.
void removeContents(int folder)
{
    DIR *listing = ::fdopendir(::dup(folder));
    if (!listing)
        return;
    while (const dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (::unlinkat(folder, name, 0) == 0 || errno != EISDIR)
            continue;
        const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0)
            continue;
        removeContents(inner);
        ::close(inner);
        ::unlinkat(folder, name, AT_REMOVEDIR);
    }
    ::closedir(listing);
}

// Opens a folder of the running user's at name in parent and takes its lock;
// -1 when it is anything else, or a live run holds it.
int lockOwnFolder(int parent, const char *name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

RunFolder::RunFolder(const QString &prefix)
{
    removeLeftovers(prefix);
    const QByteArray pattern = QFile::encodeName(prefix) + "-XXXXXX";
    // Between mkdtemp and flock another run's clean-up may take the new
    // folder for a leftover; then it is left to that run and another made.
    for (int attempt = 0; attempt < 10 && lock < 0; ++attempt) {
        QByteArray made = pattern;
        if (!::mkdtemp(made.data()))
            return;
        const int fd = ::open(made.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 &&
            info.st_nlink > 0) {
            lock = fd;
            maker = ::getpid();
            folder = QFile::decodeName(made);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
}

RunFolder::~RunFolder()
{
    if (lock < 0)
        return;
    if (maker == ::getpid()) {
        removeContents(lock);
        ::rmdir(QFile::encodeName(folder).constData());
    }
    ::close(lock);
}

void RunFolder::removeLeftovers(const QString &prefix)
{
    const QByteArray path = QFile::encodeName(prefix);
    const int slash = path.lastIndexOf('/');
    const QByteArray parentPath = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const QByteArray stem = path.mid(slash + 1) + '-';
    const int parent = ::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    if (DIR *listing = ::fdopendir(::dup(parent))) {
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name.size() != stem.size() + RandomLength || !name.startsWith(stem))
                continue;
            const int leftover = lockOwnFolder(parent, entry->d_name);
            if (leftover < 0)
                continue;
            removeContents(leftover);
            ::unlinkat(parent, entry->d_name, AT_REMOVEDIR);
            ::close(leftover);
        }
        ::closedir(listing);
    }
    ::close(parent);
}

} // namespace vexa
