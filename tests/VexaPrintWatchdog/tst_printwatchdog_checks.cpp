// The watchdog's heartbeat check and its restart decision, with the
// print-side folder in a temporary folder of the test's own.
#include "UtilLog.h"
#include "UtilPrintPaths.h"
#include "UtilWatchdog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Tests when a heartbeat file counts as fresh and when a watchdog pass asks for a restart. The
// first uses a real file with its time set back; the second passes callbacks in place of the
// process and heartbeat checks, so no service is needed. initTestCase must run first, because the
// heartbeat file and the log go into folders below the temporary folder it sets.
extern const char c_szLogFilePrefix[] = "log_wd";

class TestWatchdogChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heartbeatAge_data();
    void heartbeatAge();
    void restartDecision_data();
    void restartDecision();
    void restartAfter3600Passes();

private:
    QTemporaryDir dir;
};

void TestWatchdogChecks::initTestCase()
{
    QVERIFY(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    // Proves that the variable took effect; otherwise the tests would remove and write the
    // heartbeat of a service on this machine.
    QVERIFY(PrintTempFolder().startsWith(dir.path()));
    QVERIFY(MakePathExist(PrintTempFolder()));
}

void TestWatchdogChecks::heartbeatAge_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("missing") << false << 0 << false;
    QTest::newRow("just written") << true << 0 << true;
    // This row and the next enclose the limit: 9 s is still fresh, 10 s is not.
    QTest::newRow("9 s old") << true << 9 << true;
    QTest::newRow("10 s old") << true << 10 << false;
    QTest::newRow("an hour old") << true << 3600 << false;
    // A negative age puts the file's time 60 s ahead, as after the clock was set back, and that
    // counts as fresh.
    QTest::newRow("in the future") << true << -60 << true;
}

void TestWatchdogChecks::heartbeatAge()
{
    QFETCH(bool, exists);
    QFETCH(int, ageSeconds);
    QFETCH(bool, fresh);
    const QString path = PrintTempFolder() + "service.hb";
    // The rows share one path, so the file of an earlier row must not be there for the missing
    // case.
    QFile::remove(path);
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The same text in every row that has a file, so only the modification time can make their
        // results differ.
        file.write("[2024-01-05 09:30:00.123]");
        QVERIFY(file.flush()); // a later flush would set the time again
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime));
    }
    QCOMPARE(CheckServiceHeartbeat(), fresh);
}

void TestWatchdogChecks::restartDecision_data()
{
    QTest::addColumn<int>("counterBefore");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("heartbeat");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<int>("heartbeatAsked");
    QTest::addColumn<int>("counterAfter");
    QTest::newRow("healthy") << 0 << true << true << false << 1 << 1;
    // Read across: counter 5, no process, so a restart is due, the heartbeat is asked 0 times and
    // the counter goes back to 0.
    QTest::newRow("no process: heartbeat not asked") << 5 << false << true << true << 0 << 0;
    QTest::newRow("stale heartbeat") << 5 << true << false << true << 1 << 0;
    QTest::newRow("pass 3599 healthy") << 3598 << true << true << false << 1 << 3599;
    // The counter reaches 3600 on this pass, which is enough for a restart: the heartbeat is not
    // asked although it would be good.
    QTest::newRow("pass 3600 restarts unasked") << 3599 << true << true << true << 0 << 0;
}

void TestWatchdogChecks::restartDecision()
{
    QFETCH(int, counterBefore);
    QFETCH(bool, running);
    QFETCH(bool, heartbeat);
    QFETCH(bool, restart);
    QFETCH(int, heartbeatAsked);
    QFETCH(int, counterAfter);
    int counter = counterBefore;
    int asked = 0;
    const bool result = PassNeedsRestart(
        counter, [&] { return running; },
        [&] {
            // Counts the calls, to tell a heartbeat that was not asked from one whose answer made
            // no difference.
            ++asked;
            return heartbeat;
        });
    QCOMPARE(result, restart);
    QCOMPARE(asked, heartbeatAsked);
    QCOMPARE(counter, counterAfter);
}

// A healthy service is restarted on every 3600th pass, and the log line of
// that restart carries the counter before it starts again.
void TestWatchdogChecks::restartAfter3600Passes()
{
    // Logging is on only for the loop, so that the counts below are of its lines.
    SetLogEnable(true);
    int counter = 0;
    QList<int> restarts;
    // Two full rounds and a remainder: 7300 - 2 * 3600 leaves the counter at 100.
    for (int pass = 1; pass <= 7300; ++pass) {
        if (PassNeedsRestart(
                counter, [] { return true; }, [] { return true; }))
            restarts.append(pass);
    }
    SetLogEnable(false);
    QCOMPARE(restarts, (QList<int>{3600, 7200}));
    QCOMPARE(counter, 100);

    const QStringList logs = QDir(PrintLogFolder()).entryList({"log_wd_*_0.log"}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    QFile log(PrintLogFolder() + logs.first());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QCOMPARE(text.count("run service, index = 3600\n"), 2);
    // The shorter text must not occur more often than the full line, which rules out a restart
    // logged with another index.
    QCOMPARE(text.count("run service"), 2);
}

QTEST_GUILESS_MAIN(TestWatchdogChecks)
#include "tst_printwatchdog_checks.moc"
