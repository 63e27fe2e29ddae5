// One save as a whole. Every file is written through a descriptor the
// session made in its target's folder: unnamed where the file system allows
// it (O_TMPFILE, so a killed save leaves nothing), else under a new hidden
// name; only when all of them were written are they given their names. A
// save that fails anywhere leaves the folders as they were: older files at
// the target names untouched, no temporary file left, no folder it made.
// Every name it makes outside, hidden, target or folder, is noted in the
// run's working folder before it exists, and the save's commit with them, so
// that the next start undoes a killed save whole or, once committed, keeps it
// (OutsideNames).
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <sys/types.h>

namespace vexa
{

class OutputFile;
class OutsideNames;

class SaveSession
{
public:
    SaveSession();
    // Undoes what was not committed: temporaries and made folders go.
    ~SaveSession();
    SaveSession(const SaveSession &) = delete;
    SaveSession &operator=(const SaveSession &) = delete;

    // Makes the folder with its missing parents and checks the targets: at
    // each name there may be nothing, a file or a link, but no folder or
    // other kind of entry. False, with the failure kept, otherwise.
    bool prepare(const QString &folder, const QStringList &targets);
    // Only these targets may be replaced by commit(); any other is put in
    // place only where nothing has its name. Without a call every target
    // may be replaced.
    void allowReplacing(const QStringList &targets);
    // The descriptor (read and write) of a new, empty file in the target's
    // folder that will become the target, no more open to others than an
    // older file there; -1 (failure kept) when none can be made. The session
    // owns it. Every byte of the target goes through it, never through a
    // name, before the next call: a save holds a few descriptors however
    // many files it writes, so an earlier file may be flushed, given a
    // hidden name of its owner's alone and closed meanwhile.
    int temporaryFor(const QString &target);
    // Writes target through a temporary (temporaryFor) with write; false,
    // with the failure and its cause kept, when write or the file failed.
    bool write(const QString &target, const std::function<bool(OutputFile &)> &write);
    // Flushes every file to the disk, then gives each its target name (an
    // older file there keeps its mode). A name that holds what may not be
    // replaced fails the save with EEXIST. When any step fails, the older
    // files are put back and the failure is kept.
    bool commit();

    // Notes that writing target failed; error is the system's error number
    // (0 when unknown). The first failure counts.
    void fail(const QString &target, int error);
    bool failed() const { return hasFailed; }
    QString failedFile() const { return failureFile; }
    int failedError() const { return failureError; }
    // The targets moved into place by commit(), in the order they were added.
    QStringList committed() const { return done; }

private:
    struct Entry {
        QString target;
        int fd = -1;      // -1 once put aside, and once in place
        dev_t device = 0; // the file's, to know it by any name
        ino_t inode = 0;
        QString temporary;     // its hidden name; empty while it has none
        QString backup;        // the older file's second name while committing
        dev_t olderDevice = 0; // the older file's, while it has a backup
        ino_t olderInode = 0;
        bool moved = false;
    };
    bool makeFolder(const QString &folder);
    bool putAside(Entry &entry);
    bool reopen(Entry &entry);
    bool place(Entry &entry);
    bool placeNew(Entry &entry);
    bool nameUnnamed(Entry &entry);
    // The run's record of the names the save makes outside its folder.
    OutsideNames &record();
    void note(const QString &name, dev_t device, ino_t inode, const QString &original = {});
    void rollBack();

    QVector<Entry> entries;
    std::unique_ptr<OutsideNames> outside;
    bool limited = false;
    QStringList replaceable;
    QStringList madeFolders; // outermost first
    QStringList done;
    bool hasFailed = false;
    QString failureFile;
    int failureError = 0;
};

} // namespace vexa
