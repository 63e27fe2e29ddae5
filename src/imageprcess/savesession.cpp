#include "savesession.h"

#include "outputfile.h"
#include "runfolder.h"
#include "scanimage.h"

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

// The name as the record keeps it: the clean-up runs from anywhere.
QByteArray absolute(const QString &path)
{
    return encoded(QFileInfo(path).absoluteFilePath());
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

// Descriptors a session keeps open at most: a JPG job of hundreds of pages
// in three streams must not reach the usual limit of 1024.
const int OpenFiles = 32;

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

SaveSession::SaveSession() = default;

SaveSession::~SaveSession()
{
    rollBack();
}

OutsideNames &SaveSession::record()
{
    // The record goes in the run's working folder, which the next start
    // cleans when this run was killed. Without it a save still goes on: only
    // a kill at that moment would leave the names behind.
    if (!outside)
        outside = std::make_unique<OutsideNames>(ScanImage::workFolder());
    return *outside;
}

void SaveSession::note(const QString &name, dev_t device, ino_t inode, const QString &original)
{
    record().note(absolute(name), device, inode,
                  original.isEmpty() ? QByteArray() : absolute(original));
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
        const QByteArray name = absolute(made);
        record().noteMaking(name, true);
        struct stat info;
        if (::mkdir(name.constData(), 0777) != 0) {
            record().noteNotMade(name);
            return false;
        }
        madeFolders << made;
        if (::lstat(name.constData(), &info) == 0)
            record().noteFolder(name, info.st_dev, info.st_ino);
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
    // The files before are written whole by now.
    int open = 0;
    for (const Entry &entry : qAsConst(entries))
        open += entry.fd >= 0;
    for (int i = 0; open >= OpenFiles && i < entries.size(); ++i) {
        if (entries[i].fd < 0)
            continue;
        if (!putAside(entries[i]))
            return -1;
        --open;
    }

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
    // The name is in the record before it exists.
    for (int attempt = 0; entry.fd < 0 && attempt < 100; ++attempt) {
        entry.temporary = unusedName(folder);
        const QByteArray name = absolute(entry.temporary);
        record().noteMaking(name);
        entry.fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
        if (entry.fd >= 0)
            break;
        record().noteNotMade(name);
        if (errno != EEXIST)
            break;
    }
    struct stat info;
    if (entry.fd < 0 || ::fstat(entry.fd, &info) != 0) {
        fail(target, errno);
        if (entry.fd >= 0) {
            if (!entry.temporary.isEmpty())
                ::unlink(encoded(entry.temporary).constData());
            ::close(entry.fd);
        }
        return -1;
    }
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    if (!entry.temporary.isEmpty())
        note(entry.temporary, entry.device, entry.inode);
    entries.append(entry);
    return entry.fd;
}

bool SaveSession::write(const QString &target, const std::function<bool(OutputFile &)> &write)
{
    const int descriptor = temporaryFor(target);
    if (descriptor < 0)
        return false;
    OutputFile file;
    bool ok = file.attach(descriptor) && write(file);
    ok = file.finish() && ok;
    if (!ok)
        fail(target, file.error());
    return ok;
}

bool SaveSession::nameUnnamed(Entry &entry)
{
    const QString folder = QFileInfo(entry.target).path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = unusedName(folder);
        note(name, entry.device, entry.inode);
        if (::linkat(AT_FDCWD, descriptorPath(entry.fd).constData(), AT_FDCWD,
                     encoded(name).constData(), AT_SYMLINK_FOLLOW) == 0) {
            entry.temporary = name;
            return true;
        }
        if (errno != EEXIST) {
            fail(entry.target, errno);
            return false;
        }
    }
    fail(entry.target, EEXIST);
    return false;
}

bool SaveSession::putAside(Entry &entry)
{
    // Named, it is its owner's alone until commit() gives it its mode.
    if (entry.temporary.isEmpty() &&
        (::fchmod(entry.fd, S_IRUSR | S_IWUSR) != 0 || !nameUnnamed(entry))) {
        fail(entry.target, errno);
        return false;
    }
    // Whole on the disk now: commit() no longer holds it open.
    const bool flushed = ::fsync(entry.fd) == 0;
    if (!flushed)
        fail(entry.target, errno);
    ::close(entry.fd);
    entry.fd = -1;
    return flushed;
}

