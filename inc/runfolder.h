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
    // holds, with what it holds, never following a link. Another user's
    // folders, and anything else at such names, are left as they are.
    static void removeLeftovers(const QString &prefix);

private:
    QString folder;
    int lock = -1;   // the folder, opened and flocked
    pid_t maker = 0; // a forked copy that ends does not take the folder along
};

} // namespace vexa
