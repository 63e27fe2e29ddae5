// The status worker against a scripted USB bus: device selection and its
// failures, the status request, dumps and change detection, the cycle's
// write-back, and the job rules. No CUPS server: the job watch finds none.
#include "PrinterModelTable.h"
#include "PrinterTableLock.h"
#include "TrdGetPrinterStatus.h"
#include "UtilLog.h"
#include "UtilPrintPaths.h"
#include "fakeusb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Drives TrdGetPrinterStatus against FakeUsbWorld, which plays the USB bus and records what the
// worker does to it. A worker gets the printer table through Init() and the bus through
// SetUsbBusFactory(); TakeEntry() then picks up the table entry, GetPrinterStatusUSB() or
// RunCycle() does the work, and PutEntry() writes the state back. Most tests make these calls one
// by one on the test thread, and one runs the real loop on a thread of its own. Worker and tests
// meet in the printer table, guarded by s_mutexPrinterTable, and in the dump files under
// PrintTempFolder(). The job rules are a static function and are tested with plain lists.
extern const char c_szLogFilePrefix[] = "log_test";

using printtest::FakeDevice;
using printtest::FakeUsbWorld;

Q_DECLARE_METATYPE(QList<FakeDevice>)
Q_DECLARE_METATYPE(QList<stCupsJob>)

namespace
{

// Model code and serial are both taken from this text: the code ends at the question mark, the
// serial follows "serial=" and has ten characters.
const QString UsbPort = "Vexa/QX410?serial=ABC1234567";
const int Pid410 = 0x1061;

// A reply of status byte 17 with one code, 0x1109, in list 1, as the printer
// sends it (without the seven zero bytes the request puts in front).
const QByteArray Reply17 =
    QByteArray::fromHex("0100000000000000000000000011000001110900000000000000");
// Differs from Reply17 only in the status byte, 0x12 for 0x11. The equal length matters to the
// dump test, where a comparison of sizes alone would see no change.
const QByteArray Reply18 =
    QByteArray::fromHex("0100000000000000000000000012000001110900000000000000");

// Carries the printer vendor id, so a test that needs a foreign device has to overwrite vendorId.
FakeDevice device(int pid, const QByteArray &serial)
{
    FakeDevice d;
    d.vendorId = c_iPrinterVendorId;
    d.productId = pid;
    d.serial = serial;
    return d;
}

// The text for a file that cannot be opened keeps it apart from an empty one; an emptied dump must
// read as empty, not as missing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// These tests use connectType 1 for a USB queue and 2 for a network queue. The state is left at
// its defaults, whose statusValue is 2.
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
    void jobRules_data();
    void jobRules();

private:
    // Deletes the folder with all dumps when the test object goes, so it has to live as long as
    // the whole run and not just initTestCase().
    QTemporaryDir dir;
};

