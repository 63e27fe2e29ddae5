#include "savesession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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

bool syncFile(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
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

QString SaveSession::temporaryFor(const QString &target)
{
    const QString folder = QFileInfo(target).path();
    // Others the older file keeps out must not read the new content while it
    // is written: what they open now stays open to them. Its owner writes it
    // whatever the older file's mode; commit() gives it that mode exactly.
    mode_t mode = 0666;
    struct stat older;
    if (::lstat(encoded(target).constData(), &older) == 0 && S_ISREG(older.st_mode))
        mode = (older.st_mode & 0777) | S_IRUSR | S_IWUSR;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = unusedName(folder);
        const int fd = ::open(encoded(name).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            entries.append({target, name, QString(), false});
            return name;
        }
        if (errno != EEXIST)
            break;
    }
    fail(target, errno);
    return QString();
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
        if (!syncFile(entry.temporary)) {
            fail(entry.target, errno);
            rollBack();
            return false;
        }
    }
    QSet<QString> folders;
    for (Entry &entry : entries) {
        const QByteArray target = encoded(entry.target);
        const QString folder = QFileInfo(entry.target).path();
        folders.insert(folder);
        struct stat info;
        if (::lstat(target.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                fail(entry.target, EISDIR);
                rollBack();
                return false;
            }
            if (S_ISREG(info.st_mode))
                ::chmod(encoded(entry.temporary).constData(), info.st_mode & 07777);
            // A second name keeps the older file until every file is in place;
            // where the file system has none, the older file steps aside.
            entry.backup = unusedName(folder);
            const QByteArray backup = encoded(entry.backup);
            if (::link(target.constData(), backup.constData()) != 0 &&
                ::rename(target.constData(), backup.constData()) != 0) {
                entry.backup.clear();
                fail(entry.target, errno);
                rollBack();
                return false;
            }
        }
        if (::rename(encoded(entry.temporary).constData(), target.constData()) != 0) {
            fail(entry.target, errno);
            rollBack();
            return false;
        }
        entry.moved = true;
    }
    for (const Entry &entry : qAsConst(entries)) {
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

void SaveSession::rollBack()
{
    for (int i = entries.size() - 1; i >= 0; --i) {
        const Entry &entry = entries[i];
        const QByteArray target = encoded(entry.target);
        const QByteArray backup = encoded(entry.backup);
        if (entry.moved) {
            // The older file back under its name, or the new one gone.
            if (entry.backup.isEmpty())
                ::unlink(target.constData());
            else
                ::rename(backup.constData(), target.constData());
        } else {
            ::unlink(encoded(entry.temporary).constData());
            if (!entry.backup.isEmpty()) {
                struct stat info;
                if (::lstat(target.constData(), &info) == 0)
                    ::unlink(backup.constData());
                else
                    ::rename(backup.constData(), target.constData());
            }
        }
    }
    entries.clear();
    for (int i = madeFolders.size() - 1; i >= 0; --i)
        ::rmdir(encoded(madeFolders[i]).constData());
    madeFolders.clear();
}

} // namespace vexa
