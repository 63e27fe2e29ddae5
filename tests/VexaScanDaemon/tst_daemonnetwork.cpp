// Network scanners through the real daemon: a simulated scanner on
// 127.0.0.2 (HTTP 80, block stream 2080, attribute query 5000) inside the
// test's private network namespace, driven over the daemon's wire protocol.
#include "daemonClient.h"
#include "networkScannerSim.h"
#include "vexatest.h"

#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace daemontest;

// streamBreaks passes its expected last notice as a QList<int> column, and Qt Test can store and
// fetch a column only if its type is known to the meta-type system.
Q_DECLARE_METATYPE(QList<int>)

namespace
{

const QString Daemon = QStringLiteral(VEXA_BINARY_DIR "/VexaScanDaemon/VexaScanDaemon");
const char *const ScannerIp = "127.0.0.2";
const char *const AbsentIp = "127.0.0.3"; // nothing listens there
const QByteArray Name = "VexaScanDaemon";
// The tests that count against the cap connect under this id. The connection init() opens belongs
// to root and takes none of the user's slots.
const uid_t User = 4242;
const int UserCap = 64; // as the README gives it

// Zeroing the whole struct first leaves no stray bytes in the fields the tests do not set. A
// dataFd of -1 stands for a client that has no scan running yet; later requests put the descriptor
// from the start's reply there.
VexaSocket scannerSocket(const char *ip = ScannerIp, int32_t dataFd = -1)
{
    VexaSocket s;
    std::memset(&s, 0, sizeof s);
    s.tcpFromScanner = dataFd;
    std::strcpy(s.szScannerIP, ip);
    return s;
}

// scanOfTwoPages looks for the depth, width and height given here in the form the scanner receives
// (DEPTH=24, CUSTOM_WIDTH=2480, CUSTOM_HEIGHT=3508), so a change here must be made there too.
SettingInfo colourFlatbed()
{
    SettingInfo info;
    std::memset(&info, 0, sizeof info);
    info.bitDepth = 24;
    info.width = 2480;
    info.height = 3508;
    info.xResolution = 300;
    info.yResolution = 300;
    return info;
}

// Returns the reply even when the exchange failed, because QVERIFY cannot be used in a function
// that returns a value. The result is preset to INT_MIN, which no caller expects, so a lost reply
// fails the caller's own comparison.
TCPScanStartRes startScan(int sock, const SettingInfo &info = colourFlatbed())
{
    TCPScanStartReq req;
    std::memset(&req, 0, sizeof req);
    req.socket = scannerSocket();
    req.info = info;
    TCPScanStartRes reply;
    std::memset(&reply, 0, sizeof reply);
    reply.result = INT_MIN;
    if (sendRequest(sock, TCP_SCAN_START, req))
        recvRecord(sock, &reply, 15000);
    return reply;
}

// {result, bufferLen, fileIndex, st} of one notice.
QList<int> notice(const TCPRecordRes &n)
{
    return {n.result, n.bufferLen, n.fileIndex, n.st};
}

// Stops at the first record that does not arrive, so a missing notice makes the list shorter than
// the expected one and the comparison fails. At most count records are taken; later ones stay on
// the socket for the next read or for staysSilent.
QList<QList<int>> readNotices(int sock, int count)
{
    QList<QList<int>> notices;
    for (int i = 0; i < count; ++i) {
        TCPRecordRes n;
        if (!recvRecord(sock, &n))
            break;
        notices << notice(n);
    }
    return notices;
}

// k counts from 0, while a notice's fileIndex counts the files already opened: data announced with
// fileIndex 1 is in the file ending in _0.tmp.
QString pageFile(const char *base, int k)
{
    return QString("%1_%2.tmp").arg(QString::fromLatin1(base)).arg(k);
}

// The body of the last request the scanner got.
QByteArray lastBody(const NetworkScannerSim &scanner)
{
    const QList<QByteArray> requests = scanner.httpRequests();
    if (requests.isEmpty())
        return QByteArray();
    const QByteArray last = requests.last();
    // The four bytes skipped are the blank line that ends the HTTP header.
    return last.mid(last.indexOf("\r\n\r\n") + 4);
}

} // namespace

