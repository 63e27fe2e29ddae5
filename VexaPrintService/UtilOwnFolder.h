// Folders and files of the print-side programs below the system's temporary
// folder, which every local user can write while these programs run as root.
// A folder is used only when it is ours and nobody else can write to it, so
// that nobody else can place anything in it; its files are opened without
// following links and without blocking on FIFOs, and only regular files of
// ours with a single name are written.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

class UtilOwnFolder
{
public:
    // Opens path, which must lie below the system's temporary folder (itself
    // taken as it is). With create, each missing folder of the path below it
    // is made (mode 0755), and one that is a link, not a folder, another
    // user's, or writable by group or others is moved aside (renamed to
    // "<name>.untrusted-XXXXXX", its content untouched) and made afresh.
    // Without create nothing is made or moved, and such a path is not opened.
    explicit UtilOwnFolder(const QString &path, bool create = true);
    ~UtilOwnFolder();
    UtilOwnFolder(const UtilOwnFolder &) = delete;
    UtilOwnFolder &operator=(const UtilOwnFolder &) = delete;

    bool IsOpen() const { return fd >= 0; }
    // The folder's path, ending with "/".
    QString Path() const { return path; }

    // The file name (a plain name, no "/") holds a regular file of ours with
    // a single name; st receives its status when given.
    bool IsOwnFile(const QString &name, struct stat *st = nullptr) const;

    // Replaces the file's content with bytes, or appends them. Anything at
    // the name that is not a regular file of ours with a single name (a link,
    // a FIFO, a hard link to another file, another user's file) is removed
    // first (the folder is ours, so is the name) and the file created anew
    // with O_EXCL; a folder at the name is left alone and the write fails.
    // True when every byte was written.
    bool WriteFile(const QString &name, const QByteArray &bytes) const;
    bool AppendFile(const QString &name, const QByteArray &bytes) const;

    // For writers that take a path (QSettings): leaves at the name only a
    // regular file of ours with a single name, or nothing. False when a
    // folder is there.
    bool ClearForWriting(const QString &name) const;

    // Removes the name (never a folder); true when it is gone.
    bool Remove(const QString &name) const;

    // Regular files that are not hidden and whose names end with suffix,
    // compared ignoring case; links are left out.
    QStringList RegularFiles(const QString &suffix) const;

private:
    // A descriptor open for writing, or -1.
    int OpenForWrite(const QString &name, bool append) const;

    int fd = -1;
    QString path;
};
