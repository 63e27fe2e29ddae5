// Status reply parser and code tables, from hand-made byte strings.
#include "PrinterRecords.h"
#include "UtilPrinterStatus.h"
#include "UtilStatusIdParser.h"

#include <QtTest>

// Checks the status reply parser from raw bytes to the finished record, with no printer attached.
// Reply holds the field values, build() turns them into bytes, parse() hands those to
// UtilPrinterStatus::parseRecvBuf(), and MakePrinterState() converts the parsed fields into the
// stPrinterState that the tests compare. The status byte and error code tables are also asked
// directly. MakePrinterState() is called only after a parse that returned true, while the tests of
// broken input stop at the parser's result and its header byte. Parser objects are local to each
// test, so nothing carries over from one to the next.
extern const char c_szLogFilePrefix[] = "log_test";

namespace
{

// One supply record of a reply. On the wire the length of data takes a single byte, so data may
// hold at most 255 bytes.
struct Supply {
    quint16 id;
    QByteArray data;
};

// Field values of one reply; build() lays them out as a printer sends them,
// behind the seven zero bytes the status request puts in front.
struct Reply {
    QByteArray text1 = "T1", text2 = "T2", text3 = "T3";
    quint8 statusByte = 1;
    QByteArray short1 = "S1", short2 = "S2";
    QList<quint16> codes1, codes2;
    QList<Supply> supplies;
    // Length fields that lie about their text (-1: the true length).
    int text1Length = -1;

    // The order of the appends is the wire format itself: a field moved here shifts all that
    // follow it, and the parser has no markers to find its place again. Texts 1 to 3 have two-byte
    // lengths, the short texts, code lists and supply data one-byte ones.
    QByteArray build() const
    {
        QByteArray out(7, '\0');
        // Appends the low 16 bits of v, high byte first: 300 becomes 0x01 0x2C.
        auto word = [&out](int v) {
            out.append(char(v >> 8));
            out.append(char(v & 0xFF));
        };
        out.append('\x01');
        word(0x0203);
        word(0x0405);
        // Only a negative text1Length means the true size, so a test could also claim a length of
        // 0. The text itself is appended whole whatever length is claimed.
        word(text1Length < 0 ? text1.size() : text1Length);
        out.append(text1);
        word(text2.size());
        out.append(text2);
        word(text3.size());
        out.append(text3);
        word(0x0607);
        out.append(char(statusByte));
        out.append(char(short1.size()));
        out.append(short1);
        out.append(char(short2.size()));
        out.append(short2);
        out.append(char(codes1.size()));
        for (quint16 c : codes1)
            word(c);
        out.append(char(codes2.size()));
        for (quint16 c : codes2)
            word(c);
        out.append('\x08');
        word(0x090A);
        word(0x0B0C);
        out.append(char(supplies.size()));
        for (const Supply &s : supplies) {
            word(s.id);
            out.append(char(s.data.size()));
            out.append(s.data);
        }
        return out;
    }
};

bool parse(UtilPrinterStatus &status, const QByteArray &bytes)
{
    // The pointer is borrowed from bytes. Tests pass the temporary from build() and read status
    // after it is gone, so status must not keep pointers into this buffer.
    return status.parseRecvBuf(reinterpret_cast<const uchar *>(bytes.constData()),
                               static_cast<unsigned long>(bytes.size()));
}

} // namespace

// QVariant needs this to carry QList<Supply> through addColumn() and QFETCH. The macro has to be
// used at global scope, hence its place after the anonymous namespace.
Q_DECLARE_METATYPE(Supply)

class TestStatusParse : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these slots in the order declared. A slot ending in _data is not a test of its
    // own but fills the table for its namesake, which then runs once per row.
    void minimalReply();
    void fullReplyMapsIntoState();
    void everyShorterPrefixFails();
    void truncated_data();
    void truncated();
    void longTextIsCut();
    void supplies_data();
    void supplies();
    void numberWidths_data();
    void numberWidths();
    void statusByte_data();
    void statusByte();
    void errorCodes_data();
    void errorCodes();
};

