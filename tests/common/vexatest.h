// Shared helpers for the suite's QtTest programs.
#pragma once

#include <QtTest>

#include <functional>
#include <sys/types.h>

namespace vexatest
{

// Exit code that CTest counts as "skipped" (SKIP_RETURN_CODE).
constexpr int SkipCode = 77;

struct IsolationOptions {
    // Also give the test a private process table (its own /proc), so that
    // `ps -A` and `killall` see only the test's processes.
    bool privatePids = false;
};

// Moves the calling process into private mount and network namespaces: fresh
// tmpfs over /tmp and /var/vexa, mounts private to the test, loopback up.
// The test's own trees stay reachable: a checkout under /tmp is bound back
// (see mountTmpfs).
// Must be called first thing in main(), while the process has one thread.
// Without root (or without namespace support) the test is skipped with exit
// code SkipCode and a line saying why; it never runs against the real paths.
void isolate(const IsolationOptions &options = {});

// Mounts a fresh tmpfs over an existing folder, inside the isolated test. The
// entries of the folder that hold the suite's source or build tree or the
// test's own program are bound back, so a checkout there still works.
// Returns false with a warning when that is not possible.
bool mountTmpfs(const QString &folder);

// Makes the path absent inside the isolated test while everything else in its
// folder stays as it was (programs and the build tree there still run): a
// fresh tmpfs over the folder, with every other entry bound or linked back.
// Returns false with a warning when that is not possible.
bool hide(const QString &path);

// Undoes hide(): the folder as it was before.
bool unhide(const QString &path);

// Runs a program without a shell; returns its exit code, or -1 when it could
// not be started or timed out. Standard output and error go to the two
// strings when given.
int run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr,
        QByteArray *err = nullptr, int timeoutMs = 60000);

// The whole content of a file; "<unreadable>" when it cannot be opened, so a
// comparison with the expected bytes fails visibly.
QByteArray readFile(const QString &path);

// Writes the bytes over the file; true when all of them were written.
bool writeFile(const QString &path, const QByteArray &bytes);

// Everything below the folder, hidden entries too: each file's relative name
// with its bytes, each folder's with a "/" after it and no bytes.
QMap<QString, QByteArray> folderContents(const QString &folder);

// Another local user for planting files in the shared folders: "nobody".
uid_t otherUid();
gid_t otherGid();

// Runs step in a forked child that has become the user (no supplementary
// groups, gid, then uid); true when step returned true. The child makes
// system calls only: no Qt, no allocation the parent's threads might hold a
// lock for. The uid needs no account.
bool asUser(uid_t uid, gid_t gid, const std::function<bool()> &step);
// asUser with the other user.
bool asOtherUser(const std::function<bool()> &step);

// A new file of the other user's at path, mode 0666 (anyone may write it),
// holding content.
bool writeAsOtherUser(const QString &path, const QByteArray &content);

// Runs step in a forked child, as the other user when asOther, and keeps the
// child alive until the object goes: for what only a live process holds,
// such as a lock. The child makes system calls only, as in asOtherUser().
class HeldStep
{
public:
    HeldStep(const std::function<int()> &step, bool asOther);
    ~HeldStep();
    HeldStep(const HeldStep &) = delete;
    HeldStep &operator=(const HeldStep &) = delete;
    // What step returned (0 to 127); -1 when the child could not run it.
    int result = -1;

private:
    pid_t child = -1;
    int holdEnd = -1;
};

// An exFAT file system mounted through FUSE (exfat-fuse), as a USB stick or
// a share often is: no O_TMPFILE, no RENAME_NOREPLACE, no hard links, every
// file root's with mode 0777. Its image lies in the isolated /tmp; every uid
// may use it. Unmounted with the object, its loop device freed by the kernel
// once the file system lets go of it, also when the test dies. Only for
// isolated tests with a private process table, so that the FUSE daemon ends
// with the test whatever happens.
class ExfatMount
{
public:
    explicit ExfatMount(const QString &folder, int megabytes = 256);
    ~ExfatMount();
    ExfatMount(const ExfatMount &) = delete;
    ExfatMount &operator=(const ExfatMount &) = delete;
    bool isValid() const { return mounted; }
    // Why it could not be mounted.
    QString failure() const { return why; }

private:
    QString folder;
    QString image;
    QString why;
    bool mounted = false;
};

} // namespace vexatest

#define VEXA_TEST_MAIN_WITH(AppClass, TestObject, ...)                                             \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        __VA_ARGS__;                                                                               \
        AppClass app(argc, argv);                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// Test mains for programs that need the fixed system paths or ports.
#define VEXA_ISOLATED_TEST_MAIN(TestObject)                                                        \
    VEXA_TEST_MAIN_WITH(QApplication, TestObject, vexatest::isolate())
#define VEXA_ISOLATED_PIDS_TEST_MAIN(TestObject)                                                   \
    VEXA_TEST_MAIN_WITH(QApplication, TestObject, vexatest::isolate({true}))
#define VEXA_ISOLATED_GUILESS_TEST_MAIN(TestObject)                                                \
    VEXA_TEST_MAIN_WITH(QCoreApplication, TestObject, vexatest::isolate())
#define VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestObject)                                           \
    VEXA_TEST_MAIN_WITH(QCoreApplication, TestObject, vexatest::isolate({true}))
