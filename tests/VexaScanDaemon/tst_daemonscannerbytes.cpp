// The bytes and texts of the scanner exchanges, checked without a scanner:
// USB command headers, the lock block, response flags, scan record headers,
// string descriptors, the network scan form, HTTP requests and the parsers
// of the network scanner's replies and block stream.
#include "netProtocol.h"
#include "usbProtocol.h"
#include "vexa-usb.h"

#include <QtTest>

#include <cstring>

// Feeds fixed settings, headers and replies to the builders and parsers of the USB and network
// protocols and compares the outcome with literal bytes or numbers. The helpers make the input:
// the same kind of SettingInfo goes into both the USB lock block and the network form, so one set
// of values is followed through two encodings. In the table-driven tests a _data slot fills rows
// and the slot of the same name fetches one row per run; SettingInfo is declared as a metatype
// because it travels in such a column. Output buffers are often filled with marker values first,
// to expose bytes that were not written. The tests share no state and can run in any order.
Q_DECLARE_METATYPE(SettingInfo)

namespace
{

// Copies the n bytes, zero bytes included, so the result stays valid when the caller's buffer is
// filled again, as commandHeaders() does.
QByteArray bytes(const unsigned char *data, size_t n)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(n));
}

// The fixed values are chosen to be told apart in the output. The height 0x01020304 has four
// different bytes and so reveals byte order: 04 03 02 01 in the lock block, 16909060 in the form.
// Likewise 5, 6 and 7 show which of the three levels landed in which place. One dpi value serves
// both axes.
SettingInfo setting(uint8_t depth, int32_t comp, bool feeder, uint8_t isClient, uint16_t dpi)
{
    SettingInfo info;
    // Fields not set below must be zero, or the expected bytes would depend on what was on the
    // stack.
    std::memset(&info, 0, sizeof info);
    info.bitDepth = depth;
    info.compType = comp;
    info.width = 2480;
    info.height = 0x01020304;
    info.xStart = 10;
    info.yStart = 20;
    info.xResolution = dpi;
    info.yResolution = dpi;
    info.feederEnabled = feeder ? 1 : 0;
    info.isClient = isClient;
    info.backgroundRemoval = 0;
    info.backgroundRemovalParam = 5;
    info.BrightnessParam = 6;
    info.ContrastParam = 7;
    return info;
}

// Pairs of a form body, in their order.
QList<QPair<QByteArray, QByteArray>> formPairs(const std::string &body)
{
    QList<QPair<QByteArray, QByteArray>> pairs;
    const QByteArray text = QByteArray::fromStdString(body);
    // Each pair, the last one too, must end in '&'. A body without that final '&' gives an empty
    // list, which makes the count check in scanForm() fail.
    if (!text.endsWith('&'))
        return pairs;
    // The final '&' is cut off first, as split() would otherwise add an empty pair at the end and
    // 25 pairs would count as 26.
    for (const QByteArray &pair : text.left(text.size() - 1).split('&')) {
        // Splits at the first '=', so a value may contain further ones. "SINGLEPAGE=" yields an
        // empty value, not a missing pair.
        const int eq = pair.indexOf('=');
        pairs << qMakePair(pair.left(eq), pair.mid(eq + 1));
    }
    return pairs;
}

// A scan record header of 8 + 23 bytes with dataSize and status.
QByteArray recordHeader(uint16_t dataSize, uint8_t status)
{
    // Starts from zeros, so bytes 3, 7 and 9 to 30 need no assignment.
    QByteArray header(31, '\0');
    header[0] = char(0x1B);
    header[1] = char(0x53);
    header[2] = char(0x02);
    // Low byte first: 1023 is 0x03FF and is stored as FF 03. The size counts the 23 bytes after
    // the first 8 as well as the payload, so callers write 23 + payload.
    header[4] = char(dataSize & 0xFF);
    header[5] = char(dataSize >> 8);
    header[6] = char(0x80);
    header[8] = char(status);
    return header;
}

} // namespace

