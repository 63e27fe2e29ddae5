// USB scanners through the real daemon: simulated scanners in a umockdev
// testbed (device files under /dev/bus/usb for the daemon, which runs with
// umockdev's preload library) answer the usbfs ioctls with the command
// protocol; the test drives discovery, lock, start, records, abort and status
// over the daemon's wire protocol.
#include "daemonClient.h"
#include "usbScannerSim.h"
#include "vexa-usb.h"
#include "vexatest.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstring>
#include <unistd.h>

using namespace daemontest;

// The notice tables hold QList<QList<int>> columns, which travel through QVariant; the inner list
// has to be a known metatype for that.
Q_DECLARE_METATYPE(QList<int>)

namespace
{

const QString Daemon = QStringLiteral(VEXA_BINARY_DIR "/VexaScanDaemon/VexaScanDaemon");

// Node names are relative to /dev. otherVendorsDeviceStaysClosed() cuts the first seven
// characters, "bus/usb", so a changed prefix must keep that length.
const QString NodeA = "bus/usb/001/002";
const QString NodeB = "bus/usb/001/003";
// Scanners A and B share this vendor and product, so the serial number alone tells them apart.
const uint16_t Vid = VEXA_VENDOR_ID, Pid = 0x0101;
// Another maker's device on the bus.
const QString OtherNode = "bus/usb/002/005";
const uint16_t OtherVid = 0x04b8;

// The handle of the device with the serial number, found on this connection.
int32_t handleOf(int sock, const char *serial)
{
    // The count is required by findDevices() but plays no part here: the serial number decides.
    int32_t count = 0;
    for (const USBFindDevRes &d : findDevices(sock, Vid, Pid, true, &count))
        if (std::strcmp(d.SerialNumber, serial) == 0)
            return d.fd;
    // No handle is -1, which the callers' "> 2" checks turn into a test failure.
    return -1;
}

// Sends a reopen request; its reply, or {INT_MIN, INT_MIN} when none came.
USBReopenDevRes reopen(int sock, int32_t devfd, int vid, int pid, const char *serial)
{
    // The zeroed request leaves no stray bytes after the serial number, which must fit its field
    // together with the terminator.
    USBReopenDevReq req = zeroed<USBReopenDevReq>();
    req.devfd = devfd;
    req.vid = vid;
    req.pid = pid;
    std::strcpy(req.SerialNumber, serial);
    // INT_MIN stands for "no reply", so it can't be confused with the -1 and SANE codes the daemon
    // answers with.
    USBReopenDevRes res{INT_MIN, INT_MIN};
    if (!sendRequest(sock, USB_REOPEN_DEV, req) || !recvRecord(sock, &res))
        return {INT_MIN, INT_MIN};
    return res;
}

// The test's connection's process: the one besides the listener; -1 while
// that is not the only other one.
pid_t connectionProcess()
{
    // A process left from the previous test's connection, or a scan's data process, makes the
    // count differ from one and gives -1. Callers therefore poll with QTRY_VERIFY before they use
    // the value.
    QList<pid_t> processes = processesNamed("VexaScanDaemon");
    processes.removeAll(listenerPid());
    return processes.size() == 1 ? processes.first() : -1;
}

// Serves the requests that carry just a device handle and are answered by a single int32. INT_MIN
// again means that no answer came.
int32_t commonResult(int sock, int32_t type, int32_t fd)
{
    USBCommonReq req{fd};
    int32_t result = INT_MIN;
    if (!sendRequest(sock, type, req) || !recvRecord(sock, &result))
        return INT_MIN;
    return result;
}

USBScanStartRes startScan(int sock, int32_t fd)
{
    // The result is preset to INT_MIN so that a missing reply fails a comparison with 0 or 9
    // instead of looking like a successful start.
    USBScanStartRes reply = zeroed<USBScanStartRes>();
    reply.result = INT_MIN;
    USBCommonReq req{fd};
    if (sendRequest(sock, USB_SCAN_START, req))
        recvRecord(sock, &reply, 10000);
    return reply;
}

// {st, fileIndex, dataSize, result} of the notices until the first whose
// result is not 0.
QList<QList<int>> scanNotices(int sock)
{
    // A notice with a nonzero result closes the list and is included, such as {1, 2, 0, 5} at a
    // normal end. If the notices stop without one, the wait runs out and the shorter list fails
    // the caller's comparison.
    QList<QList<int>> notices;
    USBScanRecordRes n;
    while (recvRecord(sock, &n, 10000)) {
        notices << QList<int>{n.st, n.fileIndex, n.dataSize, n.result};
        if (n.result != 0)
            break;
    }
    return notices;
}

// Page files count from 0, while data notices carry a fileIndex from 1: records with fileIndex 1
// are in "<base>_0.tmp".
QString pageFile(const char *base, int k)
{
    return QString("%1_%2.tmp").arg(QString::fromLatin1(base)).arg(k);
}

// The pattern repeats every 253 bytes, which does not divide a 512-byte transfer, so lost,
// repeated or swapped transfers change the content. With seed 1, byte 0 is 13 and byte 512 is (13
// + 512) % 253 = 19. Different seeds start at different values, which tells the payloads apart.
QByteArray payload(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int j = 0; j < size; ++j)
        bytes[j] = char((seed * 13 + j) % 253);
    return bytes;
}

