// The daemon's request server, spoken to over a real socket on port 7000. The
// daemon here is the real server built with a scripted scanner
// (fakeScanner.cpp), so that device handles, scans and their page files exist.
#include "daemonClient.h"
#include "vexa-usb.h"
#include "vexatest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <climits>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace daemontest;

Q_DECLARE_METATYPE(QByteArray)

namespace
{

// The scripted scanner inside the daemon takes its devices and records from this file, so the test
// process steers another process through the disk. A case must write the file before it sends the
// request that needs it.
const char *const ScriptPath = "/tmp/fake-scanner.script";
const QString FakeDaemon = QStringLiteral(VEXA_BINARY_DIR "/tests/VexaScanDaemon/fakeScanDaemon");

// The maker's three scanners, one without strings, and another maker's device.
const QByteArray Vendor = QByteArray::number(VEXA_VENDOR_ID, 16);
// A device line holds vendor and product id in hex, then manufacturer, product and serial number,
// where "-" stands for a string the device does not have. Product 0003 therefore shows up with an
// empty manufacturer. The last two lines make feeder queries and aborts succeed unless a case is
// about something else.
const QByteArray BaseDevices = "device " + Vendor + " 0001 Vexa Scanner-One SN-A\n" + "device " +
                               Vendor + " 0002 Vexa Scanner-Two SN-B\n" +
                               "device 9999 0001 Other Other -\n" + "device " + Vendor +
                               " 0003 - - SN-C\n" +
                               "adf 0 2\n"
                               "abort 0\n";

// Replaces the whole script: Truncate drops the lines of the previous case, and the device lines
// go in first, so a case passes just its own start, record and osl lines. The file is closed when
// the function returns, so a request sent afterwards finds it complete.
void writeScript(const QByteArray &script)
{
    QFile file(ScriptPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(BaseDevices);
    file.write(script);
}

// Copies n raw bytes into an array of its own, so the source may go out of scope afterwards. Both
// helpers below build on it.
QByteArray bytesOf(const void *data, size_t n)
{
    return QByteArray(static_cast<const char *>(data), int(n));
}

// Gives the memory image of a flat record, as it goes over the socket. Padding and the unused ends
// of text fields are part of it, so records that are compared byte by byte have to start from
// zeroed().
template <class T> QByteArray bytesOf(const T &record)
{
    return bytesOf(&record, sizeof record);
}

// Four bytes in the byte order of this machine, which is what the daemon reads and writes, since
// both ends run on the same host.
QByteArray int32Bytes(int32_t value)
{
    return bytesOf(&value, sizeof value);
}

// A reply of a request that carries only a device handle.
QByteArray handleRequest(int32_t fd)
{
    // Starting from zero leaves no byte of the record undefined. This form fits the requests that
    // take a USBCommonReq; lock, clear, reset, abort and reopen have longer records, and the
    // daemon would wait for the rest of those.
    USBCommonReq req = zeroed<USBCommonReq>();
    req.devfd = fd;
    return bytesOf(req);
}

// Sends a request given as raw record bytes.
bool send(int sock, int32_t type, const QByteArray &record)
{
    // An empty record is allowed and sends the type alone, which the row "network start, type
    // alone" relies on.
    return sendRequest(sock, type, record.constData(), size_t(record.size()));
}

// Runs one request whose whole reply is a single int32 and returns that value. INT_MIN means that
// sending or receiving failed; it is no SANE status, so a broken connection cannot pass for an
// expected result in a comparison.
int32_t simpleResult(int sock, int32_t type, int32_t fd)
{
    int32_t result = INT_MIN;
    if (!send(sock, type, handleRequest(fd)) || !recvRecord(sock, &result))
        return INT_MIN;
    return result;
}

// Creates the file, or cuts an existing one down to the single byte "x". Cases that need the old
// content must check for the file first, as deleteFileTakesOnlyPageFiles does.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Sends a USB scan start and waits for its reply, not for the notices that follow it. The name
// comes back even when the scanner refused the start, because a failed start uses up a number too;
// callers must look at *result to learn whether a scan runs. INT_MIN stays in *result when no
// reply came.
QString startUsbScan(int sock, int32_t fd, int32_t *result)
{
    USBScanStartRes reply;
    *result = INT_MIN;
    if (!send(sock, USB_SCAN_START, handleRequest(fd)) || !recvRecord(sock, &reply))
        return QString();
    *result = reply.result;
    return QString::fromLatin1(reply.fileName);
}

// Starts a scan of the scripted scanner, USB or network: its base name.
QString startScanOf(int sock, bool network, int32_t *result)
{
    // A USB scan needs a handle of this connection, so one is fetched with a device search first.
    // A network scan carries the scanner's address in its request instead and needs no handle.
    if (!network)
        return startUsbScan(sock, firstHandle(sock), result);
    // The address comes from the range reserved for documentation, so it belongs to no real
    // scanner; the scripted one answers in its place.
    TCPScanStartReq req = zeroed<TCPScanStartReq>();
    std::strcpy(req.socket.szScannerIP, "192.0.2.7");
    TCPScanStartRes reply = zeroed<TCPScanStartRes>();
    *result = INT_MIN;
    if (!sendRequest(sock, TCP_SCAN_START, req) || !recvRecord(sock, &reply))
        return QString();
    *result = reply.result;
    return QString::fromLatin1(reply.fileName);
}

// The next page notice of a USB or network scan as {st, fileIndex, size,
// result}; empty when none came in time.
QVector<int32_t> nextNotice(int sock, bool network, int timeoutMs = 5000)
{
    // The network notice has its fields in another order on the wire (result, bufferLen,
    // fileIndex, st). Both kinds are brought into one order here, so that a case can run over USB
    // and network with the same expected values.
    if (network) {
        TCPRecordRes n;
        if (!recvRecord(sock, &n, timeoutMs))
            return {};
        return {n.st, n.fileIndex, n.bufferLen, n.result};
    }
    USBScanRecordRes n;
    if (!recvRecord(sock, &n, timeoutMs))
        return {};
    return {n.st, n.fileIndex, n.dataSize, n.result};
}

// A number field of /proc/PID/status ("VmData", ...), in kB; -1 when absent.
qint64 statusField(pid_t pid, const QByteArray &name)
{
    // The colon is part of the comparison, so a field whose name merely begins with the wanted one
    // does not match. From a line such as "VmData:   1234 kB" the name and colon are cut off, the
    // blanks trimmed, and the text before the next blank gives 1234.
    for (const QByteArray &line : readFile(QString("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A whole USB scan of pages pages, 10 bytes each: its base name, once its
// last notice is in; empty when it did not run so.
QString scanPages(int sock, int32_t fd, int pages)
{
    // Each page takes two script records, status 9 to open it and status 0 with 10 bytes, and one
    // record with result 5 ends the scan. For two pages that makes 2 * 2 + 1 = 5 notices, which
    // the loop below reads. They must all be taken here, or the next reply on this connection
    // would be read from the middle of them.
    QByteArray script = "start 0\n";
    for (int p = 0; p < pages; ++p)
        script += "record 9 0 0\nrecord 0 10 0\n";
    writeScript(script + "record 1 0 5\n");
    int32_t result = -1;
    const QString base = startUsbScan(sock, fd, &result);
    // Declared outside the loop so that it still holds the last notice afterwards. The check for
    // SANE_STATUS_EOF then tells a scan that ran to its end from one that stopped with an error.
    USBScanRecordRes notice = zeroed<USBScanRecordRes>();
    for (int i = 0; i < 2 * pages + 1; ++i) {
        if (!recvRecord(sock, &notice))
            return QString();
    }
    return result == 0 && notice.result == SANE_STATUS_EOF ? base : QString();
}

} // namespace

// Runs every case against one daemon that lives as long as the test object, but with a fresh
// connection for each case and data row. A connection has its own process and its own scan counter
// starting at 0, which is why cases can expect names ending in "_0". What does carry over between
// cases is on disk: the logs, and page files a case does not remove. Counts in the logs are
// therefore mostly taken relative to a value read beforehand.
class TestDaemonRequests : public QObject
{
    Q_OBJECT
    int sock = -1;

    // Stores the new connection in sock without closing a previous one, so the caller has to have
    // closed that. The result is negative when no connection came about.
    int open()
    {
        sock = connectDaemon();
        return sock;
    }

private slots:
    // The script has to exist before the daemon starts, so that the scripted scanner finds its
    // devices from the first request on.
    void initTestCase()
    {
        writeScript("");
        QVERIFY(startDaemon(FakeDaemon));
    }
    void cleanupTestCase() { QVERIFY(stopDaemon()); }
    // Runs before each data row as well. Resetting the script first keeps the scan lines of the
    // previous case from being replayed in this one.
    void init()
    {
        writeScript("");
        QVERIFY(open() >= 0);
    }
    // Runs after failed cases too. A case that closes the connection itself sets sock to -1, so
    // that the same descriptor number is not closed a second time here, when it may already belong
    // to something else.
    void cleanup()
    {
        if (sock >= 0)
            ::close(sock);
        sock = -1;
        // The next case counts processes: this connection's must have ended
        // (slow under AddressSanitizer, whose leak check runs at every exit).
        QVERIFY2(settlesAt("fakeScanDaemon", 1), describeProcesses("fakeScanDaemon").constData());
    }

    // A client that goes once the daemon has learnt its user: the
    // listener's line and the connection's, nothing else.
    void connectAndCloseLeavesTwoLines()
    {
        QVERIFY(barrier(sock)); // the connection of init() is served
        ::close(sock);
        sock = -1;
        // Its two lines, in either order: the listener may log the fork
        // after the connection has already logged its end.
        const auto settled = [] {
            // Settled means that as many connections have logged their end as were forked. The
            // test for ended > 0 is needed because a log without either line would otherwise count
            // as settled with 0 == 0. Without this wait, a late line of the first connection could
            // land behind the offset taken below and be counted for the second.
            const QByteArray log = readFile(InfoLog);
            const int ended = log.count("DISCONNECT FROM SERVER\n");
            return ended > 0 && ended == log.count("new conn pid:");
        };
        QTRY_VERIFY(settled());
        const QByteArray errBefore = readFile(ErrLog);
        // The log grows at its end, so its present size serves as an offset: mid(before) is what
        // was written from here on.
        const int before = readFile(InfoLog).size();
        const int client = connectDaemon();
        QVERIFY(client >= 0);
        // The connection must have been forked before the client goes, or there might be no pair
        // of lines to look at yet.
        QTRY_VERIFY(readFile(InfoLog).mid(before).contains("new conn pid:"));
        ::close(client);
        // The listener's line and the connection's line, in either order.
        QTRY_COMPARE(readFile(InfoLog).mid(before).count('\n'), 2);
        // Reaching two lines is not enough, since a third could follow. The log is looked at once
        // more after a pause.
        QVERIFY(staysSilentLog(before, 2));
        const QList<QByteArray> lines = readFile(InfoLog).mid(before).trimmed().split('\n');
        const QRegularExpression newConn("^\\[VexaScanSDK\\] new conn pid:(\\d+)$");
        // Finds which of the two lines is the listener's; the other is then 1 - at. If neither
        // matches, at is 1 and the check on match.hasMatch() fails and shows that line.
        const int at = newConn.match(QString(lines[0])).hasMatch() ? 0 : 1;
        const QRegularExpressionMatch match = newConn.match(QString(lines[at]));
        QVERIFY2(match.hasMatch(), lines[at].constData());
        QCOMPARE(lines[1 - at],
                 "[VexaScanSDK] pid:" + match.captured(1).toLatin1() + " DISCONNECT FROM SERVER");
        // A client that simply goes away is normal, so the error log must stay byte for byte as it
        // was.
        QCOMPARE(readFile(ErrLog), errBefore);
    }

    void undefinedTypeIsSkipped_data()
    {
        // The values lie outside the request types on both sides of zero, including both ends of
        // the int32 range, so a check that handles just one sign or narrows the number would show.
        QTest::addColumn<int>("type");
        QTest::newRow("20") << 20;
        QTest::newRow("-1") << -1;
        QTest::newRow("huge") << 0x7fffffff;
        QTest::newRow("most negative") << INT_MIN;
    }
    void undefinedTypeIsSkipped()
    {
        QFETCH(int, type);
        const int32_t t = type;
        // Just the four bytes of the type are sent, with no record behind them. The daemon cannot
        // know the length of an unknown request, so it has to drop exactly these four bytes; if it
        // took more, it would swallow part of the barrier request at the end of the case.
        QVERIFY(sendAll(sock, &t, sizeof t));
        QVERIFY(staysSilent(sock, 200));
        QTRY_VERIFY(
            readFile(ErrLog).contains(QByteArray("[VexaScanSDK] undefined scanCommandType ") +
                                      QByteArray::number(type) + "\n"));
        QVERIFY(barrier(sock)); // the next 4 bytes are the next request
    }

    void shortRecordIsNotAnswered_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("reply");
        // size is the full length of the record and line the error text without its prefix. Every
        // row sends one byte less than size, so the text of TCP_SCAN_START, size 56, names the
        // length 55; the two have to be changed together. The sizes are plain numbers rather than
        // sizeof, so a record that shrinks makes its row fail.
        struct Row {
            int type, size;
            const char *line;
        };
        const Row rows[] = {
            {USB_FIND_DEV, 12, "recv FindDevReq err"},
            {USB_OPEN_DEV, 4, "recv OpenDevReq err"},
            {USB_CLOSE_DEV, 4, "recv CloseDevReq err"},
            {USB_CLEAR_DEV, 8, "recv ClearDevEpReq err"},
            {USB_RESET_DEVEP, 8, "recv ResetDevEpReq err"},
            {USB_SCAN_START, 4, "recv ScanStartReq err"},
            {USB_SCAN_ABORT, 260, "recv ScanAbortReq err"},
            {USB_SCAN_LOCK, 40, "recv ScanLockReq err"},
            {USB_SCAN_UNLOCK, 4, "recv ScanUnlockReq err"},
            {USB_SCAN_ADFSTATUS, 4, "recv ScanAdfStatusReq err"},
            {USB_SCAN_POWERON, 4, "recv ScanPowerOnReq err"},
            {USB_SCAN_GETSIZES, 4, "recv ScanGetSizesReq err"},
            {USB_SCAN_DEVPROPERTIES, 4, "recv ScanDevicePropertiesReq err"},
            {TCP_SEND_OSL, 24, "recv ScanDevicePropertiesReq err"},
            {TCP_SCAN_START, 56, "recv ScanStartReq err len:55"},
            {TCP_SCAN_ABORT, 276, "recv TCPScanAbortReq err"},
            {TCP_SCAN_ADFST, 20, "recv ScanDevicePropertiesReq err"},
            {TCP_SCAN_DEVPROPERTIES, 20, "recv ScanDevicePropertiesReq err"},
            {USB_REOPEN_DEV, 1036, "recv USBReopenDevReq err"},
            {CMD_DELETE_FILE, 256, "recv CmdDeleteFileReq err"},
        };
        // Reopen is the one request here that answers a record cut short, with an error and the
        // handle -1. For all the others the expected reply is empty.
        USBReopenDevRes reopen{SANE_STATUS_IO_ERROR, -1};
        for (const Row &row : rows) {
            // Adding 5 skips "recv ", so the row for "recv FindDevReq err" is called "FindDevReq
            // err".
            QTest::newRow(row.line + 5)
                << row.type << row.size << row.size - 1
                << QByteArray("[VexaScanSDK] ") + row.line + "\n"
                << (row.type == USB_REOPEN_DEV ? bytesOf(reopen) : QByteArray());
        }
        // The shortest case: the client ends after the type, so not one byte of the record arrives
        // and the logged length is 0.
        QTest::newRow("network start, type alone")
            << int(TCP_SCAN_START) << 56 << 0
            << QByteArray("[VexaScanSDK] recv ScanStartReq err len:0\n") << QByteArray();
    }
    void shortRecordIsNotAnswered()
    {
        QFETCH(int, type);
        QFETCH(int, sent);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, reply);
        // Several requests share one error text, and the log lives on between rows. The line is
        // therefore counted before and after, and must have come exactly once more.
        const int before = countOf(readFile(ErrLog), line);
        QVERIFY(send(sock, type, QByteArray(sent, '\0')));
        ::shutdown(sock, SHUT_WR); // the record ends early
        // Only the sending side was shut down, so the daemon sees the end of the input while a
        // reply can still come back. drain collects whatever arrives, and closed tells that the
        // daemon then ended the connection, as it has to: after half a record it cannot know where
        // the next request begins.
        bool closed = false;
        QCOMPARE(drain(sock, 3000, &closed), reply);
        QVERIFY(closed);
        QTRY_COMPARE(countOf(readFile(ErrLog), line), before + 1);
    }

    // A stream socket does not keep the borders between sends, so the daemon must go on reading
    // until a record is complete. The type comes first, then the handle in two halves; the pauses
    // keep the pieces from arriving together. The handle -1 is no device, so the right answer is
    // an I/O error, and the barrier shows that no byte was left over.
    void recordInPiecesIsReadWhole()
    {
        const int32_t type = USB_SCAN_ADFSTATUS;
        const int32_t fd = -1;
        QVERIFY(sendAll(sock, &type, sizeof type));
        QThread::msleep(50);
        QVERIFY(sendAll(sock, &fd, 2));
        QThread::msleep(50);
        QVERIFY(sendAll(sock, reinterpret_cast<const char *>(&fd) + 2, 2));
        USBScanAdfStatusRes reply;
        QVERIFY(recvRecord(sock, &reply));
        QCOMPARE(reply.result, int32_t(SANE_STATUS_IO_ERROR));
        QVERIFY(barrier(sock));
    }

    void unterminatedTextIsRejected_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray inval = int32Bytes(SANE_STATUS_INVAL);

        // The rows fill a text field to its last byte, so that no terminator is left in it. A
        // daemon that treated such a field as a C string would read on into whatever follows it.
        USBScanAbortReq usbAbort = zeroed<USBScanAbortReq>();
        std::memset(usbAbort.fileName, 'a', sizeof usbAbort.fileName);
        QTest::newRow("usb abort file name") << int(USB_SCAN_ABORT) << bytesOf(usbAbort) << inval;

        VexaSocket full = zeroed<VexaSocket>();
        // A recognisable value, which the refused network start has to hand back unchanged as
        // socketDataFd: no data connection was opened in its place.
        full.tcpFromScanner = 77;
        std::memset(full.szScannerIP, '1', sizeof full.szScannerIP);

        TCPOSLReq osl = zeroed<TCPOSLReq>();
        osl.socket = full;
        // The reply is the result followed by bufferLen 0, so no body comes after it.
        QTest::newRow("attribute query address")
            << int(TCP_SEND_OSL) << bytesOf(osl) << (inval + int32Bytes(0));

        TCPScanStartReq start = zeroed<TCPScanStartReq>();
        start.socket = full;
        // The whole reply record is compared, so besides the result and the handed-back number its
        // file name must be all zero: a refused start names no scan.
        TCPScanStartRes startReply = zeroed<TCPScanStartRes>();
        startReply.result = SANE_STATUS_INVAL;
        startReply.socketDataFd = 77;
        QTest::newRow("network start address")
            << int(TCP_SCAN_START) << bytesOf(start) << bytesOf(startReply);

        TCPScanAbortReq abortIp = zeroed<TCPScanAbortReq>();
        abortIp.socket = full;
        QTest::newRow("network abort address") << int(TCP_SCAN_ABORT) << bytesOf(abortIp) << inval;

        TCPScanAbortReq abortName = zeroed<TCPScanAbortReq>();
        // The address is well formed here, which leaves the file name as the sole reason to refuse
        // the request.
        std::strcpy(abortName.socket.szScannerIP, "127.0.0.1");
        std::memset(abortName.fileName, 'b', sizeof abortName.fileName);
        QTest::newRow("network abort file name")
            << int(TCP_SCAN_ABORT) << bytesOf(abortName) << inval;

        TCPCommonReq common = zeroed<TCPCommonReq>();
        common.socket = full;
        // The network feeder reply has the result first and the status second. In the USB reply it
        // is the other way round, with the result at offset 4.
        QTest::newRow("network feeder address")
            << int(TCP_SCAN_ADFST) << bytesOf(common) << (inval + int32Bytes(0));
        TCPDevPropertiesRes props = zeroed<TCPDevPropertiesRes>();
        props.result = SANE_STATUS_INVAL;
        QTest::newRow("network properties address")
            << int(TCP_SCAN_DEVPROPERTIES) << bytesOf(common) << bytesOf(props);

        USBReopenDevReq reopen = zeroed<USBReopenDevReq>();
        // Vendor and product fit a device of the script, so nothing but the serial number without
        // terminator can be what the daemon objects to.
        reopen.vid = VEXA_VENDOR_ID;
        reopen.pid = 1;
        std::memset(reopen.SerialNumber, 'S', sizeof reopen.SerialNumber);
        USBReopenDevRes reopenReply{SANE_STATUS_INVAL, -1};
        QTest::newRow("reopen serial number")
            << int(USB_REOPEN_DEV) << bytesOf(reopen) << bytesOf(reopenReply);
    }
    void unterminatedTextIsRejected()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, reply);
        // With this script a scan start and an attribute query would both succeed. A request that
        // got past the text check would therefore give itself away by a different reply or by
        // extra bytes.
        writeScript("start 0\nrecord 1 0 5\nosl 0 <x/>\n");
        // The scripted scanner writes lines containing "fake" to the information log for its
        // calls, so an unchanged count means that the request did not reach it.
        const int fakeCalls = countOf(readFile(InfoLog), "fake");
        QVERIFY(send(sock, type, record));
        QByteArray got(reply.size(), '\0');
        QVERIFY(recvExact(sock, got.data(), size_t(got.size())));
        QCOMPARE(got, reply);
        QVERIFY(staysSilent(sock, 100));
        // Nothing was carried out: no scanner call, and the scan counter did not move.
        QCOMPARE(countOf(readFile(InfoLog), "fake"), fakeCalls);
        // A start that the scanner refuses still gets a name, which makes the counter visible.
        // Ending in "_0" means that this is the first start counted on the connection, so the
        // rejected record before it used up no number.
        TCPScanStartReq start = zeroed<TCPScanStartReq>();
        std::strcpy(start.socket.szScannerIP, "127.0.0.1");
        writeScript("start 9\n");
        TCPScanStartRes started;
        QVERIFY(sendRequest(sock, TCP_SCAN_START, start) && recvRecord(sock, &started));
        QCOMPARE(started.result, int32_t(SANE_STATUS_IO_ERROR));
        QVERIFY(QByteArray(started.fileName).endsWith("_0"));
    }