// QtTest calls this before the first test. TMPDIR is set before PrintTempFolder() is first called,
// and the folder is created here because the tests write and look for dumps in it directly.
void TestStatusWorker::initTestCase()
{
    QVERIFY(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    // The job watch must find no scheduler at all.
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
    // The model code counts only with a question mark right behind it and in upper case, so this
    // row and the next two find nothing.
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
    // The two output numbers are checked only when a match is expected; nothing is laid down about
    // them otherwise.
    QCOMPARE(TrdGetPrinterStatus::GetPrinterVidPid(text, vid, found), pid >= 0);
    if (pid >= 0) {
        QCOMPARE(vid, c_iPrinterVendorId);
        QCOMPARE(found, pid);
    }
}

// The negative results tell the stages apart: -1 no model in the port, -2 no context, -3 no device
// list, -4 a device that could not be read or opened, -5 no matching device, -6 interface not
// claimed.
void TestStatusWorker::selection_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QList<FakeDevice>>("devices");
    QTest::addColumn<QStringList>("failures"); // init, list, claim, driver
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("device"); // that got the request, -1 none

    const FakeDevice good = device(Pid410, "ABC1234567");
    // Same serial but another product id, so a match on the serial alone would pick the wrong
    // device. The next one differs only in its vendor.
    FakeDevice otherModel = device(0x1062, "ABC1234567");
    FakeDevice otherVendor = good;
    otherVendor.vendorId = 0x1234;

    QTest::newRow("found behind other devices")
        << UsbPort << QList<FakeDevice>{otherModel, otherVendor, good} << QStringList{} << 0 << 2;
    // The device reports "abc1234567-rest"; its first ten characters equal ABC1234567 when case is
    // ignored.
    QTest::newRow("serial compared on 10 characters, any case")
        << UsbPort << QList<FakeDevice>{device(Pid410, "abc1234567-rest")} << QStringList{} << 0
        << 0;
    QTest::newRow("serial= found in any case")
        << "Vexa/QX410?SERIAL=ABC1234567" << QList<FakeDevice>{good} << QStringList{} << 0 << 0;
    // Skipping six characters, "123456", leaves ABC1234567 as the next ten. The model is still
    // found from "QX410?" later in the text.
    QTest::newRow("without serial=, from the seventh character")
        << "123456ABC1234567/QX410?" << QList<FakeDevice>{good} << QStringList{} << 0 << 0;
    QTest::newRow("second device of the model has the serial")
        << UsbPort << QList<FakeDevice>{device(Pid410, "XYZ0000000"), good} << QStringList{} << 0
        << 1;
    QTest::newRow("printer switched off")
        << UsbPort << QList<FakeDevice>{otherModel} << QStringList{} << -5 << -1;
    QTest::newRow("no device at all")
        << UsbPort << QList<FakeDevice>{} << QStringList{} << -5 << -1;
    // Only the tenth character differs, the last one that is compared.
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
    // A failing descriptor ends the search at once: the good device behind it is not tried, and no
    // request is sent.
    QTest::newRow("descriptor fails")
        << UsbPort << QList<FakeDevice>{broken, good} << QStringList{} << -4 << -1;
    FakeDevice unopenable = good;
    unopenable.openFails = true;
    QTest::newRow("only match cannot be opened")
        << UsbPort << QList<FakeDevice>{unopenable} << QStringList{} << -4 << -1;
    // The failed open alone would give -4, as in the row above. The search goes on, though, and
    // after a further device that was read properly but is no match the result is -5.
    QTest::newRow("failed open followed by a good descriptor")
        << UsbPort << QList<FakeDevice>{unopenable, otherModel} << QStringList{} << -5 << -1;
    // Unlike a failing descriptor, a failing open only passes over that device, so the second one,
    // index 1, gets the request.
    QTest::newRow("unopenable one skipped")
        << UsbPort << QList<FakeDevice>{unopenable, good} << QStringList{} << 0 << 1;
    FakeDevice noSerial = good;
    noSerial.serialFails = true;
    QTest::newRow("serial unreadable")
        << UsbPort << QList<FakeDevice>{noSerial} << QStringList{} << -4 << -1;
    QTest::newRow("interface busy")
        << UsbPort << QList<FakeDevice>{good} << QStringList{"claim"} << -6 << -1;
    // Not a failure in spite of its column: "driver" means a kernel driver holds the interface,
    // which is detached before the claim.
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

    // The factory captures world by reference and Init() gets a pointer to table, so both are
    // declared before the worker and thus outlive it.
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
    // Checked ahead of the early return below, so the failing rows have to release what they had
    // acquired too.
    QVERIFY(world.balanced());
    QCOMPARE(world.detaches, world.kernelDriverActive);
    // A row that fails must not have sent anything, even when it got as far as opening the device.
    if (device < 0) {
        QVERIFY(world.transfers.isEmpty());
        return;
    }
    QCOMPARE(world.transfers.size(), 1);
    const printtest::FakeTransfer &t = world.transfers.first();
    QCOMPARE(t.device, device);
    // In USB terms 0xA1 is a class request to an interface with data coming from the device: top
    // bit set, type 1, recipient 1.
    QCOMPARE(t.requestType, quint8(0xA1));
    QCOMPARE(t.request, quint8(0x33));
    QCOMPARE(t.value, quint16(0));
    QCOMPARE(t.index, quint16(0));
    QCOMPARE(t.length, quint16(1017));
    QCOMPARE(t.timeoutMs, 2000u);
    QCOMPARE(world.claims, 1);
}

