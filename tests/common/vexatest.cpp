/*
 * Moves a test process into private mount, network and, on request, pid namespaces, and offers
 * helpers to change mounts, run programs and act as an unprivileged user. isolate() goes first:
 * because it makes every mount private, what hide() and mountTmpfs() do later stays off the
 * machine. Both rest on freshFolder(), which covers a folder with a tmpfs and binds chosen entries
 * back. asUser() and HeldStep fork so that the test itself stays root, and hand results back as an
 * exit status or as one byte through a pipe.
 */
#include "vexatest.h"

#include <QDirIterator>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <limits.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexatest
{

namespace
{

// Travels in the environment, so programs started by an isolated test find it and share the
// namespaces they are already in.
const char *const IsolatedMark = "VEXA_TEST_ISOLATED";

[[noreturn]] void skip(const char *why)
{
    // Flushed by hand because _Exit runs no exit handlers and drops buffered output.
    std::printf("SKIP: %s: this test needs root and private namespaces; it was not run\n", why);
    std::fflush(stdout);
    std::_Exit(SkipCode);
}

// Reports errno, so it has to be called straight after the call that failed.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "FAIL: isolation: %s: %s\n", what, std::strerror(errno));
    std::_Exit(1);
}

// A new network namespace starts with its loopback interface down; until this has run, connections
// to localhost fail.
void bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        fail("socket");
    // Zero-filled, so the name copied below with room for one byte less stays terminated.
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) < 0)
        fail("SIOCGIFFLAGS lo");
    // Added to the flags just read, so that the others keep their values when the whole set is
    // written back.
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) < 0)
        fail("SIOCSIFFLAGS lo");
    ::close(fd);
}

// Turns a child's end into one number as a shell does: exit code 3 gives 3, death by SIGKILL (9)
// gives 137. A failed wait gives 1, so it counts as a failure too.
int waitFor(pid_t child)
{
    int status = 0;
    // A signal handler can interrupt the wait while the child still runs; then it is repeated.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// In a forked child: drops root for the user, supplementary groups first,
// the uid last; true when the child is now that user.
bool become(uid_t uid, gid_t gid)
{
    // Once the uid is dropped the process may no longer change its groups, hence this order.
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
           ::geteuid() == uid;
}

// Pid 1 of the private process table: reaps every orphan until the test
// itself ends, so double-forked children never linger as zombies.
[[noreturn]] void reapUntil(pid_t test)
{
    // Stands if the children run out before the test was seen to end.
    int code = 1;
    for (;;) {
        int status = 0;
        const pid_t gone = ::wait(&status);
        if (gone < 0 && errno == EINTR)
            continue;
        if (gone < 0)
            break;
        // Leaving the loop ends pid 1, upon which the kernel kills whatever else still runs in the
        // pid namespace.
        if (gone == test) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
    }
    std::_Exit(code);
}

// Lays a fresh tmpfs (with the mount options given) over the folder and puts
// back each entry of the folder as it was for which keep(folder, name)
// holds: links as links, anything else bound with every mount below it.
// False, with errno set and the folder as it was, when that fails.
bool freshFolder(const QByteArray &folder, const QByteArray &options,
                 const std::function<bool(const QByteArray &, const QByteArray &)> &keep)
{
    // The folder as it is stays reachable through this descriptor after the
    // tmpfs covers its path.
    const int original = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (original < 0)
        return false;
    QList<QByteArray> names;
    // Lists through a duplicate because closedir() closes the descriptor it was given, and the
    // original is needed until the binds are done. The names are collected before the mount
    // changes what the path shows.
    if (DIR *listing = ::fdopendir(::dup(original))) {
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != ".." && keep(folder, name))
                names << name;
        }
        ::closedir(listing);
    }

    const bool mounted = ::mount("tmpfs", folder.constData(), "tmpfs", 0, options.constData()) == 0;
    bool ok = mounted;
    // Paths through the descriptor lead under the tmpfs: with descriptor 5, entry "log" is
    // /proc/self/fd/5/log, whereas folder/log would now name the new, empty mount.
    const QByteArray from = "/proc/self/fd/" + QByteArray::number(original) + '/';
    for (int i = 0; ok && i < names.size(); ++i) {
        const QByteArray target = folder + '/' + names[i];
        struct stat entryStat = {};
        // Looks at the entry itself, so a link is recreated as a link, even a dangling one, and
        // not replaced by its target.
        if (::fstatat(original, names[i].constData(), &entryStat, AT_SYMLINK_NOFOLLOW) < 0) {
            ok = errno == ENOENT; // gone meanwhile
            continue;
        }
        if (S_ISLNK(entryStat.st_mode)) {
            // readlinkat() writes no terminator, so the length it returns marks the end of the
            // target.
            char link[PATH_MAX];
            const ssize_t length =
                ::readlinkat(original, names[i].constData(), link, sizeof link - 1);
            ok = length >= 0 &&
                 ::symlink(QByteArray(link, int(length)).constData(), target.constData()) == 0;
            continue;
        }
        // A mount point of the entry's kind, then the entry with all mounts below it.
        if (S_ISDIR(entryStat.st_mode)) {
            // The mode hardly matters: the bind covers this folder and shows the original's
            // permissions.
            ok = ::mkdir(target.constData(), 0700) == 0;
        } else {
            // An empty file serves for sockets and devices as well, since anything but a folder
            // can be bound over a file.
            const int point =
                ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ok = point >= 0 && ::close(point) == 0;
        }
        // MS_REC brings along mounts below the entry; a plain bind would show the bare folders
        // underneath them.
        ok = ok && ::mount((from + names[i]).constData(), target.constData(), nullptr,
                           MS_BIND | MS_REC, nullptr) == 0;
    }
    // Saved first, as close() and umount2() may overwrite the errno that callers report.
    const int error = errno;
    ::close(original);
    // Takes the half-filled tmpfs away together with the binds already made below it. Without a
    // mount of our own there is nothing to undo, and unmounting could hit an earlier one.
    if (!ok && mounted)
        ::umount2(folder.constData(), MNT_DETACH);
    errno = error;
    return ok;
}