// The ids become four hex digits, so 0x0101 reads "0101". The three texts go into one arg() call,
// which fills them in a single pass; a percent sign in a device's text is then not taken for a
// place marker.
QString describe(const USBFindDevRes &d)
{
    return QString("%1:%2:%3:%4:%5")
        .arg(d.vid, 4, 16, QChar('0'))
        .arg(d.pid, 4, 16, QChar('0'))
        .arg(QString::fromLatin1(d.Manufacturer), QString::fromLatin1(d.Product),
             QString::fromLatin1(d.SerialNumber));
}

} // namespace

// One simulator and one daemon serve the whole run, while init() and cleanup() give each test its
// own connection. Tests first obtain a handle on that connection through discovery, then script
// the simulated scanner, send the request, and compare both the daemon's reply and what the
// scanner received.
class TestDaemonUsb : public QObject
{
    Q_OBJECT
    UsbScannerSim *sim = nullptr;
    // -1 means no open connection. A test that closes the socket itself must set this back, or
    // cleanup() would close the same descriptor number again.
    int sock = -1;

private slots:
    // The simulator and its devices come first, so that the daemon starts into a testbed that is
    // already filled.
    void initTestCase()
    {
        sim = new UsbScannerSim;
        QVERIFY(sim->addDevice({NodeA, Vid, Pid, "Vexa", "VX-Scan 100", "SN-A"}));
        QVERIFY(sim->addDevice({NodeB, Vid, Pid, "Vexa", "VX-Scan 100", "SN-B"}));
        // The text has a character outside Latin-1 and the serial number is empty; discovery()
        // expects "?" for the character and nothing after the last colon.
        QVERIFY(sim->addDevice(
            {"bus/usb/002/004", Vid, 0x0202, "Vexa", QString::fromUtf8("Scanner \u4e2d"), ""}));
        // This device does exist and has a serial number, so a request that fails to find it was
        // refused for its vendor, not for lack of a match.
        QVERIFY(sim->addDevice({OtherNode, OtherVid, 0x0001, "Other", "Printer", "X1"}));
        QVERIFY(sim->ok());
        // The dynamic linker reads this at program start: the daemon inherits it, the running test
        // is unaffected, and unsetting it afterwards keeps it from later child processes.
        qputenv("LD_PRELOAD", "libumockdev-preload.so.0");
        // A daemon built with AddressSanitizer accepts the preload library ahead of it.
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        // Options are separated by colons, so existing ones are kept: "a=1" becomes
        // "a=1:verify_asan_link_order=0".
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
        // The outcome is kept and checked after the environment is restored, because a failing
        // QVERIFY returns at once and would leave the changed variables behind.
        const bool started = startDaemon(Daemon);
        qunsetenv("LD_PRELOAD");
        if (asan.isEmpty())
            qunsetenv("ASAN_OPTIONS");
        else
            qputenv("ASAN_OPTIONS", asan);
        QVERIFY(started);
    }
    void cleanupTestCase()
    {
        // The daemon ends before the simulator that provides its devices is destroyed.
        QVERIFY(stopDaemon());
        delete sim;
    }
    void init()
    {
        // Tests address the recorded writes by position from 0 and compare the whole event list,
        // so nothing from an earlier test may remain.
        sim->clear();
        sock = connectDaemon();
        QVERIFY(sock >= 0);
    }
    void cleanup()
    {
        // QtTest runs this after a failed check too, so a test that returns early does not leave
        // its connection open for the next one.
        if (sock >= 0)
            ::close(sock);
        sock = -1;
    }