    void foreignHandleIsRefused_data()
    {
        // The replies differ in length and in where the result lies. The feeder reply has four
        // bytes of status before it and the properties reply 24 bytes of data; in the other
        // replies it comes first, in the scan start with 256 bytes of file name behind it.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("replySize");
        QTest::addColumn<int>("resultOffset");
        QTest::newRow("open") << int(USB_OPEN_DEV) << 4 << 0;
        QTest::newRow("close") << int(USB_CLOSE_DEV) << 4 << 0;
        QTest::newRow("clear halt") << int(USB_CLEAR_DEV) << 4 << 0;
        QTest::newRow("reset endpoint") << int(USB_RESET_DEVEP) << 4 << 0;
        QTest::newRow("lock") << int(USB_SCAN_LOCK) << 4 << 0;
        QTest::newRow("unlock") << int(USB_SCAN_UNLOCK) << 4 << 0;
        QTest::newRow("power on") << int(USB_SCAN_POWERON) << 4 << 0;
        QTest::newRow("scan sizes") << int(USB_SCAN_GETSIZES) << 4 << 0;
        QTest::newRow("feeder") << int(USB_SCAN_ADFSTATUS) << 8 << 4;
        QTest::newRow("properties") << int(USB_SCAN_DEVPROPERTIES) << 28 << 24;
        QTest::newRow("abort") << int(USB_SCAN_ABORT) << 4 << 0;
        QTest::newRow("scan start") << int(USB_SCAN_START) << 260 << 0;
    }
    void foreignHandleIsRefused()
    {
        QFETCH(int, type);
        QFETCH(int, replySize);
        QFETCH(int, resultOffset);
        // A scan would run if a start were carried out with a wrong handle, and its notices would
        // then break the silence checked after the loop.
        writeScript("start 0\nrecord 9 0 0\nrecord 1 0 5\n");
        const int32_t own = firstHandle(sock);
        QVERIFY(own > 2);
        // Descriptors that are open in the connection process but are no
        // device of it (standard descriptors, logs, the client socket) and
        // ones that do not exist at all.
        QList<int32_t> handles = {0, 1, 2, 3, 4, own + 1, 4096, -1, INT_MIN};
        // The connection's own handle may be one of the small numbers in the list. It has to go,
        // because requests on it are supposed to succeed.
        handles.removeAll(own);
        for (int32_t fd : handles) {
            // Each request gets a record of its true length, or the daemon would wait for more or
            // take the rest for a new request. The handle is the first field in all of these
            // records, so copying it to the front of a zeroed buffer serves them all.
            QByteArray record(int(type == USB_SCAN_ABORT    ? sizeof(USBScanAbortReq)
                                  : type == USB_SCAN_LOCK   ? sizeof(USBScanLockReq)
                                  : type == USB_CLEAR_DEV   ? sizeof(USBClearDevEpReq)
                                  : type == USB_RESET_DEVEP ? sizeof(USBResetDevEpReq)
                                                            : sizeof(USBCommonReq)),
                              '\0');
            std::memcpy(record.data(), &fd, sizeof fd);
            QVERIFY(send(sock, type, record));
            QByteArray reply(replySize, '\0');
            QVERIFY2(recvExact(sock, reply.data(), size_t(replySize)),
                     qPrintable(QString::number(fd)));
            QCOMPARE(intAt(reply, resultOffset), int32_t(SANE_STATUS_IO_ERROR));
            // A refused request must not pass on data along with the error, so the part of the
            // reply before the result has to be zero. The same goes for the feeder status below.
            if (type == USB_SCAN_DEVPROPERTIES)
                QCOMPARE(reply.left(24), QByteArray(24, '\0'));
            if (type == USB_SCAN_ADFSTATUS)
                QCOMPARE(intAt(reply, 0), 0);
        }
        QVERIFY(staysSilent(sock, 100)); // no scan was started, no reply too many
        // The connection's own handle still works.
        QCOMPARE(simpleResult(sock, USB_OPEN_DEV, own), int32_t(SANE_STATUS_GOOD));
    }

