// The real service process against a private CUPS server: a life without
// queues, a queue that appears after three empty passes, the single-instance
// check and the namesakes it must not step aside for, and a missing lpstat.
#include "namesake.h"
#include "privatecups.h"
#include "servicerun.h"
#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

using printtest::ServiceRun;

class TestServiceLoop : public QObject
{
    Q_OBJECT
    printtest::PrivateCups cups;

private slots:
    void initTestCase() { QVERIFY2(cups.start(), qPrintable(cups.error())); }
    void cleanupTestCase() { cups.stop(); }

    void lifeWithoutQueues()
    {
        // A queue of another maker and an own model on IPP do not count.
        QVERIFY2(cups.addQueue("acme", "usb://Acme/L1?serial=1", "Acme L1"),
                 qPrintable(cups.error()));
        QVERIFY2(cups.addQueue("ippq", "ipp://127.0.0.1/ipp/print", "Vexa QX410"),
                 qPrintable(cups.error()));

        ServiceRun service;
        QVERIFY(service.start());
        QVERIFY(service.waitForPasses(1, 5000));
        QTRY_COMPARE_WITH_TIMEOUT(service.listedCount(), 0, 2000);
        const QDateTime written = service.listModified();
        QFile heartbeat(service.tempFolder() + "service.hb");
        QVERIFY(heartbeat.open(QIODevice::ReadOnly));
        const QByteArray stamp = heartbeat.readAll();
        QVERIFY2(QRegularExpression("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]$")
                     .match(QString::fromLatin1(stamp))
                     .hasMatch(),
                 stamp.constData());

        QVERIFY2(service.waitForExit(15000), "the service did not end by itself");
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        // Four passes: 3 s after the first, 1 s after the second and third.
        const QList<qint64> passes = service.passTimes();
        QCOMPARE(passes.size(), 4);
        QVERIFY2(passes[1] - passes[0] >= 3000 && passes[1] - passes[0] < 5500,
                 qPrintable(QString::number(passes[1] - passes[0])));
        for (int i = 2; i < 4; ++i)
            QVERIFY2(passes[i] - passes[i - 1] >= 1000 && passes[i] - passes[i - 1] < 2900,
                     qPrintable(QString::number(passes[i] - passes[i - 1])));
        QVERIFY(service.elapsed() < 12000);
        // The list was written on the first pass only.
        QCOMPARE(service.listModified(), written);
        QCOMPARE(service.listedCount(), 0);
        // Nothing else was left there.
        QCOMPARE(QDir(service.tempFolder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"printerlist.ini", "service.hb"}));

