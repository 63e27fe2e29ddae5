// The status worker against a scripted USB bus: device selection and its
// failures, the status request, dumps and change detection, the cycle's
// write-back, and the job listing reader. No CUPS server: lpstat finds none.
#include "PrinterModelTable.h"
#include "PrinterTableLock.h"
#include "TrdGetPrinterStatus.h"
#include "UtilLog.h"
#include "UtilPrintPaths.h"
#include "fakeusb.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

extern const char c_szLogFilePrefix[] = "log_test";

using printtest::FakeDevice;
using printtest::FakeUsbWorld;

Q_DECLARE_METATYPE(QList<FakeDevice>)

namespace
{

const QString UsbPort = "Vexa/QX410?serial=ABC1234567";
const int Pid410 = 0x1061;

// A reply of status byte 17 with one code, 0x1109, in list 1, as the printer
// sends it (without the seven zero bytes the request puts in front).
const QByteArray Reply17 =
    QByteArray::fromHex("0100000000000000000000000011000001110900000000000000");
const QByteArray Reply18 =
    QByteArray::fromHex("0100000000000000000000000012000001110900000000000000");

FakeDevice device(int pid, const QByteArray &serial)
{
    FakeDevice d;
    d.vendorId = c_iPrinterVendorId;
    d.productId = pid;
    d.serial = serial;
    return d;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

stPrinterManager entry(const QString &name, int connectType, const QString &port)
{
    stPrinterManager e;
    e.info.name = name;
    e.info.connectType = connectType;
    e.info.port = port;
    return e;
}

} // namespace

class TestStatusWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void vidPid_data();
    void vidPid();
    void selection_data();
    void selection();
    void cancelRequest();
    void statusReplyParsedAndDumped();
    void dumpRewrittenOnlyOnChange();
    void failedTransferKeepsState();
    void loopRemovesDumpOfAbsentPrinter();
    void networkQueueHasNoStatusRequest();
    void replacedTableDropsCycle();
    void jobListing_data();
    void jobListing();

private:
    QTemporaryDir dir;
};

void TestStatusWorker::initTestCase()
{
    QVERIFY(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    // The job watch's lpstat must find no server at all.
    qputenv("CUPS_SERVER", QFile::encodeName(dir.path() + "/no-cups.sock"));
    QVERIFY(MakePathExist(PrintTempFolder()));
}

void TestStatusWorker::vidPid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pid"); // -1: no match
    QTest::newRow("QX302") << "Vexa/QX302?serial=1234567890" << 0x1067;
    QTest::newRow("QX304 out of row order") << "Vexa/QX304?serial=1" << 0x106A;
    QTest::newRow("QM900") << "usb://Vexa/QM900?serial=1" << 0x1002;
    QTest::newRow("code not followed by ?") << "Vexa/QX302serial=1" << -1;
    QTest::newRow("longer code") << "Vexa/QX3020?serial=1" << -1;
    QTest::newRow("lower case") << "Vexa/qx302?serial=1" << -1;
    QTest::newRow("network host") << "127.0.0.1" << -1;
}

void TestStatusWorker::vidPid()
{
    QFETCH(QString, text);
    QFETCH(int, pid);
    int vid = 0;
    int found = 0;
    QCOMPARE(TrdGetPrinterStatus::GetPrinterVidPid(text, vid, found), pid >= 0);
    if (pid >= 0) {
        QCOMPARE(vid, c_iPrinterVendorId);
        QCOMPARE(found, pid);
    }
}

