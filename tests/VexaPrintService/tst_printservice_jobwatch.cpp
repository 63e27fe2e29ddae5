// The status worker's job watch against a private CUPS server: jobs on a
// socket queue that nothing answers stay printing until they are cancelled.
// The printer behind the worker's port is a scripted USB bus, so each cancel
// request that reaches it is counted.
#include "PrinterModelTable.h"
#include "TrdGetPrinterStatus.h"
#include "UtilLog.h"
#include "UtilPrintPaths.h"
#include "fakeusb.h"
#include "privatecups.h"
#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

extern const char c_szLogFilePrefix[] = "log_test";

namespace
{

const QString UsbPort = "Vexa/QX410?serial=ABC1234567";
const QStringList CupsEnvironment{"LANG=C", "LC_ALL=C", "CUPS_SERVER="};

// Submits a raw job; returns its id ("Q-7"), empty on failure.
QString submit(const QStringList &options = {})
{
    const QString data = QDir::tempPath() + "/job.prn";
    QFile file(data);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("raw job data\n");
    file.close();
    QByteArray out;
    if (printtest::runTool("lp", QStringList{"-d", "Q", "-o", "raw"} + options + QStringList{data},
                           CupsEnvironment, &out) != 0)
        return {};
    const QRegularExpressionMatch id =
        QRegularExpression("request id is (\\S+) ").match(QString::fromUtf8(out));
    return id.hasMatch() ? id.captured(1) : QString();
}

bool cancelJob(const QString &id)
{
    const QString number = id.section('-', -1);
    return printtest::runTool("cancel", {number}, CupsEnvironment) == 0;
}

QStringList ids(const QList<stJobState> &jobs)
{
    QStringList out;
    for (const stJobState &job : jobs)
        out << job.jobId;
    return out;
}

} // namespace

class TestJobWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cancelOfPrintingJobReachesPrinter_data();
    void cancelOfPrintingJobReachesPrinter();
    void heldJobCancelledSendsNothing();
    void unreachableSchedulerForgetsJobs();
    void networkQueueCancelFindsNoDevice();

private:
    // Watches until the job is seen printing, or gives up after a while.
    bool watchUntilPrinting(TrdGetPrinterStatus &worker, const QString &id);
    // Watches until a request reached the printer or the worker forgot the
    // job, or gives up after a while.
    bool watchUntilCancelSent(TrdGetPrinterStatus &worker);

    printtest::PrivateCups cups;
    printtest::FakeUsbWorld world;
};

void TestJobWatch::initTestCase()
{
    qunsetenv("CUPS_SERVER");
    qputenv("LANG", "C");
    qputenv("LC_ALL", "C");
    QVERIFY2(cups.start(), qPrintable(cups.error()));
    QVERIFY2(cups.addQueue("Q", "socket://127.0.0.1:9100", "Vexa QX410"), qPrintable(cups.error()));
}

void TestJobWatch::init()
{
    world = printtest::FakeUsbWorld();
    world.devices.append({c_iPrinterVendorId, 0x1061, "ABC1234567", false, false, false});
    world.reply = QByteArray(3, 'c');
    QVERIFY(MakePathExist(PrintTempFolder()));
}

void TestJobWatch::cleanup()
{
    printtest::runTool("cancel", {"-a", "Q"}, CupsEnvironment);
}