// Qt Test finds the tests through the meta-object: each private slot is run as a test, except that
// a name ending in _data marks the table for the slot it is named after. Renaming one of such a
// pair without the other separates the test from its rows.
class TestDaemonScannerBytes : public QObject
{
    Q_OBJECT

private slots:
    void commandHeaders()
    {
        unsigned char header[VEXA_USB_HEADER];
        buildCommandHeader(VEXA_CLASS_POWER, 0x04, 0, header);
        QCOMPARE(bytes(header, 8), QByteArray::fromHex("1b44040000008000"));
        // The length goes into bytes 4 and 5, low byte first, so 47 appears as 2f 00. The same
        // eight bytes open the lock block in lockBlock().
        buildCommandHeader(VEXA_CLASS_SCAN, 0x05, 47, header);
        QCOMPARE(bytes(header, 8), QByteArray::fromHex("1b5305002f008000"));
    }

    void lockBlock_data()
    {
        // QFETCH must name the same column and the same type as given here, or the test aborts at
        // run time.
        QTest::addColumn<SettingInfo>("info");
        QTest::addColumn<QByteArray>(
            "expected"); // bytes 8-11 and 28-33: depth..filter, dpi, source, duplex
        // Depth 1 overrides the requested JPEG: the compression and quality bytes are both 0. With
        // depth 8 or with colour, compression brings the quality byte 46, which is 70 in decimal.
        QTest::newRow("bw jpeg: no compression") << setting(1, COMPRESSION_JPEG, false, 0, 300)
                                                 << QByteArray::fromHex("01000003"
                                                                        "2c012c010101");
        QTest::newRow("gray wicked") << setting(8, COMPRESSION_WICKED, false, 0, 300)
                                     << QByteArray::fromHex("02014603"
                                                            "2c012c010101");
        QTest::newRow("colour none") << setting(24, COMPRESSION_NONE, false, 0, 300)
                                     << QByteArray::fromHex("03000003"
                                                            "2c012c010101");
        // Depth 0 is encoded as colour, just as 24 is: the first byte is 03 in both cases.
        QTest::newRow("colour jpeg") << setting(0, COMPRESSION_JPEG, false, 0, 300)
                                     << QByteArray::fromHex("03024603"
                                                            "2c012c010101");
        // The feeder is limited to 600 dpi: 1200 would be b0 04, but 58 02 is expected for both
        // axes. The next byte is the source, 03 here because isClient is not 0.
        QTest::newRow("feeder 1200 all sheets") << setting(24, 0, true, 1, 1200)
                                                << QByteArray::fromHex("03000003"
                                                                       "580258020301");
        // Differs from the row before only in isClient, which turns the source byte from 03 into
        // 04.
        QTest::newRow("feeder 1200 one sheet") << setting(24, 0, true, 0, 1200)
                                               << QByteArray::fromHex("03000003"
                                                                      "580258020401");
        // The limit belongs to the feeder, so the flatbed sends 1200 as b0 04. Its source byte is
        // 01 even though isClient is set.
        QTest::newRow("flatbed keeps 1200") << setting(24, 0, false, 1, 1200)
                                            << QByteArray::fromHex("03000003"
                                                                   "b004b0040101");
        // isClient 5 gives the same source byte as 1, so it is tested for being non-zero and not
        // for being 1. 600 is exactly the limit and passes through.
        QTest::newRow("feeder 600 unchanged") << setting(24, 0, true, 5, 600)
                                              << QByteArray::fromHex("03000003"
                                                                     "580258020301");
    }
    void lockBlock()
    {
        QFETCH(SettingInfo, info);
        QFETCH(QByteArray, expected);
        unsigned char block[VEXA_LOCK_BLOCK];
        // With 0xEE in place beforehand, a byte that buildLockCommand() leaves unwritten differs
        // from the expected zero instead of matching by luck.
        std::memset(block, 0xEE, sizeof block);
        buildLockCommand(info, block);
        const QByteArray all = bytes(block, sizeof block);
        QCOMPARE(all.left(8), QByteArray::fromHex("1b5305002f008000"));
        QCOMPARE(all.mid(8, 4), expected.left(4));
        // Width, height, x and y start, each as 32 bits with the low byte first: 2480 is 0x09B0
        // and becomes b0 09 00 00.
        QCOMPARE(all.mid(12, 16), QByteArray::fromHex("b009000004030201"
                                                      "0a00000014000000"));
        QCOMPARE(all.mid(28, 6), expected.mid(4));
        // Background removal off, its level, brightness and contrast; all else 0.
        QCOMPARE(all.mid(34, 22), QByteArray::fromHex("0000000000000000"
                                                      "0500000607"
                                                      "000000000000000000"));
    }

