// One scan application per user: real VexaScan processes against the user's
// pid file in a private /var/vexa.
#include "singleinstance.h"
#include "vexatest.h"

#include <cstring>
#include <functional>

#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

const QString PidFile = QString::fromStdString(userPidFile("/var/vexa/mydaemon.pid"));

QString program()
{
    return QStringLiteral(VEXA_BINARY_DIR "/src/client/VexaScan");
}

QByteArray pidFileContent()
{
    QFile file(PidFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray expectedContent(qint64 pid)
{
    return QByteArray::number(pid) + '\0';
}

// Starts a copy and waits while it runs until reached() holds; false when
// it ends first or takes too long.
bool startUntil(QProcess &process, const std::function<bool()> &reached)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program(), QStringList());
    if (!process.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        if (reached())
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Starts a copy and waits until it holds the lock and has written its pid.
bool startHolder(QProcess &process)
{
    return startUntil(
        process, [&process] { return pidFileContent() == expectedContent(process.processId()); });
}

// The system log as this test's own socket at /dev/log. The machine has no
// syslog daemon, and /dev is shared with it, so a private /dev is laid over
// the real one for the catcher's lifetime, with the device nodes programs use.
class SystemLog
{
public:
    SystemLog()
    {
        const QByteArray host = "/tmp/host-dev";
        ::mkdir(host.constData(), 0755);
        if (::mount("/dev", host.constData(), nullptr, MS_BIND | MS_REC, nullptr) < 0 ||
            ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") < 0)
            return;
        mounted = true;
        for (const char *node : {"null", "zero", "full", "random", "urandom"}) {
            const QByteArray target = QByteArray("/dev/") + node;
            ::close(::open(target.constData(), O_CREAT | O_WRONLY, 0666));
            ::mount((host + '/' + node).constData(), target.constData(), nullptr, MS_BIND, nullptr);
        }
        ::symlink("/proc/self/fd", "/dev/fd");
        socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        ready = socket >= 0 &&
                ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~SystemLog()
    {
        if (socket >= 0)
            ::close(socket);
        if (mounted)
            ::umount2("/dev", MNT_DETACH);
        ::umount2("/tmp/host-dev", MNT_DETACH);
    }
    // Every message received so far.
    QStringList messages()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(socket, buffer, sizeof buffer, 0)) > 0)
            received << QString::fromLocal8Bit(buffer, int(n));
        return received;
    }

    bool ready = false;

private:
    bool mounted = false;
    int socket = -1;
    QStringList received;
};

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished(10000);
}

// Starts a copy and waits until it has built its window, which makes the
// run's folder for the page files; false when it ends or takes too long.
bool reachesItsWindow(QProcess &process)
{
    const QDir tmp(QStringLiteral("/tmp"));
    for (const QString &left : tmp.entryList({"vexascane-*"}, QDir::Dirs))
        QDir(tmp.filePath(left)).removeRecursively();
    return startUntil(process,
                      [&tmp] { return !tmp.entryList({"vexascane-*"}, QDir::Dirs).isEmpty(); });
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartEndsAtOnce();
    void lockHeldByAnyProcessCounts();
    void newStartAfterKill();
    void somethingElseAtTheNameDoesNotStopIt_data();
    void somethingElseAtTheNameDoesNotStopIt();
    void unwritableFolderExitStatusIsOne_data();
    void unwritableFolderExitStatusIsOne();
};

void TestSingleInstance::initTestCase()
{
    QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
    ::umask(022);
    // Left over from a copy that is gone: longer than any pid, to show the
    // file is rewritten, not overwritten in place.
    QFile stale(PidFile);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray("123456789012345678") + '\0' + "tail");
}

void TestSingleInstance::secondStartEndsAtOnce()
{
    QProcess first;
    QVERIFY2(startHolder(first), "the first copy did not take the pid file");
    QFileInfo info(PidFile);
    // The user's alone: no one else can open it, so no one else can lock it.
    QCOMPARE(int(info.permissions() & 0x7777),
             int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
    const QByteArray before = pidFileContent();

    SystemLog log;
    QVERIFY(log.ready);
    QByteArray out, err;
    QCOMPARE(vexatest::run(program(), {}, &out, &err, 20000), 0);
    QCOMPARE(pidFileContent(), before);
    // Nothing for the user to see, one line for the administrator.
    QCOMPARE(out, QByteArray());
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages()[0].startsWith(QStringLiteral("<11>")), qPrintable(log.messages()[0]));
    QVERIFY2(log.messages()[0].endsWith(
                 QStringLiteral("VexaScan: file: %1 already locked").arg(PidFile)),
             qPrintable(log.messages()[0]));
    QCOMPARE(first.state(), QProcess::Running);
    stop(first);
}