// Cancelling needs neither Init() nor TakeEntry(): the port text alone selects the device. The
// result is that of the transfer, so success is a byte count and not 0 as for the status request.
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

    // Each cause is cleared before the next is set, so every result has a single explanation. The
    // claim failure comes last and needs no reset.
    world.transferError = -7; // timeout
    QCOMPARE(worker.CancelPrinterJob(UsbPort), -7);
    world.transferError = 0;
    world.throwInTransfer = true;
    // An exception in the transfer does not reach the caller; it comes back as -99.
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
    // Status byte 17 becomes 9 and code 0x1109 becomes 10, the same values as in the parser's
    // tests.
    QCOMPARE(worker.State().statusValue, 9);
    QCOMPARE(worker.State().errorList1, QList<enErrorStatus>{enErrorStatus(10)});
    // The dump keeps the seven leading zero bytes.
    QCOMPARE(readAll(PrintTempFolder() + "parsedq.dat"), QByteArray(7, '\0') + Reply17);

    // A reply that does not parse leaves the state as it was.
    world.reply = Reply17.left(10);
    // Ten bytes end inside the length of text 3, so the parse fails. The dump below still receives
    // the bytes, which means it does not depend on a successful parse.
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
    // The file is closed when the lambda returns, so the marker is on disk before the worker
    // looks. A failing QVERIFY in here leaves only the lambda, not the test.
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
    // The marker survives because this reply equals the one that change detection saw in the
    // second request.
    QCOMPARE(readAll(dump), QByteArray("marker"));

    // One byte differs at equal length, so only a comparison of the contents notices it.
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
    // Returns -1 and not the transfer's -7, since the empty reply is handled like any other reply
    // that does not parse. Compare CancelPrinterJob(), which passes -7 on.
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), -1);
    QCOMPARE(readAll(dump), QByteArray());
    QCOMPARE(worker.State().statusValue, 9);

    // So does a request that throws.
    world.transferError = 0;
    // A good reply in between fills the dump again; without it the empty dump checked after the
    // throw could be left over from the timeout.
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
        // The braces close the file before the worker starts, so the old dump is complete when the
        // loop first looks for it.
        QFile file(dump);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old reply");
    }
    // Created without a parent, because Qt cannot move an object that has one to another thread.
    // It is therefore deleted by hand at the end.
    auto *worker = new TrdGetPrinterStatus;
    worker->Init(0, &table);
    worker->SetUsbBusFactory([&world] { return world.makeBus(); });
    QThread thread;
    worker->moveToThread(&thread);
    thread.start();
    // Queued, so that the loop runs on the worker's thread; a direct call would run it here and
    // block the test.
    QMetaObject::invokeMethod(worker, "SlotTaskStart", Qt::QueuedConnection);

    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dump), 30000);
    // A second cycle asks again.
    QTRY_VERIFY_WITH_TIMEOUT(world.buses >= 2, 30000);
    // Quit ends the loop only in the wait for a valid index.
    QMetaObject::invokeMethod(worker, "SlotThreadQuit", Qt::DirectConnection);
    {
        // Clearing the table makes index 0 invalid and sends the loop into the wait where it
        // notices the quit. The lock is needed because the worker's thread may be using the table
        // at this moment.
        QMutexLocker locker(&s_mutexPrinterTable);
        table.clear();
    }
    // Takes effect once the loop's slot has returned to the thread's event loop. Only after wait()
    // succeeds may the worker be deleted from here.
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
    // Runs one complete cycle on the test thread, without the loop around it.
    worker.RunCycle();
    // No bus is even created for a network queue, although the world has a matching device that
    // would answer.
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
    // PutEntry() is what makes the new state visible in the table; until then it exists only in
    // the worker.
    QCOMPARE(table.at(0).state.statusValue, 9);

    QVERIFY(worker.TakeEntry());
    world.reply = Reply18;
    QCOMPARE(worker.GetPrinterStatusUSB(UsbPort), 0);
    {
        // Swaps the table between TakeEntry() and PutEntry(), as happens when the printers are
        // listed again during a cycle. The braces release the mutex before PutEntry() runs on this
        // same thread.
        QMutexLocker locker(&s_mutexPrinterTable);
        table = {entry("second", 1, UsbPort)};
    }
    worker.PutEntry();
    QCOMPARE(table.at(0).info.name, QString("second"));
    // The worker holds 10 from Reply18, but that belongs to "first". The new entry sits at the
    // same index with the same port, so only its name tells them apart, and it keeps its default
    // of 2.
    QCOMPARE(table.at(0).state.statusValue, 2);

    // The next cycle serves the new queue; a table that shrank leaves the
    // worker waiting.
    QVERIFY(worker.TakeEntry());
    QCOMPARE(worker.Info().name, QString("second"));
    // TakeEntry() also replaces the worker's own state, so the 10 of the dropped cycle does not
    // leak into the next queue.
    QCOMPARE(worker.State().statusValue, 2);
    table.clear();
    QVERIFY(!worker.TakeEntry());
    // With index 0 gone, PutEntry() must neither write out of range nor add an entry.
    worker.PutEntry();
    QVERIFY(table.isEmpty());
}