    void lockBackgroundRemoval()
    {
        // Only the switch differs from the blocks above. A value of 9 must arrive as 1 in byte 41,
        // so the field is reduced to on or off, while the level in byte 42 is sent in either case.
        SettingInfo info = setting(8, 0, false, 0, 300);
        info.backgroundRemoval = 9;
        unsigned char block[VEXA_LOCK_BLOCK];
        buildLockCommand(info, block);
        QCOMPARE(int(block[41]), 1);
        QCOMPARE(int(block[42]), 5);
    }

    void responseFlags_data()
    {
        // The enums travel as int, a type Qt already knows, and are cast back in responseFlags().
        // That spares a metatype declaration for each.
        QTest::addColumn<int>("flag");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("result");
        QTest::newRow("success") << 0x80 << int(CMD_TYPE_SCAN_START) << 0;
        // All six flags from 0x81 to 0x86 give the same error 9. addRow() formats the row name
        // from the flag, so a failure tells which one it was.
        for (int flag = 0x81; flag <= 0x86; ++flag)
            QTest::addRow("0x%x", flag) << flag << int(CMD_TYPE_SCAN_UNLOCK) << 9;
        // Flags outside the known range, here 0x87, 0x00 and 0xff, are taken as success. An error
        // has to be recognised by its exact value.
        QTest::newRow("0x87 unknown is success") << 0x87 << int(CMD_TYPE_SCAN_LOCK) << 0;
        // 0x88 is the one flag in this table whose meaning depends on the command: 3 for a lock, 9
        // for the other types tried. startResults_data() expects the same 3 for a busy network
        // scanner.
        QTest::newRow("0x88 lock busy") << 0x88 << int(CMD_TYPE_SCAN_LOCK) << 3;
        QTest::newRow("0x88 start") << 0x88 << int(CMD_TYPE_SCAN_START) << 9;
        QTest::newRow("0x88 power on") << 0x88 << int(CMD_TYPE_SCAN_POWER_ON_COMMAND) << 9;
        QTest::newRow("0x88 other") << 0x88 << int(CMD_TYPE_SCAN_ADF_STATUS) << 9;
        QTest::newRow("0x89 lock memory") << 0x89 << int(CMD_TYPE_SCAN_LOCK) << 9;
        QTest::newRow("0x89 other") << 0x89 << int(CMD_TYPE_SCAN_START) << 9;
        QTest::newRow("0x00 unknown") << 0x00 << int(CMD_TYPE_SCAN_START) << 0;
        QTest::newRow("0xff unknown") << 0xff << int(CMD_TYPE_SCAN_LOCK) << 0;
    }
    void responseFlags()
    {
        QFETCH(int, flag);
        QFETCH(int, type);
        QFETCH(int, result);
        QCOMPARE(ConvertResponseFlagToErrorCode(uint8_t(flag), CommandType(type)), result);
    }