// Drives scans, aborts, capability, feeder and attribute requests through one daemon that serves
// all the test functions, with a new simulated scanner and a new client connection for each
// function and data row. A test first loads the simulator with what it shall answer or stream,
// then sends a request on the connection, and finally compares the reply, the notices, the page
// files, the logs and what the simulator recorded. Since the daemon lives on, its logs and its
// file name counter carry over from one test to the next.
class TestDaemonNetwork : public QObject
{
    Q_OBJECT
    std::unique_ptr<NetworkScannerSim> scanner;
    // The client's end of the daemon connection, or -1 while there is none.
    int sock = -1;

private slots:
    void initTestCase() { QVERIFY(startDaemon(Daemon)); }
    void cleanupTestCase() { QVERIFY(stopDaemon()); }
    void init()
    {
        scanner.reset(new NetworkScannerSim(ScannerIp));
        QVERIFY(scanner->ok());
        sock = connectDaemon();
        QVERIFY(sock >= 0);
    }
    // Qt Test runs this after a failed test as well, so a check that returns early does not leave
    // its connection to the next test.
    void cleanup()
    {
        if (sock >= 0)
            ::close(sock);
        sock = -1;
        // The old simulator has to go here: init() evaluates new NetworkScannerSim before reset()
        // would delete the previous one, and both would want the same address.
        scanner.reset();
    }

    // Two pages, the stream arriving in 7-byte segments so that every block
    // is read across several receives.
    void scanOfTwoPages()
    {
        // The three blocks differ in length, so a notice or a file that mixes them up cannot match
        // by chance.
        const QByteArray page0a = pageData(1000, 1), page0b = pageData(500, 2),
                         page1 = pageData(800, 3);
        scanner->setStream(jobHeader(12) + newFileBlock(30) + dataBlock(page0a) +
                               dataBlock(page0b) + newFileBlock(0) + dataBlock(page1) +
                               jobDoneBlock(),
                           7, false);
        const TCPScanStartRes started = startScan(sock);
        QCOMPARE(started.result, 0);
        // This is a descriptor number of the daemon, past its standard streams. The client cannot
        // use it itself and merely hands it back in later requests to name the scan.
        QVERIFY(started.socketDataFd > 2);
        QVERIFY(QByteArray(started.fileName).startsWith("/tmp/vexascandata_"));
        // {result, bufferLen, fileIndex, st}; fileIndex counts the page files
        // opened before the record.
        const QList<QList<int>> expected = {{0, 0, 0, 9}, {0, 1000, 1, 0}, {0, 500, 1, 0},
                                            {0, 0, 1, 9}, {0, 800, 2, 0},  {5, 0, 2, 1}};
        // A page start is announced before its file counts as opened: the first carries fileIndex
        // 0, and the 1000 and 500 bytes after it carry 1. The second page start still carries 1
        // and its 800 bytes carry 2. The closing record has result 5 and the total of two files.
        QCOMPARE(readNotices(sock, 6), expected);
        QVERIFY(staysSilent(sock, 200));
        // Both blocks of the first page end up in one file, back to back and without their block
        // headers.
        QCOMPARE(readFile(pageFile(started.fileName, 0)), page0a + page0b);
        QCOMPARE(readFile(pageFile(started.fileName, 1)), page1);
        QVERIFY(!QFileInfo::exists(pageFile(started.fileName, 2)));

        // The form that started it; no interface but loopback, so no host address.
        const QByteArray request = scanner->httpRequests().value(0);
        // value(0) gives an empty array if the scanner got no request, so the check fails instead
        // of reading past the list.
        QVERIFY(request.startsWith("POST /netscan/post HTTP/1.1\r\n"));
        QVERIFY(request.contains("\r\nHost: \r\n\r\n"));
        QVERIFY(lastBody(*scanner).startsWith("SCANTYPE=2&ADVCONTRAST=0&"));
        QVERIFY(lastBody(*scanner).contains("&IPADDRESS=&"));
        QVERIFY(lastBody(*scanner).contains("&DEPTH=24&"));
        // The end of the form carries the size from colourFlatbed() and, as TCPPORT, the port on
        // which the simulator offers its block stream.
        QVERIFY(lastBody(*scanner).endsWith("&SCANSOURCE=7&SHARPNESS=0&START_NOW=1&TCPPORT=2080&"
                                            "TYPE=RAW&SINGLEPAGE=&CUSTOM_WIDTH=2480&"
                                            "CUSTOM_HEIGHT=3508&OFFSETX=0&OFFSETY=0&"));
        QCOMPARE(scanner->streamConnections(), 1);
    }

