/*
 * Walks from the temporary folder down to the wanted one, a folder at a time, and keeps a
 * descriptor of the last. Each step is opened relative to the descriptor of the folder just
 * checked, so renaming a parent meanwhile cannot lead the walk elsewhere. The file methods then
 * take plain names relative to fd and fail, or list nothing, when it is -1. Both writers go
 * through OpenForWrite, which settles what stands at the name before a byte is changed.
 */
#include "UtilOwnFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace
{

// Neither mode has a write bit for group or others, so a folder made here passes IsOwn when it is
// next opened.
constexpr mode_t c_iFolderMode = 0755;
constexpr mode_t c_iFileMode = 0644;
constexpr int c_iAttempts = 8; // another user racing us for a name

// A slash or ".." would let the calls relative to a descriptor reach outside the folder it stands
// for.
bool IsPlainName(const QString &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

// Ours, and nobody else may change it.
bool IsOwn(const struct stat &st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A regular file of ours that no other name shares.
bool IsSingleOwnFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// A link at the name is not followed: the open fails, and OwnFolderAt takes that as something to
// move aside.
int OpenFolderAt(int parent, const QByteArray &name)
{
    return ::openat(parent, name.constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Renames what stands at name to a fresh name beside it; its content stays.
bool MoveAside(int parent, const QByteArray &name)
{
    std::random_device entropy;
    for (int attempt = 0; attempt < c_iAttempts; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".untrusted-%06x", entropy() & 0xFFFFFFu);
        const QByteArray aside = name + QByteArray(suffix);
        // RENAME_NOREPLACE makes a taken name fail with EEXIST instead of overwriting it; the next
        // turn then draws another suffix.
        if (::renameat2(parent, name.constData(), parent, aside.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == ENOENT)
            return true; // gone by itself
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// One folder of the path below parent: opened when it is ours; else, with
// create, made afresh after moving aside what stands there.
int OwnFolderAt(int parent, const QByteArray &name, bool create)
{
    // Each turn starts again from opening, because another process may fill the name between
    // moving aside and mkdirat. That shows as EEXIST and costs one of the eight attempts.
    for (int attempt = 0; attempt < c_iAttempts; ++attempt) {
        const int child = OpenFolderAt(parent, name);
        if (child >= 0) {
            struct stat st;
            if (::fstat(child, &st) == 0 && IsOwn(st))
                return child;
            ::close(child);
        } else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR && errno != EACCES) {
            // Other errors, such as running out of descriptors, say nothing about what stands at
            // the name, so nothing is moved for them.
            return -1;
        }
        if (!create)
            return -1;
        // child is closed by now, but its value still tells that a folder was opened and failed
        // the check. errno has a meaning here only when the open itself failed.
        if (child >= 0 || errno != ENOENT) {
            if (!MoveAside(parent, name))
                return -1;
        }
        if (::mkdirat(parent, name.constData(), c_iFolderMode) == 0) {
            // mkdirat returns no descriptor, so the name is opened again and its owner checked
            // before the mode is set through that descriptor.
            const int made = OpenFolderAt(parent, name);
            struct stat st;
            // The mode whatever the umask: the scan application reads here.
            if (made >= 0 && ::fstat(made, &st) == 0 && st.st_uid == ::geteuid() &&
                ::fchmod(made, c_iFolderMode) == 0)
                return made;
            if (made >= 0)
                ::close(made);
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    // write may take fewer bytes than asked, so the loop goes on from done. A result of 0 counts
    // as failure, which keeps the loop from spinning.
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

UtilOwnFolder::UtilOwnFolder(const QString &folder, bool create)
{
    const QString base = QDir::cleanPath(QDir::tempPath());
    // Cleaning resolves ".." before the prefix is compared: with base /tmp, "/tmp/a/../../etc"
    // becomes "/etc" and is refused. The added slash keeps "/tmpx" from passing as below /tmp, and
    // also refuses /tmp itself.
    const QString wanted = QDir::cleanPath(folder);
    if (!wanted.startsWith(base + "/") && base != "/")
        return;
    int current = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString &part : wanted.mid(base.size()).split('/', Qt::SkipEmptyParts)) {
        if (current < 0)
            return;
        if (!IsPlainName(part)) {
            ::close(current);
            return;
        }
        // The parent must stay open until the child is reached through it, and is closed right
        // after, so the walk ends with one descriptor.
        const int next = OwnFolderAt(current, QFile::encodeName(part), create);
        ::close(current);
        current = next;
    }
    // A failure at the last part arrives here as -1, so fd, not path, tells whether the folder is
    // open.
    fd = current;
    path = wanted + "/";
}

UtilOwnFolder::~UtilOwnFolder()
{
    if (fd >= 0)
        ::close(fd);
}

bool UtilOwnFolder::IsOwnFile(const QString &name, struct stat *st) const
{
    struct stat own;
    if (fd < 0 || !IsPlainName(name) ||
        ::fstatat(fd, QFile::encodeName(name).constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Filled whenever something stands at the name, even if the answer is then false.
    if (st)
        *st = own;
    return IsSingleOwnFile(own);
}

// The first attempt accepts an existing file or creates one; if that fails the name is removed,
// and the second accepts only a file it creates itself. O_TRUNC is left out on purpose: it would
// empty a file before its owner and link count are checked.
int UtilOwnFolder::OpenForWrite(const QString &name, bool append) const
{
    if (fd < 0 || !IsPlainName(name))
        return -1;
    const QByteArray file = QFile::encodeName(name);
    // O_NONBLOCK: a FIFO with no reader fails at once instead of hanging.
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int out = ::openat(fd, file.constData(), flags | (attempt ? O_EXCL : 0), c_iFileMode);
        if (out >= 0) {
            struct stat st;
            // The checks use the open descriptor, so they hold for the very file that will be
            // written. F_SETFL then drops O_NONBLOCK, needed only for the open, and keeps O_APPEND
            // when asked.
            if (::fstat(out, &st) == 0 && IsSingleOwnFile(st) &&
                ::fcntl(out, F_SETFL, flags & O_APPEND) == 0 &&
                ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || ::fchmod(out, c_iFileMode) == 0))
                return out;
            ::close(out);
        } else if (errno == EISDIR || (errno != ELOOP && errno != ENXIO && errno != EEXIST &&
                                       errno != ETXTBSY && errno != EACCES)) {
            return -1;
        }
        // Not a file we may write through: the name is ours, so is what to put there.
        if (attempt == 0 && ::unlinkat(fd, file.constData(), 0) != 0 && errno != ENOENT)
            return -1;
    }
    return -1;
}

bool UtilOwnFolder::WriteFile(const QString &name, const QByteArray &bytes) const
{
    const int out = OpenForWrite(name, false);
    if (out < 0)
        return false;
    const bool written = ::ftruncate(out, 0) == 0 && WriteAll(out, bytes);
    // close stands first so that it runs even after a failed write; its own error also makes the
    // result false.
    return ::close(out) == 0 && written;
}

bool UtilOwnFolder::AppendFile(const QString &name, const QByteArray &bytes) const
{
    const int out = OpenForWrite(name, true);
    if (out < 0)
        return false;
    const bool written = WriteAll(out, bytes);
    return ::close(out) == 0 && written;
}

bool UtilOwnFolder::ClearForWriting(const QString &name) const
{
    struct stat st;
    if (fd < 0 || !IsPlainName(name))
        return false;
    // A file of ours keeps its content and at most loses the write bits of group and others. What
    // fails the check is removed, leaving the name free for the caller's writer.
    if (IsOwnFile(name, &st)) {
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return true;
        return ::fchmodat(fd, QFile::encodeName(name).constData(), c_iFileMode, 0) == 0;
    }
    return Remove(name);
}

bool UtilOwnFolder::Remove(const QString &name) const
{
    if (fd < 0 || !IsPlainName(name))
        return false;
    // Without AT_REMOVEDIR unlinkat refuses a folder, and a name that was already missing counts
    // as removed.
    return ::unlinkat(fd, QFile::encodeName(name).constData(), 0) == 0 || errno == ENOENT;
}

QStringList UtilOwnFolder::RegularFiles(const QString &suffix) const
{
    QStringList names;
    // closedir closes the descriptor it was given, so a duplicate is handed over and fd stays
    // usable. Both share one read position, hence the rewind: without it a second listing would
    // start where the first ended.
    const int listing = fd >= 0 ? ::dup(fd) : -1;
    DIR *folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!folder) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    ::rewinddir(folder);
    while (const dirent *entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        struct stat st;
        if (name.startsWith('.') || !name.endsWith(suffix, Qt::CaseInsensitive) ||
            ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.append(name);
    }
    ::closedir(folder);
    return names;
}