        QVERIFY(cups.removeQueue("acme"));
        QVERIFY(cups.removeQueue("ippq"));
    }

    void queueAfterThreeEmptyPasses()
    {
        // The queue exists from the start under another maker's PPD; once the
        // third pass has matched it, its PPD turns into one of ours.
        QVERIFY2(cups.addQueue("队列1", "usb://Vexa/QM410?serial=A000000001", "Acme M410"),
                 qPrintable(cups.error()));
        ServiceRun service;
        QVERIFY(service.watchReads("/etc/cups/ppd/队列1.ppd"));
        QVERIFY(service.start());
        QVERIFY(service.waitForReads(3, 8000));
        QFile ppd(QString("/etc/cups/ppd/队列1.ppd"));
        QVERIFY(ppd.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(ppd.write(printtest::minimalPpd("Vexa QM410")) > 0);
        ppd.close();
        QVERIFY(service.waitForPasses(2, 8000));
        QVERIFY2(service.running(), "the service ended although a queue appeared");
        QCOMPARE(service.listedCount(), 1);
        const printtest::PrinterListEntry entry = service.listed(0);
        QCOMPARE(entry.name, QString("队列1"));
        QFile list(service.listFile());
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY2(list.readAll().contains("Name=队列1\n"), "the list is not written in UTF-8");
        QCOMPARE(entry.model, QString("Vexa QM410"));
        QCOMPARE(entry.connectType, QString("1"));
        QCOMPARE(entry.port, QString("Vexa/QM410?serial=A000000001"));
        QCOMPARE(entry.uri, QString("usb://Vexa/QM410?serial=A000000001"));
        QTRY_COMPARE_WITH_TIMEOUT(service.workerThreads(), 1, 10000);
        // The third pass was still empty (1 s wait), the fourth found the
        // queue (3 s wait).
        const QList<qint64> passes = service.passTimes();
        QCOMPARE(passes.size(), 5);
        QVERIFY2(passes[3] - passes[2] < 2900, qPrintable(QString::number(passes[3] - passes[2])));
        QVERIFY2(passes[4] - passes[3] >= 3000 && passes[4] - passes[3] < 5500,
                 qPrintable(QString::number(passes[4] - passes[3])));

        // A second start finds the first in the process list and ends at once,
        // leaving no file behind in its own temporary folder.
        ServiceRun second;
        QVERIFY(second.start());
        QVERIFY(second.waitForExit(5000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.elapsed() < 4000, qPrintable(QString::number(second.elapsed())));
        QVERIFY(QDir(second.tempFolder()).exists());
        QCOMPARE(QDir(second.tempFolder())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(service.running());
        QVERIFY(!QFile::exists(service.tempFolder() + "pslist.tmp"));

        // The queue goes away: four empty passes in a row end the service; the
        // list is left as it was (Count 1) until the next start rewrites it.
        QVERIFY(cups.removeQueue("队列1"));
        QVERIFY2(service.waitForExit(12000), "the service did not end by itself");
        QCOMPARE(service.exitCode(), 0);
        QCOMPARE(service.listedCount(), 1);
    }

    // Any user can run a program of the service's name; only root's copy of
    // the service itself is another instance.
    void namesakeDoesNotStopService_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("another user's copy of sleep") << true;
        QTest::newRow("root's copy of sleep") << false;
    }
    void namesakeDoesNotStopService()
    {
        QFETCH(bool, otherUser);
        const uid_t uid = otherUser ? vexatest::otherUid() : 0;
        const gid_t gid = otherUser ? vexatest::otherGid() : 0;
        const QString program = "/tmp/namesake/VexaPrintService";
        QVERIFY(printtest::Namesake::placeCopy(program, uid, gid));
        printtest::Namesake namesake;
        QVERIFY2(namesake.start(program, uid, uid, gid), qPrintable(namesake.error()));

        QVERIFY2(cups.addQueue("Shared", "socket://127.0.0.1:9100", "Vexa QX300"),
                 qPrintable(cups.error()));
        const auto removeQueue = qScopeGuard([this] { cups.removeQueue("Shared"); });
        ServiceRun service;
        QVERIFY(service.start());
        QVERIFY2(service.waitForPasses(2, 10000), "the service wrote no heartbeat");
        QVERIFY2(service.running(), "the service stepped aside for its namesake");
        QCOMPARE(service.listedCount(), 1);
        QCOMPARE(service.listed(0).name, QString("Shared"));
        QVERIFY2(namesake.untouched(), qPrintable(namesake.error()));
    }

    void missingLpstatCountsAsNoQueue()
    {
        QVERIFY2(cups.addQueue("Q2", "socket://127.0.0.1:9100", "Vexa QX300"),
                 qPrintable(cups.error()));
        // A search path with ps but without lpstat.
        QTemporaryDir bin;
        QVERIFY(QFile::link(QStandardPaths::findExecutable("ps"), bin.filePath("ps")));
        ServiceRun service({"PATH=" + bin.path()});
        QVERIFY(service.start());
        QVERIFY2(service.waitForExit(15000), "the service did not end by itself");
        QCOMPARE(service.exitCode(), 0);
        QCOMPARE(service.passTimes().size(), 4);
        QCOMPARE(service.listedCount(), 0);
        QVERIFY(QDir(service.tempFolder()).entryList({"printerlist.2*", "pslist.tmp"}).isEmpty());
        QVERIFY(cups.removeQueue("Q2"));
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestServiceLoop)
#include "tst_printservice_loop.moc"
