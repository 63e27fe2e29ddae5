// A working folder of one run of a program, under the shared /tmp: made fresh
// with mkdtemp (mode 0700, so no other user can read it, plant a name in it
// or have made it first) and locked (flock) for as long as the object lives.
// The lock tells a later run of the same user a folder whose run has ended,
// which it removes, from one whose run still goes on, which it leaves alone.
#pragma once

#include <QString>

#include <sys/types.h>

namespace vexa
{

class RunFolder
{
public:
    // Removes the leftovers of ended runs (see removeLeftovers), then makes
    // prefix + "-XXXXXX", for instance /tmp/vexatmp-a1B2c3 for "/tmp/vexatmp".
    explicit RunFolder(const QString &prefix);
    // Removes the folder and everything in it.
    ~RunFolder();
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    // False when no folder could be made; path() is then empty.
    bool isValid() const { return lock >= 0; }
    QString path() const { return folder; }
    QString filePath(const QString &name) const { return folder + QLatin1Char('/') + name; }

    // Removes every prefix-XXXXXX folder of the running user that no live run
    // holds, with what it holds, never following a link, and the names its
    // run noted outside it (OutsideNames). Another user's folders, and
    // anything else at such names, are left as they are.
    static void removeLeftovers(const QString &prefix);

private:
    QString folder;
    int lock = -1;   // the folder, opened and flocked
    pid_t maker = 0; // a forked copy that ends does not take the folder along
};

// Answers of a file system that has no such call (exFAT through FUSE, FAT,
// some network shares), rather than a refusal.
bool lacksCall(int error);

// Whether the name is the file of that device and inode (never a link to it).
bool holdsFile(const QByteArray &name, dev_t device, ino_t inode);

// Puts a backup, the file of that device and inode under a second name, back
// at its own name when that is free; when the name holds the file itself,
// the second name goes. Anything else at the name stays, and so does the
// backup: an older file is never lost for it. False when the backup is not
// that file any more or had to stay.
bool putBack(const QByteArray &backup, const QByteArray &original, dev_t device, ino_t inode);

// Names a run makes outside its folder for a while (a save's hidden files,
// its target names, folders it makes), noted in a record inside the run's
// folder before they exist. A run that ends without taking the record away
// (killed) leaves it, and the clean-up of its folder at the next start
// undoes what the record tells, last name first, and only where a name still
// holds what the run made (same device and inode, never through a link):
// - without a "committed" note the save is rolled back whole: the names it
//   made go, and each backup (an older file's second name) goes back to its
//   own name;
// - with one the save had happened: its targets and folders stay, only the
//   backups and what is left of its temporaries go.
// A name noted as being made whose identity was never noted (killed between
// the two) goes only when it is what a create at that moment leaves: an empty
// regular file (or folder) on its folder's device, changed no earlier than
// the note and not long after it.
class OutsideNames
{
public:
    // A record of its own in the folder (a run's); with an empty folder, or
    // one where no record can be made, nothing is noted.
    explicit OutsideNames(const QString &runFolder);
    // The record goes: whoever made the names has dealt with them by now.
    ~OutsideNames();
    OutsideNames(const OutsideNames &) = delete;
    OutsideNames &operator=(const OutsideNames &) = delete;

    // Each returns false when the line could not be noted.

    // Notes that path holds, or is about to hold, the file of that device
    // and inode; with original, path is that file's second name, to be put
    // back at original when that name is free.
    bool note(const QByteArray &path, dev_t device, ino_t inode, const QByteArray &original = {});
    // Notes that path, a target, is about to hold the file of that device and
    // inode; a committed save keeps it.
    bool noteTarget(const QByteArray &path, dev_t device, ino_t inode);
    // Notes a folder the run made; a committed save keeps it.
    bool noteFolder(const QByteArray &path, dev_t device, ino_t inode);
    // Notes, before an exclusive create (or mkdir, with folder), that path
    // is about to be made; its identity follows once known, or noteNotMade.
    bool noteMaking(const QByteArray &path, bool folder = false);
    // The create of a name noted as being made failed: what has it is not
    // this run's.
    bool noteNotMade(const QByteArray &path);
    // Every target holds its new file.
    bool noteCommitted();

    // Deals with the names in every record inside the open folder (an ended
    // run's) as a clean-up does.
    static void removeNoted(int folder);

private:
    bool add(const QByteArray &line);

    int record = -1;
    QByteArray recordPath;
};

} // namespace vexa