    void devicesAreFoundByIds_data()
    {
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<bool>("comparePid");
        QTest::addColumn<QStringList>("serials");
        const int vendor = VEXA_VENDOR_ID;
        // Product 0x7777 fits no device, yet all three of the vendor are expected: with comparePid
        // false the product id must be ignored.
        QTest::newRow("vendor only")
            << vendor << 0x7777 << false << QStringList{"SN-A", "SN-B", "SN-C"};
        QTest::newRow("vendor and product") << vendor << 2 << true << QStringList{"SN-B"};
        QTest::newRow("product fits none") << vendor << 7 << true << QStringList{};
        // This device is in the script and the ids fit it, but the daemon offers devices of its
        // own vendor alone, so the search finds nothing.
        QTest::newRow("another maker's device") << 0x9999 << 1 << false << QStringList{};
        // Bits above the lower 16 are set in both ids and must not count: 0x10003 & 0xffff is 3,
        // which is the product id of SN-C.
        QTest::newRow("low 16 bits compared")
            << (0x10000 | vendor) << 0x10003 << true << QStringList{"SN-C"};
    }
    void devicesAreFoundByIds()
    {
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(bool, comparePid);
        QFETCH(QStringList, serials);
        int32_t count = 0;
        const QList<USBFindDevRes> found = findDevices(sock, vid, pid, comparePid, &count);
        QCOMPARE(count, int32_t(serials.size()));
        QStringList got;
        for (const USBFindDevRes &res : found) {
            got << QString::fromLatin1(res.SerialNumber);
            QCOMPARE(res.vid, int32_t(vid & 0xffff));
            QVERIFY(res.fd > 2);
            // Every record leaves the rest of its text fields zero.
            const QByteArray product(res.Product, sizeof res.Product);
            // From the end of the text to the end of the field there must be zeros, so that no
            // leftover memory of the daemon reaches the client. For SN-C, which has no product
            // string, that is the entire field.
            QCOMPARE(product.mid(int(strlen(res.Product))),
                     QByteArray(int(sizeof res.Product - strlen(res.Product)), '\0'));
            QCOMPARE(simpleResult(sock, USB_OPEN_DEV, res.fd), int32_t(SANE_STATUS_GOOD));
        }
        // Compares the order too: devices come in the order of the script's device lines.
        QCOMPARE(got, serials);
        if (!found.isEmpty()) {
            // SN-C is the device whose strings are given as "-", so its manufacturer has to be
            // empty rather than a dash.
            QCOMPARE(QByteArray(found.first().Manufacturer),
                     serials.first() == "SN-C" ? QByteArray() : QByteArray("Vexa"));
            // A closed handle is no longer one of the connection's.
            QCOMPARE(simpleResult(sock, USB_CLOSE_DEV, found.first().fd),
                     int32_t(SANE_STATUS_GOOD));
            QCOMPARE(simpleResult(sock, USB_OPEN_DEV, found.first().fd),
                     int32_t(SANE_STATUS_IO_ERROR));
        }
    }

