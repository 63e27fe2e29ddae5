// One scan application per machine: real VexaScan processes against the pid
// file in a private /var/vexa.
#include "singleinstance.h"
#include "vexatest.h"

#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

    QByteArray out, err;
    QCOMPARE(vexatest::run(program(), {}, &out, &err, 20000), 0);
    QCOMPARE(pidFileContent(), before);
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

void TestSingleInstance::withoutFolderExitStatusIsOne()
{
    // An empty /var for this test only: /var/vexa is not there.
    QVERIFY(vexatest::mountTmpfs(QStringLiteral("/var")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/var/vexa")));
    QByteArray out;
    const int status = vexatest::run(program(), {}, &out, nullptr, 20000);
    QCOMPARE(::umount2("/var", 0), 0);
    QCOMPARE(status, 1);
}

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestSingleInstance)
#include "tst_appshell_singleinstance.moc"