void TestSingleInstance::lockHeldByAnyProcessCounts()
{
    const QByteArray before = pidFileContent();
    // This test process takes the lock the way the program does. Closing any
    // descriptor of the file drops a process's locks, so nothing else here
    // opens it until the program has run.
    const int fd = ::open(QFile::encodeName(PidFile).constData(), O_RDWR);
    QVERIFY(fd >= 0);
    QCOMPARE(lockfile(fd), 0);
    const int status = vexatest::run(program(), {}, nullptr, nullptr, 20000);
    ::close(fd);
    QCOMPARE(status, 0);
    QCOMPARE(pidFileContent(), before);
}

void TestSingleInstance::newStartAfterKill()
{
    QProcess first;
    QVERIFY(startHolder(first));
    const qint64 firstPid = first.processId();
    stop(first);
    // The dead copy's pid is still in the file, but its lock is gone.
    QCOMPARE(pidFileContent(), expectedContent(firstPid));

    QProcess next;
    QVERIFY2(startHolder(next), "a new start after the first was killed failed");
    QCOMPARE(pidFileContent(), expectedContent(next.processId()));
    stop(next);
}

void TestSingleInstance::somethingElseAtTheNameDoesNotStopIt_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("another user's link to a file of the user") << QStringLiteral("link");
    QTest::newRow("another user's file") << QStringLiteral("file");
    QTest::newRow("another user's FIFO") << QStringLiteral("fifo");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestSingleInstance::somethingElseAtTheNameDoesNotStopIt()
{
    // What another user can make at the user's pid file name (the folder is
    // writable by all) never stops the program: it runs without the guard,
    // and leaves what is there as it is.
    QFETCH(QString, what);
    QFile victim(QStringLiteral("/tmp/victim.txt"));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep me");
    victim.close();
    QFile::remove(PidFile);
    QVERIFY(!QFileInfo::exists(PidFile));
    const QByteArray name = QFile::encodeName(PidFile);
    if (what == QLatin1String("link"))
        QVERIFY(vexatest::asOtherUser([name] { return ::symlink("/tmp/victim.txt", name) == 0; }));
    else if (what == QLatin1String("file"))
        QVERIFY(vexatest::writeAsOtherUser(PidFile, "1"));
    else if (what == QLatin1String("fifo"))
        QVERIFY(vexatest::asOtherUser([name] { return ::mkfifo(name, 0666) == 0; }));
    else
        QVERIFY(QDir().mkdir(PidFile));

    SystemLog log;
    QVERIFY(log.ready);
    QProcess copy;
    const bool ran = reachesItsWindow(copy);
    stop(copy);
    QVERIFY(ran);
    // One line for the administrator, a warning.
    const QStringList lines = log.messages();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines[0].startsWith(QStringLiteral("<12>")) &&
            lines[0].endsWith(QStringLiteral("VexaScan: file: %1 is not this user's own, running "
                                             "unguarded")
                                  .arg(PidFile)),
        qPrintable(lines[0]));
    QCOMPARE(vexatest::readFile(victim.fileName()), QByteArray("keep me"));
    if (what == QLatin1String("file"))
        QCOMPARE(vexatest::readFile(PidFile), QByteArray("1"));
    if (what == QLatin1String("folder"))
        QVERIFY(QDir().rmdir(PidFile));
    else
        QVERIFY(QFile::remove(PidFile));
}

void TestSingleInstance::unwritableFolderExitStatusIsOne_data()
{
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("cause");
    QTest::newRow("no folder") << true << QStringLiteral("No such file or directory");
    QTest::newRow("read-only folder") << false << QStringLiteral("Read-only file system");
}

void TestSingleInstance::unwritableFolderExitStatusIsOne()
{
    // The pid file cannot be made: the administrator is told why.
    QFETCH(bool, missing);
    QFETCH(QString, cause);
    QFile::remove(PidFile);
    const unsigned long readOnly = MS_REMOUNT | MS_BIND | MS_RDONLY;
    if (missing)
        QVERIFY(vexatest::hide(QStringLiteral("/var/vexa")));
    else
        QCOMPARE(::mount(nullptr, "/var/vexa", nullptr, readOnly, nullptr), 0);
    SystemLog log;
    QVERIFY(log.ready);
    QByteArray out;
    const int status = vexatest::run(program(), {}, &out, nullptr, 20000);
    if (missing)
        QVERIFY(vexatest::unhide(QStringLiteral("/var/vexa")));
    else
        QCOMPARE(::mount(nullptr, "/var/vexa", nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
    QCOMPARE(status, 1);
    QCOMPARE(out, QByteArray());
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages()[0].contains(
                 QStringLiteral("VexaScan: can't open %1: %2").arg(PidFile, cause)),
             qPrintable(log.messages()[0]));
}

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestSingleInstance)
#include "tst_appshell_singleinstance.moc"
