#include "runfolder.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdio>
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

const char RecordStem[] = "outside-";

// Puts a backup back at its own name when nothing has that name, as far as
// the file system can tell; false when something has it.
bool putBack(const QByteArray &backup, const QByteArray &original)
{
    if (::renameat2(AT_FDCWD, backup.constData(), AT_FDCWD, original.constData(),
                    RENAME_NOREPLACE) == 0)
        return true;
    if (!lacksCall(errno))
        return false;
    struct stat info;
    return ::lstat(original.constData(), &info) != 0 && errno == ENOENT &&
           ::rename(backup.constData(), original.constData()) == 0;
}

// One line of a record: "device inode path original", the names in hex
// ("-" for no original).
void removeNotedName(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4)
        return;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = fields[0].toULongLong(&deviceOk);
    const qulonglong inode = fields[1].toULongLong(&inodeOk);
    const QByteArray path = QByteArray::fromHex(fields[2]);
    const QByteArray original = fields[3] == "-" ? QByteArray() : QByteArray::fromHex(fields[3]);
    struct stat info;
    if (!deviceOk || !inodeOk || path.isEmpty() || ::lstat(path.constData(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_dev != dev_t(device) || info.st_ino != ino_t(inode))
        return;
    if (original.isEmpty() || !putBack(path, original))
        ::unlink(path.constData());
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
            OutsideNames::removeNoted(leftover);
            removeContents(leftover);
            ::unlinkat(parent, entry->d_name, AT_REMOVEDIR);
            ::close(leftover);
        }
        ::closedir(listing);
    }
    ::close(parent);
}

bool lacksCall(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

OutsideNames::OutsideNames(const QString &runFolder)
{
    if (runFolder.isEmpty())
        return;
    QByteArray path = QFile::encodeName(runFolder) + '/' + RecordStem + "XXXXXX";
    record = ::mkostemp(path.data(), O_APPEND | O_CLOEXEC);
    if (record >= 0)
        recordPath = path;
}

OutsideNames::~OutsideNames()
{
    if (record < 0)
        return;
    ::unlink(recordPath.constData());
    ::close(record);
}

bool OutsideNames::note(const QByteArray &path, dev_t device, ino_t inode,
                        const QByteArray &original)
{
    if (record < 0)
        return false;
    const QByteArray line = QByteArray::number(qulonglong(device)) + ' ' +
                            QByteArray::number(qulonglong(inode)) + ' ' + path.toHex() + ' ' +
                            (original.isEmpty() ? QByteArray("-") : original.toHex()) + '\n';
    // One write: a line is in the record whole or not at all.
    return ::write(record, line.constData(), size_t(line.size())) == ssize_t(line.size());
}

void OutsideNames::removeNoted(int folder)
{
    DIR *listing = ::fdopendir(::dup(folder));
    if (!listing)
        return;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, RecordStem, sizeof RecordStem - 1) != 0)
            continue;
        const int fd =
            ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (fd < 0)
            continue;
        QByteArray content;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            char block[65536];
            ssize_t n;
            while ((n = ::read(fd, block, sizeof block)) > 0)
                content.append(block, int(n));
        }
        ::close(fd);
        // The last name made is undone first.
        const QList<QByteArray> lines = content.split('\n');
        for (int i = lines.size() - 1; i >= 0; --i)
            removeNotedName(lines[i]);
    }
    // The copy shares its position with folder: the next listing of folder
    // starts from the top again.
    ::rewinddir(listing);
    ::closedir(listing);
}

} // namespace vexa