    void recordHeaders_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("payload");
        QTest::newRow("data") << recordHeader(23 + 1000, 0) << 0 << 0 << 1000;
        // 65535 - 23 = 65512 is the largest payload the 16-bit size field can announce.
        QTest::newRow("data, largest") << recordHeader(0xFFFF, 0) << 0 << 0 << 0xFFFF - 23;
        QTest::newRow("empty payload") << recordHeader(23, 0) << 0 << 0 << 0;
        // A size of 10 is below the 23 bytes it has to include. 10 - 23 would wrap to 65523 in 16
        // bits, so the result is error 9 and the payload is 0.
        QTest::newRow("negative payload") << recordHeader(10, 0) << 9 << 0 << 0;
        QTest::newRow("end of data") << recordHeader(23, 1) << 5 << 1 << 0;
        QTest::newRow("out of memory") << recordHeader(23, 2) << 10 << 2 << 0;
        QTest::newRow("by request") << recordHeader(23, 3) << 2 << 3 << 0;
        QTest::newRow("by device") << recordHeader(23, 4) << 2 << 4 << 0;
        QTest::newRow("jam") << recordHeader(23, 5) << 6 << 5 << 0;
        QTest::newRow("no 6") << recordHeader(23, 6) << 4 << 6 << 0;
        // Status 7, 8 and 9 are events within a running scan and not errors, so the result stays 0
        // and the caller must look at the status to notice them.
        QTest::newRow("end of page") << recordHeader(23, 7) << 0 << 7 << 0;
        QTest::newRow("begin of scan") << recordHeader(23, 8) << 0 << 8 << 0;
        // 523 - 23 would be 500, yet 0 is expected: a payload is not reported for this status.
        QTest::newRow("begin of page, payload ignored") << recordHeader(523, 9) << 0 << 9 << 0;
        QTest::newRow("above 9") << recordHeader(23, 10) << 4 << 10 << 0;
        // Only eight bytes, with 0f instead of 02 in byte 2. The record is recognised from these
        // alone, and the status is reported as 0.
        QTest::newRow("abort from device")
            << QByteArray::fromHex("1b530f0000008000") << 2 << 0 << 0;
        // Having read nothing is not an error, but both outputs are still set to 0.
        QTest::newRow("nothing read") << QByteArray() << 0 << 0 << 0;
        // Size 0 is a case of its own: it yields an empty result, unlike the sizes 1 to 22 that
        // cannot hold the rest of the header, of which 10 stands above.
        QTest::newRow("dataSize 0") << QByteArray::fromHex("1b53020000008000") << 0 << 0 << 0;
    }
    void recordHeaders()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, result);
        QFETCH(int, status);
        QFETCH(int, payload);
        // Neither start value is expected in any row, so the comparisons below also prove that
        // both outputs are written when the function returns an error.
        ScanStatus st = ScanStatus(-1);
        uint16_t n = 0xAAAA;
        QCOMPARE(decodeScanRecordHeader(reinterpret_cast<const unsigned char *>(header.constData()),
                                        size_t(header.size()), &st, &n),
                 result);
        QCOMPARE(int(st), status);
        QCOMPARE(int(n), payload);
    }

    void stringDescriptors_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("text");
        // The first byte is the length of the whole descriptor, the second its type, 3 for a
        // string, and then follow 16-bit characters, low byte first. Here (10 - 2) / 2 = 4
        // characters, which is also the return value.
        QTest::newRow("latin") << QByteArray::fromHex("0a035600650078006100") << 64 << 4
                               << QByteArray("Vexa");
        // The expected text is written as two literals because A is a hex digit: in "\xe9A" it
        // would become part of the escape.
        QTest::newRow("latin-1 high") << QByteArray::fromHex("0603e9004100") << 64 << 2
                                      << QByteArray("\xe9"
                                                    "A");
        // e5 4e is the character U+4EE5, which has no Latin-1 form. It becomes one '?', so the
        // count of characters stays 3.
        QTest::newRow("outside latin-1")
            << QByteArray::fromHex("08034100e54e4200") << 64 << 3 << QByteArray("A?B");
        // One of the 3 bytes is kept for the closing zero, leaving room for two characters. The
        // return value counts what was stored, not what the descriptor held.
        QTest::newRow("cut to size - 1")
            << QByteArray::fromHex("0a035600650078006100") << 3 << 2 << QByteArray("Ve");
        QTest::newRow("not a string")
            << QByteArray::fromHex("0a025600650078006100") << 64 << -5 << QByteArray();
        // The length byte claims 12 bytes but only 10 are there, so the text is refused instead of
        // being read past its end.
        QTest::newRow("longer than received")
            << QByteArray::fromHex("0c035600650078006100") << 64 << -27 << QByteArray();
        QTest::newRow("empty string") << QByteArray::fromHex("0203") << 64 << 0 << QByteArray();
        QTest::newRow("one byte") << QByteArray::fromHex("02") << 64 << -5 << QByteArray();
    }
    void stringDescriptors()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, size);
        QFETCH(int, result);
        QFETCH(QByteArray, text);
        char out[64];
        // Without a closing zero from the decoder the text below would run on into the Zs and fail
        // to match. The size column must not exceed these 64 bytes.
        std::memset(out, 'Z', sizeof out);
        QCOMPARE(decodeStringDescriptor(reinterpret_cast<const unsigned char *>(descriptor.data()),
                                        descriptor.size(), out, size_t(size)),
                 result);
        // For a negative result the buffer has no promised content, so it is not looked at.
        if (result >= 0)
            QCOMPARE(QByteArray(out), text);
    }

    void scanForm_data()
    {
        QTest::addColumn<SettingInfo>("info");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("expected");
        SettingInfo bwFeeder = setting(1, COMPRESSION_NONE, true, 0, 300);
        // A raw scan still sends COMPRESSION=JPEG; it is TYPE=RAW and the empty JPEGQUALITY that
        // tell it from a JPEG scan. Depth 1 is sent as "other", and background removal that is off
        // as an empty value, not as 0.
        QTest::newRow("bw raw feeder one sheet")
            << bwFeeder << QByteArray()
            << QByteArray("SCANTYPE=2&ADVCONTRAST=7&BACKGROUNDREMOVAL=&COMPRESSION=JPEG&"
                          "CONTRAST=MIXED&DARKNESS=6&DEPTH=other&DOCSOURCE=0&EDGETOEDGE=0&"
                          "IPADDRESS=&JPEGQUALITY=&KEEPALIVE=0&NAME=&ORIENTATION=PORTRAIT&"
                          "RESOLUTION=300&SCANSOURCE=0&SHARPNESS=0&START_NOW=1&TCPPORT=2080&"
                          "TYPE=RAW&SINGLEPAGE=TRUE&CUSTOM_WIDTH=2480&CUSTOM_HEIGHT=16909060&"
                          "OFFSETX=10&OFFSETY=20&");
        SettingInfo grayJpeg = setting(8, COMPRESSION_JPEG, false, 0, 600);
        grayJpeg.backgroundRemoval = 1;
        // Background removal now carries its level 5. The flatbed is SCANSOURCE=7, where the
        // feeder is 0, and SINGLEPAGE is empty although isClient is 0, since that choice applies
        // to the feeder.
        QTest::newRow("gray jpeg flatbed")
            << grayJpeg << QByteArray("10.0.0.5")
            << QByteArray("SCANTYPE=2&ADVCONTRAST=7&BACKGROUNDREMOVAL=5&COMPRESSION=JPEG&"
                          "CONTRAST=MIXED&DARKNESS=6&DEPTH=8&DOCSOURCE=0&EDGETOEDGE=0&"
                          "IPADDRESS=10.0.0.5&JPEGQUALITY=70&KEEPALIVE=0&NAME=&"
                          "ORIENTATION=PORTRAIT&RESOLUTION=600&SCANSOURCE=7&SHARPNESS=0&"
                          "START_NOW=1&TCPPORT=2080&TYPE=JPEG&SINGLEPAGE=&CUSTOM_WIDTH=2480&"
                          "CUSTOM_HEIGHT=16909060&OFFSETX=10&OFFSETY=20&");
    }
    void scanForm()
    {
        QFETCH(SettingInfo, info);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, expected);
        // An empty QByteArray still gives a pointer to a closing zero, so the host is passed as an
        // empty string and never as null.
        const std::string body = scanStartFormBody(info, host.constData(), "");
        QCOMPARE(QByteArray::fromStdString(body), expected);
        QCOMPARE(formPairs(body).size(), 25);
    }

    void scanFormFeederAllSheetsHasNoSinglePage()
    {
        const std::string body = scanStartFormBody(setting(24, 1, true, 1, 300), "", "user");
        const auto pairs = formPairs(body);
        // The positions count from 0 in the order of the full bodies in scanForm_data(). Inserting
        // a field there shifts these numbers too.
        QCOMPARE(pairs.at(6), qMakePair(QByteArray("DEPTH"), QByteArray("24")));
        QCOMPARE(pairs.at(12), qMakePair(QByteArray("NAME"), QByteArray("user")));
        QCOMPARE(pairs.at(19), qMakePair(QByteArray("TYPE"), QByteArray("RAW")));
        // The field stays in the form with an empty value, so the number of pairs does not depend
        // on the settings.
        QCOMPARE(pairs.at(20), qMakePair(QByteArray("SINGLEPAGE"), QByteArray()));
    }

    void httpRequests()
    {
        // Content-Length counts the body alone, 10 bytes for SCANTYPE=4. An empty host still
        // leaves a Host line with nothing after the blank.
        QCOMPARE(QByteArray::fromStdString(formPostRequest("SCANTYPE=4", "")),
                 QByteArray("POST /netscan/post HTTP/1.1\r\nConnection: Keep-Alive\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n"
                            "Accept: text/html, image/gif, image/jpeg, *;q=.2, */*; q=.2\r\n"
                            "User-Agent: HttpScanConnection\r\nContent-Length: 10\r\n"
                            "Host: \r\n\r\nSCANTYPE=4"));
        QCOMPARE(QByteArray::fromStdString(adfStatusRequest("192.168.1.2")),
                 QByteArray("POST /cgi-bin/dynamic/printer/netscan/adfStatus.html HTTP/1.1\r\n"
                            "Connection: Keep-Alive\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n"
                            "Accept: text/html, image/gif, image/jpeg, *;q=.2, */*; q=.2\r\n"
                            "User-Agent: HttpScanConnection\r\nContent-Length: 12\r\n"
                            "Host: 192.168.1.2\r\n\r\nGETADFSTATUS"));
        QCOMPARE(QByteArray::fromStdString(capabilitiesRequest("1.2.3.4")),
                 QByteArray("GET /netscan/capabilites HTTP/1.1\r\nCache-Control: no-cache\r\n"
                            "Pragma: no-cache\r\nUser-Agent: Jav/1.6.0_18\r\nHost: 1.2.3.4\r\n"
                            "\r\nConnection: Keep-Alive\r\n"
                            "Accept: text/html, image/gif, image/jpeg, *;q=.2, */*; q=.2\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n\n"));
    }

    void startResults_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        // The number in RESULT is translated and not passed on: 0 becomes 0, 91 becomes 3 and 1
        // becomes 4. Text that is not a number counts as 0.
        QTest::newRow("success") << QByteArray("HTTP/1.1 200 OK\r\n\r\nRESULT=0\r\n") << 0;
        QTest::newRow("busy") << QByteArray("HTTP/1.1 200 OK\r\n\r\nA=1\nRESULT=91\n") << 3;
        QTest::newRow("bad field") << QByteArray("HTTP/1.1 200 OK\r\n\r\nRESULT=1") << 4;
        QTest::newRow("not a number") << QByteArray("HTTP/1.1 200 OK\r\n\r\nRESULT=x") << 0;
        QTest::newRow("first RESULT counts")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\nRESULT=91\r\nRESULT=0") << 3;
        QTest::newRow("no result line") << QByteArray("HTTP/1.1 200 OK\r\n\r\nOK") << 0;
        // Only lines after the first empty line count. A RESULT in the header, or in a reply with
        // no empty line at all, is not seen and the result is 0.
        QTest::newRow("RESULT in the header only")
            << QByteArray("HTTP/1.1 200 OK\r\nRESULT=91\r\n\r\n") << 0;
        QTest::newRow("no header end") << QByteArray("RESULT=91\r\n") << 0;
        // An empty line right at the start is accepted as a header of no lines, which lets a bare
        // body be parsed.
        QTest::newRow("body at start") << QByteArray("\r\nRESULT=91\r\n") << 3;
        QTest::newRow("empty") << QByteArray() << 0;
    }
    void startResults()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QCOMPARE(vexa_http_ScanStartResult(reply.constData()), result);
    }

    void capabilities()
    {
        ScannerCapabilities c;
        std::memset(&c, 0, sizeof c);
        // Keys are matched with their case, so the later duplex=false does not undo DUPLEX=true.
        // MINRES without '=' and the unknown key are skipped, and 1200dpi is read up to its last
        // digit.
        vexa_ParseScanCapabilities(&c, "HTTP/1.1 200 OK\r\nX: y\r\n\r\nDUPLEX=true\r\n"
                                       "COLOR=COLOR\r\nMAXRES=1200dpi\r\nPROFILE=DISABLED\r\n"
                                       "duplex=false\r\nMINRES\r\nUNKNOWN=5\r\n");
        QCOMPARE(c.duplex, true);
        QCOMPARE(c.color, true);
        QCOMPARE(c.maxres, 1200u);
        QCOMPARE(c.profile, false);
        QCOMPARE(c.minres, 0u);
        QCOMPARE(c.permprofiles, false);
        QCOMPARE(c.maxWidth, 0u);
        QCOMPARE(c.basicres, 0u);

        // Cleared again so that each value checked below comes from the second reply and none is
        // left over from the first.
        std::memset(&c, 0, sizeof c);
        // Here lines end in a line feed alone and the last one has no end at all, yet
        // BASIC_RESOLUTION is still read. Values are matched with their case as well: TRUE does
        // not switch duplex on.
        vexa_ParseScanCapabilities(&c, "\r\nDUPLEX=TRUE\nCOLOR=GRAY\nMINRES=75\nMAXRES=600\n"
                                       "WIDTH_FORMAT=3\nFAMILY=12\nPERMPROFILES=true\n"
                                       "PROFILE=ENABLED\nMAX_WIDTH=8500\nMAX_HEIGHT=14000\n"
                                       "BASIC_RESOLUTION=300");
        QCOMPARE(c.duplex, false);
        QCOMPARE(c.color, false);
        QCOMPARE(c.minres, 75u);
        QCOMPARE(c.maxres, 600u);
        QCOMPARE(c.width_format, 3u);
        QCOMPARE(c.family, 12u);
        QCOMPARE(c.permprofiles, true);
        QCOMPARE(c.profile, true);
        QCOMPARE(c.maxWidth, 8500u);
        QCOMPARE(c.maxHeight, 14000u);
        QCOMPARE(c.basicres, 300u);
    }

    void feederStates_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("state"); // -1: none
        // The very last byte of the reply decides, whatever comes before it: '1', '2' or '3' gives
        // the state of that number.
        QTest::newRow("loaded") << QByteArray("HTTP/1.1 200 OK\r\n\r\nADF=2") << 2;
        QTest::newRow("empty") << QByteArray("1") << 1;
        QTest::newRow("jam") << QByteArray("...3") << 3;
        // The last byte is now the line feed, so no state is found even though a valid digit
        // precedes it.
        QTest::newRow("line feed last") << QByteArray("ADF=2\n") << -1;
        QTest::newRow("other digit") << QByteArray("4") << -1;
        QTest::newRow("nothing") << QByteArray() << -1;
    }
    void feederStates()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, state);
        // 77 is no state in the table. When decoding fails it must still be there, which shows
        // that the output is left alone.
        ADFStatus st = ADFStatus(77);
        QCOMPARE(decodeAdfStatus(reply.constData(), size_t(reply.size()), &st), state != -1);
        QCOMPARE(int(st), state == -1 ? 77 : state);
    }

    void attributeQueries_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("text");
        const char *format = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<method "
                             "name=\"getAttribute\" requestID=\"%1\">\r\n  <arg "
                             "name=\"objName\">%2</arg>\r\n  <arg "
                             "name=\"attribName\">%3</arg>\r\n</method>\r\n";
        // arg() fills the lowest numbered place first: the request number replaces %1, then the
        // pair replaces %2 and %3. The number is 10001 plus the query type.
        QTest::newRow("family")
            << 0 << QString(format).arg(10001).arg("system", "familyType").toLatin1();
        QTest::newRow("list")
            << 1 << QString(format).arg(10002).arg("mfp.profileFactory", "getList").toLatin1();
        QTest::newRow("summary")
            << 2 << QString(format).arg(10003).arg("mfp.scanner", "summary").toLatin1();
    }
    void attributeQueries()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, text);
        std::string message;
        QVERIFY(oslMessage(OSL_CMD_TYPE(type), &message));
        const QByteArray m = QByteArray::fromStdString(message);
        const int n = text.size();
        // The message starts with the length of the text as four bytes, high byte first, not
        // counting those four. A text of 178 bytes is b2 in hex, padded to 000000b2.
        QCOMPARE(m.left(4), QByteArray::fromHex(QByteArray::number(n, 16).rightJustified(8, '0')));
        QCOMPARE(m.mid(4), text);
    }

    void unknownAttributeQuery()
    {
        std::string message = "untouched";
        // The known types are 0 to 2, so these two values lie just outside either end. Both must
        // be refused by the return value.
        QVERIFY(!oslMessage(OSL_CMD_TYPE(3), &message));
        QVERIFY(!oslMessage(OSL_CMD_TYPE(-1), &message));
    }

    void blockSizes_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("size");
        // The field is six characters wide, which limits a block to 999999 bytes. Leading zeros do
        // not make it octal: 001000 is 1000.
        QTest::newRow("zero padded") << QByteArray("001000") << 1000;
        QTest::newRow("largest") << QByteArray("999999") << 999999;
        QTest::newRow("blank padded") << QByteArray("   512") << 512;
        // Reading stops at the first character that is no digit. A field without a number and a
        // negative one both give 0, so the caller cannot tell them from a true zero.
        QTest::newRow("trailing text") << QByteArray("12ab34") << 12;
        QTest::newRow("not a number") << QByteArray("abcdef") << 0;
        QTest::newRow("negative") << QByteArray("-00010") << 0;
        QTest::newRow("zero") << QByteArray("000000") << 0;
    }
    void blockSizes()
    {
        QFETCH(QByteArray, field);
        QFETCH(int, size);
        QCOMPARE(blockSize(reinterpret_cast<const unsigned char *>(field.constData())), size);
    }

    void blockKinds()
    {
        auto kind = [](const QByteArray &block) {
            return blockKind(reinterpret_cast<const unsigned char *>(block.constData()));
        };
        QCOMPARE(kind("NEWFILE          \n"), BLOCK_NEWFILE);
        QCOMPARE(kind("JOBDONE          \n"), BLOCK_JOBDONE);
        // A single x in the padding is enough to turn the marker into data, so the whole line is
        // compared and not just its first word.
        QCOMPARE(kind("NEWFILE         x\n"), BLOCK_DATA);
        QCOMPARE(kind("DATA  001000      "), BLOCK_DATA);
        const QByteArray job = "JOBHDR  000042      ";
        // The size digits start at byte 8 in a job header but at byte 6 in a data block, so the
        // two functions cannot stand in for each other.
        QCOMPARE(jobHeaderSize(reinterpret_cast<const unsigned char *>(job.constData())), 42);
        QCOMPARE(blockDataSize(reinterpret_cast<const unsigned char *>("DATA  001000      ")),
                 1000);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// after the class because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDaemonScannerBytes)
#include "tst_daemonscannerbytes.moc"