    // The stream has no page start before its first page: the first record
    // still opens page file 0.
    void firstBlockOfDataStartsAPage()
    {
        const QByteArray data = pageData(300, 9);
        scanner->setStream(jobHeader(0) + dataBlock(data) + jobDoneBlock(), 4096, false);
        const TCPScanStartRes started = startScan(sock);
        QCOMPARE(started.result, 0);
        // Page start and data share one notice here: st is 9 as for a page start, yet bufferLen is
        // already 300. Its fileIndex is 0 because the file was not yet open, and the closing
        // record then counts 1.
        const QList<QList<int>> expected = {{0, 300, 0, 9}, {5, 0, 1, 1}};
        QCOMPARE(readNotices(sock, 2), expected);
        QCOMPARE(readFile(pageFile(started.fileName, 0)), data);
    }

    void scannerRefusesTheStart_data()
    {
        // scannerResult is the number in the scanner's own answer, result the SANE status the
        // daemon must turn it into: 91 becomes busy, 1 becomes invalid.
        QTest::addColumn<int>("scannerResult");
        QTest::addColumn<int>("result");
        QTest::newRow("busy") << 91 << int(SANE_STATUS_DEVICE_BUSY);
        QTest::newRow("bad field") << 1 << int(SANE_STATUS_INVAL);
    }
    void scannerRefusesTheStart()
    {
        QFETCH(int, scannerResult);
        QFETCH(int, result);
        scanner->setStartResult(scannerResult);
        const TCPScanStartRes first = startScan(sock);
        QCOMPARE(first.result, result);
        QVERIFY(staysSilent(sock, 300));
        // A refused start must not lead to a connection to the stream port.
        QCOMPARE(scanner->streamConnections(), 0);
        // The counter still advanced.
        const TCPScanStartRes second = startScan(sock);
        QCOMPARE(second.result, result);
        // Wrapping both names in QByteArray compares their text; the bare char arrays would
        // compare by address and always differ.
        QVERIFY(QByteArray(first.fileName) != QByteArray(second.fileName));
    }

    void absentScanner()
    {
        TCPScanStartReq req;
        std::memset(&req, 0, sizeof req);
        // 33 is an arbitrary descriptor number. A failed start must give back the one the request
        // carried, and as the reply is zeroed beforehand, the 33 can only come from the daemon.
        req.socket = scannerSocket(AbsentIp, 33);
        req.info = colourFlatbed();
        TCPScanStartRes reply;
        QVERIFY(sendRequest(sock, TCP_SCAN_START, req) && recvRecord(sock, &reply));
        QCOMPARE(reply.result, int32_t(SANE_STATUS_IO_ERROR));
        QCOMPARE(reply.socketDataFd, 33);
        QVERIFY(staysSilent(sock, 200));
        QVERIFY(readFile(ErrLog).contains("[VexaScanSDK] vexa_init_tcp 80 ERR\n"));
    }