bool SaveSession::reopen(Entry &entry)
{
    entry.fd = ::open(encoded(entry.temporary).constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (entry.fd < 0) {
        fail(entry.target, errno);
        return false;
    }
    // In a folder others may change, the hidden name may have been swapped.
    struct stat info;
    if (::fstat(entry.fd, &info) != 0 || info.st_dev != entry.device ||
        info.st_ino != entry.inode) {
        ::close(entry.fd);
        entry.fd = -1;
        fail(entry.target, EEXIST);
        return false;
    }
    return true;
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
        if (entry.fd >= 0 && ::fsync(entry.fd) != 0) {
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
    // Every target holds its new file: a kill from here on keeps the save.
    // A record that cannot say so goes, so that nothing of the save is undone.
    if (!outside || !outside->noteCommitted())
        outside.reset();
    for (Entry &entry : entries) {
        if (!entry.backup.isEmpty())
            ::unlink(encoded(entry.backup).constData());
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
    if (entry.fd < 0 && !reopen(entry))
        return false;
    const bool placed = placeNew(entry);
    // In place (or not), it needs no descriptor any more.
    ::close(entry.fd);
    entry.fd = -1;
    return placed;
}

bool SaveSession::placeNew(Entry &entry)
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

    const QByteArray recorded = absolute(entry.target);
    if (!replacing) {
        // The name is in the record with the file it is to hold before it
        // holds it.
        record().noteTarget(recorded, entry.device, entry.inode);
        // Named only where nothing has the name now.
        if (entry.temporary.isEmpty()) {
            if (::linkat(AT_FDCWD, descriptorPath(entry.fd).constData(), AT_FDCWD,
                         target.constData(), AT_SYMLINK_FOLLOW) != 0)
                return failed(errno);
            entry.moved = true;
            return true;
        }
        const QByteArray temporary = encoded(entry.temporary);
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) == 0) {
            entry.moved = true;
            return true;
        }
        if (!vexa::lacksCall(errno))
            return failed(errno);
        // A file system without it: a second name, then the first goes.
        if (::link(temporary.constData(), target.constData()) == 0) {
            ::unlink(temporary.constData());
            entry.moved = true;
            return true;
        }
        // Without links either (exFAT, FAT: EPERM), the name is taken first
        // by a new file of the save's own, which the finished file then
        // replaces: nothing but that reservation is replaced, as far as the
        // file system can tell. Its refusal is the cause reported.
        if (errno != EPERM && !vexa::lacksCall(errno))
            return failed(errno);
        // The user's name: whatever has it when the reservation cannot be
        // made is noted as not the save's.
        record().noteMaking(recorded);
        const int reserved =
            ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   S_IRUSR | S_IWUSR);
        if (reserved < 0) {
            record().noteNotMade(recorded);
            return failed(errno);
        }
        struct stat reservation;
        const bool known = ::fstat(reserved, &reservation) == 0;
        ::close(reserved);
        if (known)
            note(entry.target, reservation.st_dev, reservation.st_ino);
        if (!known || !holdsFile(target, reservation.st_dev, reservation.st_ino)) {
            const int error = known ? EEXIST : errno;
            if (known)
                ::unlink(target.constData());
            return failed(error);
        }
        if (::rename(temporary.constData(), target.constData()) != 0) {
            const int error = errno;
            if (holdsFile(target, reservation.st_dev, reservation.st_ino))
                ::unlink(target.constData());
            return failed(error);
        }
        entry.moved = true;
        return holdsFile(target, entry.device, entry.inode) || failed(EEXIST);
    }

    // In a sticky folder the second name of another user's file could not be
    // taken away again, and the file could not be replaced anyway.
    if (!mayUnname(folder, older))
        return failed(EPERM);
    // A second name keeps the older file until every file is in place; where
    // the file system has none, the older file steps aside.
    entry.backup = unusedName(folder);
    const QByteArray backup = encoded(entry.backup);
    note(entry.backup, older.st_dev, older.st_ino, entry.target);
    entry.olderDevice = older.st_dev;
    entry.olderInode = older.st_ino;
    if (::link(target.constData(), backup.constData()) != 0 &&
        ::rename(target.constData(), backup.constData()) != 0) {
        entry.backup.clear();
        return failed(errno);
    }
    // rename() replaces in one step, so the target name is never missing:
    // an unnamed file gets a hidden name first.
    if (entry.temporary.isEmpty() && !nameUnnamed(entry))
        return false;
    record().noteTarget(recorded, entry.device, entry.inode);
    if (::rename(encoded(entry.temporary).constData(), target.constData()) != 0)
        return failed(errno);
    entry.moved = true;
    // In a folder others may change, the hidden name may have been swapped.
    return holdsFile(target, entry.device, entry.inode) || failed(EEXIST);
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
            else if (holdsFile(target, entry.device, entry.inode))
                ::unlink(target.constData());
        } else {
            const QByteArray temporary = encoded(entry.temporary);
            if (!entry.temporary.isEmpty() && holdsFile(temporary, entry.device, entry.inode))
                ::unlink(temporary.constData());
            if (!entry.backup.isEmpty())
                putBack(backup, target, entry.olderDevice, entry.olderInode);
        }
        if (entry.fd >= 0)
            ::close(entry.fd);
    }
    entries.clear();
    for (int i = madeFolders.size() - 1; i >= 0; --i)
        ::rmdir(encoded(madeFolders[i]).constData());
    madeFolders.clear();
}

} // namespace vexa