// Three outcomes are checked separately: the jobs now counted as printing, the number of cancel
// calls, and the busy flag. In the rows below, listed jobs in states 3, 5 and 6 give busy and
// those in state 4 alone do not; an ended job gives busy only while its cancel is under way.
void TestStatusWorker::jobRules_data()
{
    QTest::addColumn<QList<stCupsJob>>("listed");
    QTest::addColumn<QList<stCupsJob>>("ended");
    QTest::addColumn<QStringList>("previous"); // ids seen printing before
    QTest::addColumn<QStringList>("printing");
    QTest::addColumn<int>("cancels");
    QTest::addColumn<bool>("busy");

    // The states are IPP job states: 3 pending, 4 held, 5 processing, 6 stopped, 7 cancelled, 9
    // completed.
    auto job = [](const QString &id, int ippState, const QString &alerts,
                  const QString &status = QString()) {
        stCupsJob j;
        j.jobId = id;
        j.ippState = ippState;
        // A null string means the job reported no alerts at all, which an empty but non-null one
        // would not.
        j.hasAlerts = !alerts.isNull();
        j.alerts = alerts;
        j.status = status;
        return j;
    };
    const stCupsJob printing1 = job("Q-1", 5, "job-printing", "Connecting to printer.");
    const stCupsJob cancelled1 = job("Q-1", 7, "job-canceled-by-user");
    const stCupsJob cancelled2 = job("Q-2", 7, "job-canceled-by-user");
    using Jobs = QList<stCupsJob>;

    QTest::newRow("printing") << Jobs{printing1} << Jobs{} << QStringList{} << QStringList{"Q-1"}
                              << 0 << true;
    // A cancel call needs both the cancelled reason and the id among those seen printing before.
    // The job then leaves the printing list, so the next pass, given that list, does not call
    // again.
    QTest::newRow("cancelled after printing")
        << Jobs{} << Jobs{cancelled1} << QStringList{"Q-1"} << QStringList{} << 1 << false;
    QTest::newRow("cancelled, still listed")
        << Jobs{job("Q-1", 5, "job-canceled-by-user")} << Jobs{} << QStringList{"Q-1"}
        << QStringList{} << 1 << true;
    QTest::newRow("cancelled before it was seen printing")
        << Jobs{job("Q-1", 5, "job-canceled-by-user")} << Jobs{cancelled2} << QStringList{}
        << QStringList{} << 0 << true;
    // Q-1 was cancelled while Q-2 had been printing. The ids differ, so nothing is called: a
    // cancel must not hit a printer busy with another job.
    QTest::newRow("another job was printing")
        << Jobs{} << Jobs{cancelled1} << QStringList{"Q-2"} << QStringList{} << 0 << false;
    // The call is made once per job, not once per pass.
    QTest::newRow("two cancelled printing jobs")
        << Jobs{} << Jobs{cancelled1, cancelled2} << QStringList{"Q-1", "Q-2"} << QStringList{} << 2
        << false;
    // The scheduler names the reason only once the job's processes are gone.
    QTest::newRow("cancel under way") << Jobs{} << Jobs{job("Q-1", 7, "processing-to-stop-point")}
                                      << QStringList{"Q-1"} << QStringList{"Q-1"} << 0 << true;
    // The job stays in the printing list while it is stopping. If it were dropped here, a later
    // pass that sees job-canceled-by-user would no longer know it had been printing and would not
    // call cancel.
    QTest::newRow("cancel under way, still listed")
        << Jobs{job("Q-1", 5, "processing-to-stop-point")} << Jobs{} << QStringList{"Q-1"}
        << QStringList{"Q-1"} << 0 << true;
    QTest::newRow("stopping, never seen printing")
        << Jobs{job("Q-1", 4, "processing-to-stop-point")} << Jobs{} << QStringList{}
        << QStringList{} << 0 << false;
    QTest::newRow("ended otherwise") << Jobs{} << Jobs{job("Q-1", 9, "job-completed-successfully")}
                                     << QStringList{"Q-1"} << QStringList{} << 0 << false;
    // Being in the ended list outweighs an alert and a status text that both still speak of
    // printing.
    QTest::newRow("ended job never prints again")
        << Jobs{} << Jobs{job("Q-1", 9, "job-printing", "Processing page 2")} << QStringList{"Q-1"}
        << QStringList{} << 0 << false;
    QTest::newRow("other alert while processing")
        << Jobs{job("Q-1", 5, "cups-waiting-for-job-completed", "Processing page 2")} << Jobs{}
        << QStringList{} << QStringList{"Q-1"} << 0 << true;
    QTest::newRow("other alert, not processing")
        << Jobs{job("Q-1", 4, "job-hold-until-specified", "Waiting")} << Jobs{} << QStringList{}
        << QStringList{} << 0 << false;
    // The status text says "Processing", yet state 3 with alert "none" does not count as printing.
    // The queue is busy all the same, because the job is about to start.
    QTest::newRow("waiting to print") << Jobs{job("Q-1", 3, "none", "Processing")} << Jobs{}
                                      << QStringList{} << QStringList{} << 0 << true;
    QTest::newRow("printer stopped mid-job") << Jobs{job("Q-1", 6, "job-stopped")} << Jobs{}
                                             << QStringList{} << QStringList{} << 0 << true;
    QTest::newRow("no alerts") << Jobs{job("Q-1", 4, QString(), "Processing")} << Jobs{}
                               << QStringList{} << QStringList{} << 0 << false;
    // The held job alone would give an idle queue; one active job behind it is enough to make the
    // queue busy.
    QTest::newRow("printing after held")
        << Jobs{job("Q-1", 4, "job-hold-until-specified"), job("Q-2", 5, "job-printing")} << Jobs{}
        << QStringList{} << QStringList{"Q-2"} << 0 << true;
    // A job in neither list is forgotten without a cancel call, even if it was printing before.
    QTest::newRow("empty") << Jobs{} << Jobs{} << QStringList{"Q-1"} << QStringList{} << 0 << false;
}

void TestStatusWorker::jobRules()
{
    QFETCH(QList<stCupsJob>, listed);
    QFETCH(QList<stCupsJob>, ended);
    QFETCH(QStringList, previous);
    QFETCH(QStringList, printing);
    QFETCH(int, cancels);
    QFETCH(bool, busy);
    QList<stJobState> before;
    for (const QString &id : previous)
        before.append({id, 1, -1});
    int called = 0;
    // Starts as the opposite of the expected value, so the check fails if ApplyJobRules() leaves
    // the flag untouched.
    bool watchClosely = !busy;
    const QList<stJobState> seen = TrdGetPrinterStatus::ApplyJobRules(
        listed, ended, before, [&called] { ++called; }, watchClosely);
    QStringList ids;
    for (const stJobState &job : seen) {
        QCOMPARE(job.state, 1);
        QCOMPARE(job.spare, -1);
        ids << job.jobId;
    }
    // Compares the order of the ids as well as their content.
    QCOMPARE(ids, printing);
    QCOMPARE(called, cancels);
    QCOMPARE(watchClosely, busy);
}

QTEST_GUILESS_MAIN(TestStatusWorker)
#include "tst_printservice_statusworker.moc"
