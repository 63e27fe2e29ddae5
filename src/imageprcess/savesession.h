// One save as a whole. Every file goes to a new temporary name in its
// target's folder; only when all of them were written are they moved onto
// their names. A save that fails anywhere leaves the folders as they were:
// older files at the target names untouched, no temporary file left, no
// folder it made.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace vexa
{

class SaveSession
{
public:
    SaveSession() = default;
    // Undoes what was not committed: temporaries and made folders go.
    ~SaveSession();
    SaveSession(const SaveSession &) = delete;
    SaveSession &operator=(const SaveSession &) = delete;

    // Makes the folder with its missing parents and checks the targets: at
    // each name there may be nothing, a file or a link, but no folder or
    // other kind of entry. False, with the failure kept, otherwise.
    bool prepare(const QString &folder, const QStringList &targets);
    // A new, empty temporary file in the target's folder that will become
    // the target, no more open to others than an older file there; empty
    // (failure kept) when none can be made.
    QString temporaryFor(const QString &target);
    // Flushes every temporary to the disk, then moves each onto its target
    // (an older file there keeps its mode). When any step fails, the older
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
        QString temporary;
        QString backup; // the older file's second name while committing
        bool moved = false;
    };
    bool makeFolder(const QString &folder);
    void rollBack();

    QVector<Entry> entries;
    QStringList madeFolders; // outermost first
    QStringList done;
    bool hasFailed = false;
    QString failureFile;
    int failureError = 0;
};

} // namespace vexa
