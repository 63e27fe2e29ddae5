// The real watchdog in a private process table, with a private /usr/sbin that
// holds the service it starts: the real service, or a stand-in that writes no
// heartbeat when the test must control the heartbeat's age. Programs of the
// service's name that are not root's service must be left alone.
#include "namesake.h"
#include "vexatest.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <ctime>
#include <sys/types.h>
#include <unistd.h>

namespace
{

const QString ServicePath = "/usr/sbin/VexaPrintService";
const QString HeartbeatPath = "/tmp/.vexa/VezerIdavaraDevidu/Temp/service.hb";

QByteArray readProc(qint64 pid, const char *entry)
{
    QFile file(QString("/proc/%1/%2").arg(pid).arg(entry));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Start time of a process in seconds since boot, from /proc/PID/stat.
double startSeconds(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Field 22 of the line; the list starts at field 3.
    return fields.size() > 19 ? fields[19].toDouble() / double(::sysconf(_SC_CLK_TCK)) : -1.0;
}

// Live processes of the program installed as the service.
QList<qint64> servicePids()
{
    QList<qint64> pids;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || readProc(pid, "comm") != "VexaPrintServic\n" ||
            QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget() != ServicePath)
            continue;
        const QByteArray stat = readProc(pid, "stat");
        const int close = stat.lastIndexOf(')');
        if (close > 0 && stat.mid(close + 2, 1) != "Z")
            pids.append(pid);
    }
    return pids;
}

// Seconds since boot, the clock of startSeconds().
double bootSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Waits until exactly one service process runs that is not in `old` and
// started after notBefore (seconds since boot). The service forks for its
// tools: a child forked just before the service was killed runs the same
// program until it has executed the tool, a moment that a loaded machine
// stretches.
qint64 waitForNewService(const QList<qint64> &old, int timeoutMs, double notBefore = 0)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QList<qint64> now = servicePids();
        if (now.size() == 1 && !old.contains(now.first()) && startSeconds(now.first()) > notBefore)
            return now.first();
        QTest::qWait(50);
    }
    return -1;
}

bool installService(const QString &binary)
{
    QFile::remove(ServicePath);
    return QFile::copy(binary, ServicePath) &&
           QFile::setPermissions(ServicePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther);
}

void touchHeartbeat(const QDateTime &when)
{
    QDir().mkpath(QFileInfo(HeartbeatPath).path());
    QFile file(HeartbeatPath);
    if (file.open(QIODevice::WriteOnly))
        file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace

class TestWatchdogProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startsRealServiceDetached();
    void restartsOnStaleHeartbeatOnly();
    void recoversStoppedService_data();
    void recoversStoppedService();

private:
    void startWatchdog();
    QProcess watchdog;
};

void TestWatchdogProcess::initTestCase()
{
    // Our own /usr/sbin for the service, and no way to a CUPS server of the
    // machine: the service then finds no queue.
    QVERIFY(vexatest::mountTmpfs("/usr/sbin"));
    QVERIFY(vexatest::mountTmpfs("/run"));
}

void TestWatchdogProcess::cleanup()
{
    watchdog.kill();
    watchdog.waitForFinished(5000);
    for (qint64 pid : servicePids())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    QTRY_VERIFY(servicePids().isEmpty());
    QFile::remove(HeartbeatPath);
}

void TestWatchdogProcess::startWatchdog()
{
    watchdog.setProgram(VEXA_PRINT_WATCHDOG);
    watchdog.setProcessChannelMode(QProcess::ForwardedChannels);
    watchdog.start();
    QVERIFY(watchdog.waitForStarted());
}