void TestStatusParse::minimalReply()
{
    Reply reply;
    // With empty texts and no codes or supplies, only fixed fields, zero lengths and zero counts
    // remain, so this is the shortest reply the layout allows. The parser must take each zero as
    // an empty field and read on.
    reply.text1 = reply.text2 = reply.text3 = reply.short1 = reply.short2 = "";
    UtilPrinterStatus status;
    QVERIFY(parse(status, reply.build()));
    const stPrinterState state = MakePrinterState(status);
    QCOMPARE(state.statusValue, 4);
    QVERIFY(state.replyText1.isEmpty() && state.replyText2.isEmpty() && state.replyText3.isEmpty());
    QVERIFY(state.replyShortText1.isEmpty());
    QCOMPARE(state.errorCount1, 0);
    QVERIFY(state.errorList1.isEmpty() && state.errorList2.isEmpty());
    QCOMPARE(state.supplyValues, (std::array<quint64, 8>{}));
    QVERIFY(state.supplyText.isEmpty());
}

void TestStatusParse::fullReplyMapsIntoState()
{
    Reply reply;
    reply.text1 = "Ready";
    reply.text2 = "\xB5\xC8"; // Latin-1 bytes stay Latin-1
    reply.text3 = "Vexa QX410";
    reply.statusByte = 17;
    reply.short1 = "OK";
    // The last code is not in the table. It must still take its place in the list as 0 and be
    // counted, which is why three entries are expected below.
    reply.codes1 = {0x1109, 0x1108, 0x11F0};
    reply.codes2 = {0xE100};
    // Data containing zero bytes is built with an explicit length or from hex, because a
    // QByteArray made from a plain literal would end at the first zero.
    reply.supplies = {{0x0000, "Toner"},
                      {0x0001, QByteArray("\0\0\0\5", 4)},
                      {0x1000, "\x01\x02"},
                      {0x1001, "\x03"},
                      {0x1002, QByteArray::fromHex("010001")},
                      {0x1003, QByteArray("\0\0\1\0", 4)},
                      {0x1004, "\xFF\xFF\xFF\xFF"},
                      {0x1100, QByteArray::fromHex("0010")},
                      {0x1101, "\x12\x34\x56\x78"},
                      {0x1102, "\x09"}};
    const QByteArray bytes = reply.build();
    UtilPrinterStatus status;
    QVERIFY(parse(status, bytes));
    // The parser keeps the byte as sent, 17; only the conversion to stPrinterState maps it to 9.
    QCOMPARE(*status.getPrinterStatusValue(), uchar(17));
    // Element 0 of a word is the byte sent first: 0x0203 gives 0x02 here, and the last word,
    // 0x0B0C, gives 0x0C as its element 1.
    QCOMPARE(status.headerWord1[0], uchar(0x02));
    QCOMPARE(status.trailerWord2[1], uchar(0x0C));

    const stPrinterState state = MakePrinterState(status);
    QCOMPARE(state.replyText1, QString("Ready"));
    QCOMPARE(state.replyText2, QString::fromLatin1("\xB5\xC8"));
    QCOMPARE(state.replyText3, QString("Vexa QX410"));
    QCOMPARE(state.replyShortText1, QString("OK"));
    QCOMPARE(state.statusValue, 9);
    QCOMPARE(state.errorCount1, 3);
    QCOMPARE(state.errorCount2, 1);
    QCOMPARE(state.errorList1,
             (QList<enErrorStatus>{enErrorStatus(10), enErrorStatus(4), enErrorStatus(0)}));
    QCOMPARE(state.errorList2, QList<enErrorStatus>{enErrorStatus(43)});
    QCOMPARE(state.supplyText, QString("Toner"));
    QCOMPARE(state.tonerType, 0);
    // Ids 0x1000 to 0x1004 fill slots 0 to 4 and 0x1100 to 0x1102 fill slots 5 to 7. Data is read
    // high byte first, so 01 00 01 becomes 0x010001.
    QCOMPARE(state.supplyValues,
             (std::array<quint64, 8>{0x0102, 3, 0x010001, 256, 0xFFFFFFFFu, 0x10, 0x12345678, 9}));
    QCOMPARE(state.spare, 0);
}

