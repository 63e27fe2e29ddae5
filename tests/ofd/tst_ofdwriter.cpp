// The OFD package writer: packages read back with unzip, zipinfo, xmllint and
// identify; runs in a private /tmp so leftovers there are seen.
#include "ofd.h"
#include "ofdpackage.h"
#include "vexatest.h"

#include <QBuffer>
#include <QDate>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// White with a red ramp on every 16th row, so the picture is not flat yet stays small. Qt wants
// dots per metre: 300 dpi is 300 / 0.0254, rounded to 11811.
QByteArray jpeg(int width, int height, int dpi = 300)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < height; y += 16)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, 0, 128));
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// Qt writes a JFIF segment first: unit at 13, densities at 14 and 16.
QByteArray withDensity(QByteArray bytes, int unit, int x, int y)
{
    // Densities are 16-bit numbers with the high byte first: 300 is stored as 01 2C. The array
    // must reach at least to index 17.
    bytes[13] = char(unit);
    bytes[14] = char(x >> 8);
    bytes[15] = char(x & 0xFF);
    bytes[16] = char(y >> 8);
    bytes[17] = char(y & 0xFF);
    return bytes;
}

// Changes only the marker that names the kind of frame; the image data stays baseline. This tests
// how the header is judged, not decoding. Without an FF C0 in the data, the bytes come back
// unchanged.
QByteArray withFrameMarker(QByteArray bytes, char marker)
{
    const int at = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (at > 0)
        bytes[at + 1] = marker;
    return bytes;
}

// A failed open ends this helper but not the calling test, which goes on and fails later on the
// missing file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Same rounding to float as the package's text: 2480 pixels at 300 dpi are 209.973333 mm and print
// as 209.973328. Each direction has its own resolution, unlike the square pixels most pages have.
QString box(int width, int height, double dpiX, double dpiY)
{
    return QString::asprintf("0 0 %f %f", double(float(width * 25.4 / dpiX)),
                             double(float(height * 25.4 / dpiY)));
}

// Notes each callback as text in the order it comes, so a test can compare a whole run with one
// list. Positions are written as position/total, though the callbacks get the total first.
class Recorder : public ofd::ofd_callback
{
public:
    void showMessage(const char *message, int code) override
    {
        messages.append(QString("%1 %2").arg(code).arg(message));
    }
    void onPosChanging(long long total, long long position, bool &cancel) override
    {
        // The flag has to arrive as false at each page; it is then set only at the page chosen by
        // cancelAt.
        QVERIFY(!cancel);
        positions.append(QString("changing %1/%2").arg(position).arg(total));
        cancel = position == cancelAt;
    }
    void onPosChanged(long long total, long long position) override
    {
        positions.append(QString("changed %1/%2").arg(position).arg(total));
    }
    QStringList messages;
    QStringList positions;
    // Positions start at 1, so -1 never matches and a Recorder left alone cancels nothing.
    long long cancelAt = -1;
};

// The braces zero the fields not set here. The page size is A4 in millimetres, and page_dpi is
// what pages without a usable density of their own are measured with, as density() shows.
ofd::ofd_docinfo docinfo()
{
    ofd::ofd_docinfo info{};
    info.page_dpi = 300;
    info.page_width = 210;
    info.page_height = 297;
    info.creator = "Tarmek-Folionix";
    info.creator_version = "1.0";
    return info;
}

// 32 hex digits in the form of a version-4 UUID; no pair is "ff" and the
// second digit of the version and variant pairs is never "f".
const QRegularExpression
    docIdForm("^([0-9a-f][0-9a-e]|[0-9a-e]f){6}4[0-9a-e]([0-9a-f][0-9a-e]|[0-9a-e]f)[89ab][0-9a-e]"
              "([0-9a-f][0-9a-e]|[0-9a-e]f){7}$");