// The folders a test must reach whatever it mounts over: the suite's source
// and build trees, and the folder of the test's own program.
QList<QByteArray> ownTrees()
{
    QList<QByteArray> trees;
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        const QByteArray program(path, int(length));
        trees << program.left(program.lastIndexOf('/'));
    }
    for (const char *tree : {VEXA_SOURCE_DIR, VEXA_BINARY_DIR}) {
        // Resolved, because holdsOwnTree() compares plain text and a path through a link would not
        // match. A tree that does not exist here is left out.
        if (::realpath(tree, path))
            trees << QByteArray(path);
    }
    return trees;
}

// Whether the entry of the folder holds one of the test's own trees.
bool holdsOwnTree(const QByteArray &folder, const QByteArray &name)
{
    // For folder "/home" and name "a" the entry is "/home/a", which holds the tree "/home/a/src"
    // but not "/home/ab". The slash added before comparing makes that difference. The folder must
    // be given without links for the text to match.
    const QByteArray entry = (folder.endsWith('/') ? folder : folder + '/') + name;
    for (const QByteArray &tree : ownTrees()) {
        if (tree == entry || tree.startsWith(entry + '/'))
            return true;
    }
    return false;
}

} // namespace

// Returns in the process that goes on as the test. With privatePids that is a grandchild of the
// caller: the calling process and the reaper end inside this call, passing the test's exit code
// outwards. Call it before starting threads, since fork() carries over just the calling one.
void isolate(const IsolationOptions &options)
{
    if (std::getenv(IsolatedMark))
        return; // already inside a private set-up made by a parent
    if (::geteuid() != 0)
        skip("not root");
    // The product's folder must exist to be mounted over; it is the folder the
    // programs need anyway, and it stays empty on the machine.
    ::mkdir("/var/vexa", 0755);
    int flags = CLONE_NEWNS | CLONE_NEWNET;
    if (options.privatePids)
        flags |= CLONE_NEWPID;
    if (::unshare(flags) < 0)
        skip("unshare failed");
    // Without this, mounts made below could propagate to the machine's own mount namespace where /
    // is shared. It therefore comes before the first of them.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        fail("make / private");
    // A checkout under /tmp stays reachable.
    if (!freshFolder("/tmp", "mode=1777", holdsOwnTree))
        fail("mount /tmp");
    if (::mount("tmpfs", "/var/vexa", "tmpfs", 0, "mode=1777") < 0)
        fail("mount /var/vexa");
    bringLoopbackUp();
    ::setenv(IsolatedMark, "1", 1);

    // Unsharing the pid namespace moves later children, not the caller. The first fork thus
    // becomes pid 1, the reaper, and the second pid 2, the test.
    if (options.privatePids) {
        const pid_t init = ::fork();
        if (init < 0)
            fail("fork");
        if (init > 0)
            std::_Exit(waitFor(init));
        // The inherited /proc shows the outer process table, where /proc/self does not fit this
        // process; freshFolder() and ownTrees() depend on it.
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0)
            fail("mount /proc");
        const pid_t test = ::fork();
        if (test < 0)
            fail("fork");
        if (test > 0)
            reapUntil(test);
    }
}