// Cutting a good reply anywhere must fail cleanly (and never read past the
// end, which the sanitizer build would catch).
void TestStatusParse::everyShorterPrefixFails()
{
    Reply reply;
    reply.codes1 = {0x1200};
    reply.codes2 = {0x2200, 0x1212};
    reply.supplies = {{0x0000, "abc"}, {0x1000, "\x01\x02"}};
    const QByteArray bytes = reply.build();
    // The last supply's data ends the reply, so each shorter prefix lacks at least one byte that
    // some length or count has promised.
    for (int n = 0; n < bytes.size(); ++n) {
        UtilPrinterStatus status;
        // Only the bytes in view: a copy of exactly n bytes on the heap.
        QByteArray prefix = bytes.left(n);
        prefix.squeeze();
        QVERIFY2(!parse(status, prefix), qPrintable(QString("prefix of %1 bytes").arg(n)));
    }
    // The whole reply must parse, or the failures above could come from a bad layout instead of
    // the cut.
    UtilPrinterStatus status;
    QVERIFY(parse(status, bytes));
}

void TestStatusParse::truncated_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("headerByte");

    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("prefix only") << QByteArray(7, '\0') << 0;
    // The parse fails, yet the header byte read before the failure stays in the object.
    QTest::newRow("8 bytes keep the header byte") << QByteArray(7, '\0') + "\x5A" << 0x5A;
    Reply inText2;
    inText2.text2 = "0123456789";
    // The sum is the prefix, the header byte with its two words, length and content of text 1, the
    // length of text 2, and 4 of its 10 characters: 22 bytes.
    QTest::newRow("ends inside text 2") << inText2.build().left(7 + 5 + 2 + 2 + 2 + 4) << 1;
    Reply lying;
    // Claims 65535 bytes for a text of two, far more than the whole reply holds.
    lying.text1Length = 0xFFFF;
    QTest::newRow("text length past the end") << lying.build() << 1;
    Reply codes;
    codes.codes1 = {0x1200, 0x1203};
    QByteArray cut = codes.build();
    cut.chop(1 + 5 + 1 + 2); // supply count, trailer, list 2 count, last code
    QTest::newRow("ends inside code list 1") << cut << 1;
    Reply supply;
    supply.supplies = {{0x1000, "\x01\x02"}};
    // A record here is 5 bytes: id 2, length 1, data 2. Dropping one byte leaves half the data;
    // dropping three, in the next row, leaves only the id.
    QTest::newRow("supply data cut") << supply.build().chopped(1) << 1;
    QTest::newRow("supply head cut") << supply.build().chopped(3) << 1;
}

void TestStatusParse::truncated()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, headerByte);
    UtilPrinterStatus status;
    QVERIFY(!parse(status, bytes));
    QCOMPARE(int(status.headerByte[0]), headerByte);
}

