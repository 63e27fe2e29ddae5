// How often the real service asks the scheduler for a queue's jobs, counted
// in the private cupsd's access log: once a cycle (about a second) while the
// queue is idle, every 100 ms from the cycle after a job starts printing,
// and once a cycle again after it ended. The queue's socket device answers
// nothing, so a job stays printing until it is cancelled.
#include "privatecups.h"
#include "servicerun.h"
#include "vexatest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

namespace
{

const QStringList CupsEnvironment{"LANG=C", "LC_ALL=C", "CUPS_SERVER="};

} // namespace

class TestJobRate : public QObject
{
    Q_OBJECT
    printtest::PrivateCups cups;

    // Job listings per second over the next milliseconds.
    double listingsPerSecond(int ms)
    {
        const int before = cups.requestCount("Get-Jobs");
        QElapsedTimer timer;
        timer.start();
        QTest::qWait(ms);
        return (cups.requestCount("Get-Jobs") - before) * 1000.0 / double(timer.elapsed());
    }

    bool jobPrinting()
    {
        QByteArray out;
        printtest::runTool("lpstat", {"-l", "-o", "Q"}, CupsEnvironment, &out);
        return out.contains("Alerts: job-printing");
    }

private slots:
    void initTestCase()
    {
        cups.setLogEveryRequest(true);
        QVERIFY2(cups.start(), qPrintable(cups.error()));
        QVERIFY2(cups.addQueue("Q", "socket://127.0.0.1:9100", "Vexa QX410"),
                 qPrintable(cups.error()));
    }
    void cleanupTestCase() { cups.stop(); }

    void slowWhileIdleFastWhilePrinting()
    {
        printtest::ServiceRun service;
        QVERIFY(service.start());
        // From the second pass on the worker of the queue runs.
        QVERIFY(service.waitForPasses(2, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(service.workerThreads(), 1, 5000);

        const double idle = listingsPerSecond(4000);
        QVERIFY2(idle > 0.4 && idle < 2.0, qPrintable(QString("idle: %1 per second").arg(idle)));

        const QString data = QDir::tempPath() + "/job.prn";
        QVERIFY(vexatest::writeFile(data, "raw job data\n"));
        QCOMPARE(printtest::runTool("lp", {"-d", "Q", "-o", "raw", data}, CupsEnvironment), 0);
        QTRY_VERIFY(jobPrinting());
        // The next cycle's first look sees it.
        QTest::qWait(1500);
        const double printing = listingsPerSecond(2000);
        QVERIFY2(printing > 4.0, qPrintable(QString("printing: %1 per second").arg(printing)));

        QCOMPARE(printtest::runTool("cancel", {"-a", "Q"}, CupsEnvironment), 0);
        QTest::qWait(500);
        const double after = listingsPerSecond(3000);
        QVERIFY2(after < 2.0, qPrintable(QString("after the job: %1 per second").arg(after)));
        QVERIFY(service.running());
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestJobRate)
#include "tst_printservice_jobrate.moc"
