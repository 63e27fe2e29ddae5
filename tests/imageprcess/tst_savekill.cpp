// A save killed at any moment, then the clean-up of the next start: the
// output folder holds either the older files exactly as they were or the
// whole new save, never a mix and never anything else, and nothing of the
// killed run is left in /tmp. The save runs in a fresh copy of this program
// (a run of its own, with its own working folder), traced with ptrace and
// killed at the exit of its first, second, ... call that changes a file
// system, until one save ends by itself. On tmpfs, ext4 (a loop image) and
// exFAT through FUSE (no O_TMPFILE, no links, no rename without replacing);
// isolated, with a private process table that ends the FUSE daemon with it.
#include "imagelist_fixtures.h"
#include "libimageprocess.h"
#include "runfolder.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>

namespace
{

// Set in the copy that saves: "format pages path replaceable...".
const char SaveOrder[] = "VEXA_TEST_SAVE_ORDER";
const QString WorkPrefix = QStringLiteral("/tmp/vexatmp");

QByteArray olderBytes(const QString &name)
{
    return "an older file the user keeps: " + name.toUtf8() + '\n';
}

// The copy that saves: makes its pages, stops itself to tell the tracer the
// save begins, saves, and exits 0 when the save succeeded.
void saveIfAsked()
{
    const char *order = std::getenv(SaveOrder);
    if (!order)
        return;
    const QList<QByteArray> fields = QByteArray(order).split(' ');
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    int argc = 1;
    char name[] = "saver";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    vexa::Libimageprocess list;
    fixtures::addNoisePages(list, fields.value(1).toInt(), 7);
    list.setImageFormat(vexa_image_format(fields.value(0).toInt()));
    QStringList replaceable;
    for (int i = 3; i < fields.size(); ++i)
        replaceable << QFile::decodeName(fields[i]);
    // Only a traced copy stops: its tracer goes on with it.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly) && !status.readAll().contains("TracerPid:\t0\n"))
        ::raise(SIGSTOP);
    std::_Exit(list.save(QFile::decodeName(fields.value(2)), replaceable) ? 0 : 1);
}

#if defined(__x86_64__)

// Whether a call that returned without error changed a file system: made,
// removed, renamed, linked or changed a name's file, or wrote to a file.
bool changesFiles(pid_t thread, const user_regs_struct &regs)
{
    const auto createFlags = [](unsigned long long flags) {
        return (flags & (O_CREAT | O_TRUNC | __O_TMPFILE)) != 0;
    };
    switch (regs.orig_rax) {
    case SYS_open:
        return createFlags(regs.rsi);
    case SYS_openat:
        return createFlags(regs.rdx);
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2: {
        // Of the bytes written into a file only the first change what a
        // clean-up finds (an empty file or not); every line of an
        // appended record counts.
        const QByteArray fd = "/proc/" + QByteArray::number(thread) + "/fd/" +
                              QByteArray::number(qulonglong(regs.rdi));
        struct stat info;
        if (::stat(fd.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        if (info.st_size == qlonglong(regs.rax))
            return true;
        QFile details(QStringLiteral("/proc/%1/fdinfo/%2").arg(thread).arg(regs.rdi));
        const QByteArray flags = details.open(QIODevice::ReadOnly)
                                     ? details.readAll().split('\n').value(1).mid(6).trimmed()
                                     : QByteArray();
        return (flags.toUInt(nullptr, 8) & O_APPEND) != 0;
    }
    case SYS_creat:
    case SYS_link:
    case SYS_linkat:
    case SYS_symlink:
    case SYS_symlinkat:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_rmdir:
    case SYS_mknod:
    case SYS_mknodat:
    case SYS_chmod:
    case SYS_fchmod:
    case SYS_fchmodat:
    case SYS_chown:
    case SYS_fchown:
    case SYS_lchown:
    case SYS_fchownat:
    case SYS_truncate:
    case SYS_ftruncate:
    case SYS_fallocate:
    case SYS_utimensat:
        return true;
    default:
        return false;
    }
}

#endif

struct Traced {
    int calls = 0;       // calls that changed a file system once the save began
    bool killed = false; // at the exit of the last of them
    int status = -1;     // the copy's exit status when it ended by itself
    QString failure;     // what went wrong with the tracing itself
};

// Runs a copy of this program that saves as ordered, traced, and kills it at
// the exit of its killAt-th call that changes a file system (never with 0).
Traced saveKilledAt(const QByteArray &order, int killAt)
{
    Traced traced;
#if defined(__x86_64__)
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray orderVariable = QByteArray(SaveOrder) + '=' + order;
    const pid_t copy = ::fork();
    if (copy == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::putenv(const_cast<char *>(orderVariable.constData()));
        char *const argv[] = {const_cast<char *>(program.constData()), nullptr};
        ::execv(program.constData(), argv);
        std::_Exit(127);
    }
    if (copy < 0) {
        traced.failure = QStringLiteral("fork: %1").arg(std::strerror(errno));
        return traced;
    }
    int status = 0;
    if (::waitpid(copy, &status, 0) != copy || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, copy, nullptr,
                 long(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC |
                      PTRACE_O_EXITKILL)) != 0) {
        ::kill(copy, SIGKILL);
        ::waitpid(copy, &status, 0);
        traced.failure = QStringLiteral("no trace: %1").arg(std::strerror(errno));
        return traced;
    }
    bool saving = false;
    bool execed = false;
    // Until the save begins the copy runs without a stop at each call (its
    // start makes thousands of them); its other threads are stopped then to
    // be traced call by call as well.
    QSet<pid_t> others;
    const auto resume = [&saving](pid_t thread, int signal) {
        ::ptrace(saving ? PTRACE_SYSCALL : PTRACE_CONT, thread, nullptr, long(signal));
    };
    resume(copy, 0);
    // Every thread of the copy is traced; the copy's own end ends the loop.
    for (;;) {
        const pid_t thread = ::waitpid(-1, &status, __WALL);
        if (thread < 0) {
            traced.failure = QStringLiteral("wait: %1").arg(std::strerror(errno));
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            others.remove(thread);
            if (thread != copy)
                continue;
            if (WIFEXITED(status) && !traced.killed)
                traced.status = WEXITSTATUS(status);
            break;
        }
        if (!WIFSTOPPED(status))
            continue;
        int deliver = 0;
        const int signal = WSTOPSIG(status);
        const int event = status >> 16;
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info = {};
            user_regs_struct regs = {};
            if (!traced.killed &&
                ::ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_EXIT && !info.exit.is_error &&
                ::ptrace(PTRACE_GETREGS, thread, nullptr, &regs) == 0 &&
                changesFiles(thread, regs) && ++traced.calls == killAt) {
                ::kill(copy, SIGKILL);
                traced.killed = true;
            }
        } else if (signal == SIGTRAP && event == PTRACE_EVENT_CLONE) {
            unsigned long added = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, thread, nullptr, &added) == 0)
                others.insert(pid_t(added));
        } else if (signal == SIGTRAP && event == PTRACE_EVENT_EXEC) {
            execed = true;
        } else if (signal == SIGSTOP && thread == copy && execed && !saving) {
            saving = true; // the copy's own stop: its save begins
            for (const pid_t other : qAsConst(others))
                ::syscall(SYS_tgkill, copy, other, SIGSTOP);
        } else if (signal != SIGSTOP && event == 0) {
            deliver = signal;
        }
        resume(thread, deliver);
    }
    // Threads of the copy that ended after it are not left to a later wait.
    while (::waitpid(-1, &status, __WALL | WNOHANG) > 0) {
    }