void TestWatchdogProcess::startsRealServiceDetached()
{
    QVERIFY(installService(VEXA_PRINT_SERVICE));
    startWatchdog();

    // The first pass finds no service and starts it.
    const qint64 first = waitForNewService({}, 5000);
    QVERIFY(first > 0);
    QCOMPARE(QFileInfo(QString("/proc/%1/exe").arg(first)).symLinkTarget(), ServicePath);
    QCOMPARE(QFileInfo(QString("/proc/%1/fd/1").arg(first)).symLinkTarget(), QString("/dev/null"));
    QCOMPARE(QFileInfo(QString("/proc/%1/fd/2").arg(first)).symLinkTarget(), QString("/dev/null"));
    // Immune to hang-ups: SIGHUP ignored.
    const QByteArray status = readProc(first, "status");
    const int at = status.indexOf("SigIgn:\t");
    QVERIFY(at >= 0);
    const quint64 ignored = status.mid(at + 8, 16).toULongLong(nullptr, 16);
    QVERIFY(ignored & (1u << (SIGHUP - 1)));
    // Not a child the watchdog waits for.
    const QByteArray stat = readProc(first, "stat");
    const qint64 parent = stat.mid(stat.lastIndexOf(')') + 4).split(' ').first().toLongLong();
    QVERIFY(parent != watchdog.processId());
    QTRY_VERIFY(QFile::exists(HeartbeatPath));

    // Gone: started again at the next pass.
    const double killed = bootSeconds();
    ::kill(static_cast<pid_t>(first), SIGKILL);
    const qint64 second = waitForNewService({first}, 5000, killed);
    QVERIFY(second > 0);

    // With no queue the service ends itself after four passes (about 5 s);
    // the watchdog starts it again.
    const double secondStart = startSeconds(second);
    QVERIFY(secondStart > 0);
    const qint64 third = waitForNewService({first, second}, 15000);
    QVERIFY(third > 0);
    // Measured between the two processes' own start times, so a slow poll
    // on a loaded machine cannot shorten it.
    QVERIFY2(startSeconds(third) - secondStart > 3.0,
             "the service was restarted although it was running");
    QCOMPARE(watchdog.state(), QProcess::Running);
}

void TestWatchdogProcess::restartsOnStaleHeartbeatOnly()
{
    QVERIFY(installService(VEXA_IDLE_SERVICE));
    touchHeartbeat(QDateTime::currentDateTime());
    startWatchdog();
    const qint64 first = waitForNewService({}, 5000);
    QVERIFY(first > 0);

    // A heartbeat a few seconds old keeps the service as it is over several
    // passes.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3500) {
        touchHeartbeat(QDateTime::currentDateTime().addSecs(-7));
        QTest::qWait(200);
        QCOMPARE(servicePids(), QList<qint64>{first});
    }

    // Stale: stopped and started again within about two passes.
    touchHeartbeat(QDateTime::currentDateTime().addSecs(-11));
    const qint64 second = waitForNewService({first}, 5000);
    QVERIFY(second > 0);
}

void TestWatchdogProcess::recoversStoppedService_data()
{
    QTest::addColumn<bool>("namesakes");
    QTest::newRow("alone") << false;
    // Another user's copy of sleep and root's, both named as the service.
    QTest::newRow("beside namesakes") << true;
}

// A stopped service holds SIGTERM pending until it is continued, and every new
// copy steps aside for it: the watchdog must end it for good, and only it.
void TestWatchdogProcess::recoversStoppedService()
{
    QFETCH(bool, namesakes);
    printtest::Namesake others, roots;
    if (namesakes) {
        const uid_t uid = vexatest::otherUid();
        const gid_t gid = vexatest::otherGid();
        QVERIFY(printtest::Namesake::placeCopy("/tmp/other/VexaPrintService", uid, gid));
        QVERIFY2(others.start("/tmp/other/VexaPrintService", uid, uid, gid),
                 qPrintable(others.error()));
        QVERIFY(printtest::Namesake::placeCopy("/tmp/root/VexaPrintService", 0, 0));
        QVERIFY2(roots.start("/tmp/root/VexaPrintService", 0, 0, 0), qPrintable(roots.error()));
    }
    const auto leftAlone = [&] { return !namesakes || (others.untouched() && roots.untouched()); };

    QVERIFY(installService(VEXA_PRINT_SERVICE));
    startWatchdog();
    const qint64 first = waitForNewService({}, 5000);
    QVERIFY(first > 0);
    QTRY_VERIFY(QFile::exists(HeartbeatPath));
    QVERIFY2(leftAlone(), qPrintable(others.error() + roots.error()));
    QCOMPARE(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
    const QDateTime stopped = QDateTime::currentDateTime();

    // Stale after 9 s: the stopped copy goes, and a new one writes heartbeats.
    QTRY_VERIFY_WITH_TIMEOUT(!servicePids().contains(first), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(HeartbeatPath).lastModified() > stopped.addSecs(1), 10000);
    QCOMPARE(watchdog.state(), QProcess::Running);
    QVERIFY2(leftAlone(), qPrintable(others.error() + roots.error()));
}

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestWatchdogProcess)
#include "tst_printwatchdog_process.moc"