    // A stream that breaks inside a data block, or announces more than it
    // sends: the scan ends with a last notice carrying 9.
    void streamBreaks_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<int>>("last");
        // The block announces 1000 bytes and 400 arrive. Page file 0 is open by then, so the last
        // notice counts 1 file. In the row cut inside a page header no file has been opened: it
        // counts 0 and keeps the page start mark 9 in st.
        QTest::newRow("closes inside a block")
            << QByteArray(jobHeader(3) + newFileBlock(4) + dataBlockHeader(1000) + pageData(400, 0))
            << QList<int>{9, 0, 1, 0};
        QTest::newRow("closes inside a block header")
            << QByteArray(jobHeader(0) + newFileBlock(4) + "DATA01") << QList<int>{9, 0, 1, 0};
        QTest::newRow("closes inside a page header")
            << QByteArray(jobHeader(0) + "NEWFILE          \nPAGEHD000100000000abc")
            << QList<int>{9, 0, 0, 9};
    }
    void streamBreaks()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<int>, last);
        scanner->setStream(stream, 4096, false);
        const TCPScanStartRes started = startScan(sock);
        QCOMPARE(started.result, 0);
        QList<QList<int>> notices;
        TCPRecordRes n;
        // How many notices precede the break is left open; the loop runs up to the first nonzero
        // result, which ends a scan, or until nothing more arrives.
        while (recvRecord(sock, &n, 25000)) {
            notices << notice(n);
            if (n.result != 0)
                break;
        }
        // last() on an empty list is not allowed, so this has to come first.
        QVERIFY(!notices.isEmpty());
        QCOMPARE(notices.last(), last);
        QVERIFY(staysSilent(sock, 200));
        // The exit line may be logged after the client already has its last notice, hence the
        // retry.
        QTRY_VERIFY(readFile(InfoLog).contains("[VexaScanSDK] tcp scan record process exit:9"));
    }

    void jobHeaderCutShort()
    {
        // The job header is read before the start is answered, so a break inside it shows in the
        // start's own reply and no notice follows.
        scanner->setStream(jobHeader(50).left(40), 4096, false);
        const TCPScanStartRes started = startScan(sock);
        QCOMPARE(started.result, int32_t(SANE_STATUS_IO_ERROR));
        QVERIFY(staysSilent(sock, 200));
        QVERIFY(readFile(ErrLog).contains("[VexaScanSDK] recv record header data error\n"));
    }

    // An abort while the scanner holds the stream open: the data process is
    // stopped, the data connection closed, the page files removed.
    void abortDuringAScan()
    {
        scanner->setStream(jobHeader(0) + newFileBlock(0) + dataBlock(pageData(100, 5)), 4096,
                           true);
        const TCPScanStartRes started = startScan(sock);
        QCOMPARE(started.result, 0);
        const QList<QList<int>> expected = {{0, 0, 0, 9}, {0, 100, 1, 0}};
        QCOMPARE(readNotices(sock, 2), expected);
        // Without this, the check after the abort that the file is gone would prove nothing.
        QVERIFY(QFileInfo::exists(pageFile(started.fileName, 0)));

        TCPScanAbortReq abort;
        std::memset(&abort, 0, sizeof abort);
        // The abort names its scan by the two values the start's reply gave: the data descriptor
        // and the base name of the page files.
        abort.socket = scannerSocket(ScannerIp, started.socketDataFd);
        std::strcpy(abort.fileName, started.fileName);
        int32_t result = INT_MIN;
        QVERIFY(sendRequest(sock, TCP_SCAN_ABORT, abort) && recvRecord(sock, &result));
        QCOMPARE(result, 0);
        QCOMPARE(lastBody(*scanner), QByteArray("SCANTYPE=4"));
        // Checked without a retry: the files must be gone by the time the abort is answered. The
        // simulator may notice the closed stream a little later, so that check retries.
        QVERIFY(!QFileInfo::exists(pageFile(started.fileName, 0)));
        QTRY_VERIFY(scanner->streamClosedByPeer());
        QVERIFY(staysSilent(sock, 200));
    }

    void capabilities()
    {
        scanner->setCapabilitiesBody("DUPLEX=true\r\nCOLOR=COLOR\r\nMAXRES=1200\r\n"
                                     "PROFILE=DISABLED\r\nMAX_WIDTH=8500\r\n");
        TCPCommonReq req;
        std::memset(&req, 0, sizeof req);
        req.socket = scannerSocket();
        TCPDevPropertiesRes reply;
        // The fill is neither zero nor a plausible value, so the zeros expected below for MINRES
        // and BASICRES, which the body leaves out, must come from the daemon.
        std::memset(&reply, 0xAA, sizeof reply);
        QVERIFY(sendRequest(sock, TCP_SCAN_DEVPROPERTIES, req) && recvRecord(sock, &reply));
        QCOMPARE(reply.result, 0);
        QCOMPARE(reply.devPro.duplex, true);
        QCOMPARE(reply.devPro.color, true);
        QCOMPARE(reply.devPro.maxres, 1200u);
        QCOMPARE(reply.devPro.profile, false);
        QCOMPARE(reply.devPro.maxWidth, 8500u);
        QCOMPARE(reply.devPro.minres, 0u);
        QCOMPARE(reply.devPro.basicres, 0u);
        QVERIFY(scanner->httpRequests().value(0).startsWith("GET /netscan/capabilites HTTP/1.1"));

        req.socket = scannerSocket(AbsentIp);
        QVERIFY(sendRequest(sock, TCP_SCAN_DEVPROPERTIES, req) && recvRecord(sock, &reply));
        QCOMPARE(reply.result, int32_t(SANE_STATUS_IO_ERROR));
        // The reply buffer still held 1200 from the first query, so a 0 shows that a failed query
        // sends cleared properties.
        QCOMPARE(reply.devPro.maxres, 0u);
    }

    void feederStatus_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("state");
        // The rows fit a state read from the last character of the body: ADF=2 gives 2, while a 2
        // followed by a line feed gives state 0, though the request still succeeds.
        QTest::newRow("loaded") << QByteArray(ScannerIp) << QByteArray("ADF=2") << 0 << 2;
        QTest::newRow("empty") << QByteArray(ScannerIp) << QByteArray("1") << 0 << 1;
        QTest::newRow("jammed") << QByteArray(ScannerIp) << QByteArray("3") << 0 << 3;
        QTest::newRow("line feed last") << QByteArray(ScannerIp) << QByteArray("2\n") << 0 << 0;
        QTest::newRow("absent scanner") << QByteArray(AbsentIp) << QByteArray("2") << 9 << 0;
    }
    void feederStatus()
    {
        QFETCH(QByteArray, ip);
        QFETCH(QByteArray, body);
        QFETCH(int, result);
        QFETCH(int, state);
        scanner->setAdfBody(body);
        TCPCommonReq req;
        std::memset(&req, 0, sizeof req);
        req.socket = scannerSocket(ip.constData());
        TCPADFStatusRes reply{-1, -1};
        QVERIFY(sendRequest(sock, TCP_SCAN_ADFST, req) && recvRecord(sock, &reply));
        QCOMPARE(reply.result, result);
        QCOMPARE(reply.st, state);
        // In the absent scanner row the simulator gets no request, so there is no body to compare.
        if (result == 0)
            QCOMPARE(lastBody(*scanner), QByteArray("GETADFSTATUS"));
    }

    void attributeQuery_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<uint>("announced");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("body");
        const QByteArray xml = "<?xml version=\"1.0\"?><reply>Vexa MFP</reply>";
        QTest::newRow("summary") << 2 << uint(xml.size()) << xml << 0 << xml;
        QTest::newRow("family") << 0 << uint(xml.size()) << xml << 0 << xml;
        // 8192 bytes is the largest reply passed on. One announced byte more gives 9, the SANE I/O
        // error, and no body, although the scanner sends all 8193.
        QTest::newRow("largest") << 1 << 8192u << QByteArray(8192, 'x') << 0
                                 << QByteArray(8192, 'x');
        QTest::newRow("announces too much")
            << 2 << 8193u << QByteArray(8193, 'x') << 9 << QByteArray();
        QTest::newRow("closes early") << 2 << 100u << QByteArray(40, 'x') << 9 << QByteArray();
        // A reply announced as 0 bytes and holding none is a success, unlike one that announces
        // 100 and ends after 40.
        QTest::newRow("empty reply") << 2 << 0u << QByteArray() << 0 << QByteArray();
        QTest::newRow("unknown type") << 3 << 5u << QByteArray("abcde") << 4 << QByteArray();
    }
    void attributeQuery()
    {
        QFETCH(int, type);
        QFETCH(uint, announced);
        QFETCH(QByteArray, sent);
        QFETCH(int, result);
        QFETCH(QByteArray, body);
        scanner->setAttributeReply(announced, sent);
        // A reply that falls short is no receive error: 9 without the line.
        const QByteArray recvError = "[VexaScanSDK] recv vexa_send_osl error";
        // The log is shared with the tests and rows before, so the count is compared with its
        // value from before the request instead of with zero.
        const int recvErrors = countOf(readFile(ErrLog), recvError);
        TCPOSLReq req;
        std::memset(&req, 0, sizeof req);
        req.socket = scannerSocket();
        req.type = type;
        TCPOSLRes reply{-1, -1};
        QVERIFY(sendRequest(sock, TCP_SEND_OSL, req) && recvRecord(sock, &reply, 15000));
        QCOMPARE(reply.result, result);
        QCOMPARE(reply.bufferLen, body.size());
        QByteArray got(body.size(), '\0');
        // The body follows the fixed record, bufferLen bytes long. In the failing rows both are 0,
        // and the silence checked next shows that no part of a broken reply was forwarded.
        QVERIFY(recvExact(sock, got.data(), size_t(got.size())));
        QCOMPARE(got, body);
        QVERIFY(staysSilent(sock, 100));
        QCOMPARE(countOf(readFile(ErrLog), recvError), recvErrors);
        if (type == 2 && result == 0)
            QVERIFY(scanner->attributeQueries().value(0).contains(
                "<arg name=\"objName\">mfp.scanner</arg>\r\n  <arg "
                "name=\"attribName\">summary</arg>"));
        // An unknown type is turned down with 4, the SANE status for an invalid argument, before
        // the scanner is asked anything.
        if (type == 3)
            QVERIFY(scanner->attributeQueries().isEmpty());
    }

    // A scan whose stream ends while the daemon waits for the scanner's
    // answer to another request on the same connection: the data process
    // ends during that wait, and the answer must still arrive whole.
    void requestOverlappingTheEndOfAScan_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("capabilities") << int(TCP_SCAN_DEVPROPERTIES);
        QTest::newRow("feeder status") << int(TCP_SCAN_ADFST);
        QTest::newRow("attribute query") << int(TCP_SEND_OSL);
        QTest::newRow("scan start, refused") << int(TCP_SCAN_START);
        QTest::newRow("abort") << int(TCP_SCAN_ABORT);
    }
    void requestOverlappingTheEndOfAScan()
    {
        QFETCH(int, type);
        const QByteArray stream =
            jobHeader(0) + newFileBlock(0) + dataBlock(pageData(100, 1)) + jobDoneBlock();
        scanner->setStream(stream, 4096, false);
        // The stream's end comes 300 ms after its start, the answer 1 s after the
        // request. A start is refused at once while the scan runs: its stream
        // ends later, so that the refusal comes first.
        scanner->setStreamPause(stream.size() - jobDoneBlock().size(),
                                type == TCP_SCAN_START ? 2000 : 300);
        scanner->setCapabilitiesBody("MAXRES=1200\r\n");
        scanner->setAdfBody("2");
        const QByteArray xml = "<reply>familyType</reply>";
        scanner->setAttributeReply(uint32_t(xml.size()), xml);
        const TCPScanStartRes started = startScan(sock);
        QCOMPARE(started.result, 0);
        const QList<QList<int>> pages = {{0, 0, 0, 9}, {0, 100, 1, 0}};
        // Once both notices are in, the data process has handled everything before the pause and
        // is waiting for the job's last block, so the next request overlaps the scan's end.
        QCOMPARE(readNotices(sock, 2), pages);

        // Set only after the start has been answered; earlier it would hold up the start as well.
        scanner->setReplyDelay(1000);
        TCPCommonReq common = zeroed<TCPCommonReq>();
        common.socket = scannerSocket(ScannerIp, started.socketDataFd);
        TCPOSLReq osl = zeroed<TCPOSLReq>();
        osl.socket = common.socket;
        osl.type = OSL_CMD_FAMILYTYPE;
        TCPScanStartReq start = zeroed<TCPScanStartReq>();
        start.socket = common.socket;
        start.info = colourFlatbed();
        TCPScanAbortReq abort = zeroed<TCPScanAbortReq>();
        abort.socket = common.socket;
        std::strcpy(abort.fileName, started.fileName);
        // The request types differ in struct and so in size; capabilities and feeder status share
        // TCPCommonReq, the last branch.
        const bool sent = type == TCP_SEND_OSL     ? sendRequest(sock, type, osl)
                          : type == TCP_SCAN_START ? sendRequest(sock, type, start)
                          : type == TCP_SCAN_ABORT ? sendRequest(sock, type, abort)
                                                   : sendRequest(sock, type, common);
        QVERIFY(sent);
        if (type == TCP_SCAN_START) {
            TCPScanStartRes reply = zeroed<TCPScanStartRes>();
            reply.result = INT_MIN;
            QVERIFY(recvRecord(sock, &reply, 10000));
            QCOMPARE(reply.result, int32_t(SANE_STATUS_DEVICE_BUSY));
            // The refusal gives back the descriptor of the running scan, but a new file name,
            // since the name counter moves on even for a refused start.
            QCOMPARE(reply.socketDataFd, started.socketDataFd);
            QVERIFY(QByteArray(reply.fileName) != QByteArray(started.fileName));
        }
        // The scan's last notice comes before any answer that waited on the
        // scanner: its process ended during the wait.
        QCOMPARE(readNotices(sock, 1), (QList<QList<int>>{{5, 0, 1, 1}}));
        // The connection process has to take note of the ended data process while it waits for the
        // scanner, and the line shows that it did.
        QTRY_VERIFY(readFile(InfoLog).contains(
            QByteArray("[VexaScanSDK] tcp scan record process exit:5 pid:")));

        if (type == TCP_SCAN_DEVPROPERTIES) {
            TCPDevPropertiesRes reply = zeroed<TCPDevPropertiesRes>();
            reply.result = INT_MIN;
            QVERIFY(recvRecord(sock, &reply, 10000));
            QCOMPARE(reply.result, 0);
            QCOMPARE(reply.devPro.maxres, 1200u);
        } else if (type == TCP_SCAN_ADFST) {
            TCPADFStatusRes reply{INT_MIN, -1};
            QVERIFY(recvRecord(sock, &reply, 10000));
            QCOMPARE(reply.result, 0);
            QCOMPARE(reply.st, int32_t(ADF_STATUS_LOADED));
        } else if (type == TCP_SEND_OSL) {
            TCPOSLRes reply{INT_MIN, -1};
            QVERIFY(recvRecord(sock, &reply, 10000));
            QCOMPARE(reply.result, 0);
            QCOMPARE(reply.bufferLen, xml.size());
            QByteArray body(xml.size(), '\0');
            QVERIFY(recvExact(sock, body.data(), size_t(body.size())));
            QCOMPARE(body, xml);
        } else if (type == TCP_SCAN_START) {
            QVERIFY(staysSilent(sock, 200));
            // Still the one stream of the first scan: the refused start opened none.
            QCOMPARE(scanner->streamConnections(), 1);
        } else {
            int32_t result = INT_MIN;
            QVERIFY(recvRecord(sock, &result, 10000));
            QCOMPARE(result, 0);
            // The scan had already ended by itself when the abort was answered, yet its page file
            // is removed all the same.
            QVERIFY(!QFileInfo::exists(pageFile(started.fileName, 0)));
        }
    }

    // A client that half-closes its connection in the middle of a network
    // scan and keeps its socket: the scan ends with the connection, and
    // while it runs its data process counts toward the user's cap.
    void halfClosedScansEndWithTheirConnections_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<int>("scans"); // that start in each round
        // Connection and data processes share the cap: 40 connections leave 64 - 40 = 24 slots, so
        // 16 of the 40 starts are refused. The other row needs 40 slots a round and 120 over its
        // three rounds, which fits only if each round gives its slots back.
        QTest::newRow("40 connections: 24 scans fill the cap") << 40 << 1 << UserCap - 40;
        QTest::newRow("20 connections, three rounds") << 20 << 3 << 20;
    }
    void halfClosedScansEndWithTheirConnections()
    {
        QFETCH(int, connections);
        QFETCH(int, rounds);
        QFETCH(int, scans);
        // Page 0 whole, then page 1 that never ends.
        const QByteArray page0 = pageData(1000, 3);
        scanner->setStream(jobHeader(0) + newFileBlock(0) + dataBlock(page0) + newFileBlock(0) +
                               dataBlock(pageData(64, 1)),
                           4096, false);
        scanner->setStreamTail(dataBlock(pageData(64, 1)), 20);
        // The listener and root's connection of init().
        const int before = 2;
        // An answered round trip shows that the connection process of init() is running, so the
        // count that follows cannot settle before it has appeared.
        QVERIFY(barrier(sock));
        QVERIFY(settlesAt(Name, before));
        int tails = 0;
        for (int round = 0; round < rounds; ++round) {
            QList<int> socks;
            QList<QByteArray> bases;
            int refused = 0;
            // All connections must be up before the first scan starts. Were each scan started
            // right after its connection, the two would fill the cap in pairs and later
            // connections would be refused instead of later scans.
            for (int i = 0; i < connections; ++i) {
                const int s = connectDaemonAs(User, User);
                QVERIFY(s >= 0);
                socks << s;
                QVERIFY(barrier(s));
            }
            for (int s : socks) {
                const TCPScanStartRes started = startScan(s);
                // With the cap reached the start is refused with this status while its connection
                // lives on, which the process count below relies on.
                if (started.result == SANE_STATUS_NO_MEM) {
                    ++refused;
                    continue;
                }
                QCOMPARE(started.result, 0);
                bases << started.fileName;
                // Page 0 is finished once page 1 has begun.
                const QList<QList<int>> pages = {
                    {0, 0, 0, 9}, {0, 1000, 1, 0}, {0, 0, 1, 9}, {0, 64, 2, 0}};
                QCOMPARE(readNotices(s, 4), pages);
            }
            QCOMPARE(bases.size(), scans);
            QCOMPARE(refused, connections - scans);
            // One process for each connection and one for each running scan: 2 + 40 + 24 = 66 in
            // the first row, 2 + 20 + 20 = 42 in the second.
            QCOMPARE(processesNamed(Name).size(), before + connections + scans);

            for (int s : socks)
                QCOMPARE(::shutdown(s, SHUT_WR), 0);
            // The tail never stops, so the scans never end by themselves:
            // only the half-close ends them. The bound allows for a loaded
            // sanitizer run.
            QVERIFY2(settlesAt(Name, before, 20000), describeProcesses(Name).constData());
            // The simulator lives through all rounds and its count keeps growing, so the expected
            // number is summed up too.
            tails += scans;
            QTRY_COMPARE(scanner->tailsClosedByPeer(), tails);
            for (const QByteArray &base : bases) {
                QCOMPARE(readFile(pageFile(base.constData(), 0)), page0);
                struct stat info;
                const QByteArray name = QFile::encodeName(pageFile(base.constData(), 0));
                QCOMPARE(::stat(name.constData(), &info), 0);
                // The finished page belongs to the user who asked for the scan, not to root.
                QCOMPARE(info.st_uid, User);
                // The page it was still writing is gone.
                QVERIFY2(!QFileInfo::exists(pageFile(base.constData(), 1)), base.constData());
                // Finished pages outlive their connection, so the test removes them itself.
                QFile::remove(pageFile(base.constData(), 0));
            }
            // Closed only now, so that everything above was seen while the clients still held
            // their sockets.
            for (int s : socks)
                ::close(s);
            QVERIFY(settlesAt(Name, before));
        }
        // The user is served again.
        const int again = connectDaemonAs(User, User);
        QVERIFY(again >= 0);
        // The result is kept and checked after the close, because a failing QVERIFY returns at
        // once and would leave the socket open.
        const bool served = barrier(again);
        ::close(again);
        QVERIFY(served);
    }

    // A connection process killed in the middle of a scan: its data process
    // does not run on, and the slots of both are free again.
    void killedConnectionTakesItsScanAlong()
    {
        scanner->setStream(jobHeader(0) + newFileBlock(0) + dataBlock(pageData(64, 1)), 4096,
                           false);
        scanner->setStreamTail(dataBlock(pageData(64, 1)), 20);
        QVERIFY(barrier(sock));
        QVERIFY(settlesAt(Name, 2)); // the listener and root's connection of init()
        const pid_t listener = listenerPid();
        // Connected as the capped user, so that the two processes of this scan take slots the
        // second half of the test can count.
        const int user = connectDaemonAs(User, User);
        QVERIFY(user >= 0);
        QCOMPARE(startScan(user).result, 0);
        QCOMPARE(readNotices(user, 2), (QList<QList<int>>{{0, 0, 0, 9}, {0, 64, 1, 0}}));
        pid_t connection = -1;
        for (pid_t pid : processesNamed(Name)) {
            const pid_t parent = pid_t(statField(pid, 4).toInt());
            // Connection processes are children of the listener and a data process is a child of
            // its connection process. With one scan running, the process that is neither the
            // listener nor its child is the data process, and field 4 of its stat line, the
            // parent, is the connection to kill.
            if (pid != listener && parent != listener)
                connection = parent; // the data process's
        }
        QVERIFY(connection > 0);
        // SIGKILL cannot be caught, so the connection process gets no chance to stop its scan
        // itself.
        QCOMPARE(::kill(connection, SIGKILL), 0);
        QVERIFY2(settlesAt(Name, 2, 20000), describeProcesses(Name).constData());
        QTRY_COMPARE(scanner->tailsClosedByPeer(), 1);
        QTRY_COMPARE(zombieCount(), 0);
        ::close(user);

        QList<int> held;
        for (int i = 0; i < UserCap; ++i) {
            held << connectDaemonAs(User, User);
            // All 64 must be served: if either slot of the killed pair were still taken, the last
            // connection would already be refused. The barrier is needed since a connect can
            // succeed for a connection the daemon then drops.
            QVERIFY2(held.last() >= 0 && barrier(held.last()), qPrintable(QString::number(i)));
        }
        const int over = connectDaemonAs(User, User);
        // The connection past the cap is accepted by the kernel, so the refusal shows as a close
        // without a single byte sent.
        const bool refused = over >= 0 && closesEmpty(over);
        for (int fd : held + QList<int>{over})
            ::close(fd);
        QVERIFY(refused);
        QVERIFY(settlesAt(Name, 2));
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestDaemonNetwork)
#include "tst_daemonnetwork.moc"
