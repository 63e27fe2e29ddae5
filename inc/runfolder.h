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

// Names a run gives its own files outside its folder for a while (a save's
// hidden files in an output folder), noted in a record inside the run's
// folder. A run that ends without taking them away (killed) leaves the
// record, and the clean-up of its folder at the next start removes each name
// that still holds the file it was made for (same device and inode, never
// through a link); a backup, an older file's second name, goes back to its
// own name when that is free.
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

    // Notes that path holds, or is about to hold, the file of that device
    // and inode; with original, path is that file's second name, to be put
    // back at original when that name is free. False when it could not be
    // noted.
    bool note(const QByteArray &path, dev_t device, ino_t inode, const QByteArray &original = {});

    // Deals with the names in every record inside the open folder (an ended
    // run's) as a clean-up does.
    static void removeNoted(int folder);

private:
    int record = -1;
    QByteArray recordPath;
};

} // namespace vexa