    void discovery_data()
    {
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<bool>("comparePid");
        QTest::addColumn<QStringList>("devices");
        const QString vid = QString("%1").arg(Vid, 4, 16, QChar('0'));
        // The expected lists below must be in sorted order, because discovery() sorts what it
        // found before comparing.
        const QString a = vid + ":0101:Vexa:VX-Scan 100:SN-A",
                      b = vid + ":0101:Vexa:VX-Scan 100:SN-B";
        QTest::newRow("two of a model") << int(Vid) << 0x0101 << true << QStringList{a, b};
        // No device has product 0x7777; with comparePid false it is ignored and the vendor's three
        // devices are found.
        QTest::newRow("vendor only, no serial, non-Latin-1 text")
            << int(Vid) << 0x7777 << false << QStringList{a, b, vid + ":0202:Vexa:Scanner ?:"};
        QTest::newRow("product fits none") << int(Vid) << 0x7777 << true << QStringList();
        // The low 16 bits count: 0x30101 is matched as 0x0101, and the vendor likewise loses its
        // 0x10000.
        QTest::newRow("high bits ignored")
            << (0x10000 | Vid) << 0x30101 << true << QStringList{a, b};
    }
    void discovery()
    {
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(bool, comparePid);
        QFETCH(QStringList, devices);
        int32_t count = 0;
        const QList<USBFindDevRes> found = findDevices(sock, vid, pid, comparePid, &count);
        // The count is sent apart from the device records, so both it and the list are checked.
        QCOMPARE(count, devices.size());
        QStringList described;
        for (const USBFindDevRes &d : found) {
            // 0 to 2 are the standard streams, so a device's handle must lie above them.
            QVERIFY(d.fd > 2);
            described << describe(d);
        }
        // Directory order is the file system's; compare as sets.
        described.sort();
        QCOMPARE(described, devices);
    }