#else
    Q_UNUSED(order);
    Q_UNUSED(killAt);
    traced.failure = QStringLiteral("tracing is written for x86-64 only");
#endif
    return traced;
}

// The names below the folder, each with what it holds: "older" for an older
// file's own bytes, "new" for a whole new document or page of the format,
// anything else as it is.
QMap<QString, QByteArray> stateOf(const QString &folder)
{
    QMap<QString, QByteArray> state = vexatest::folderContents(folder);
    for (auto it = state.begin(); it != state.end(); ++it) {
        const QByteArray &bytes = it.value();
        if (bytes == olderBytes(it.key()))
            it.value() = "older";
        else if (bytes.startsWith("\xff\xd8") && bytes.endsWith("\xff\xd9"))
            it.value() = "new";
        else if (bytes.startsWith("%PDF") && bytes.trimmed().endsWith("%%EOF"))
            it.value() = "new";
        else if (bytes.size() > 32)
            it.value() = "part of something: " + bytes.left(16).toHex() + "...";
    }
    return state;
}

QString described(const QMap<QString, QByteArray> &state)
{
    QStringList names;
    for (auto it = state.begin(); it != state.end(); ++it)
        names << it.key() + ": " + QString::fromLatin1(it.value());
    return names.join(QStringLiteral(", "));
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// A file system on a loop image, for the test's life.
class LoopMount
{
public:
    LoopMount(const QString &folder, const QString &type) : folder(folder)
    {
        const QString image = folder + QStringLiteral(".img");
        QByteArray err;
        const auto step = [&](const QString &program, const QStringList &arguments) {
            if (vexatest::run(program, arguments, nullptr, &err) == 0)
                return true;
            why = program + QStringLiteral(": ") + QString::fromLocal8Bit(err.trimmed());
            return false;
        };
        mounted = QDir().mkpath(folder) &&
                  step(QStringLiteral("truncate"),
                       {QStringLiteral("-s"), QStringLiteral("64M"), image}) &&
                  step(QStringLiteral("mkfs.") + type, {QStringLiteral("-q"), image}) &&
                  step(QStringLiteral("mount"),
                       {QStringLiteral("-o"), QStringLiteral("loop"), image, folder});
    }
    ~LoopMount()
    {
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
    bool isValid() const { return mounted; }
    QString failure() const { return why; }

private:
    QString folder;
    QString why;
    bool mounted = false;
};

} // namespace

class TestSaveKill : public QObject
{
    Q_OBJECT

private slots:
    void killedAtEveryCall_data();
    void killedAtEveryCall();

private:
    // A fresh folder on the file system named.
    QString folderOn(const QString &fileSystem);
    std::unique_ptr<vexatest::ExfatMount> exfat;
    std::unique_ptr<LoopMount> ext4;
};

QString TestSaveKill::folderOn(const QString &fileSystem)
{
    static int count = 0;
    QString root = QStringLiteral("/tmp/tmpfs");
    if (fileSystem == QLatin1String("exFAT")) {
        root = QStringLiteral("/tmp/exfat");
        if (!exfat)
            exfat = std::make_unique<vexatest::ExfatMount>(root, 256);
        if (!exfat->isValid()) {
            qWarning("no exFAT: %s", qPrintable(exfat->failure()));
            return QString();
        }
    } else if (fileSystem == QLatin1String("ext4")) {
        root = QStringLiteral("/tmp/ext4");
        if (!ext4)
            ext4 = std::make_unique<LoopMount>(root, QStringLiteral("ext4"));
        if (!ext4->isValid()) {
            qWarning("no ext4: %s", qPrintable(ext4->failure()));
            return QString();
        }
    }
    const QString folder = root + QStringLiteral("/out%1").arg(++count);
    return QDir().mkpath(folder) ? folder : QString();
}

void TestSaveKill::killedAtEveryCall_data()
{
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("base");        // relative to the output folder
    QTest::addColumn<QStringList>("older");   // there before, replaced with the user's yes
    QTest::addColumn<QStringList>("targets"); // what the save makes

    for (const QString fileSystem : {"tmpfs", "ext4", "exFAT"}) {
        const QByteArray on = " on " + fileSystem.toUtf8();
        QTest::newRow("JPG pages, one over an older file" + on)
            << fileSystem << int(vexa_image_jpg) << 3 << "doc" << QStringList{"doc_1.jpg"}
            << QStringList{"doc_0.jpg", "doc_1.jpg", "doc_2.jpg"};
        QTest::newRow("PDF over an older one" + on)
            << fileSystem << int(vexa_image_pdf) << 2 << "doc" << QStringList{"doc.pdf"}
            << QStringList{"doc.pdf"};
        QTest::newRow("JPG pages in folders it makes" + on)
            << fileSystem << int(vexa_image_jpg) << 2 << "new/deeper/doc" << QStringList()
            << QStringList{"new/deeper/doc_0.jpg", "new/deeper/doc_1.jpg"};
    }
}

void TestSaveKill::killedAtEveryCall()
{
    QFETCH(QString, fileSystem);
    QFETCH(int, format);
    QFETCH(int, pages);
    QFETCH(QString, base);
    QFETCH(QStringList, older);
    QFETCH(QStringList, targets);

    // The older files and one the save has nothing to do with.
    QMap<QString, QByteArray> before{{"notes.txt", "older"}};
    for (const QString &name : older)
        before.insert(name, "older");
    QMap<QString, QByteArray> after = before;
    for (const QString &name : targets) {
        after.insert(name, "new");
        for (QString folder = QFileInfo(name).path(); folder != ".";
             folder = QFileInfo(folder).path())
            after.insert(folder + '/', QByteArray());
    }

    bool saved = false;
    bool committed = false; // a kill found the new save in place
    for (int killAt = 1; !saved; ++killAt) {
        const QString folder = folderOn(fileSystem);
        QVERIFY(!folder.isEmpty());
        QByteArray order = QByteArray::number(format) + ' ' + QByteArray::number(pages) + ' ' +
                           QFile::encodeName(folder + '/' + base);
        for (const QString &name : before.keys()) {
            QVERIFY(vexatest::writeFile(folder + '/' + name, olderBytes(name)));
            if (name != QLatin1String("notes.txt"))
                order += ' ' + QFile::encodeName(folder + '/' + name);
        }
        const QStringList tmpBefore = entriesOf(QStringLiteral("/tmp"));

        const Traced traced = saveKilledAt(order, killAt);
        QVERIFY2(traced.failure.isEmpty(), qPrintable(traced.failure));
        // The next start (also after a save that ended by itself: the copy
        // leaves its working folder as a killed run does).
        vexa::RunFolder::removeLeftovers(WorkPrefix);
        const QStringList tmpAfter = entriesOf(QStringLiteral("/tmp"));
        const QMap<QString, QByteArray> state = stateOf(folder);
        if (!traced.killed) {
            // Every call of the save was tried: this one ended by itself.
            QVERIFY2(traced.status == 0,
                     qPrintable(QStringLiteral("the save failed (status %1)").arg(traced.status)));
            QVERIFY2(state == after, qPrintable("saved: " + described(state)));
            QCOMPARE(tmpAfter, tmpBefore);
            qDebug("%d calls changed a file system", traced.calls);
            saved = true;
            continue;
        }
        const QString at = QStringLiteral("killed at call %1 of the save").arg(killAt);
        QVERIFY2(tmpAfter == tmpBefore, qPrintable(at + ": /tmp holds " + tmpAfter.join(' ') +
                                                   " instead of " + tmpBefore.join(' ')));
        // Once the save was in place it stays so for every later kill.
        QVERIFY2(state == (committed ? after : before) || (!committed && state == after),
                 qPrintable(at + ": " + described(state)));
        committed = state == after;
        QVERIFY2(killAt < 2000, "the save never ends");
    }
}

int main(int argc, char *argv[])
{
    saveIfAsked();
    vexatest::isolate({true});
    // The runtime folder Qt would make in /tmp at a copy's first start.
    const QByteArray runtime = "/tmp/runtime-test";
    if (::mkdir(runtime.constData(), 0700) == 0)
        qputenv("XDG_RUNTIME_DIR", runtime);
    QGuiApplication app(argc, argv);
    TestSaveKill test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savekill.moc"