bool TestJobWatch::watchUntilPrinting(TrdGetPrinterStatus &worker, const QString &id)
{
    for (int round = 0; round < 100; ++round) {
        worker.CheckCancelByCUPS();
        if (ids(worker.Jobs()).contains(id))
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool TestJobWatch::watchUntilCancelSent(TrdGetPrinterStatus &worker)
{
    for (int round = 0; round < 100; ++round) {
        worker.CheckCancelByCUPS();
        if (!world.transfers.isEmpty() || worker.Jobs().isEmpty())
            return !world.transfers.isEmpty();
        QTest::qWait(20);
    }
    return false;
}

void TestJobWatch::cancelOfPrintingJobReachesPrinter_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::newRow("C") << QByteArray("C");
    // A Chinese desktop: the requests to the scheduler name Chinese as their language.
    QTest::newRow("zh_CN") << QByteArray("zh_CN.UTF-8");
}

void TestJobWatch::cancelOfPrintingJobReachesPrinter()
{
    QFETCH(QByteArray, locale);
    qputenv("LANG", locale);
    qputenv("LC_ALL", locale);
    auto restore = qScopeGuard([] {
        qputenv("LANG", "C");
        qputenv("LC_ALL", "C");
    });
    QList<stPrinterManager> table{
        {{"Q", "Vexa QX410", 1, UsbPort, "socket://127.0.0.1:9100"}, {}, {}}};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([this] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());

    const QString id = submit();
    QVERIFY(!id.isEmpty());
    QVERIFY(watchUntilPrinting(worker, id));
    QCOMPARE(worker.Jobs().first().state, 1);
    QVERIFY(worker.WatchingClosely());
    QVERIFY(world.transfers.isEmpty());

    QVERIFY(cancelJob(id));
    QVERIFY(watchUntilCancelSent(worker));
    QCOMPARE(world.transfers.size(), 1);
    QCOMPARE(world.transfers.first().request, quint8(0x34));
    QVERIFY(worker.Jobs().isEmpty());

    // Seen cancelled once: no second request.
    worker.CheckCancelByCUPS();
    QCOMPARE(world.transfers.size(), 1);
    QVERIFY(!worker.WatchingClosely());
    QVERIFY(QDir(PrintTempFolder()).entryList(QDir::Files).isEmpty());
    QVERIFY(world.balanced());
}

void TestJobWatch::heldJobCancelledSendsNothing()
{
    QList<stPrinterManager> table{
        {{"Q", "Vexa QX410", 1, UsbPort, "socket://127.0.0.1:9100"}, {}, {}}};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([this] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());

    const QString id = submit({"-H", "indefinite"});
    QVERIFY(!id.isEmpty());
    worker.CheckCancelByCUPS();
    QVERIFY(!ids(worker.Jobs()).contains(id));
    // Held: not about to print, so the watch stays at its slow pace.
    QVERIFY(!worker.WatchingClosely());
    QVERIFY(cancelJob(id));
    worker.CheckCancelByCUPS();
    worker.CheckCancelByCUPS();
    QCOMPARE(world.buses, 0);
}

void TestJobWatch::unreachableSchedulerForgetsJobs()
{
    QList<stPrinterManager> table{
        {{"Q", "Vexa QX410", 1, UsbPort, "socket://127.0.0.1:9100"}, {}, {}}};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([this] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());

    const QString id = submit();
    QVERIFY(!id.isEmpty());
    QVERIFY(watchUntilPrinting(worker, id));
    QVERIFY(worker.WatchingClosely());

    // A watch that cannot ask the scheduler forgets the jobs it saw.
    cups.stop();
    worker.CheckCancelByCUPS();
    QVERIFY(worker.Jobs().isEmpty());
    QVERIFY(!worker.WatchingClosely());

    QVERIFY2(cups.restart(), qPrintable(cups.error()));
    QVERIFY(cancelJob(id));
    worker.CheckCancelByCUPS();
    QCOMPARE(world.buses, 0);
}

void TestJobWatch::networkQueueCancelFindsNoDevice()
{
    QList<stPrinterManager> table{
        {{"Q", "Vexa QX410", 2, "127.0.0.1", "socket://127.0.0.1:9100"}, {}, {}}};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([this] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());

    const QString id = submit();
    QVERIFY(!id.isEmpty());
    QVERIFY(watchUntilPrinting(worker, id));
    QVERIFY(cancelJob(id));

    SetLogEnable(true);
    for (int round = 0; round < 100 && !worker.Jobs().isEmpty(); ++round) {
        worker.CheckCancelByCUPS();
        QTest::qWait(20);
    }
    SetLogEnable(false);
    QVERIFY(worker.Jobs().isEmpty());
    // The cancel is attempted but the port names no model: no USB access.
    QCOMPARE(world.inits, 0);
    QCOMPARE(worker.CancelPrinterJob("127.0.0.1"), -1);
    const QStringList logs = QDir(PrintLogFolder()).entryList({"log_test_*.log"}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    QFile log(PrintLogFolder() + logs.first());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count(") **************Cancel job\n"), 1);
}

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestJobWatch)
#include "tst_printservice_jobwatch.moc"
