// One scan application per machine: real VexaScan processes against the pid
// file in a private /var/vexa.
#include "singleinstance.h"
#include "vexatest.h"

#include <cstring>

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

const QString PidFile = QStringLiteral("/var/vexa/mydaemon.pid");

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

// Starts a copy and waits until it holds the lock and has written its pid.
bool startHolder(QProcess &process)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program(), QStringList());
    if (!process.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        if (pidFileContent() == expectedContent(process.processId()))
            return true;
        QTest::qWait(20);
    }
    return false;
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

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartEndsAtOnce();
    void lockHeldByAnyProcessCounts();
    void newStartAfterKill();
    void plantedLinkIsNotFollowed();
    void withoutFolderExitStatusIsOne();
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
    QCOMPARE(int(info.permissions() & 0x7777),
             int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                 QFile::ReadGroup | QFile::ReadOther));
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
                 QStringLiteral("VexaScan: file: /var/vexa/mydaemon.pid already locked")),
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

void TestSingleInstance::plantedLinkIsNotFollowed()
{
    // Another user's link in the shared folder, pointing at someone's file.
    QFile victim(QStringLiteral("/tmp/victim.txt"));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep me");
    victim.close();
    QVERIFY(QFile::remove(PidFile));
    QVERIFY(QFile::link(victim.fileName(), PidFile));
    const int status = vexatest::run(program(), {}, nullptr, nullptr, 20000);
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep me"));
    QCOMPARE(status, 1);
    QVERIFY(QFile::remove(PidFile));
}

void TestSingleInstance::withoutFolderExitStatusIsOne()
{
    // /var/vexa is not there, for this test only.
    QVERIFY(vexatest::hide(QStringLiteral("/var/vexa")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/var/vexa")));
    SystemLog log;
    QVERIFY(log.ready);
    QByteArray out;
    const int status = vexatest::run(program(), {}, &out, nullptr, 20000);
    QVERIFY(vexatest::unhide(QStringLiteral("/var/vexa")));
    QCOMPARE(status, 1);
    QCOMPARE(out, QByteArray());
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages()[0].contains(QStringLiteral(
                 "VexaScan: can't open /var/vexa/mydaemon.pid: No such file or directory")),
             qPrintable(log.messages()[0]));
}

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestSingleInstance)
#include "tst_appshell_singleinstance.moc"