void TestStatusParse::longTextIsCut()
{
    Reply reply;
    // 255 characters are kept of the 300, and the change from a to b shows that the kept part is
    // the front.
    reply.text1 = QByteArray(255, 'a') + QByteArray(45, 'b');
    reply.text2 = "after";
    reply.statusByte = 3;
    reply.short1 = QByteArray(255, 's');
    reply.codes2 = {0x1106};
    UtilPrinterStatus status;
    QVERIFY(parse(status, reply.build()));
    // The length field keeps the 300 that was sent. The parser has to move on by that number, not
    // by the 255 it stores, or text 2 would start among the b's.
    QCOMPARE(status.text1Length, quint64(300));
    const stPrinterState state = MakePrinterState(status);
    QCOMPARE(state.replyText1, QString(255, 'a'));
    QCOMPARE(state.replyText2, QString("after"));
    // 255 is the largest size a one-byte length can state, and a short text of that size is kept
    // whole.
    QCOMPARE(state.replyShortText1, QString(255, 's'));
    QCOMPARE(state.statusValue, 6);
    QCOMPARE(state.errorList2, QList<enErrorStatus>{enErrorStatus(6)});
}

void TestStatusParse::supplies_data()
{
    QTest::addColumn<QList<Supply>>("records");
    QTest::addColumn<int>("slot"); // index into supplyValues, -1: none
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("supplyText");

    QTest::newRow("0x1003 fills only its own slot")
        << QList<Supply>{{0x1003, QByteArray("\0\0\1\0", 4)}} << 3 << quint64(256) << "";
    QTest::newRow("unknown id skipped, next read")
        << QList<Supply>{{0x7777, "\x01\x02\x03"}, {0x1100, QByteArray::fromHex("002A")}} << 5
        << quint64(42) << "";
    QTest::newRow("later record of an id wins")
        << QList<Supply>{{0x1001, QByteArray::fromHex("0001")},
                         {0x1001, QByteArray::fromHex("0002")}}
        << 1 << quint64(2) << "";
    // The unknown 100-byte record must be stepped over in full, or the id of the next record would
    // be read from the 0x07 filler.
    QTest::newRow("record longer than the working buffer")
        << QList<Supply>{{0x7000, QByteArray(100, '\x07')}, {0x1000, QByteArray::fromHex("0005")}}
        << 0 << quint64(5) << "";
    QTest::newRow("zero-length record") << QList<Supply>{{0x1002, ""}} << 2 << quint64(0) << "";
    QTest::newRow("text cut at 64 bytes")
        << QList<Supply>{{0x0000, QByteArray(80, 'x')}} << -1 << quint64(0) << QString(64, 'x');
    // Leftovers of the first text must not show: the result is "K", not "Kyan toner".
    QTest::newRow("shorter text replaces a longer one whole")
        << QList<Supply>{{0x0000, "Cyan toner"}, {0x0000, "K"}} << -1 << quint64(0) << "K";
}

void TestStatusParse::supplies()
{
    QFETCH(QList<Supply>, records);
    QFETCH(int, slot);
    QFETCH(quint64, value);
    QFETCH(QString, supplyText);
    Reply reply;
    reply.supplies = records;
    UtilPrinterStatus status;
    QVERIFY(parse(status, reply.build()));
    const stPrinterState state = MakePrinterState(status);
    // A slot of -1 matches no index, so those rows expect all eight values to be 0. In the other
    // rows this shows that a record does not spill into neighbouring slots.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(state.supplyValues[size_t(i)], i == slot ? value : quint64(0));
    QCOMPARE(state.supplyText, supplyText);
}

void TestStatusParse::numberWidths_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint64>("value");
    QTest::newRow("1 byte") << QByteArray("\x2A") << quint64(42);
    QTest::newRow("2 bytes") << QByteArray("\x01\x02") << quint64(0x0102);
    QTest::newRow("3 bytes") << QByteArray("\x01\x02\x03") << quint64(0x010203);
    QTest::newRow("4 bytes") << QByteArray("\xF1\x02\x03\x04") << quint64(0xF1020304u);
    // Widths of 1 to 4 bytes are joined into one number; at 5 bytes only the first byte counts,
    // giving 1.
    QTest::newRow("5 bytes: first byte") << QByteArray("\x01\x02\x03\x04\x05") << quint64(1);
}