    // The good case to foreignHandleIsRefused: with a handle of its own the client gets the
    // scanner's values through. The expected numbers are those the scripted scanner reports, and
    // since fields are checked one by one, a shift in the record layout would show up as a wrong
    // value.
    void handleRequestsReachTheScanner()
    {
        const int32_t fd = firstHandle(sock);
        QVERIFY(fd > 2);
        USBScanAdfStatusRes adf;
        QVERIFY(send(sock, USB_SCAN_ADFSTATUS, handleRequest(fd)) && recvRecord(sock, &adf));
        QCOMPARE(adf.st, int32_t(ADF_STATUS_LOADED));
        QCOMPARE(adf.result, int32_t(SANE_STATUS_GOOD));
        USBScanDevicePropertiesRes props;
        QVERIFY(send(sock, USB_SCAN_DEVPROPERTIES, handleRequest(fd)) && recvRecord(sock, &props));
        QCOMPARE(props.result, int32_t(SANE_STATUS_GOOD));
        QCOMPARE(props.st.common.cmdStart, uint8_t(0x1B));
        QCOMPARE(props.st.supportProcessing, uint32_t(0x01020304));
        QCOMPARE(props.st.sources, uint8_t(5));
        USBScanLockReq lock = zeroed<USBScanLockReq>();
        lock.devfd = fd;
        int32_t result = -1;
        QVERIFY(sendRequest(sock, USB_SCAN_LOCK, lock) && recvRecord(sock, &result));
        QCOMPARE(result, int32_t(SANE_STATUS_GOOD));
        QTRY_VERIFY(readFile(InfoLog).contains("[VexaScanSDK] USB_SCAN_LOCK result 0\n"));

        // A network reply with a body: header, then exactly bufferLen bytes.
        writeScript("osl 0 <attr>familyType</attr>\n");
        TCPOSLReq osl = zeroed<TCPOSLReq>();
        std::strcpy(osl.socket.szScannerIP, "192.0.2.1");
        TCPOSLRes oslReply;
        QVERIFY(sendRequest(sock, TCP_SEND_OSL, osl) && recvRecord(sock, &oslReply));
        QCOMPARE(oslReply.result, int32_t(SANE_STATUS_GOOD));
        // The length is that of the text without a terminator, 23 here. The client relies on it to
        // know where the body ends and the next reply begins.
        QCOMPARE(oslReply.bufferLen, int32_t(strlen("<attr>familyType</attr>")));
        QByteArray body(oslReply.bufferLen, '\0');
        QVERIFY(recvExact(sock, body.data(), size_t(body.size())));
        QCOMPARE(body, QByteArray("<attr>familyType</attr>"));
        TCPDevPropertiesRes caps;
        TCPCommonReq common = zeroed<TCPCommonReq>();
        std::strcpy(common.socket.szScannerIP, "192.0.2.1");
        QVERIFY(sendRequest(sock, TCP_SCAN_DEVPROPERTIES, common) && recvRecord(sock, &caps));
        QCOMPARE(caps.result, int32_t(SANE_STATUS_GOOD));
        QVERIFY(caps.devPro.duplex);
        QCOMPARE(caps.devPro.maxres, uint32_t(1200));
        QCOMPARE(caps.devPro.basicres, uint32_t(300));
        // Nothing may follow the replies, for instance a terminator sent along with the body, as
        // it would be taken for the start of the next reply.
        QVERIFY(staysSilent(sock, 100));
    }

    // Goes through a reopen that fails, one that succeeds and one with a handle that is not the
    // connection's. The rule behind them: the old handle is given up only when a new one could be
    // opened, so a client is never left without a device by a failed attempt.
    void reopenSwapsTheHandle()
    {
        int32_t count = 0;
        const QList<USBFindDevRes> found = findDevices(sock, VEXA_VENDOR_ID, 1, true, &count);
        QCOMPARE(count, 1);
        const int32_t old = found[0].fd;

        USBReopenDevReq req = zeroed<USBReopenDevReq>();
        req.devfd = old;
        req.vid = VEXA_VENDOR_ID;
        req.pid = 2;
        // Product 2 has the serial number SN-B. Vendor and product fit but the serial number does
        // not, so no device matches and the reply carries the handle -1.
        std::strcpy(req.SerialNumber, "SN-A"); // not the device with product 2
        USBReopenDevRes reply;
        QVERIFY(sendRequest(sock, USB_REOPEN_DEV, req) && recvRecord(sock, &reply));
        QCOMPARE(reply.ret, int32_t(SANE_STATUS_IO_ERROR));
        QCOMPARE(reply.fd, -1);
        QCOMPARE(simpleResult(sock, USB_OPEN_DEV, old), int32_t(SANE_STATUS_GOOD)); // kept

        std::strcpy(req.SerialNumber, "SN-B");
        QVERIFY(sendRequest(sock, USB_REOPEN_DEV, req) && recvRecord(sock, &reply));
        QCOMPARE(reply.ret, int32_t(SANE_STATUS_GOOD));
        QVERIFY(reply.fd > 2 && reply.fd != old);
        QCOMPARE(simpleResult(sock, USB_OPEN_DEV, reply.fd), int32_t(SANE_STATUS_GOOD));
        QCOMPARE(simpleResult(sock, USB_OPEN_DEV, old), int32_t(SANE_STATUS_IO_ERROR)); // given up

        // A foreign old handle is not closed, and the reopen still works.
        req.devfd = 1;
        // Handle 1 is the standard output of the connection process and not a device. The reopen
        // has to leave it alone and still open the device asked for; the barrier shows that the
        // connection survived.
        QVERIFY(sendRequest(sock, USB_REOPEN_DEV, req) && recvRecord(sock, &reply));
        QCOMPARE(reply.ret, int32_t(SANE_STATUS_GOOD));
        QVERIFY(barrier(sock));
    }