// Each success stacks one more mount on the folder, which the caller has to unmount.
bool mountTmpfs(const QString &folder)
{
    if (!freshFolder(QFile::encodeName(folder), "mode=0755", holdsOwnTree)) {
        qWarning("mount tmpfs on %s: %s", qPrintable(folder), std::strerror(errno));
        return false;
    }
    return true;
}

// Covers the parent folder with a tmpfs that has every entry but the hidden one. Kept folders are
// binds, so writes inside them reach the real ones, while entries created directly in the parent
// vanish at unhide(). A path that does not exist counts as hidden.
bool hide(const QString &path)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray hidden = QFile::encodeName(info.fileName());
    struct stat folderStat = {};
    // Refuses paths directly below the root, such as "/var", and paths ending in a slash, whose
    // file name is empty.
    if (folder == "/" || hidden.isEmpty() || ::stat(folder.constData(), &folderStat) < 0) {
        qWarning("hide %s: not a path below a folder", qPrintable(path));
        return false;
    }
    // The cover copies the parent's permissions and owner, so access checks come out as before.
    // The mask strips the file type: 040755 becomes 0755, written in octal as "mode=755".
    const QByteArray options = "mode=" + QByteArray::number(folderStat.st_mode & 07777, 8) +
                               ",uid=" + QByteArray::number(folderStat.st_uid) +
                               ",gid=" + QByteArray::number(folderStat.st_gid);
    const auto allButHidden = [&hidden](const QByteArray &, const QByteArray &name) {
        return name != hidden;
    };
    if (!freshFolder(folder, options, allButHidden)) {
        qWarning("hide %s: %s", qPrintable(path), std::strerror(errno));
        return false;
    }
    return true;
}

// Detaches the topmost mount on the parent folder, so each call belongs to one earlier hide() in
// the same folder, the latest first. Being lazy, it works while files there are still open.
bool unhide(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::umount2(folder.constData(), MNT_DETACH) < 0) {
        qWarning("unhide %s: %s", qPrintable(path), std::strerror(errno));
        return false;
    }
    return true;
}

// Gives the exit code, or -1 when the program does not start, runs out of time or crashes. The
// limit applies to the start and to the run separately. Output is handed over after a crash, but
// not after a timeout.
int run(const QString &program, const QStringList &arguments, QByteArray *out, QByteArray *err,
        int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return -1;
    // Gives the program end of file on its input, so one that reads stdin does not wait for the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A failure comes back as text, so that it shows up in comparisons such as those of
// folderContents().
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Keys are relative to the folder; real folders end in a slash and have empty content, so an empty
// folder differs from an empty file. Links are not descended into, and a link to a file yields the
// content of its target.
QMap<QString, QByteArray> folderContents(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            entries.insert(name + QLatin1Char('/'), QByteArray());
        else
            entries.insert(name, readFile(path));
    }
    return entries;
}

