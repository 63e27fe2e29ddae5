#include "runfolder.h"

#include <QFile>
#include <QList>
#include <QSet>
#include <QVector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// How far a file system's times may lie before the moment they were taken
// (FAT counts in two-second steps, exFAT through FUSE in whole seconds, the
// kernel's coarse clock lags a little), and how long after its note a create
// may come on a machine under load.
const int TimeSteps = 2;
const int CreateWithin = 60;

bool within(const timespec &time, qlonglong since, qlonglong until)
{
    return time.tv_sec >= since && time.tv_sec <= until;
}

// Whether what is at path is what an exclusive create (or mkdir) right after
// a note at that time left: an empty regular file (a folder), never a link,
// on its folder's device, changed since the note and soon after it.
bool madeThen(const QByteArray &path, qlonglong noted, bool folder)
{
    const int slash = path.lastIndexOf('/');
    struct stat info, parent;
    if (slash <= 0 || ::lstat(path.constData(), &info) != 0 ||
        ::stat(path.left(slash).constData(), &parent) != 0 || parent.st_dev != info.st_dev)
        return false;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode) || info.st_size != 0)
        return false;
    const qlonglong since = noted - TimeSteps, until = noted + CreateWithin;
    return within(info.st_mtim, since, until) && within(info.st_ctim, since, until);
}

bool holdsFolder(const QByteArray &name, dev_t device, ino_t inode)
{
    struct stat info;
    return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == device && info.st_ino == inode;
}

// One line of a record: a kind, then numbers, then names in hex ("-" for
// no original).
struct Noted {
    QByteArray kind;
    qulonglong first = 0, second = 0; // device and inode, or the time noted
    QByteArray path, original;
};

Noted parsed(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    Noted noted;
    const auto number = [&](int i, qulonglong &value) {
        bool ok = false;
        value = fields.value(i).toULongLong(&ok);
        return ok;
    };
    const auto name = [&](int i, QByteArray &value) {
        value = fields.value(i) == "-" ? QByteArray() : QByteArray::fromHex(fields.value(i));
        return true;
    };
    const QByteArray kind = fields.value(0);
    bool ok = false;
    if (kind == "file")
        ok = fields.size() == 5 && number(1, noted.first) && number(2, noted.second) &&
             name(3, noted.path) && name(4, noted.original);
    else if (kind == "target" || kind == "folder" || kind == "making" || kind == "making-folder")
        ok = fields.size() == 4 && number(1, noted.first) && number(2, noted.second) &&
             name(3, noted.path);
    else if (kind == "not-made")
        ok = fields.size() == 2 && name(1, noted.path);
    else if (kind == "committed")
        return {kind, 0, 0, {}, {}};
    if (ok && !noted.path.isEmpty())
        noted.kind = kind;
    return noted;
}

// Undoes the record's names, the last made first.
void undo(const QList<QByteArray> &lines)
{
    QVector<Noted> names;
    bool committed = false;
    for (const QByteArray &line : lines) {
        names.append(parsed(line));
        committed = committed || names.last().kind == "committed";
    }
    QSet<QByteArray> known; // names noted after the one at hand
    for (int i = names.size() - 1; i >= 0; --i) {
        const Noted &name = names[i];
        const QByteArray &path = name.path;
        const dev_t device = dev_t(name.first);
        const ino_t inode = ino_t(name.second);
        if (name.kind == "file" && name.original.isEmpty()) {
            if (holdsFile(path, device, inode))
                ::unlink(path.constData());
        } else if (name.kind == "file") {
            if (!committed)
                putBack(path, name.original, device, inode);
            else if (holdsFile(path, device, inode))
                ::unlink(path.constData());
        } else if (name.kind == "target") {
            if (!committed && holdsFile(path, device, inode))
                ::unlink(path.constData());
        } else if (name.kind == "folder") {
            if (!committed && holdsFolder(path, device, inode))
                ::rmdir(path.constData());
        } else if (name.kind == "making" || name.kind == "making-folder") {
            const bool folder = name.kind == "making-folder";
            if (!known.contains(path) && madeThen(path, qlonglong(name.first), folder))
                folder ? ::rmdir(path.constData()) : ::unlink(path.constData());
        }
        known.insert(path);
    }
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

bool holdsFile(const QByteArray &name, dev_t device, ino_t inode)
{
    struct stat info;
    return ::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_dev == device && info.st_ino == inode;
}

bool putBack(const QByteArray &backup, const QByteArray &original, dev_t device, ino_t inode)
{
    if (!holdsFile(backup, device, inode))
        return false;
    if (::renameat2(AT_FDCWD, backup.constData(), AT_FDCWD, original.constData(),
                    RENAME_NOREPLACE) == 0)
        return true;
    if (lacksCall(errno)) {
        struct stat info;
        if (::lstat(original.constData(), &info) != 0 && errno == ENOENT &&
            ::rename(backup.constData(), original.constData()) == 0)
            return true;
    }
    // Where links exist the older file may still have its own name too.
    return holdsFile(original, device, inode) && ::unlink(backup.constData()) == 0;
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

bool OutsideNames::add(const QByteArray &line)
{
    if (record < 0)
        return false;
    // One write: a line is in the record whole or not at all. The caller's
    // errno is its own.
    const int error = errno;
    const bool written =
        ::write(record, line.constData(), size_t(line.size())) == ssize_t(line.size());
    errno = error;
    return written;
}

namespace
{

QByteArray hexOrDash(const QByteArray &name)
{
    return name.isEmpty() ? QByteArray("-") : name.toHex();
}

QByteArray identityLine(const char *kind, const QByteArray &path, dev_t device, ino_t inode)
{
    return kind + (' ' + QByteArray::number(qulonglong(device))) + ' ' +
           QByteArray::number(qulonglong(inode)) + ' ' + hexOrDash(path);
}

} // namespace

bool OutsideNames::note(const QByteArray &path, dev_t device, ino_t inode,
                        const QByteArray &original)
{
    return add(identityLine("file", path, device, inode) + ' ' + hexOrDash(original) + '\n');
}

bool OutsideNames::noteTarget(const QByteArray &path, dev_t device, ino_t inode)
{
    return add(identityLine("target", path, device, inode) + '\n');
}

bool OutsideNames::noteFolder(const QByteArray &path, dev_t device, ino_t inode)
{
    return add(identityLine("folder", path, device, inode) + '\n');
}

bool OutsideNames::noteMaking(const QByteArray &path, bool folder)
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return add((folder ? QByteArray("making-folder ") : QByteArray("making ")) +
               QByteArray::number(qlonglong(now.tv_sec)) + ' ' +
               QByteArray::number(qlonglong(now.tv_nsec)) + ' ' + hexOrDash(path) + '\n');
}

bool OutsideNames::noteNotMade(const QByteArray &path)
{
    return add("not-made " + hexOrDash(path) + '\n');
}

bool OutsideNames::noteCommitted()
{
    return add("committed\n");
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
        undo(content.split('\n'));
    }
    // The copy shares its position with folder: the next listing of folder
    // starts from the top again.
    ::rewinddir(listing);
    ::closedir(listing);
}

} // namespace vexa