    // Names: {base} is the base name of a scan this connection started,
    // {pid} its process, {other} a process that is not its. The scan made
    // pages 0 to 4.
    void deleteFileTakesOnlyPageFiles_data()
    {
        // name is what the client sends, create the file that is there at that moment, and removed
        // whether it may be gone afterwards. They differ where the name points at a file in a
        // roundabout way or names a folder, so that a bystander can show the damage.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("create");
        QTest::addColumn<bool>("removed");
        const QString page = "{base}_4.tmp";
        QTest::newRow("page file") << page << page << true;
        QTest::newRow("page the scan did not make") << "{base}_5.tmp"
                                                    << "{base}_5.tmp" << false;
        QTest::newRow("long page number") << "{base}_123456.tmp"
                                          << "{base}_123456.tmp" << false;
        QTest::newRow("leading zero in the page") << "{base}_04.tmp"
                                                  << "{base}_04.tmp" << false;
        QTest::newRow("more characters") << page + "x" << page + "x" << false;
        QTest::newRow("trailing slash") << page + "/" << page << false;
        QTest::newRow("two numbers") << "{base}.tmp"
                                     << "{base}.tmp" << false;
        QTest::newRow("four numbers") << "{base}_3_4.tmp"
                                      << "{base}_3_4.tmp" << false;
        QTest::newRow("letter") << "{base}_4a.tmp"
                                << "{base}_4a.tmp" << false;
        QTest::newRow("empty number") << "{base}_.tmp"
                                      << "{base}_.tmp" << false;
        QTest::newRow("sign") << "{base}_-4.tmp"
                              << "{base}_-4.tmp" << false;
        // This path leads to the very page file that the scan made, but is spelled differently. It
        // must be refused, so the text of the name decides and not the file it would lead to.
        QTest::newRow("dot dot") << "/tmp/../tmp/vexascandata_{pid}_0_4.tmp" << page << false;
        QTest::newRow("other folder") << "/var/vexa/vexascandata_{pid}_0_4.tmp"
                                      << "/var/vexa/vexascandata_{pid}_0_4.tmp" << false;
        QTest::newRow("leading zero") << "/tmp/vexascandata_0{pid}_0_4.tmp"
                                      << "/tmp/vexascandata_0{pid}_0_4.tmp" << false;
        // Scan 0 is the only one this connection has started, so the number 1 is not its own yet,
        // although the process id is right.
        QTest::newRow("scan not started yet") << "/tmp/vexascandata_{pid}_1_4.tmp"
                                              << "/tmp/vexascandata_{pid}_1_4.tmp" << false;
        QTest::newRow("another connection's scan") << "/tmp/vexascandata_{other}_0_4.tmp"
                                                   << "/tmp/vexascandata_{other}_0_4.tmp" << false;
        QTest::newRow("folder itself") << "/tmp"
                                       << "/tmp/keep" << false;
        QTest::newRow("empty") << ""
                               << "/tmp/keep" << false;
        QTest::newRow("log") << "/tmp/vexa_scan_info.log"
                             << "/tmp/vexa_scan_info.log" << false;
    }
    void deleteFileTakesOnlyPageFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, create);
        QFETCH(bool, removed);
        const QString base = scanPages(sock, firstHandle(sock), 5); // counter 0
        QVERIFY(base.endsWith("_0"));
        // Cutting the name at its underscores gives the folder and prefix as part 0, the process
        // id as part 1 and the counter as part 2: "/tmp/vexascandata_1234_0" yields "1234".
        const QString pid = base.section('_', 1, 1);
        // Takes the text by value, since replace changes the string it is called on and the
        // caller's template should stay. The process id plus 1000 stands for some other
        // connection.
        const auto fill = [&](QString text) {
            return text.replace("{base}", base)
                .replace("{pid}", pid)
                .replace("{other}", QString::number(pid.toInt() + 1000));
        };
        name = fill(name);
        create = fill(create);
        // An existing file is left as it is. touch would cut it down to one byte, which matters
        // for the log and for the page the scan has just written.
        if (!QFileInfo::exists(create))
            QVERIFY(touch(create));
        CmdDeleteFileReq req = zeroed<CmdDeleteFileReq>();
        std::strcpy(req.fileName, name.toLatin1().constData());
        QVERIFY(sendRequest(sock, CMD_DELETE_FILE, req));
        // Requests on a connection are served in order, so once the barrier is answered the delete
        // is done. Without it the check below could look too early and take a file that is about
        // to go for one that was kept.
        QVERIFY(barrier(sock)); // no reply of its own
        QCOMPARE(!QFileInfo::exists(create), removed);
        QFile::remove(create);
        for (const QString &page : QDir("/tmp").entryList({"vexascandata_*"}))
            QFile::remove("/tmp/" + page);
    }

    void deleteFileWithoutTerminatorRemovesNothing()
    {
        // A page-file name followed by more characters up to the end of the field.
        const QString page = "/tmp/vexascandata_5_5_5.tmp";
        QVERIFY(touch(page));
        CmdDeleteFileReq req;
        // Fills the field with slashes and copies the name in without its terminator, so that the
        // field begins with a valid page name but has no end. Taking the first characters that fit
        // would remove the file.
        std::memset(req.fileName, '/', sizeof req.fileName);
        std::memcpy(req.fileName, page.toLatin1().constData(), size_t(page.size()));
        QVERIFY(sendRequest(sock, CMD_DELETE_FILE, req));
        QVERIFY(barrier(sock));
        QVERIFY(QFileInfo::exists(page));
        // A symbolic link of page-file form is no page file: it stays, and so does its target.
        QFile::remove(page);
        // The target is a separate file, so the checks can tell a link that was removed from a
        // link that was followed.
        QVERIFY(touch("/tmp/target"));
        QVERIFY(QFile::link("/tmp/target", page));
        std::memset(req.fileName, 0, sizeof req.fileName);
        std::strcpy(req.fileName, page.toLatin1().constData());
        QVERIFY(sendRequest(sock, CMD_DELETE_FILE, req));
        QVERIFY(barrier(sock));
        QVERIFY(QFileInfo::exists("/tmp/target"));
        QVERIFY(QFileInfo(page).isSymLink());
        QFile::remove(page);
    }

    // Names as in deleteFileTakesOnlyPageFiles; {base} is the connection's
    // third scan, counter 2, so that counter 20 begins like it. It made pages
    // 0 and 1; page 17 has its name but the scan did not make it.
    void abortRemovesTheNamedScansFiles_data()
    {
        // base is the name sent with the abort and gone the list of files that it may remove. An
        // empty list means that the abort still succeeds but touches no file.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("gone");
        const QStringList files = {"{base}_0.tmp", "{base}_1.tmp"};
        QTest::newRow("scan base") << "{base}" << files;
        QTest::newRow("not a base") << "/tmp/vexascandata_{pid}" << QStringList{};
        QTest::newRow("base with slash") << "{base}/" << QStringList{};
        QTest::newRow("other folder") << "/var/vexascandata_{pid}_2" << QStringList{};
        QTest::newRow("scan not started yet") << "/tmp/vexascandata_{pid}_3" << QStringList{};
        QTest::newRow("another connection's scan")
            << "/tmp/vexascandata_{other}_2" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void abortRemovesTheNamedScansFiles()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, gone);
        writeScript("start 9\n");
        const int32_t fd = firstHandle(sock);
        // Two starts that fail use up the counters 0 and 1, so the scan with pages gets counter 2
        // and its name ends in "_2".
        for (int i = 0; i < 2; ++i) {
            int32_t started = -1;
            startUsbScan(sock, fd, &started);
        }
        const QString own = scanPages(sock, fd, 2);
        QVERIFY(own.endsWith("_2"));
        const QString pid = own.section('_', 1, 1);
        const auto fill = [&](QString text) {
            return text.replace("{base}", own)
                .replace("{pid}", pid)
                .replace("{other}", QString::number(pid.toInt() + 1000));
        };
        base = fill(base);
        for (QString &f : gone)
            f = fill(f);
        // Near misses around the two real pages. "{base}0_0.tmp" is page 0 of scan 20, whose name
        // begins with that of scan 2, so comparing just the beginning of names would remove it.
        // The others have a page number that was not made, a wrong ending, a letter for the
        // number, a later scan or another process.
        QStringList all = {"{base}_0.tmp",
                           "{base}_1.tmp",
                           "{base}_17.tmp",
                           "{base}0_0.tmp",
                           "{base}_1.tmpx",
                           "{base}_x.tmp",
                           "/tmp/vexascandata_{pid}_3_0.tmp",
                           "/tmp/vexascandata_{other}_2_0.tmp"};
        // Pages 0 and 1 exist already and are merely overwritten; the other files are created.
        // After this loop all of them are there, so a missing file can only be the work of the
        // abort.
        for (QString &f : all) {
            f = fill(f);
            QVERIFY(touch(f));
        }
        const QString folder = fill("{base}_9.tmp"); // not a regular file
        QVERIFY(QDir().mkpath(folder));

        USBScanAbortReq req = zeroed<USBScanAbortReq>();
        req.devfd = fd;
        std::strcpy(req.fileName, base.toLatin1().constData());
        int32_t result = -1;
        QVERIFY(sendRequest(sock, USB_SCAN_ABORT, req) && recvRecord(sock, &result));
        // The result is the scanner's, which the script sets to 0, whatever the name looks like. A
        // name that is refused just means that no files are removed.
        QCOMPARE(result, int32_t(SANE_STATUS_GOOD));
        QTRY_VERIFY(readFile(InfoLog).contains("[VexaScanSDK] fake ScanAbort\n"));
        for (const QString &f : all)
            QVERIFY2(QFileInfo::exists(f) == !gone.contains(f), qPrintable(f));
        QVERIFY(QFileInfo(folder).isDir());

        // The network abort removes the same way, after its scanner call.
        for (const QString &f : all)
            QVERIFY(touch(f));
        TCPScanAbortReq tcp = zeroed<TCPScanAbortReq>();
        std::strcpy(tcp.socket.szScannerIP, "192.0.2.1");
        std::strcpy(tcp.fileName, base.toLatin1().constData());
        QVERIFY(sendRequest(sock, TCP_SCAN_ABORT, tcp) && recvRecord(sock, &result));
        QCOMPARE(result, int32_t(SANE_STATUS_GOOD));
        for (const QString &f : all) {
            QVERIFY2(QFileInfo::exists(f) == !gone.contains(f), qPrintable(f));
            QFile::remove(f);
        }
        // QFile::remove does not delete folders, so this one needs its own clean-up.
        QDir(folder).removeRecursively();
    }

    // Follows a whole USB scan through its notices, its files and the log. A script record is a
    // status, a size and a result. Status 9 opens a page, 0 carries data, 7 comes between the
    // pages, and the record with result 5 ends the scan.
    void usbScanOfTwoPages()
    {
        writeScript("start 0\n"
                    "record 9 0 0\nrecord 0 1000 0\nrecord 0 500 0\n"
                    "record 7 0 0\nrecord 9 0 0\nrecord 0 800 0\nrecord 1 0 5\n");
        const int32_t fd = firstHandle(sock);
        int32_t result = -1;
        const QString base = startUsbScan(sock, fd, &result);
        QCOMPARE(result, 0);
        QVERIFY(isPageBase(base));
        // Fields are {st, fileIndex, dataSize, result}. The notice that opens a page carries the
        // number of pages before it, and those after it carry one more: page file 0 is opened with
        // index 0, its data come with index 1, and the 800 bytes of page file 1 come with index 2.
        const QList<QVector<int32_t>> expected = {{9, 0, 0, 0}, {0, 1, 1000, 0}, {0, 1, 500, 0},
                                                  {7, 1, 0, 0}, {9, 1, 0, 0},    {0, 2, 800, 0},
                                                  {1, 2, 0, 5}};
        for (const QVector<int32_t> &e : expected) {
            USBScanRecordRes notice;
            QVERIFY(recvRecord(sock, &notice));
            QCOMPARE(
                (QVector<int32_t>{notice.st, notice.fileIndex, notice.dataSize, notice.result}), e);
        }
        QVERIFY(staysSilent(sock, 200));
        // The pairs are the number of the script record, counted from 0, and its size. The second
        // page's data are record 5, because the opening, two blocks, the page end and the second
        // opening come before it.
        QCOMPARE(readFile(base + "_0.tmp"), pagePayload({{1, 1000}, {2, 500}}));
        QCOMPARE(readFile(base + "_1.tmp"), pagePayload({{5, 800}}));
        QVERIFY(!QFileInfo::exists(base + "_2.tmp"));
        for (const QString &page : {base + "_0.tmp", base + "_1.tmp"}) {
            struct stat info;
            QCOMPARE(::stat(page.toLatin1().constData(), &info), 0);
            // The mask keeps the permission bits and the set-id and sticky bits but drops the file
            // type. Scanned pages may be read and written by their owner and by nobody else.
            QCOMPARE(info.st_mode & 07777, mode_t(0600));
        }
        // The data process ends after it has sent its last notice, so its line in the log can come
        // a little later and has to be waited for. The number after "exit:" is the result of the
        // last record.
        QTRY_VERIFY(
            readFile(InfoLog).contains("[VexaScanSDK] usb scan record process exit:5 pid:"));
        QVERIFY(readFile(InfoLog).contains("[VexaScanSDK] usb scanstart main process exit:0 pid:"));

        // The client removes the pages it has taken.
        for (const QString &page : {base + "_0.tmp", base + "_1.tmp"}) {
            CmdDeleteFileReq del = zeroed<CmdDeleteFileReq>();
            std::strcpy(del.fileName, page.toLatin1().constData());
            QVERIFY(sendRequest(sock, CMD_DELETE_FILE, del));
        }
        // Both deletes go out without waiting, and one barrier behind them covers the two.
        QVERIFY(barrier(sock));
        QVERIFY(!QFileInfo::exists(base + "_0.tmp") && !QFileInfo::exists(base + "_1.tmp"));
    }

    // A network scanner may send data without opening a page first. The 300 bytes of the first
    // record have status 0 in the script but are reported with status 9 and index 0, and they go
    // into page file 0. From the second block on the notices are as for USB.
    void networkScanFirstBlockStartsAPage()
    {
        writeScript("start 0\n"
                    "record 0 300 0\nrecord 0 200 0\nrecord 9 0 0\nrecord 0 100 0\nrecord 1 0 5\n");
        TCPScanStartReq req = zeroed<TCPScanStartReq>();
        req.socket.tcpFromScanner = -1;
        std::strcpy(req.socket.szScannerIP, "192.0.2.7");
        TCPScanStartRes reply;
        QVERIFY(sendRequest(sock, TCP_SCAN_START, req) && recvRecord(sock, &reply));
        QCOMPARE(reply.result, 0);
        QVERIFY(reply.socketDataFd > 2); // the new data connection
        const QString base = QString::fromLatin1(reply.fileName);
        QVERIFY(isPageBase(base));
        // result, bufferLen, fileIndex, st
        const QList<QVector<int32_t>> expected = {
            {0, 300, 0, 9}, {0, 200, 1, 0}, {0, 0, 1, 9}, {0, 100, 2, 0}, {5, 0, 2, 1}};
        for (const QVector<int32_t> &e : expected) {
            TCPRecordRes notice;
            QVERIFY(recvRecord(sock, &notice));
            QCOMPARE(
                (QVector<int32_t>{notice.result, notice.bufferLen, notice.fileIndex, notice.st}),
                e);
        }
        QVERIFY(staysSilent(sock, 200));
        // Block 0 has to be in the file as well, though its notice looks like a page opening.
        // After it the 200 bytes of block 1 go into the same file, and block 3 into the next.
        QCOMPARE(readFile(base + "_0.tmp"), pagePayload({{0, 300}, {1, 200}}));
        QCOMPARE(readFile(base + "_1.tmp"), pagePayload({{3, 100}}));
        QTRY_VERIFY(
            readFile(InfoLog).contains("[VexaScanSDK] tcp scan record process exit:5 pid:"));
    }

    void scanEndsAtTheFirstFailingRecord_data()
    {
        // The first two rows fail by the result alone with status 0, the other two bring a status
        // of their own as well. Both numbers must reach the client unchanged.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("result");
        QTest::newRow("scanner gone") << 0 << -1;
        QTest::newRow("read failed") << 0 << int(SANE_STATUS_IO_ERROR);
        QTest::newRow("paper jam") << int(SCAN_STATUS_ABORTED_PAPER_JAM) << int(SANE_STATUS_JAMMED);
        QTest::newRow("aborted by device")
            << int(SCAN_STATUS_ABORTED_BY_DEVICE) << int(SANE_STATUS_CANCELLED);
    }
    void scanEndsAtTheFirstFailingRecord()
    {
        QFETCH(int, status);
        QFETCH(int, result);
        // Another complete page follows the failing record. If the daemon read on, that page would
        // give further notices and a second file, which the checks below rule out.
        writeScript(QString("start 0\nrecord 9 0 0\nrecord 0 100 0\nrecord %1 0 %2\n"
                            "record 9 0 0\nrecord 0 50 0\nrecord 1 0 5\n")
                        .arg(status)
                        .arg(result)
                        .toLatin1());
        const int32_t fd = firstHandle(sock);
        int32_t started = -1;
        const QString base = startUsbScan(sock, fd, &started);
        QCOMPARE(started, 0);
        USBScanRecordRes notice;
        // Reads three notices into the same record, the page opening, 100 bytes and the failure,
        // and keeps the last one for the comparison.
        QVERIFY(recvRecord(sock, &notice) && recvRecord(sock, &notice) &&
                recvRecord(sock, &notice));
        QCOMPARE((QVector<int32_t>{notice.st, notice.fileIndex, notice.dataSize, notice.result}),
                 (QVector<int32_t>{status, 1, 0, result}));
        QVERIFY(staysSilent(sock, 200));
        // The page read so far stays for the client to take or delete.
        QCOMPARE(readFile(base + "_0.tmp"), pagePayload({{1, 100}}));
        QVERIFY(!QFileInfo::exists(base + "_1.tmp"));
        // The result is logged as a signed number, so the row "scanner gone" expects "exit:-1" and
        // not the 255 that an exit status would make of it.
        QTRY_VERIFY(readFile(InfoLog).contains(
            QString("[VexaScanSDK] usb scan record process exit:%1 pid:").arg(result).toLatin1()));
        QFile::remove(base + "_0.tmp");
    }

    // Sends the signal to the process that reads the scanner, while 500 records of 20 ms each, ten
    // seconds in all, keep it busy. The connection process has to notice the end and finish the
    // scan towards the client.
    void sigquitEndsADataProcessBetweenRecords()
    {
        QByteArray script = "start 0\nrecord 9 0 0\n";
        for (int i = 0; i < 500; ++i)
            script += "record 0 8 0 20\n";
        script += "record 1 0 5\n";
        writeScript(script);
        const int32_t fd = firstHandle(sock);
        QList<pid_t> before = processesNamed("fakeScanDaemon");
        int32_t started = -1;
        const QString base = startUsbScan(sock, fd, &started);
        QCOMPARE(started, 0);
        USBScanRecordRes notice;
        QVERIFY(recvRecord(sock, &notice) && recvRecord(sock, &notice));
        // The data process is the one that was not there before the start. The two notices already
        // received prove that it is running, so the difference is exactly one process.
        QList<pid_t> data = processesNamed("fakeScanDaemon");
        for (pid_t pid : before)
            data.removeAll(pid);
        QCOMPARE(data.size(), 1);
        QCOMPARE(::kill(data.first(), SIGQUIT), 0);
        // The record being read is still reported, whole; then the process
        // ends without the scan's last notice, which the connection sends.
        const QByteArray rest = drain(sock, 500);
        // A notice has 16 bytes. A remainder would mean that the signal cut one off in the middle,
        // after which the client could no longer tell where a record begins.
        QCOMPARE(rest.size() % 16, 0);
        // At least the connection's closing notice must be there. Before it there is room for two
        // data notices: those that were on their way when the signal arrived.
        QVERIFY(rest.size() >= 16 && rest.size() <= 3 * 16);
        for (int at = 0; at < rest.size() - 16; at += 16)
            QCOMPARE(rest.mid(at, 16).toHex(), QByteArray("00000000010000000800000000000000"));
        // As four little-endian numbers this is {0, 1, 0, 9}: status 0, index 1, no data and
        // SANE_STATUS_IO_ERROR. The lines before it are {0, 1, 8, 0}, the ordinary notice of an 8
        // byte block.
        QCOMPARE(rest.right(16).toHex(), QByteArray("00000000010000000000000009000000"));
        QVERIFY2(settlesAt("fakeScanDaemon", before.size()),
                 describeProcesses("fakeScanDaemon").constData());
        QCOMPARE(zombieCount(), 0);
        QVERIFY(QFileInfo::exists(base + "_0.tmp"));
        QVERIFY(barrier(sock)); // the connection goes on
        QFile::remove(base + "_0.tmp");
    }

    // A start the scanner refuses gives a reply with its error and a name, but no data process, no
    // notice and no file. It still uses up a number, so names are not given out twice on a
    // connection.
    void failedStartSendsNoNoticeButCounts()
    {
        writeScript("start 3\nrecord 9 0 0\nrecord 1 0 5\n");
        const int32_t fd = firstHandle(sock);
        int32_t result = -1;
        const QString first = startUsbScan(sock, fd, &result);
        QCOMPARE(result, int32_t(SANE_STATUS_DEVICE_BUSY));
        QVERIFY(first.endsWith("_0"));
        QVERIFY(staysSilent(sock, 300));
        QVERIFY(QDir("/tmp").entryList({QFileInfo(first).fileName() + "_*"}).isEmpty());

        writeScript("start 0\nrecord 9 0 0\nrecord 1 0 5\n");
        const QString second = startUsbScan(sock, fd, &result);
        QCOMPARE(result, 0);
        // The last digit is replaced, which works because both counters have a single digit:
        // "..._0" becomes "..._1".
        QCOMPARE(second, first.left(first.size() - 1) + "1");
        USBScanRecordRes notice;
        QVERIFY(recvRecord(sock, &notice) && recvRecord(sock, &notice));
        QCOMPARE(notice.result, int32_t(SANE_STATUS_EOF));
        QFile::remove(second + "_0.tmp");
    }

    void uncreatablePageFileEndsTheScan_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("folder in the way") << false;
        QTest::newRow("symbolic link in the way") << true;
    }
    void uncreatablePageFileEndsTheScan()
    {
        QFETCH(bool, link);
        // The file in the way has to be there before the scan starts, so its name must be known in
        // advance. A failed start reveals the process id and counter 0, and the next scan of the
        // same connection then gets counter 1.
        const int32_t fd = firstHandle(sock);
        writeScript("start 9\n");
        int32_t result = -1;
        const QString failed = startUsbScan(sock, fd, &result);
        const QString base = failed.left(failed.size() - 1) + "1"; // the next scan's name
        const QString page = base + "_0.tmp";
        // The link leads to a file with known content. If the daemon opened the page through the
        // link, it would overwrite or empty that file, so "keep" has to be in it afterwards.
        if (link) {
            QFile target("/tmp/target");
            QVERIFY(target.open(QIODevice::WriteOnly) && target.write("keep") == 4);
            target.close();
            QVERIFY(QFile::link("/tmp/target", page));
        } else {
            QVERIFY(QDir().mkpath(page));
        }
        writeScript("start 0\nrecord 9 0 0\nrecord 0 100 0\nrecord 1 0 5\n");
        QCOMPARE(startUsbScan(sock, fd, &result), base);
        QCOMPARE(result, 0);
        USBScanRecordRes notice;
        QVERIFY(recvRecord(sock, &notice));
        // The record that was to open the page had result 0, but the notice says access denied,
        // with status 0 and index 0, as no page was begun. It is also the last one, although the
        // script goes on with data.
        QCOMPARE((QVector<int32_t>{notice.st, notice.fileIndex, notice.dataSize, notice.result}),
                 (QVector<int32_t>{0, 0, 0, SANE_STATUS_ACCESS_DENIED}));
        QVERIFY(staysSilent(sock, 300));
        if (link)
            QCOMPARE(readFile("/tmp/target"), QByteArray("keep"));
        // The first call removes the link. It fails on a folder, which the second call takes away;
        // in the link case nothing is left for that one.
        QFile::remove(page);
        QDir(page).removeRecursively();
    }

    void startReplyAlwaysPrecedesNotices()
    {
        writeScript("start 0\nrecord 9 0 0\nrecord 0 16 0\nrecord 1 0 5\n");
        const int32_t fd = firstHandle(sock);
        // The data process sends at once: without ordering, some start loses the race.
        for (int i = 0; i < 50; ++i) {
            int32_t result = -1;
            const QString base = startUsbScan(sock, fd, &result);
            QCOMPARE(result, 0);
            QVERIFY2(isPageBase(base), qPrintable(base));
            // The notices are the page opening with index 0, the data with index 1 and the end
            // with index 1. Had one of them overtaken the reply, startUsbScan would have read its
            // bytes as the result and name, and the checks above would have failed.
            for (int n = 0; n < 3; ++n) {
                USBScanRecordRes notice;
                QVERIFY(recvRecord(sock, &notice));
                QCOMPARE(notice.fileIndex, n == 0 ? 0 : 1);
            }
            QFile::remove(base + "_0.tmp");
        }
    }

    void recordsStayWholeWhileRequestsAreServed()
    {
        // A long scan of small records while the client sends feeder queries
        // on the same connection: the stream must split into whole records.
        const int records = 4000, queries = 400;
        QByteArray script = "start 0\nrecord 9 0 0\n";
        for (int i = 0; i < records; ++i)
            script += "record 0 4 0\n";
        script += "record 1 0 5\n";
        writeScript(script);
        const int32_t fd = firstHandle(sock);
        int32_t result = -1;
        const QString base = startUsbScan(sock, fd, &result);
        QCOMPARE(result, 0);
        QByteArray requests;
        // The queries are joined and sent in one go, so that the connection process answers them
        // while the data process writes notices to the same socket. This is where two writers
        // could mix their bytes.
        for (int i = 0; i < queries; ++i) {
            const int32_t type = USB_SCAN_ADFSTATUS;
            requests += int32Bytes(type) + handleRequest(fd);
        }
        QVERIFY(sendAll(sock, requests.constData(), size_t(requests.size())));
        const QByteArray stream = drain(sock, 1000);
        int at = 0, notices = 0, replies = 0, lastIndex = 0;
        bool ended = false;
        while (at + 8 <= stream.size()) {
            // Replies and notices are told apart by their first number alone. That works as long
            // as ADF_STATUS_LOADED differs from the statuses 9, 0 and 1 that this scan sends. A
            // reply is 8 bytes long and a notice 16.
            if (intAt(stream, at) == ADF_STATUS_LOADED) {
                QCOMPARE(intAt(stream, at + 4), 0);
                ++replies;
                at += 8;
                continue;
            }
            QVERIFY(at + 16 <= stream.size());
            const int32_t st = intAt(stream, at), index = intAt(stream, at + 4),
                          size = intAt(stream, at + 8), r = intAt(stream, at + 12);
            QVERIFY2(!ended, "a notice after the last one");
            QVERIFY2(
                (st == 9 && size == 0 && r == 0) || (st == 0 && size == 4 && r == 0) ||
                    (st == 1 && size == 0 && r == 5),
                qPrintable(
                    QString("offset %1: %2 %3 %4 %5").arg(at).arg(st).arg(index).arg(size).arg(r)));
            // The index may stay or go up by one. A jump or a step back would mean that notices
            // were lost, swapped or read at the wrong offset.
            QVERIFY(index == lastIndex || index == lastIndex + 1);
            lastIndex = index;
            ended = r == 5;
            ++notices;
            at += 16;
        }
        // The loop stops when fewer than 8 bytes are left; here none may be left, or a record was
        // cut off. The expected notices are the 4000 blocks plus the opening and the end, 4002.
        QCOMPARE(at, stream.size());
        QCOMPARE(replies, queries);
        QCOMPARE(notices, records + 2);
        QVERIFY(ended);
        QCOMPARE(readFile(base + "_0.tmp").size(), records * 4);
        QFile::remove(base + "_0.tmp");
    }

    void abortStopsTheRunningScan()
    {
        QByteArray script = "start 0\nrecord 9 0 0\n";
        for (int i = 0; i < 500; ++i)
            script += "record 0 64 0 20\n"; // ten seconds of pages
        script += "record 1 0 5\n";
        writeScript(script);
        const int32_t fd = firstHandle(sock);
        const int before = processesNamed("fakeScanDaemon").size();
        // Remembered in order to show at the end that the aborted scan added no such line: its
        // data process was stopped and did not come to its own end.
        const int ended = countOf(readFile(InfoLog), "usb scan record process exit:");
        int32_t result = -1;
        const QString base = startUsbScan(sock, fd, &result);
        QCOMPARE(result, 0);
        USBScanRecordRes notice;
        for (int i = 0; i < 4; ++i)
            QVERIFY(recvRecord(sock, &notice));
        QCOMPARE(processesNamed("fakeScanDaemon").size(), before + 1); // the data process
        QVERIFY(QFileInfo::exists(base + "_0.tmp"));

        USBScanAbortReq abort = zeroed<USBScanAbortReq>();
        abort.devfd = fd;
        std::strcpy(abort.fileName, base.toLatin1().constData());
        QVERIFY(sendRequest(sock, USB_SCAN_ABORT, abort));
        // Whole notices sent before the kill, then the abort's reply, then nothing.
        const QByteArray rest = drain(sock, 600);
        // What arrives is a number of 16 byte notices and then the 4 byte reply, so the remainder
        // is 4. With two notices under way that makes 36 bytes. A different remainder would mean a
        // notice cut off by the kill, or one sent after the reply.
        QCOMPARE(rest.size() % 16, 4);
        QCOMPARE(intAt(rest, rest.size() - 4), int32_t(SANE_STATUS_GOOD));
        // Stops before the reply: with 36 bytes it looks at offsets 0 and 16, and 32 + 4 is no
        // longer below 36.
        for (int at = 0; at + 4 < rest.size(); at += 16)
            QCOMPARE(intAt(rest, at), int32_t(SCAN_STATUS_OPERATION_CONTINUOUS));
        QCOMPARE(processesNamed("fakeScanDaemon").size(), before);
        QCOMPARE(zombieCount(), 0);
        QVERIFY(!QFileInfo::exists(base + "_0.tmp"));
        QCOMPARE(countOf(readFile(InfoLog), "usb scan record process exit:"), ended);
        QVERIFY(barrier(sock)); // the connection goes on
    }

    // An abort on a connection that has no scan running still goes to the scanner and succeeds. It
    // must not end a process, run a kill command or remove the page of a scan that the connection
    // did not make.
    void abortWithoutScanSignalsNothing()
    {
        const int32_t fd = firstHandle(sock);
        const int before = processesNamed("fakeScanDaemon").size();
        // A page of another connection's scan: not this client's to remove.
        QVERIFY(touch("/tmp/vexascandata_3_3_0.tmp"));
        USBScanAbortReq abort = zeroed<USBScanAbortReq>();
        abort.devfd = fd;
        std::strcpy(abort.fileName, "/tmp/vexascandata_3_3");
        int32_t result = -1;
        QVERIFY(sendRequest(sock, USB_SCAN_ABORT, abort) && recvRecord(sock, &result));
        QCOMPARE(result, 0);
        QTRY_VERIFY(readFile(InfoLog).contains("[VexaScanSDK] fake ScanAbort\n"));
        QVERIFY(QFileInfo::exists("/tmp/vexascandata_3_3_0.tmp"));
        QFile::remove("/tmp/vexascandata_3_3_0.tmp");
        QCOMPARE(processesNamed("fakeScanDaemon").size(), before);
        QCOMPARE(processesNamed("kill").size(), 0);
    }

    // A page file that cannot take a payload (here: past the daemon's
    // file-size limit, as on a full disk) marks that record's notice with 9;
    // the scan goes on, and the next page gets its file.
    void payloadThatCannotBeWrittenLeavesTheScanGoing_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("usb") << false;
        QTest::newRow("network") << true;
    }
    void payloadThatCannotBeWrittenLeavesTheScanGoing()
    {
        QFETCH(bool, network);
        restartDaemonWithFileLimit(32768);
        // The limit is 32768 bytes a file. The first 20000 fit, of the second 20000 there is room
        // for 12768, and the 100 after them find no room. The second page starts a new file, for
        // which the limit counts afresh.
        writeScript("start 0\nrecord 9 0 0\nrecord 0 20000 0\nrecord 0 20000 0\nrecord 0 100 0\n"
                    "record 9 0 0\nrecord 0 500 0\nrecord 1 0 5\n");
        int32_t result = -1;
        const QString base = startScanOf(sock, network, &result);
        QCOMPARE(result, 0);
        // {st, fileIndex, dataSize, result}: the second payload reaches the
        // limit part way, the third finds the file full.
        const QList<QVector<int32_t>> expected = {
            {9, 0, 0, 0}, {0, 1, 20000, 0}, {0, 1, 20000, 9}, {0, 1, 100, 9},
            {9, 1, 0, 0}, {0, 2, 500, 0},   {1, 2, 0, 5}};
        for (const QVector<int32_t> &e : expected)
            QCOMPARE(nextNotice(sock, network), e);
        QVERIFY(staysSilent(sock, 200));
        // The part of the second payload that still fitted stays in the file, so its notice with
        // result 9 is the client's only hint that the page is incomplete: dataSize gives the full
        // 20000 there.
        QCOMPARE(readFile(base + "_0.tmp"), pagePayload({{1, 20000}, {2, 32768 - 20000}}));
        QCOMPARE(readFile(base + "_1.tmp"), pagePayload({{5, 500}}));
        // The two kinds of scan log different texts, so the count of two, one for each payload
        // that failed, is not disturbed by the other row.
        const QByteArray line = network ? "[VexaScanSDK] send scan data err\n"
                                        : "[VexaScanSDK] usb send scan data err\n";
        QTRY_COMPARE(countOf(readFile(ErrLog), line), 2);
        QTRY_VERIFY(readFile(InfoLog).contains(network ? "tcp scan record process exit:5"
                                                       : "usb scan record process exit:5"));
        QFile::remove(base + "_0.tmp");
        QFile::remove(base + "_1.tmp");
        // Gives the following cases a daemon without the limit again.
        restartDaemonWithFileLimit(RLIM_INFINITY);
    }

    // A data process that dies without its last notice (killed by root or
    // the OOM killer, or crashed): the client still gets one, with the
    // result a scanner lost mid-scan gives, keeps the page so far, and the
    // connection scans on.
    void deadDataProcessStillEndsTheScan_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<int>("signal");
        // SIGKILL cannot be caught, so the data process has no chance to report anything itself.
        // SIGSEGV stands for a crash. In both cases the closing notice has to come from the
        // connection process.
        QTest::newRow("usb, killed") << false << int(SIGKILL);
        QTest::newRow("usb, crashed") << false << int(SIGSEGV);
        QTest::newRow("network, killed") << true << int(SIGKILL);
    }
    void deadDataProcessStillEndsTheScan()
    {
        QFETCH(bool, network);
        QFETCH(int, signal);
        QByteArray script = "start 0\nrecord 9 0 0\nrecord 0 100 0\n";
        for (int i = 0; i < 200; ++i)
            script += "record 0 8 0 50\n"; // ten seconds of a page
        writeScript(script + "record 1 0 5\n");
        QVERIFY(barrier(sock)); // the connection process is there
        const QList<pid_t> before = processesNamed("fakeScanDaemon");
        int32_t result = -1;
        const QString base = startScanOf(sock, network, &result);
        QCOMPARE(result, 0);
        QCOMPARE(nextNotice(sock, network), (QVector<int32_t>{9, 0, 0, 0}));
        QCOMPARE(nextNotice(sock, network), (QVector<int32_t>{0, 1, 100, 0}));
        // As before stems from a moment when the connection process already existed, the data
        // process is the only new one in the list.
        QList<pid_t> data = processesNamed("fakeScanDaemon");
        for (pid_t pid : before)
            data.removeAll(pid);
        QCOMPARE(data.size(), 1);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(data.first(), signal), 0);
        QVector<int32_t> last;
        // Blocks of 8 bytes that were reported before the signal may still be waiting in the
        // socket. They are skipped until a different notice comes, which must be the last one.
        do {
            last = nextNotice(sock, network, 3000);
            QVERIFY2(!last.isEmpty(), "no last notice");
        } while (last == QVector<int32_t>{0, 1, 8, 0});
        QCOMPARE(last, (QVector<int32_t>{0, 1, 0, SANE_STATUS_IO_ERROR}));
        // The script would run for ten seconds, 200 records of 50 ms. A closing notice within
        // three shows that it was caused by the death of the process and not by the end of the
        // scan.
        QVERIFY(timer.elapsed() < 3000);
        QVERIFY(staysSilent(sock, 200));
        QVERIFY2(settlesAt("fakeScanDaemon", before.size()),
                 describeProcesses("fakeScanDaemon").constData());
        QCOMPARE(processesNamed("fakeScanDaemon"), before);
        QCOMPARE(zombieCount(), 0);
        // What it wrote is the client's to take, as after a scanner lost mid-scan.
        QVERIFY(readFile(base + "_0.tmp").startsWith(pagePayload({{1, 100}})));

        writeScript("start 0\nrecord 9 0 0\nrecord 0 10 0\nrecord 1 0 5\n");
        const QString next = startScanOf(sock, network, &result);
        QCOMPARE(result, 0);
        QCOMPARE(nextNotice(sock, network), (QVector<int32_t>{9, 0, 0, 0}));
        QCOMPARE(nextNotice(sock, network), (QVector<int32_t>{0, 1, 10, 0}));
        QCOMPARE(nextNotice(sock, network), (QVector<int32_t>{1, 1, 0, 5}));
        for (const QString &page : {base + "_0.tmp", next + "_0.tmp"})
            QFile::remove(page);
    }

    // Failed scan starts, which every client may send as fast as it likes,
    // leave the connection process's memory as it was: it keeps page
    // bookkeeping for the scans that made pages, not for every start.
    void failedStartsLeaveTheMemoryAsItWas()
    {
        const int32_t fd = firstHandle(sock);
        const QString first = scanPages(sock, fd, 1);
        QVERIFY(!first.isEmpty());
        // The scan's data process ends after its last notice, on a busy
        // machine a while after: then only the listener and this
        // connection are left.
        QVERIFY2(settlesAt("fakeScanDaemon", 2), describeProcesses("fakeScanDaemon").constData());
        QList<pid_t> connection = processesNamed("fakeScanDaemon");
        // Of the two processes left, taking away the listener leaves the one that serves this
        // connection, whose memory is to be measured.
        connection.removeAll(listenerPid());
        QCOMPARE(connection.size(), 1);
        // A start of a handle that is no device fails without a scanner call.
        const QByteArray start = int32Bytes(USB_SCAN_START) + handleRequest(-1);
        // Sends the starts in batches of 1000 and then reads as many replies, which is much faster
        // than waiting for each one. Reading between the batches keeps the replies from piling up
        // without bound. The count should be a multiple of 1000, or it is rounded up to the next
        // one.
        const auto failedStarts = [&](int count) {
            const int batch = 1000;
            const QByteArray requests = start.repeated(batch);
            for (int done = 0; done < count; done += batch) {
                if (!sendAll(sock, requests.constData(), size_t(requests.size())))
                    return false;
                for (int i = 0; i < batch; ++i) {
                    USBScanStartRes reply;
                    if (!recvRecord(sock, &reply) || reply.result != SANE_STATUS_IO_ERROR)
                        return false;
                }
            }
            return true;
        };
        // A first round before measuring, so that memory which the process acquires once for such
        // requests is not mistaken for growth.
        QVERIFY(failedStarts(5000));
        const qint64 before = statusField(connection.first(), "VmData");
        QVERIFY(before > 0);
        const int count = 200000;
        QVERIFY(failedStarts(count));
        const QString second = scanPages(sock, fd, 1), third = scanPages(sock, fd, 1);
        QVERIFY(!second.isEmpty() && !third.isEmpty());
        // Failed starts count as well. The first scan had number 0, then came 5000 and 200000
        // failed ones, so the second scan has number 205001 and the third 205002, which is count +
        // 5000 + 2.
        QVERIFY2(third.endsWith(QString("_%1").arg(count + 5000 + 2)), qPrintable(third));
        const qint64 after = statusField(connection.first(), "VmData");
        // The bound is small against the number of starts: 256 kB spread over 200000 of them is
        // little more than one byte each, so even a tiny entry kept for every start would exceed
        // it.
        QVERIFY2(after - before < 256,
                 qPrintable(QString("VmData %1 kB before, %2 kB after").arg(before).arg(after)));
        // The pages of all three scans are still the connection's own.
        for (const QString &base : {first, second, third}) {
            CmdDeleteFileReq del = zeroed<CmdDeleteFileReq>();
            std::strcpy(del.fileName, (base + "_0.tmp").toLatin1().constData());
            QVERIFY(sendRequest(sock, CMD_DELETE_FILE, del));
        }
        QVERIFY(barrier(sock));
        for (const QString &base : {first, second, third})
            QVERIFY2(!QFileInfo::exists(base + "_0.tmp"), qPrintable(base));
    }

    void clientGoneDuringScanLeavesNoProcess()
    {
        // Page 0 is finished as soon as the second record with status 9 comes, and page 1 then
        // takes 200 blocks of 20 ms, four seconds in all.
        QByteArray script = "start 0\nrecord 9 0 0\nrecord 0 64 0\nrecord 9 0 0\n";
        for (int i = 0; i < 200; ++i)
            script += "record 0 64 0 20\n";
        script += "record 1 0 5\n";
        writeScript(script);
        const int listeners = 1;
        const int32_t fd = firstHandle(sock);
        int32_t result = -1;
        const QString base = startUsbScan(sock, fd, &result);
        QCOMPARE(result, 0);
        // Once the file of page 1 exists, page 0 is complete and page 1 is being written, which is
        // the state that the checks at the end need. The notices are left unread.
        QTRY_VERIFY(QFileInfo::exists(base + "_1.tmp"));
        ::close(sock);
        sock = -1;
        // The connection process ends at once, and its data process with it,
        // four seconds before the scan's end.
        QTRY_COMPARE_WITH_TIMEOUT(processesNamed("fakeScanDaemon").size(), listeners, 2000);
        QTRY_COMPARE(zombieCount(), 0); // reaped as the listener learns of the end
        // The finished page stays, the one it was still writing goes.
        QCOMPARE(readFile(base + "_0.tmp"), pagePayload({{1, 64}}));
        QVERIFY(!QFileInfo::exists(base + "_1.tmp"));
        for (const QString &page : QDir("/tmp").entryList({"vexascandata_*"}))
            QFile::remove("/tmp/" + page);
    }