void TestStatusWorker::selection_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QList<FakeDevice>>("devices");
    QTest::addColumn<QStringList>("failures"); // init, list, claim, driver
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("device"); // that got the request, -1 none

    const FakeDevice good = device(Pid410, "ABC1234567");
    FakeDevice otherModel = device(0x1062, "ABC1234567");
    FakeDevice otherVendor = good;
    otherVendor.vendorId = 0x1234;

    QTest::newRow("found behind other devices")
        << UsbPort << QList<FakeDevice>{otherModel, otherVendor, good} << QStringList{} << 0 << 2;
    QTest::newRow("serial compared on 10 characters, any case")
        << UsbPort << QList<FakeDevice>{device(Pid410, "abc1234567-rest")} << QStringList{} << 0
        << 0;
    QTest::newRow("serial= found in any case")
        << "Vexa/QX410?SERIAL=ABC1234567" << QList<FakeDevice>{good} << QStringList{} << 0 << 0;
    QTest::newRow("without serial=, from the seventh character")
        << "123456ABC1234567/QX410?" << QList<FakeDevice>{good} << QStringList{} << 0 << 0;
    QTest::newRow("second device of the model has the serial")
        << UsbPort << QList<FakeDevice>{device(Pid410, "XYZ0000000"), good} << QStringList{} << 0
        << 1;
    QTest::newRow("printer switched off")
        << UsbPort << QList<FakeDevice>{otherModel} << QStringList{} << -5 << -1;
    QTest::newRow("no device at all")
        << UsbPort << QList<FakeDevice>{} << QStringList{} << -5 << -1;
    QTest::newRow("another serial")
        << UsbPort << QList<FakeDevice>{device(Pid410, "ABC1234568")} << QStringList{} << -5 << -1;
    QTest::newRow("no model in the port")
        << "127.0.0.1" << QList<FakeDevice>{good} << QStringList{} << -1 << -1;
    QTest::newRow("no context") << UsbPort << QList<FakeDevice>{good} << QStringList{"init"} << -2
                                << -1;
    QTest::newRow("no device list")
        << UsbPort << QList<FakeDevice>{good} << QStringList{"list"} << -3 << -1;
    FakeDevice broken = otherModel;
    broken.descriptorFails = true;
    QTest::newRow("descriptor fails")
        << UsbPort << QList<FakeDevice>{broken, good} << QStringList{} << -4 << -1;
    FakeDevice unopenable = good;
    unopenable.openFails = true;
    QTest::newRow("only match cannot be opened")
        << UsbPort << QList<FakeDevice>{unopenable} << QStringList{} << -4 << -1;
    QTest::newRow("failed open followed by a good descriptor")
        << UsbPort << QList<FakeDevice>{unopenable, otherModel} << QStringList{} << -5 << -1;
    QTest::newRow("unopenable one skipped")
        << UsbPort << QList<FakeDevice>{unopenable, good} << QStringList{} << 0 << 1;
    FakeDevice noSerial = good;
    noSerial.serialFails = true;
    QTest::newRow("serial unreadable")
        << UsbPort << QList<FakeDevice>{noSerial} << QStringList{} << -4 << -1;
    QTest::newRow("interface busy")
        << UsbPort << QList<FakeDevice>{good} << QStringList{"claim"} << -6 << -1;
    QTest::newRow("kernel driver detached first")
        << UsbPort << QList<FakeDevice>{good} << QStringList{"driver"} << 0 << 0;
}

// Through the status request: which device is asked, the request's fields,
// and that every path releases the list, the device and the context.
void TestStatusWorker::selection()
{
    QFETCH(QString, port);
    QFETCH(QList<FakeDevice>, devices);
    QFETCH(QStringList, failures);
    QFETCH(int, result);
    QFETCH(int, device);

    FakeUsbWorld world;
    world.devices = devices;
    world.initFails = failures.contains("init");
    world.listFails = failures.contains("list");
    world.claimFails = failures.contains("claim");
    world.kernelDriverActive = failures.contains("driver") ? 1 : 0;
    world.reply = Reply17;

    QList<stPrinterManager> table{entry("selq", 1, port)};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([&world] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());

    QCOMPARE(worker.GetPrinterStatusUSB(port), result);
    QVERIFY(world.balanced());
    QCOMPARE(world.detaches, world.kernelDriverActive);
    if (device < 0) {
        QVERIFY(world.transfers.isEmpty());
        return;
    }
    QCOMPARE(world.transfers.size(), 1);
    const printtest::FakeTransfer &t = world.transfers.first();
    QCOMPARE(t.device, device);
    QCOMPARE(t.requestType, quint8(0xA1));
    QCOMPARE(t.request, quint8(0x33));
    QCOMPARE(t.value, quint16(0));
    QCOMPARE(t.index, quint16(0));
    QCOMPARE(t.length, quint16(1017));
    QCOMPARE(t.timeoutMs, 2000u);
    QCOMPARE(world.claims, 1);
}

void TestStatusWorker::cancelRequest()
{
    FakeUsbWorld world;
    world.devices = {device(Pid410, "ABC1234567")};
    world.reply = QByteArray(5, 'x');
    TrdGetPrinterStatus worker;
    worker.SetUsbBusFactory([&world] { return world.makeBus(); });

    QCOMPARE(worker.CancelPrinterJob(UsbPort), 5); // the transfer's result
    QCOMPARE(world.transfers.size(), 1);
    QCOMPARE(world.transfers.first().request, quint8(0x34));
    QCOMPARE(world.transfers.first().requestType, quint8(0xA1));
    QCOMPARE(world.transfers.first().length, quint16(1017));

    world.transferError = -7; // timeout
    QCOMPARE(worker.CancelPrinterJob(UsbPort), -7);
    world.transferError = 0;
    world.throwInTransfer = true;
    QCOMPARE(worker.CancelPrinterJob(UsbPort), -99);
    QVERIFY(world.balanced()); // released on the way out of the throw
    world.throwInTransfer = false;
    QCOMPARE(worker.CancelPrinterJob("127.0.0.1"), -1);
    world.claimFails = true;
    QCOMPARE(worker.CancelPrinterJob(UsbPort), -6);
}