uid_t otherUid()
{
    const passwd *entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

gid_t otherGid()
{
    const passwd *entry = ::getpwnam("nobody");
    return entry ? entry->pw_gid : 65534;
}

bool asOtherUser(const std::function<bool()> &step)
{
    return asUser(otherUid(), otherGid(), step);
}

// Needs root. The step runs in a forked copy: changes it makes to variables are lost to the
// caller, and just its verdict returns. A failed fork or a failed change of user also gives false.
bool asUser(uid_t uid, gid_t gid, const std::function<bool()> &step)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::_exit(become(uid, gid) && step() ? 0 : 1);
    }
    return waitFor(child) == 0;
}

bool writeAsOtherUser(const QString &path, const QByteArray &content)
{
    const QByteArray name = QFile::encodeName(path);
    return asOtherUser([&] {
        // O_EXCL makes this fail on an existing file.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        // The umask trims the mode given to open(), for instance 0666 to 0644 under 022; fchmod()
        // is not subject to it. A short write counts as failure.
        const bool written =
            ::fchmod(fd, 0666) == 0 &&
            ::write(fd, content.constData(), size_t(content.size())) == content.size();
        return ::close(fd) == 0 && written;
    });
}

// Runs the step in a child and returns once its answer is in, while the child stays alive with
// whatever the step opened or locked. One pipe carries the answer, the other keeps the child
// waiting until the destructor.
HeldStep::HeldStep(const std::function<int()> &step, bool asOther)
{
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const uid_t uid = otherUid();
    const gid_t gid = otherGid();
    child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        const bool became = !asOther || become(uid, gid);
        // The answer is a single byte, so step results must fit into a char: 300 would arrive as
        // 44. A failed change of user answers -1 without running the step.
        const char answer = became ? char(step()) : char(-1);
        (void)!::write(ready[1], &answer, 1);
        char end;
        (void)!::read(hold[0], &end, 1); // until the object closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    holdEnd = hold[1];
    char answer = -1;
    // With the parent's own write end closed above, a child that dies without answering yields end
    // of file here instead of blocking the read.
    if (child > 0 && ::read(ready[0], &answer, 1) == 1)
        result = answer;
    ::close(ready[0]);
}

HeldStep::~HeldStep()
{
    ::close(holdEnd);
    // The pipe has to be closed before this wait, as the child ends when it sees end of file
    // there.
    if (child > 0)
        waitFor(child);
}

// Makes an image file beside the folder, formats it, attaches it to a loop device and mounts that
// through FUSE. The first failing step ends the set-up and leaves its program and error text in
// why.
ExfatMount::ExfatMount(const QString &where, int megabytes)
    : folder(where), image(where + QStringLiteral(".img"))
{
    QByteArray out, err;
    const auto step = [&](const QString &program, const QStringList &arguments) {
        if (run(program, arguments, &out, &err) == 0)
            return true;
        why = program + QLatin1String(": ") + QString::fromLocal8Bit(err.trimmed());
        return false;
    };
    if (!QDir().mkpath(folder) ||
        !step(QStringLiteral("truncate"),
              {QStringLiteral("-s"), QStringLiteral("%1M").arg(megabytes), image}) ||
        !step(QStringLiteral("mkfs.exfat"), {image}) ||
        !step(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}))
        return;
    // Taken from the output of losetup, the last step of the chain, before the mount step
    // overwrites it.
    const QString device = QString::fromLocal8Bit(out.trimmed());
    mounted = step(QStringLiteral("mount.exfat-fuse"),
                   {QStringLiteral("-o"), QStringLiteral("allow_other"), device, folder});
    // Detached now, the device is freed as soon as nothing holds it: at the
    // unmount, or when the FUSE daemon ends with the test.
    run(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
}

ExfatMount::~ExfatMount()
{
    // A busy mount refuses the plain unmount and is then detached lazily. The image is removed
    // even if mounting had failed.
    if (mounted && ::umount(QFile::encodeName(folder).constData()) != 0)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    QFile::remove(image);
}

} // namespace vexatest