// The messages of a complete run, each with its code in front. They are compared character for
// character, so a changed wording in the writer has to be changed here too.
const QStringList fullRun = {"0 init", "0 copy image files", "0 create ofd document xml files",
                             "0 compress files", "0 cleaup tmp files"};

} // namespace

class TestOfdWriter : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Taken again by init() before each test and each data row, and compared by cleanup() after
    // it. A test that mounts over /tmp therefore has to unmount before it returns.
    QStringList tmpBefore;
    // 2480 x 3508 pixels at 300 dpi, about 210 x 297 mm. Kept in memory for buffer pages and as
    // a4.jpg for file pages.
    QByteArray a4;

    QString file(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        a4 = jpeg(2480, 3508);
        writeFile(file("a4.jpg"), a4);
    }
    void init() { tmpBefore = ofdtest::tmpEntries(); }
    // Whatever the outcome, nothing is left in /tmp.
    void cleanup() { QCOMPARE(ofdtest::tmpEntries(), tmpBefore); }

    void onePageA4()
    {
        // The info and the recorder are handed over by address and are declared before the
        // context, so both outlive it.
        const ofd::ofd_docinfo info = docinfo();
        Recorder recorder;
        ofd::ofd_context ctx = ofd::init_context(&info, &recorder);
        QCOMPARE(ofd::add_jpeg_image(ctx, file("a4.jpg").toUtf8().constData()), 0);
        QCOMPARE(ofd::create_document(ctx, file("a4.ofd").toUtf8().constData()), 0);
        QCOMPARE(ofd::get_lasterror(ctx), 0);
        ofd::destory_context(ctx);
        QCOMPARE(recorder.messages, fullRun);
        QCOMPARE(recorder.positions, QStringList({"changing 1/1", "changed 1/1"}));

        ofdtest::Package p;
        ofdtest::readPackage(file("a4.ofd"), file("a4"), p);
        if (QTest::currentTestFailed())
            return;
        // IDs are given out page by page, four at a time: page 1, resource 2, layer 3, image
        // object 4. MaxUnitID is the last one used.
        QCOMPARE(p.maxUnitId, QString("4"));
        QCOMPARE(p.pageArea, QString("0 0 210.000000 297.000000"));
        QCOMPARE(p.pages.size(), 1);
        const ofdtest::Page &page = p.pages[0];
        QCOMPARE(page.id, QString("1"));
        QCOMPARE(page.resource, QString("2"));
        QCOMPARE(page.layer, QString("3"));
        QCOMPARE(page.object, QString("4"));
        // 2480 * 25.4 / 300 = 209.973333 and 3508 * 25.4 / 300 = 297.010667; as floats they print
        // with the digits below.
        QCOMPARE(page.box, QString("0 0 209.973328 297.010681"));
        QCOMPARE(page.ctm, QString("209.973328 0 0 297.010681 0 0"));
        // The file name carries the resource ID, not the page number.
        QCOMPARE(page.media, QString("image_2.jpg"));
        QCOMPARE(page.baseLoc, QString("Pages/Page_0/Context.xml"));
        QCOMPARE(page.pixels, QSize(2480, 3508));
        QFile stored(p.root + "/Doc_0/Res/image_2.jpg");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // Byte for byte the same: the writer stores the JPEG as it is and does not encode it
        // again.
        QVERIFY(stored.readAll() == a4);

        QCOMPARE(p.creator, QString("Tarmek-Folionix"));
        QCOMPARE(p.creatorVersion, QString("1.0"));
        QCOMPARE(p.customDatas, 0);
        QVERIFY2(docIdForm.match(p.docId).hasMatch(), qPrintable(p.docId));
        QCOMPARE(p.creationDate, QDate::currentDate().toString("yyyy-MM-dd"));
        QVERIFY(QDateTime::fromString(p.modDate, "yyyy-MM-dd HH:mm:ss").isValid());
    }

    // Pages of different sizes and densities, file and buffer pages mixed.
    void threePages()
    {
        // The header is set to 118 dots per centimetre, which is 118 * 2.54 = 299.72 dpi and not
        // the 300 jpeg() was called with. The third page is at 200 dpi, so all three boxes need
        // their own resolution.
        const QByteArray second = withDensity(jpeg(800, 600), 2, 118, 118);
        const QByteArray third = jpeg(300, 500, 200);
        writeFile(file("p3.jpg"), third);
        const ofd::ofd_docinfo info = docinfo();
        ofd::ofd_context ctx = ofd::init_context(&info, nullptr);
        QCOMPARE(ofd::add_jpeg_image(ctx, file("a4.jpg").toUtf8().constData()), 0);
        QCOMPARE(ofd::add_jpeg_buffer(ctx, reinterpret_cast<const unsigned char *>(second.data()),
                                      uint32_t(second.size())),
                 0);
        QCOMPARE(ofd::add_jpeg_image(ctx, file("p3.jpg").toUtf8().constData()), 0);
        QCOMPARE(ofd::create_document(ctx, file("three.ofd").toUtf8().constData()), 0);
        ofd::destory_context(ctx);

        ofdtest::Package p;
        ofdtest::readPackage(file("three.ofd"), file("three"), p);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(p.maxUnitId, QString("12"));
        QCOMPARE(p.pages.size(), 3);
        // Resource IDs are 4 * n + 2 for page n counted from 0, hence 2, 6 and 10.
        const QStringList media = {"image_2.jpg", "image_6.jpg", "image_10.jpg"};
        const QList<QSize> sizes = {QSize(2480, 3508), QSize(800, 600), QSize(300, 500)};
        const QStringList boxes = {box(2480, 3508, 300, 300), box(800, 600, 118 * 2.54, 118 * 2.54),
                                   box(300, 500, 200, 200)};
        for (int n = 0; n < 3; ++n) {
            const ofdtest::Page &page = p.pages[n];
            // For n = 1 the IDs are 5, 6, 7 and 8: the numbering runs on across pages, whether
            // they came from a file or a buffer.
            QCOMPARE(page.id, QString::number(4 * n + 1));
            QCOMPARE(page.resource, QString::number(4 * n + 2));
            QCOMPARE(page.layer, QString::number(4 * n + 3));
            QCOMPARE(page.object, QString::number(4 * n + 4));
            QCOMPARE(page.baseLoc, QString("Pages/Page_%1/Context.xml").arg(n));
            QCOMPARE(page.media, media[n]);
            QCOMPARE(page.pixels, sizes[n]);
            QCOMPARE(page.box, boxes[n]);
        }
        // Page 1 is the one added from memory, so this shows that buffer pages keep their bytes as
        // file pages do.
        QFile stored(p.root + "/Doc_0/Res/image_6.jpg");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == second);
    }

    void density_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<double>("dpiX");
        QTest::addColumn<double>("dpiY");
        // Different values for the two directions, so that swapped axes would show.
        QTest::newRow("inch") << 1 << 300 << 150 << 300.0 << 150.0;
        // 118 dots per centimetre times 2.54 give 299.72 dpi.
        QTest::newRow("centimetre") << 2 << 118 << 118 << 299.72 << 299.72;
        // Without a known unit the numbers 72 x 72 are not used, and the page falls back to
        // page_dpi, 300. The same goes for unit 3 in the next row.
        QTest::newRow("no unit") << 0 << 72 << 72 << 300.0 << 300.0;
        QTest::newRow("unknown unit") << 3 << 72 << 72 << 300.0 << 300.0;
        // The fallback works for each direction alone: the zero in x becomes 300, while y keeps
        // its 200.
        QTest::newRow("zero density") << 1 << 0 << 200 << 300.0 << 200.0;
    }
    void density()
    {
        QFETCH(int, unit);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(double, dpiX);
        QFETCH(double, dpiY);
        // The patch replaces both the unit and the densities Qt wrote, so nothing of the original
        // 300 dpi is left in the header.
        const QByteArray bytes = withDensity(jpeg(640, 480), unit, x, y);
        const ofd::ofd_docinfo info = docinfo();
        ofd::ofd_context ctx = ofd::init_context(&info, nullptr);
        QCOMPARE(ofd::add_jpeg_buffer(ctx, reinterpret_cast<const unsigned char *>(bytes.data()),
                                      uint32_t(bytes.size())),
                 0);
        QCOMPARE(ofd::create_document(ctx, file("dpi.ofd").toUtf8().constData()), 0);
        ofd::destory_context(ctx);
        QByteArray content;
        // Prints the one content file to standard output. Only the page box matters here, so the
        // rest of the package is not unpacked or checked.
        QCOMPARE(vexatest::run("unzip", {"-p", file("dpi.ofd"), "Doc_0/Pages/Page_0/Context.xml"},
                               &content),
                 0);
        writeFile(file("dpi.xml"), content);
        // For the "inch" row the width is 640 * 25.4 / 300, about 54.19 mm, and the height 480 *
        // 25.4 / 150, about 81.28 mm.
        QCOMPARE(ofdtest::xpath(file("dpi.xml"), ofdtest::path("Page/Area/PhysicalBox")),
                 box(640, 480, dpiX, dpiY));
    }

    // Baseline, extended sequential and progressive frames are accepted; other frames, other
    // formats and damaged headers give -4. The rows are made from one small JPEG, so each differs
    // from the good one in a single respect.
    void acceptance_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("result");
        const QByteArray good = jpeg(64, 48);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");

        QTest::newRow("baseline") << good << 0;
        QTest::newRow("extended sequential") << withFrameMarker(good, char(0xC1)) << 0;
        QTest::newRow("progressive") << withFrameMarker(good, char(0xC2)) << 0;
        QTest::newRow("lossless") << withFrameMarker(good, char(0xC3)) << -4;
        QTest::newRow("png") << png << -4;
        QTest::newRow("empty") << QByteArray() << -4;
        QTest::newRow("soi only") << QByteArray("\xFF\xD8\xFF", 3) << -4;
        // Keeps the marker, the two length bytes, the precision and the first byte of the height,
        // so the frame is found but its size cannot be read.
        QTest::newRow("cut in frame header") << good.left(good.indexOf("\xFF\xC0") + 6) << -4;
        // Ends right before the marker: the segments before it are whole, but no frame follows.
        QTest::newRow("cut before frame header") << good.left(good.indexOf("\xFF\xC0")) << -4;
        // The segment claims 65535 bytes, while only two bytes follow the length field. Skipping
        // by that length without a check against the end would lead far outside the data.
        QTest::newRow("huge segment length")
            << QByteArray("\xFF\xD8\xFF\xE0\xFF\xFF\x00\x00", 8) << -4;
        QByteArray noMarker = good;
        // The first segment starts at 2 and takes 2 bytes of marker and 16 of length and content,
        // so index 20 is where the next marker begins.
        noMarker[20] = 0; // the byte after the first segment is not FF
        QTest::newRow("no marker after first segment") << noMarker << -4;
    }
    // A refused JPEG leaves the page list as it was.
    void acceptance()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, result);
        // Each row goes through the file call and then the buffer call, and both must come to the
        // same result.
        writeFile(file("candidate.jpg"), bytes);
        const ofd::ofd_docinfo info = docinfo();
        ofd::ofd_context ctx = ofd::init_context(&info, nullptr);
        QCOMPARE(ofd::add_jpeg_image(ctx, file("candidate.jpg").toUtf8().constData()), result);
        QCOMPARE(ofd::get_lasterror(ctx), result);
        // The empty row has no data to hand over as a buffer, so it is tested as a file only.
        if (!bytes.isEmpty())
            QCOMPARE(ofd::add_jpeg_buffer(ctx,
                                          reinterpret_cast<const unsigned char *>(bytes.data()),
                                          uint32_t(bytes.size())),
                     result);
        // A refused JPEG must not have become a page, so the document fails with -2, the code for
        // having no pages. An accepted one gives a document of two pages, or one for an empty
        // buffer step.
        QCOMPARE(ofd::create_document(ctx, file("candidate.ofd").toUtf8().constData()),
                 result == 0 ? 0 : -2);
        ofd::destory_context(ctx);
    }

    // A path that does not exist and a folder in place of a file are refused with the same -4 as
    // bad data, and neither is added: the document then has no pages.
    void missingOrOddFiles()
    {
        const ofd::ofd_docinfo info = docinfo();
        ofd::ofd_context ctx = ofd::init_context(&info, nullptr);
        QCOMPARE(ofd::add_jpeg_image(ctx, file("absent.jpg").toUtf8().constData()), -4);
        QCOMPARE(ofd::add_jpeg_image(ctx, dir.path().toUtf8().constData()), -4);
        QCOMPARE(ofd::create_document(ctx, file("none.ofd").toUtf8().constData()), -2);
        ofd::destory_context(ctx);
    }

    void customData()
    {
        const ofd::ofd_docinfo info = docinfo();
        ofd::ofd_context ctx = ofd::init_context(&info, nullptr);
        ofd::add_jpeg_buffer(ctx, reinterpret_cast<const unsigned char *>(a4.data()),
                             uint32_t(a4.size()));
        // The & has to be escaped in the XML. xmllint gives it back decoded, so the check further
        // down sees the plain text, and the parse would fail if it had been written raw.
        ofd::add_customdata(ctx, "scanner", "QX410 & co", "text");
        ofd::add_customdata(ctx, "pages", "1", "int");
        QCOMPARE(ofd::create_document(ctx, file("custom.ofd").toUtf8().constData()), 0);
        ofd::destory_context(ctx);
        ofdtest::Package p;
        ofdtest::readPackage(file("custom.ofd"), file("custom"), p);
        if (QTest::currentTestFailed())
            return;
        // One container for both values; the entries themselves are counted two checks below.
        QCOMPARE(p.customDatas, 1);
        const QString ofdXml = p.root + "/OFD.xml";
        const QString data = "OFD/DocBody/DocInfo/CustomDatas/CustomData";
        QCOMPARE(ofdtest::xpath(ofdXml, "count(//*[local-name()='CustomData'])"), QString("2"));
        QCOMPARE(ofdtest::xpath(ofdXml, ofdtest::path(data + "[1]/@Name")), QString("scanner"));
        QCOMPARE(ofdtest::xpath(ofdXml, ofdtest::path(data + "[1]/@Type")), QString("text"));
        QCOMPARE(ofdtest::xpath(ofdXml, ofdtest::path(data + "[1]")), QString("QX410 & co"));
        QCOMPARE(ofdtest::xpath(ofdXml, ofdtest::path(data + "[2]/@Name")), QString("pages"));
        QCOMPARE(ofdtest::xpath(ofdXml, ofdtest::path(data + "[2]")), QString("1"));
    }

    void cancelAtSecondPage()
    {
        const ofd::ofd_docinfo info = docinfo();
        Recorder recorder;
        // The flag is set in the "changing" call of page 2, so that page gets no "changed" call
        // and the third is never announced.
        recorder.cancelAt = 2;
        ofd::ofd_context ctx = ofd::init_context(&info, &recorder);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(ofd::add_jpeg_image(ctx, file("a4.jpg").toUtf8().constData()), 0);
        QCOMPARE(ofd::create_document(ctx, file("cancelled.ofd").toUtf8().constData()), -3);
        QCOMPARE(ofd::get_lasterror(ctx), -3);
        ofd::destory_context(ctx);
        // Cancelling skips the XML and zip steps, but the clean-up still runs and is still
        // reported.
        QCOMPARE(recorder.messages,
                 QStringList({"0 init", "0 copy image files", "0 cleaup tmp files"}));
        QCOMPARE(recorder.positions, QStringList({"changing 1/3", "changed 1/3", "changing 2/3"}));
        QVERIFY(!QFile::exists(file("cancelled.ofd")));
    }

    void outputFolderMissing()
    {
        const ofd::ofd_docinfo info = docinfo();
        Recorder recorder;
        ofd::ofd_context ctx = ofd::init_context(&info, &recorder);
        ofd::add_jpeg_image(ctx, file("a4.jpg").toUtf8().constData());
        // The writer does not make the folder. The failure shows only when the zip is written,
        // after the images and XML files are done, which is why their messages come first.
        QCOMPARE(ofd::create_document(ctx, file("nowhere/x.ofd").toUtf8().constData()), -9);
        ofd::destory_context(ctx);
        QCOMPARE(
            recorder.messages,
            QStringList({"0 init", "0 copy image files", "0 create ofd document xml files",
                         "0 compress files", "-1 compress out file error", "0 cleaup tmp files"}));
        // Also shows that no folder was made on the way to the failure.
        QVERIFY(!QFile::exists(file("nowhere")));
    }

    // A file page whose JPEG is gone by the time the document is made.
    void pageImageGone()
    {
        writeFile(file("gone.jpg"), a4);
        const ofd::ofd_docinfo info = docinfo();
        Recorder recorder;
        ofd::ofd_context ctx = ofd::init_context(&info, &recorder);
        QCOMPARE(ofd::add_jpeg_image(ctx, file("gone.jpg").toUtf8().constData()), 0);
        // The file was read when the page was added, and is needed again when the document is
        // made. Removing it in between passes the first check and fails the copy with -5.
        QVERIFY(QFile::remove(file("gone.jpg")));
        QCOMPARE(ofd::create_document(ctx, file("gone.ofd").toUtf8().constData()), -5);
        ofd::destory_context(ctx);
        QCOMPARE(recorder.messages,
                 QStringList({"0 init", "0 copy image files", "-1 page image copy failed!",
                              "0 cleaup tmp files"}));
        QVERIFY(!QFile::exists(file("gone.ofd")));
    }

    // No package folder can be made in a read-only /tmp.
    void readOnlyTmp()
    {
        const ofd::ofd_docinfo info = docinfo();
        Recorder recorder;
        ofd::ofd_context ctx = ofd::init_context(&info, &recorder);
        // The page comes from memory, because files under /tmp cannot be reached while the other
        // file system covers it.
        ofd::add_jpeg_buffer(ctx, reinterpret_cast<const unsigned char *>(a4.data()),
                             uint32_t(a4.size()));
        QVERIFY(mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr) == 0);
        const int result = ofd::create_document(ctx, "/tmp/readonly.ofd");
        // Unmounted before the result is compared, so that a failed check does not leave /tmp
        // read-only for cleanup() and the tests after it.
        QVERIFY(umount("/tmp") == 0);
        QCOMPARE(result, -8);
        ofd::destory_context(ctx);
        // The package folder is made before any image is copied, so "copy image files" is missing
        // from the list.
        QCOMPARE(recorder.messages,
                 QStringList({"0 init", "-1 create res directory error", "0 cleaup tmp files"}));
    }

    // Each further page of room lets one more XML file succeed, in the order they are written:
    // page content, DocumentRes.xml, Document.xml, OFD.xml.
    void xmlWriteFails_data()
    {
        // Room left in /tmp after the page's JPEG, in tmpfs pages of 4 KiB:
        // every XML file takes one.
        QTest::addColumn<int>("roomPages");
        QTest::addColumn<QStringList>("messages");
        // The page content is written during the image step, so its failure comes before the
        // message about the document's XML files.
        const QStringList start = {"0 init", "0 copy image files"};
        const QStringList xmlFiles = start + QStringList{"0 create ofd document xml files"};
        QTest::newRow("page content")
            << 0
            << start + QStringList{"-1 create page context xml file error", "0 cleaup tmp files"};
        QTest::newRow("DocumentRes.xml")
            << 1 << xmlFiles + QStringList{"-1 create res xml file error", "0 cleaup tmp files"};
        // Document.xml and OFD.xml fail with the same message; only the room given tells the two
        // rows apart.
        QTest::newRow("Document.xml")
            << 2 << xmlFiles + QStringList{"-1 create root xml file error", "0 cleaup tmp files"};
        QTest::newRow("OFD.xml") << 3
                                 << xmlFiles + QStringList{"-1 create root xml file error",
                                                           "0 cleaup tmp files"};
        QTest::newRow("room for all") << 4 << fullRun;
    }
    // The package folder on a file system that fills up while the XML files
    // are written: the document fails with the file's code and leaves nothing.
    void xmlWriteFails()
    {
        QFETCH(int, roomPages);
        QFETCH(QStringList, messages);
        const QByteArray page = jpeg(200, 100);
        const int pageSize = 4096;
        // Rounds up to whole pages, as tmpfs hands out space: 5000 bytes give (5000 + 4095) / 4096
        // = 2.
        const int jpegPages = (page.size() + pageSize - 1) / pageSize;
        // Outside /tmp, so the zip takes nothing from the measured room and can still be looked at
        // after umount(). The file of an earlier row is removed first, since its existence is
        // checked at the end.
        const QString out = "/var/vexa/full.ofd";
        QFile::remove(out);

        const ofd::ofd_docinfo info = docinfo();
        Recorder recorder;
        ofd::ofd_context ctx = ofd::init_context(&info, &recorder);
        QCOMPARE(ofd::add_jpeg_buffer(ctx, reinterpret_cast<const unsigned char *>(page.data()),
                                      uint32_t(page.size())),
                 0);
        // The image fits exactly and roomPages are left for XML. With a two-page JPEG and room for
        // three, the size is 5 * 4096 = 20480 bytes.
        const QByteArray options = "size=" + QByteArray::number((jpegPages + roomPages) * pageSize);
        QVERIFY(mount("tmpfs", "/tmp", "tmpfs", 0, options.constData()) == 0);
        const int result = ofd::create_document(ctx, out.toUtf8().constData());
        // Has to be listed while the small file system is still mounted; cleanup() sees only the
        // /tmp below it.
        const QStringList left = ofdtest::tmpEntries();
        QVERIFY(umount("/tmp") == 0);
        ofd::destory_context(ctx);

        QCOMPARE(recorder.messages, messages);
        QCOMPARE(left, QStringList());
        // Only the last row has room for all four files. The others share the result -7 and must
        // not leave a document.
        const bool written = roomPages == 4;
        QCOMPARE(result, written ? 0 : -7);
        QCOMPARE(QFile::exists(out), written);
    }

    // Another user who knows the time can work out names drawn from the
    // clock and take them all first; the package must find a folder anyway.
    void packageFolderNamesCannotBeTakenFirst()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        std::vector<std::string> planted;
        // 32 seeds, from one second ago to 30 seconds ahead, to allow for the time spent making
        // the folders. With 1000 names each, that is 32000.
        for (qint64 seed = now - 1; seed <= now + 30; ++seed) {
            // The same seed gives the same sequence of rand(), so these are the names a program
            // seeded with that second would draw: eight pairs of hex digits each.
            std::srand(unsigned(seed));
            for (int attempt = 0; attempt < 1000; ++attempt) {
                std::string name = "/tmp/";
                for (int i = 0; i < 8; ++i)
                    name += QString::asprintf("%02x", std::rand() % 255).toStdString();
                planted.push_back(name);
            }
        }
        // The folders are made under another user, so that they belong to someone else. A failed
        // mkdir() is passed over, as a name can come up twice.
        QVERIFY(vexatest::asOtherUser([&planted] {
            for (const std::string &name : planted)
                ::mkdir(name.c_str(), 0755);
            return true;
        }));

        const QByteArray page = jpeg(64, 48);
        const ofd::ofd_docinfo info = docinfo();
        ofd::ofd_context ctx = ofd::init_context(&info, nullptr);
        ofd::add_jpeg_buffer(ctx, reinterpret_cast<const unsigned char *>(page.data()),
                             uint32_t(page.size()));
        const int result = ofd::create_document(ctx, file("planted.ofd").toUtf8().constData());
        ofd::destory_context(ctx);
        // Removed before the checks, so that a failure there does not leave thousands of folders
        // for cleanup() to report.
        for (const std::string &name : planted)
            ::rmdir(name.c_str());
        QCOMPARE(result, 0);
        QVERIFY(QFileInfo(file("planted.ofd")).size() > 0);
    }

    // Documents made within one second still get their own IDs.
    void distinctDocumentIds()
    {
        const QByteArray page = jpeg(64, 48);
        QStringList ids;
        // Noted to tell whether all three documents fell within one second. If not, the test says
        // so but does not fail, as the IDs must differ in either case.
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < 3; ++i) {
            const ofd::ofd_docinfo info = docinfo();
            ofd::ofd_context ctx = ofd::init_context(&info, nullptr);
            ofd::add_jpeg_buffer(ctx, reinterpret_cast<const unsigned char *>(page.data()),
                                 uint32_t(page.size()));
            const QString name = QString("id%1").arg(i);
            QCOMPARE(ofd::create_document(ctx, file(name + ".ofd").toUtf8().constData()), 0);
            ofd::destory_context(ctx);
            ofdtest::Package p;
            ofdtest::readPackage(file(name + ".ofd"), file(name), p);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(docIdForm.match(p.docId).hasMatch(), qPrintable(p.docId));
            ids << p.docId;
        }
        if (QDateTime::currentSecsSinceEpoch() != start)
            qInfo("the documents spanned a second boundary");
        // Equal IDs collapse into one, so three remain only if all are different.
        ids.removeDuplicates();
        QCOMPARE(ids.size(), 3);
    }

    void noPages()
    {
        const ofd::ofd_docinfo info = docinfo();
        Recorder recorder;
        ofd::ofd_context ctx = ofd::init_context(&info, &recorder);
        QCOMPARE(ofd::create_document(ctx, file("empty.ofd").toUtf8().constData()), -2);
        QCOMPARE(ofd::get_lasterror(ctx), -2);
        ofd::destory_context(ctx);
        // The empty page list is noticed before the run starts: not even "init" is reported, and
        // there is nothing to clean up.
        QVERIFY(recorder.messages.isEmpty());
        QVERIFY(!QFile::exists(file("empty.ofd")));
    }

    // A second run on one handle goes on with the IDs.
    void secondRunContinuesIds()
    {
        const ofd::ofd_docinfo info = docinfo();
        ofd::ofd_context ctx = ofd::init_context(&info, nullptr);
        ofd::add_jpeg_image(ctx, file("a4.jpg").toUtf8().constData());
        QCOMPARE(ofd::create_document(ctx, file("run1.ofd").toUtf8().constData()), 0);
        // The page added once is still in the list, so the second run makes a full document from
        // it without a new add call.
        QCOMPARE(ofd::create_document(ctx, file("run2.ofd").toUtf8().constData()), 0);
        ofd::destory_context(ctx);
        ofdtest::Package p;
        ofdtest::readPackage(file("run2.ofd"), file("run2"), p);
        if (QTest::currentTestFailed())
            return;
        // The first run used 1 to 4, so the second has page 5, resource 6, layer 7 and object 8,
        // and its image is named after the 6.
        QCOMPARE(p.maxUnitId, QString("8"));
        QCOMPARE(p.pages.value(0).id, QString("5"));
        QCOMPARE(p.pages.value(0).media, QString("image_6.jpg"));
    }

    void nullHandles()
    {
        // A null handle has an error code of its own, -1, and destroying one must simply return.
        QCOMPARE(ofd::get_lasterror(nullptr), -1);
        ofd::destory_context(nullptr);
    }
};

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestOfdWriter)
#include "tst_ofdwriter.moc"