void TestStatusWorker::statusReplyParsedAndDumped()
{
    FakeUsbWorld world;
    world.devices = {device(Pid410, "ABC1234567")};
    world.reply = Reply17;
    QList<stPrinterManager> table{entry("parsedq", 1, UsbPort)};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([&world] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());

    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    QCOMPARE(worker.State().statusValue, 9);
    QCOMPARE(worker.State().errorList1, QList<enErrorStatus>{enErrorStatus(10)});
    // The dump keeps the seven leading zero bytes.
    QCOMPARE(readAll(PrintTempFolder() + "parsedq.dat"), QByteArray(7, '\0') + Reply17);

    // A reply that does not parse leaves the state as it was.
    world.reply = Reply17.left(10);
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), -1);
    QCOMPARE(worker.State().statusValue, 9);
    QCOMPARE(readAll(PrintTempFolder() + "parsedq.dat"), QByteArray(7, '\0') + Reply17.left(10));
}

// Same reply three times from no dump: written (missing), rewritten (change
// detection has seen nothing yet), left alone; a different reply of the
// same length is written again. A planted marker shows each write.
void TestStatusWorker::dumpRewrittenOnlyOnChange()
{
    FakeUsbWorld world;
    world.devices = {device(Pid410, "ABC1234567")};
    world.reply = Reply17;
    QList<stPrinterManager> table{entry("changeq", 1, UsbPort)};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([&world] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());
    const QString dump = PrintTempFolder() + "changeq.dat";
    QFile::remove(dump);
    auto plant = [&dump] {
        QFile file(dump);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("marker");
    };
    const QByteArray expected17 = QByteArray(7, '\0') + Reply17;

    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    QCOMPARE(readAll(dump), expected17);
    plant();
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    QCOMPARE(readAll(dump), expected17);
    plant();
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    QCOMPARE(readAll(dump), QByteArray("marker"));

    world.reply = Reply18;
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    QCOMPARE(readAll(dump), QByteArray(7, '\0') + Reply18);
    QCOMPARE(worker.State().statusValue, 10);
}

void TestStatusWorker::failedTransferKeepsState()
{
    FakeUsbWorld world;
    world.devices = {device(Pid410, "ABC1234567")};
    world.reply = Reply17;
    QList<stPrinterManager> table{entry("failq", 1, UsbPort)};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([&world] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());
    const QString dump = PrintTempFolder() + "failq.dat";
    // The first reply only creates the dump; the second is the first that
    // change detection sees.
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);

    // A timeout counts as an empty reply: the dump is emptied, the state kept.
    world.transferError = -7;
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), -1);
    QCOMPARE(readAll(dump), QByteArray());
    QCOMPARE(worker.State().statusValue, 9);

    // So does a request that throws.
    world.transferError = 0;
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    world.throwInTransfer = true;
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), -1);
    QCOMPARE(readAll(dump), QByteArray());
    QCOMPARE(worker.State().statusValue, 9);
    // The device opened and claimed before the throw is closed again and the
    // context ended, so the next cycle can claim the interface.
    QVERIFY(world.balanced());
    world.throwInTransfer = false;
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    QVERIFY(world.balanced());
}

// The worker loop on its own thread: a printer that is switched off loses
// its dump, and the next cycle asks again.
void TestStatusWorker::loopRemovesDumpOfAbsentPrinter()
{
    FakeUsbWorld world; // no device
    QList<stPrinterManager> table{entry("offq", 1, UsbPort)};
    const QString dump = PrintTempFolder() + "offq.dat";
    {
        QFile file(dump);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old reply");
    }
    auto *worker = new TrdGetPrinterStatus;
    worker->Init(0, &table);
    worker->SetUsbBusFactory([&world] { return world.makeBus(); });
    QThread thread;
    worker->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(worker, "SlotTaskStart", Qt::QueuedConnection);

    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dump), 30000);
    // A second cycle asks again.
    QTRY_VERIFY_WITH_TIMEOUT(world.buses >= 2, 30000);
    // Quit ends the loop only in the wait for a valid index.
    QMetaObject::invokeMethod(worker, "SlotThreadQuit", Qt::DirectConnection);
    {
        QMutexLocker locker(&s_mutexPrinterTable);
        table.clear();
    }
    thread.quit();
    QVERIFY(thread.wait(5000));
    delete worker;
    QVERIFY(world.balanced());
}

void TestStatusWorker::networkQueueHasNoStatusRequest()
{
    FakeUsbWorld world;
    world.devices = {device(Pid410, "ABC1234567")};
    QList<stPrinterManager> table{entry("netq", 2, "127.0.0.1")};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([&world] { return world.makeBus(); });
    QVERIFY(worker.TakeEntry());
    worker.RunCycle();
    QCOMPARE(world.buses, 0);
    QVERIFY(!QFile::exists(PrintTempFolder() + "netq.dat"));
    QVERIFY(QDir(PrintTempFolder()).entryList({"printjob_*"}, QDir::Files).isEmpty());
}