void TestStatusParse::numberWidths()
{
    QFETCH(QByteArray, data);
    QFETCH(quint64, value);
    Reply reply;
    reply.supplies = {{0x1000, data}};
    UtilPrinterStatus status;
    QVERIFY(parse(status, reply.build()));
    QCOMPARE(MakePrinterState(status).supplyValues[0], value);
}

void TestStatusParse::statusByte_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("value");
    // 0 to 3 map to the byte plus 3, and 16 to 19 to the byte minus 8. The bytes just outside
    // these two runs, 4, 15 and 20, give 0.
    const QList<QPair<int, int>> table = {{0, 3},  {1, 4},  {2, 5},   {3, 6},   {4, 0},  {15, 0},
                                          {16, 8}, {17, 9}, {18, 10}, {19, 11}, {20, 0}, {255, 0}};
    for (const auto &row : table)
        QTest::addRow("%d", row.first) << row.first << row.second;
}

void TestStatusParse::statusByte()
{
    QFETCH(int, byte);
    QFETCH(int, value);
    // The table is checked by itself first, then through a built reply, so a failure tells a wrong
    // mapping from a byte read at the wrong place.
    QCOMPARE(GetPrinterStatusEnum(static_cast<unsigned long>(byte)), value);
    Reply reply;
    reply.statusByte = quint8(byte);
    UtilPrinterStatus status;
    QVERIFY(parse(status, reply.build()));
    QCOMPARE(MakePrinterState(status).statusValue, value);
}

// Some single codes lie between codes of another value: 0x110F gives 13 and 0x11EA gives 14, while
// 0x110E, 0x112F and 0x11EF give 12. A lookup that uses ranges has to let such exact codes win.
// Codes without an entry give 0.
void TestStatusParse::errorCodes_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("value");
    // Range ends and their neighbours outside.
    const QList<QPair<uint, int>> table = {
        {0x1200, 1},  {0x1203, 2},  {0x2200, 3},  {0x00FF, 0},  {0x0100, 4},  {0x0101, 4},
        {0x0102, 0},  {0x0201, 0},  {0x0202, 4},  {0x1108, 4},  {0x1208, 0},  {0x1209, 4},
        {0x120B, 4},  {0x120C, 0},  {0x1212, 5},  {0x1213, 4},  {0x121F, 4},  {0x1220, 0},
        {0x1106, 6},  {0x1107, 0},  {0x1109, 10}, {0x110C, 10}, {0x110D, 11}, {0x110E, 12},
        {0x112F, 12}, {0x11EF, 12}, {0x11F0, 0},  {0x110F, 13}, {0x11EA, 14}, {0x1110, 17},
        {0x1121, 18}, {0x1125, 19}, {0x1124, 20}, {0x1114, 21}, {0x1129, 22}, {0x1127, 23},
        {0x1130, 24}, {0x1140, 25}, {0x2100, 26}, {0x2101, 0},  {0x2102, 27}, {0x2103, 28},
        {0x1132, 29}, {0x11A0, 30}, {0x11A1, 31}, {0x11A2, 32}, {0x1133, 33}, {0x11B8, 34},
        {0x11B9, 0},  {0x11C6, 35}, {0x11D0, 36}, {0x11E3, 37}, {0x11E4, 0},  {0x0110, 38},
        {0x4211, 39}, {0x4213, 40}, {0x4214, 41}, {0x4100, 42}, {0x4201, 42}, {0x4202, 0},
        {0x4210, 42}, {0x4212, 42}, {0x4F00, 42}, {0xE100, 43}, {0xFFFF, 0},  {0x0000, 0}};
    for (const auto &row : table)
        QTest::addRow("0x%04X", row.first) << row.first << row.second;
}

void TestStatusParse::errorCodes()
{
    QFETCH(uint, code);
    QFETCH(int, value);
    QCOMPARE(int(GetErrorStatusEnum(code)), value);
}

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestStatusParse)
#include "tst_printservice_statusparse.moc"