    // Requests that name another maker's device, directly or through the
    // vendor's low 16 bits, find nothing and leave it closed.
    void otherVendorsDeviceStaysClosed_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<bool>("comparePid");
        QTest::newRow("find by vendor") << int(USB_FIND_DEV) << int(OtherVid) << 0 << false;
        QTest::newRow("find by vendor and product")
            << int(USB_FIND_DEV) << int(OtherVid) << 1 << true;
        // The low 16 bits are 0x04b8, the other maker's id, while the accepted vendor sits in the
        // high half. A check on the full value and a match on the low half would disagree here.
        QTest::newRow("find, maker's id in the high bits")
            << int(USB_FIND_DEV) << (Vid << 16 | OtherVid) << 0 << false;
        QTest::newRow("reopen by serial number")
            << int(USB_REOPEN_DEV) << int(OtherVid) << 1 << true;
    }
    void otherVendorsDeviceStaysClosed()
    {
        QFETCH(int, type);
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(bool, comparePid);
        // Opened beforehand for two reasons: a reopen request needs a handle to replace, and the
        // last check shows that the refused request left this one usable.
        const int32_t own = handleOf(sock, "SN-A");
        QVERIFY(own > 2);
        if (type == USB_FIND_DEV) {
            int32_t count = INT_MIN;
            QCOMPARE(findDevices(sock, vid, pid, comparePid, &count).size(), 0);
            QCOMPARE(count, 0);
        } else {
            // Vendor, product 1 and serial "X1" all fit the existing device, so the vendor is the
            // one ground for refusal.
            const USBReopenDevRes res = reopen(sock, own, vid, pid, "X1");
            QCOMPARE(res.ret, int32_t(SANE_STATUS_IO_ERROR));
            QCOMPARE(res.fd, -1);
        }
        // A device record sent in spite of the refusal would arrive here.
        QVERIFY(staysSilent(sock, 100));
        QTRY_VERIFY(connectionProcess() > 0);
        // The testbed may put its own directory in front of the device path, so just the tail
        // "/002/005" is compared.
        for (const QString &target : descriptorTargets(connectionProcess()))
            QVERIFY2(!target.endsWith(OtherNode.mid(7)), qPrintable(target));
        // The connection's own scanner is still its own.
        QCOMPARE(commonResult(sock, USB_OPEN_DEV, own), 0);
    }

    // Lock from the feeder at 1200 dpi, then a scan of two pages whose
    // payloads span several 512-byte transfers.
    void lockAndScanTwoPages()
    {
        const int32_t fd = handleOf(sock, "SN-A");
        QVERIFY(fd > 2);
        // Fields not set below stay 0. The resolution differs from what the scanner is to receive,
        // which the check of the command's bytes shows.
        USBScanLockReq lock = zeroed<USBScanLockReq>();
        lock.devfd = fd;
        lock.info.bitDepth = 8;
        lock.info.compType = COMPRESSION_JPEG;
        lock.info.width = 5100;
        lock.info.height = 6600;
        lock.info.xResolution = 1200;
        lock.info.yResolution = 1200;
        lock.info.feederEnabled = 1;
        lock.info.isClient = 1;
        int32_t result = INT_MIN;
        QVERIFY(sendRequest(sock, USB_SCAN_LOCK, lock) && recvRecord(sock, &result));
        QCOMPARE(result, 0);
        // value(0) gives an empty array if nothing was written, so a missing command fails the
        // size check instead of reading out of range.
        const QByteArray sent = sim->writes(NodeA).value(0);
        // 55 bytes are an 8-byte command header and 47 bytes of parameters; 47 is the 0x2f in the
        // header.
        QCOMPARE(sent.size(), 55);
        // The bytes ec130000 are 5100, the requested width, with the low byte first.
        QCOMPARE(sent.left(16).toHex(), QByteArray("1b5305002f00800002024603ec130000"));
        // 5802 is 0x0258, or 600, low byte first, and appears twice: the command carries 600 where
        // the client asked for 1200 in both directions.
        QCOMPARE(sent.mid(28, 6).toHex(), QByteArray("580258020301"));

        // The sizes cover a payload over two transfers (512 + 488), one that fills a transfer
        // exactly, and one shorter than a transfer.
        const QByteArray p0a = payload(1000, 1), p0b = payload(512, 2), p1 = payload(300, 3);
        // Status 9 opens a page, 0 announces the bytes that follow, 7 ends the page and 1 ends the
        // scan. The script must be in place before the start request, since the daemon begins to
        // read right after it.
        sim->setScan(NodeA, {usbRecordHeader(9, 0), usbRecordHeader(0, p0a.size()), p0a,
                             usbRecordHeader(0, p0b.size()), p0b, usbRecordHeader(7, 0),
                             usbRecordHeader(9, 0), usbRecordHeader(0, p1.size()), p1,
                             usbRecordHeader(1, 0)});
        const USBScanStartRes started = startScan(sock, fd);
        QCOMPARE(started.result, 0);
        // The lock command was write 0, so the start is write 1.
        QCOMPARE(sim->writes(NodeA).value(1).toHex(), QByteArray("1b53010000008000"));
        // The file index moves on after a page start is reported: the first 9 carries 0 and its
        // data 1, the second 9 carries 1 and its data 2. Sizes are passed on per record while the
        // bytes go to the page files. The end notice has result 5, which also stops scanNotices().
        const QList<QList<int>> expected = {{9, 0, 0, 0}, {0, 1, 1000, 0}, {0, 1, 512, 0},
                                            {7, 1, 0, 0}, {9, 1, 0, 0},    {0, 2, 300, 0},
                                            {1, 2, 0, 5}};
        QCOMPARE(scanNotices(sock), expected);
        QVERIFY(staysSilent(sock, 200));
        // Both records of the first page land in one file, in the order they were sent.
        QCOMPARE(readFile(pageFile(started.fileName, 0)), p0a + p0b);
        QCOMPARE(readFile(pageFile(started.fileName, 1)), p1);
    }

    // Each row has the scanner answer one command code in a given way and names the result the
    // client must get. The same flag can map differently: 0x88 gives 3 for a lock but 9 for power
    // on.
    void commandResults_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::newRow("lock busy")
            << int(USB_SCAN_LOCK) << 0x05 << usbResponse(0x53, 0x05, 0x88) << 3;
        QTest::newRow("lock no memory")
            << int(USB_SCAN_LOCK) << 0x05 << usbResponse(0x53, 0x05, 0x89) << 9;
        QTest::newRow("unlock needs a lock")
            << int(USB_SCAN_UNLOCK) << 0x06 << usbResponse(0x53, 0x06, 0x83) << 9;
        // A flag with no meaning for unlock counts as success.
        QTest::newRow("unlock unknown flag")
            << int(USB_SCAN_UNLOCK) << 0x06 << usbResponse(0x53, 0x06, 0x87) << 0;
        // The extra byte, 12, is the number of seconds that commandResults() looks for in the log.
        QTest::newRow("power on") << int(USB_SCAN_POWERON) << 0x04
                                  << usbResponse(0x44, 0x04, 0x80, 0, QByteArray(1, char(12))) << 0;
        QTest::newRow("power on refused")
            << int(USB_SCAN_POWERON) << 0x04 << usbResponse(0x44, 0x04, 0x88) << 9;
        QTest::newRow("sizes") << int(USB_SCAN_GETSIZES) << 0x0A
                               << usbResponse(0x53, 0x0A, 0x80, 0, QByteArray::fromHex("02aabb"))
                               << 0;
        // Silence is reported as 3, while a device that vanishes between command and response
        // gives -1.
        QTest::newRow("no answer") << int(USB_SCAN_UNLOCK) << 0x06 << UsbScannerSim::TimeOut << 3;
        QTest::newRow("unplugged after the command")
            << int(USB_SCAN_UNLOCK) << 0x06 << UsbScannerSim::Unplug << -1;
    }
    void commandResults()
    {
        QFETCH(int, type);
        QFETCH(int, code);
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        const int32_t fd = handleOf(sock, "SN-A");
        QVERIFY(fd > 2);
        sim->setReply(NodeA, uint8_t(code), reply);
        // The lock has a request record of its own, larger than the common one, so commonResult()
        // can't send it.
        if (type == USB_SCAN_LOCK) {
            USBScanLockReq lock = zeroed<USBScanLockReq>();
            lock.devfd = fd;
            int32_t got = INT_MIN;
            QVERIFY(sendRequest(sock, USB_SCAN_LOCK, lock) && recvRecord(sock, &got));
            QCOMPARE(got, result);
        } else {
            QCOMPARE(commonResult(sock, type, fd), result);
        }
        // The log is polled, since its line need not be in the file yet when the reply arrives.
        if (code == 0x04 && result == 0)
            QTRY_VERIFY(readFile(InfoLog).contains("[VexaScanSDK] ScanPowerOn Sleep: 12 seconds"));
    }

    // A refused start gives 9, and no notices may follow it.
    void startRefused()
    {
        const int32_t fd = handleOf(sock, "SN-A");
        sim->setReply(NodeA, 0x01, usbResponse(0x53, 0x01, 0x88));
        const USBScanStartRes started = startScan(sock, fd);
        QCOMPARE(started.result, 9);
        QVERIFY(staysSilent(sock, 200));
    }

    void unpluggedScannerFailsAtOnce()
    {
        // The unplugging is queued as the next thing to be read, so the first command is still
        // written and fails at its response.
        const int32_t fd = handleOf(sock, "SN-A");
        sim->queue(NodeA, {UsbScannerSim::Unplug});
        // The response read meets the unplugging (-1), then the write fails (9).
        QCOMPARE(commonResult(sock, USB_SCAN_UNLOCK, fd), -1);
        QCOMPARE(commonResult(sock, USB_SCAN_UNLOCK, fd), int32_t(SANE_STATUS_IO_ERROR));
        QVERIFY(readFile(ErrLog).contains("[VexaScanSDK] ** vexa_get_string ret:-1\n"));
        QVERIFY(readFile(ErrLog).contains("[VexaScanSDK] RequestScanner failed.\n"));
    }

    // In the failed row the scanner still names state 2, but the client gets 0: the state is
    // passed on just with a successful response.
    void feederStatus_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("state");
        QTest::newRow("loaded") << usbResponse(0x53, 0x04, 0x80, 2) << 0 << 2;
        QTest::newRow("jammed") << usbResponse(0x53, 0x04, 0x80, 3) << 0 << 3;
        QTest::newRow("failed") << usbResponse(0x53, 0x04, 0x82, 2) << 9 << 0;
    }
    void feederStatus()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(int, state);
        const int32_t fd = handleOf(sock, "SN-A");
        sim->setReply(NodeA, 0x04, reply);
        USBCommonReq req{fd};
        // -1 occurs in no row, so a reply that leaves a field unset can't pass.
        USBScanAdfStatusRes status{-1, -1};
        QVERIFY(sendRequest(sock, USB_SCAN_ADFSTATUS, req) && recvRecord(sock, &status));
        QCOMPARE(status.result, result);
        QCOMPARE(status.st, state);
    }

    void deviceProperties()
    {
        const int32_t fd = handleOf(sock, "SN-A");
        // These 16 bytes follow the 8-byte response header and make up the 24 bytes compared at
        // the end.
        const QByteArray extra = QByteArray::fromHex("0102010203040000"
                                                     "0f0000003300"
                                                     "0500");
        const QByteArray reply = usbResponse(0x53, 0x03, 0x80, 0, extra);
        sim->setReply(NodeA, 0x03, reply);
        USBCommonReq req{fd};
        USBScanDevicePropertiesRes res = zeroed<USBScanDevicePropertiesRes>();
        QVERIFY(sendRequest(sock, USB_SCAN_DEVPROPERTIES, req) && recvRecord(sock, &res));
        QCOMPARE(res.result, 0);
        // The client gets the scanner's whole response, header included, unchanged after the
        // result; the comparison therefore starts at st and runs over the fields behind it.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&res.st), 24), reply);
    }

    // A record header left from an earlier scan comes before the start's reply.
    void strayRecordBeforeTheStartReply()
    {
        const int32_t fd = handleOf(sock, "SN-A");
        // This header announces 64 bytes that never come. The daemon must drop it as a leftover
        // and read again for the start's reply, not wait for a payload.
        sim->queue(NodeA, {usbRecordHeader(0, 64)});
        sim->setScan(NodeA, {usbRecordHeader(1, 0)});
        const USBScanStartRes started = startScan(sock, fd);
        QCOMPARE(started.result, 0);
        // The single notice belongs to the new scan; the stray header produced none.
        QCOMPARE(scanNotices(sock), (QList<QList<int>>{{1, 0, 0, 5}}));
        QVERIFY(
            readFile(InfoLog).contains("[VexaScanSDK] ScanRecord Response recieve. Retry read.\n"));
    }

    // The last column is the number of page files that remain. A page cut short by the scanner
    // stays, unlike one cut short by an abort or a closed connection.
    void scansThatEndEarly_data()
    {
        QTest::addColumn<QList<QByteArray>>("scan");
        QTest::addColumn<QList<QList<int>>>("notices");
        QTest::addColumn<int>("pages");
        // The scanner sends the same eight bytes that the daemon writes for an abort; the client
        // sees them as result 2.
        QTest::newRow("scanner aborts after a page start")
            << QList<QByteArray>{usbRecordHeader(9, 0), QByteArray::fromHex("1b530f0000008000")}
            << QList<QList<int>>{{9, 0, 0, 0}, {0, 1, 0, 2}} << 1;
        // A read that times out during a scan is no error: the client gets an all-zero notice and
        // reading goes on to the real end.
        QTest::newRow("quiet scanner: an empty record, then on")
            << QList<QByteArray>{UsbScannerSim::TimeOut, usbRecordHeader(1, 0)}
            << QList<QList<int>>{{0, 0, 0, 0}, {1, 0, 0, 5}} << 0;
        QTest::newRow("paper jam")
            << QList<QByteArray>{usbRecordHeader(9, 0), usbRecordHeader(5, 0)}
            << QList<QList<int>>{{9, 0, 0, 0}, {5, 1, 0, 6}} << 1;
        QTest::newRow("status 6") << QList<QByteArray>{usbRecordHeader(6, 0)}
                                  << QList<QList<int>>{{6, 0, 0, 4}} << 0;
        // The notice still carries the announced size of 100, but result 9 tells that the payload
        // did not arrive.
        QTest::newRow("unplugged inside a payload")
            << QList<QByteArray>{usbRecordHeader(9, 0), usbRecordHeader(0, 100),
                                 UsbScannerSim::Unplug}
            << QList<QList<int>>{{9, 0, 0, 0}, {0, 1, 100, 9}} << 1;
    }
    void scansThatEndEarly()
    {
        QFETCH(QList<QByteArray>, scan);
        QFETCH(QList<QList<int>>, notices);
        QFETCH(int, pages);
        const int32_t fd = handleOf(sock, "SN-B");
        sim->setScan(NodeB, scan);
        const USBScanStartRes started = startScan(sock, fd);
        QCOMPARE(started.result, 0);
        QCOMPARE(scanNotices(sock), notices);
        QVERIFY(staysSilent(sock, 200));
        // With one page, file 0 must exist and file 1 must not; with none, both checks look at
        // file 0 and demand that it is absent.
        QCOMPARE(QFileInfo::exists(pageFile(started.fileName, 0)), pages > 0);
        QVERIFY(!QFileInfo::exists(pageFile(started.fileName, pages)));
    }

    // The client reads the notices up to some point and closes while the
    // scanner takes its time: a page whose end it was told of stays whole,
    // a page still being written goes.
    void closeKeepsOnlyFinishedPages_data()
    {
        QTest::addColumn<QList<QByteArray>>("scan");
        QTest::addColumn<int>("notices");
        QTest::addColumn<bool>("kept");
        // Page 0 and its 100 bytes, then the scanner's next 3 s.
        const QList<QByteArray> page = {usbRecordHeader(9, 0), usbRecordHeader(0, 100),
                                        payload(100, 5)};
        // The pause is longer than the 2000 ms the test allows for the processes to end, so they
        // can't pass by waiting for the scanner.
        const QByteArray slow = UsbScannerSim::pause(3000);
        // Reading three notices includes the page end (7), so the client knows the page is
        // complete; the other row stops after two, before any end.
        QTest::newRow("page ended, next sheet slow")
            << page + QList<QByteArray>{usbRecordHeader(7, 0), slow, usbRecordHeader(9, 0),
                                        usbRecordHeader(1, 0)}
            << 3 << true;
        QTest::newRow("page still being written")
            << page + QList<QByteArray>{slow, usbRecordHeader(0, 100), payload(100, 5),
                                        usbRecordHeader(7, 0), usbRecordHeader(1, 0)}
            << 2 << false;
    }
    void closeKeepsOnlyFinishedPages()
    {
        QFETCH(QList<QByteArray>, scan);
        QFETCH(int, notices);
        QFETCH(bool, kept);
        const int32_t fd = handleOf(sock, "SN-A");
        QVERIFY(fd > 2);
        sim->setScan(NodeA, scan);
        const USBScanStartRes started = startScan(sock, fd);
        QCOMPARE(started.result, 0);
        // Both rows share this beginning and differ in how far they read it.
        const QList<QList<int>> expected = {{9, 0, 0, 0}, {0, 1, 100, 0}, {7, 1, 0, 0}};
        for (int i = 0; i < notices; ++i) {
            USBScanRecordRes n;
            QVERIFY(recvRecord(sock, &n));
            QCOMPARE((QList<int>{n.st, n.fileIndex, n.dataSize, n.result}), expected[i]);
        }
        const QString page = pageFile(started.fileName, 0);
        // By the time the client has the data notice, the announced bytes must be in the file,
        // even for an unfinished page.
        QCOMPARE(readFile(page), payload(100, 5));
        ::close(sock);
        sock = -1;
        // Connection and data process end well before the scanner goes on.
        QTRY_COMPARE_WITH_TIMEOUT(processesNamed("VexaScanDaemon").size(), 1, 2000);
        if (kept)
            QCOMPARE(readFile(page), payload(100, 5));
        else
            QVERIFY(!QFileInfo::exists(page));
        // A kept page belongs to the client, so the test removes it; in the other row there is
        // nothing left to remove.
        QFile::remove(page);
    }

    // The abort resets the device; its late answer is skipped by the next command.
    void abortResetsAndItsAnswerIsSkipped()
    {
        const int32_t fd = handleOf(sock, "SN-A");
        sim->setScan(NodeA, {usbRecordHeader(9, 0), usbRecordHeader(0, 10), payload(10, 4),
                             usbRecordHeader(1, 0)});
        const USBScanStartRes started = startScan(sock, fd);
        // Reading up to the end notice (9, 0, 1) makes sure the page file is complete before the
        // abort is sent.
        QCOMPARE(scanNotices(sock).size(), 3);
        QVERIFY(QFileInfo::exists(pageFile(started.fileName, 0)));

        USBScanAbortReq abort = zeroed<USBScanAbortReq>();
        abort.devfd = fd;
        // The abort names the scan by the base name from the start reply, and that scan's page
        // file must then be gone.
        std::strcpy(abort.fileName, started.fileName);
        int32_t result = INT_MIN;
        QVERIFY(sendRequest(sock, USB_SCAN_ABORT, abort) && recvRecord(sock, &result));
        QCOMPARE(result, 0);
        QCOMPARE(sim->writes(NodeA).last().toHex(), QByteArray("1b530f0000008000"));
        QCOMPARE(sim->events(NodeA), QList<QByteArray>{"reset"});
        QVERIFY(!QFileInfo::exists(pageFile(started.fileName, 0)));

        // The abort's answer now stands before the unlock's own. The unlock must recognise it by
        // its command code, skip it and read once more.
        sim->queue(NodeA, {usbResponse(0x53, 0x0F, 0x80)});
        QCOMPARE(commonResult(sock, USB_SCAN_UNLOCK, fd), 0);
        QVERIFY(
            readFile(InfoLog).contains("[VexaScanSDK] ScanAbort Response recieve. Retry read.\n"));
    }

    void endpoints_data()
    {
        // Events name the endpoint in decimal: 0x82, with the input direction bit set, becomes
        // 130.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("ep");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("event");
        QTest::newRow("clear halt in")
            << int(USB_CLEAR_DEV) << 0x82 << 0 << QByteArray("clear_halt 130");
        QTest::newRow("reset out") << int(USB_RESET_DEVEP) << 0x02 << 0 << QByteArray("resetep 2");
        // The request still reaches the device, hence the event, and the device's refusal becomes
        // result 9.
        QTest::newRow("no such endpoint")
            << int(USB_CLEAR_DEV) << 0x05 << 9 << QByteArray("clear_halt 5");
    }
    void endpoints()
    {
        QFETCH(int, type);
        QFETCH(int, ep);
        QFETCH(int, result);
        QFETCH(QByteArray, event);
        const int32_t fd = handleOf(sock, "SN-A");
        USBClearDevEpReq req{fd, uint32_t(ep)};
        int32_t got = INT_MIN;
        QVERIFY(sendRequest(sock, type, req) && recvRecord(sock, &got));
        QCOMPARE(got, result);
        QCOMPARE(sim->events(NodeA), QList<QByteArray>{event});
    }

    void reopenBySerialNumber()
    {
        const int32_t old = handleOf(sock, "SN-A");
        QVERIFY(old > 2);
        USBReopenDevRes res = reopen(sock, old, Vid, Pid, "SN-B");
        QCOMPARE(res.ret, 0);
        QVERIFY(res.fd > 2 && res.fd != old);
        // The old handle is gone, the new one speaks to the second scanner.
        QCOMPARE(commonResult(sock, USB_CLOSE_DEV, old), int32_t(SANE_STATUS_IO_ERROR));
        // Counting the writes of scanner B shows which device the new handle drives, which a
        // result of 0 alone would not.
        const int before = sim->writes(NodeB).size();
        QCOMPARE(commonResult(sock, USB_SCAN_UNLOCK, res.fd), 0);
        QCOMPARE(sim->writes(NodeB).size(), before + 1);

        // A serial number that fits no device must give an error and no handle, though vendor and
        // product do match.
        res = reopen(sock, res.fd, Vid, Pid, "SN-NONE");
        QCOMPARE(res.ret, int32_t(SANE_STATUS_IO_ERROR));
        QCOMPARE(res.fd, -1);
    }

    // Each reopen walks both scanners of the model; what it opened and did
    // not hand over must not stay open in the connection process.
    void reopensKeepTheDescriptorCount()
    {
        int32_t handle = handleOf(sock, "SN-A");
        QVERIFY(handle > 2);
        QTRY_VERIFY(connectionProcess() > 0);
        const pid_t connection = connectionProcess();
        // Taken after discovery, so the handles it opened are part of the baseline. Each
        // successful reopen trades one descriptor for another and must leave this number as it is.
        const int before = descriptorCount(connection);
        QVERIFY(before > 0);
        for (int i = 0; i < 50; ++i) {
            // Every fifth names no scanner: nothing is handed over then.
            const char *serial = i % 5 == 4 ? "SN-NONE" : i % 2 ? "SN-A" : "SN-B";
            const USBReopenDevRes res = reopen(sock, handle, Vid, Pid, serial);
            QVERIFY2(res.ret != INT_MIN, qPrintable(QString("reopen %1").arg(i)));
            // Refused at i = 4, 9 and so on up to 49. The previous handle is kept and used for the
            // next request, so a refusal must not close it.
            if (i % 5 == 4) {
                QCOMPARE(res.ret, int32_t(SANE_STATUS_IO_ERROR));
                continue;
            }
            QCOMPARE(res.ret, 0);
            handle = res.fd;
        }
        QCOMPARE(descriptorCount(connection), before);
        // The handle last given speaks to its scanner (SN-B, reopened at i = 48).
        const int writes = sim->writes(NodeB).size();
        // The round at i = 49 was a refusal, so this also shows that the handle from i = 48
        // outlived it.
        QCOMPARE(commonResult(sock, USB_SCAN_UNLOCK, handle), 0);
        QCOMPARE(sim->writes(NodeB).size(), writes + 1);
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestDaemonUsb)
#include "tst_daemonusb.moc"