void TestStatusWorker::replacedTableDropsCycle()
{
    FakeUsbWorld world;
    world.devices = {device(Pid410, "ABC1234567")};
    world.reply = Reply17;
    QList<stPrinterManager> table{entry("first", 1, UsbPort)};
    TrdGetPrinterStatus worker;
    worker.Init(0, &table);
    worker.SetUsbBusFactory([&world] { return world.makeBus(); });

    QVERIFY(worker.TakeEntry());
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    worker.PutEntry();
    QCOMPARE(table.at(0).state.statusValue, 9);

    QVERIFY(worker.TakeEntry());
    world.reply = Reply18;
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    {
        QMutexLocker locker(&s_mutexPrinterTable);
        table = {entry("second", 1, UsbPort)};
    }
    worker.PutEntry();
    QCOMPARE(table.at(0).info.name, QString("second"));
    QCOMPARE(table.at(0).state.statusValue, 2);

    // The next cycle serves the new queue; a table that shrank leaves the
    // worker waiting.
    QVERIFY(worker.TakeEntry());
    QCOMPARE(worker.Info().name, QString("second"));
    QCOMPARE(worker.State().statusValue, 2);
    table.clear();
    QVERIFY(!worker.TakeEntry());
    worker.PutEntry();
    QVERIFY(table.isEmpty());
}

void TestStatusWorker::jobListing_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("previous"); // ids seen printing before
    QTest::addColumn<QStringList>("printing");
    QTest::addColumn<int>("cancels");

    const QByteArray job1 = "Q-1                     root           1024   Thu 17 Dec 2026\n";
    const QByteArray job2 = "Q-2                     root           2048   Thu 17 Dec 2026\n";
    const QByteArray printing = "\tStatus: Connecting to printer.\n\tAlerts: job-printing\n"
                                "\tqueued for Q\n";
    const QByteArray cancelled = "\tAlerts: job-canceled-by-user\n\tqueued for Q\n";

    QTest::newRow("printing") << job1 + printing << QStringList{} << QStringList{"Q-1"} << 0;
    QTest::newRow("cancelled after printing")
        << job1 + cancelled << QStringList{"Q-1"} << QStringList{} << 1;
    QTest::newRow("cancelled before it was seen printing")
        << job1 + cancelled << QStringList{} << QStringList{} << 0;
    QTest::newRow("another job was printing")
        << job1 + cancelled << QStringList{"Q-2"} << QStringList{} << 0;
    QTest::newRow("two cancelled printing jobs")
        << job1 + cancelled + job2 + cancelled << QStringList{"Q-1", "Q-2"} << QStringList{} << 2;
    QTest::newRow("other alert while processing")
        << job1 + "\tStatus: Processing page 2\n\tAlerts: job-hold-until-specified\n"
        << QStringList{} << QStringList{"Q-1"} << 0;
    QTest::newRow("other alert, not processing")
        << job1 + "\tStatus: Waiting\n\tAlerts: job-hold-until-specified\n"
        << QStringList{} << QStringList{} << 0;
    QTest::newRow("processing mark ends with the job")
        << job1 + "\tStatus: Processing\n\tAlerts: none\n" + job2 +
               "\tAlerts: job-hold-until-specified\n"
        << QStringList{} << QStringList{} << 0;
    QTest::newRow("waiting") << job1 + "\tAlerts: none\n" << QStringList{} << QStringList{} << 0;
    QTest::newRow("alerts only in exact case") << job1 + "\talerts: job-printing\n"
                                               << QStringList{} << QStringList{} << 0;
    QTest::newRow("short lines are no jobs")
        << job1 + "Q-9 root x\n" + printing << QStringList{} << QStringList{"Q-1"} << 0;
    QTest::newRow("empty") << QByteArray() << QStringList{"Q-1"} << QStringList{} << 0;
}

void TestStatusWorker::jobListing()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, previous);
    QFETCH(QStringList, printing);
    QFETCH(int, cancels);
    QList<stJobState> before;
    for (const QString &id : previous)
        before.append({id, 1, -1});
    QBuffer buffer(&listing);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    int called = 0;
    const QList<stJobState> seen =
        TrdGetPrinterStatus::ParseJobListing(buffer, before, [&called] { ++called; });
    QStringList ids;
    for (const stJobState &job : seen) {
        QCOMPARE(job.state, 1);
        QCOMPARE(job.spare, -1);
        ids << job.jobId;
    }
    QCOMPARE(ids, printing);
    QCOMPARE(called, cancels);
}

QTEST_GUILESS_MAIN(TestStatusWorker)
#include "tst_printservice_statusworker.moc"