private:
    // Replaces the daemon by one whose processes may not write files past
    // limit bytes: writes beyond fail (the limit's signal is ignored, as the
    // daemon inherits it) instead of ending the process.
    void restartDaemonWithFileLimit(rlim_t limit)
    {
        ::close(sock); // first, so that port 7000 is free again at once
        sock = -1;
        QVERIFY2(settlesAt("fakeScanDaemon", 1), describeProcesses("fakeScanDaemon").constData());
        QVERIFY(stopDaemon());
        rlimit before;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit limited = before;
        // Changes the soft limit alone. An ordinary process may raise that again up to the hard
        // one, which is what the restoring below and the later call with RLIM_INFINITY depend on.
        limited.rlim_cur = limit;
        // Limit and ignored signal are set in the test process because a child takes over both,
        // even across exec, where a signal handler would be lost.
        const auto oldAction = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        int starter = -1;
        // The outcome is kept and checked after the old values are back. A QVERIFY right here
        // would leave the function on failure and the test process itself under the limit, with
        // the signal still ignored.
        const bool started = startDaemon(FakeDaemon, &starter);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldAction);
        QVERIFY2(started, qPrintable(QString("starter ended with %1; error log ends: %2")
                                         .arg(starter)
                                         .arg(QString::fromLatin1(readFile(ErrLog).right(200)))));
        QVERIFY(open() >= 0);
    }

    // True when the information log grows no further than lines past offset.
    static bool staysSilentLog(int offset, int lines)
    {
        // The pause gives a surplus line time to be written; the count is then compared exactly,
        // so a missing line fails too.
        QThread::msleep(100);
        return readFile(InfoLog).mid(offset).count('\n') == lines;
    }
    static bool isPageBase(const QString &base)
    {
        // Anchored at both ends: the folder, the prefix, two numbers and nothing else. In a name
        // the numbers are the process id of the connection and its scan counter; page files add
        // "_0.tmp" and so on.
        return QRegularExpression("^/tmp/vexascandata_\\d+_\\d+$").match(base).hasMatch();
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestDaemonRequests)
#include "tst_daemonrequests.moc"
