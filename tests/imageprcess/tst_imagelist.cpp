// The image list: taking pages in from raw RGB files, selection, reordering,
// settings, per-page forwarding and the images it hands out. Pages keep their
// working files in /tmp/vexatmp-XXXXXX, so the test runs isolated.
#include "imagelist_fixtures.h"
#include "libimageprocess.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <memory>

using Image = std::unique_ptr<QImage>;

// Each test builds its own list, and the lists share one working folder. Counting the files there
// shows whether pages clean up after themselves, so a list must not outlive its test function.
class TestImageList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void defaults();
    void settingRules_data();
    void settingRules();

    void selection_data();
    void selection();
    void moveImage_data();
    void moveImage();
    void removeSelectedLast();
    void pagesOwnTheirFiles();

    void rawFileTakenIn();
    void rawFileShort();
    void rawFileMissing();
    void rawFileBadSize_data();
    void rawFileBadSize();

    void colourFormatOnTakingIn_data();
    void colourFormatOnTakingIn();
    void saveImagePixelFormat_data();
    void saveImagePixelFormat();
    void imageFileTakenIn();
    void intakeSettingsReachThePage_data();
    void intakeSettingsReachThePage();

    void perPageForwarding();
    void badIndex();
    void listWideSettings();
    void showImage();

private:
    // Takes in a page of the given size filled with one colour.
    void addPage(vexa::Libimageprocess &list, const QSize &size, QRgb colour = qRgb(255, 255, 255));
    QString writeRaw(const QByteArray &bytes);
    int workingFiles() const;
    QString baseFile() const;

    // Holds the input files the tests write. It is separate from the working folder, so these
    // inputs do not disturb the count in workingFiles().
    QTemporaryDir scratch;
};

void TestImageList::initTestCase()
{
    QVERIFY(scratch.isValid());
}

// Qt Test calls this after each test function and after each data row, so a leak is reported
// against the row that caused it.
void TestImageList::cleanup()
{
    // Every list of a test is gone by now, and with it every working file.
    QCOMPARE(workingFiles(), 0);
}

void TestImageList::addPage(vexa::Libimageprocess &list, const QSize &size, QRgb colour)
{
    // The image lives on the stack and is gone when this returns, so the list has to keep the
    // page's content by itself and not the pointer.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    list.appendImage(&image);
}

QString TestImageList::writeRaw(const QByteArray &bytes)
{
    // The counter runs on across tests, so each raw file gets a fresh name. A check that a file
    // has been deleted therefore cannot be answered by a file from an earlier test.
    static int count = 0;
    const QString path = scratch.filePath(QStringLiteral("vexascane_%1.rgb").arg(count++));
    QFile file(path);
    // If the file cannot be opened the path is returned all the same, and the caller's checks on
    // the page fail.
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

int TestImageList::workingFiles() const
{
    // A folder that does not exist lists no files, so the count is 0 before the first page as
    // well.
    return QDir(vexa::ScanImage::workFolder()).entryList(QDir::Files).size();
}

// The base working file of the only page in the list.
QString TestImageList::baseFile() const
{
    const QDir folder(vexa::ScanImage::workFolder());
    // A page's other working files end in "show" or "handle"; the first name without either ending
    // is taken. With several pages this would be the first by name, whichever page it belongs to.
    for (const QString &name : folder.entryList(QDir::Files))
        if (!name.endsWith("show") && !name.endsWith("handle"))
            return folder.filePath(name);
    // An empty path means that no base file was found; callers check for it before using the
    // result.
    return QString();
}

void TestImageList::defaults()
{
    // A new list has no pages, so no index can be selected and -1 stands for none.
    vexa::Libimageprocess list;
    QCOMPARE(list.getImageCount(), 0);
    QCOMPARE(list.getSelectedIndex(), -1);
    QCOMPARE(list.getDPI(), 200u);
    QCOMPARE(list.getPaperWidth(), 210u);
    QCOMPARE(list.getPaperHeight(), 297u);
    QCOMPARE(list.getQuality(), 70);
    QCOMPARE(list.getGammeAll(), 10);
    QCOMPARE(list.getOCRLang(), QStringLiteral("chi_sim"));
    QVERIFY(!list.getMultiColorOutColor() && !list.getMultiColorOutGray() &&
            !list.getMultiColorOutMono() && !list.getOCROut() && !list.getElimBorder() &&
            !list.getResetBGColor());

    // initConfig restores the settings and keeps the pages.
    addPage(list, QSize(20, 10));
    // Each value set here differs from its default, so a setting that initConfig leaves alone
    // would show up below.
    list.setDPI(600);
    list.setQuality(20);
    list.setMultiColorOutGray(true);
    list.setOCRLang("eng");
    list.initConfig();
    QCOMPARE(list.getImageCount(), 1);
    QCOMPARE(list.getDPI(), 200u);
    QCOMPARE(list.getQuality(), 70);
    QVERIFY(!list.getMultiColorOutGray());
    QCOMPARE(list.getOCRLang(), QStringLiteral("chi_sim"));
}

// Resolution is limited to 75 to 1200 and paper to 1 to 216 by 1 to 356: the nearest end is
// stored. Quality follows another rule: outside 0 to 100 it becomes -1 and is not clamped, so 101
// gives -1 and not 100.
void TestImageList::settingRules_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");

    QTest::newRow("dpi below") << "dpi" << 50 << 75;
    QTest::newRow("dpi low end") << "dpi" << 75 << 75;
    QTest::newRow("dpi kept") << "dpi" << 300 << 300;
    QTest::newRow("dpi above") << "dpi" << 2400 << 1200;
    QTest::newRow("quality 0") << "quality" << 0 << 0;
    QTest::newRow("quality 100") << "quality" << 100 << 100;
    QTest::newRow("quality 101") << "quality" << 101 << -1;
    QTest::newRow("quality -5") << "quality" << -5 << -1;
    QTest::newRow("width 0") << "width" << 0 << 1;
    QTest::newRow("width 216") << "width" << 216 << 216;
    QTest::newRow("width 217") << "width" << 217 << 216;
    QTest::newRow("height 0") << "height" << 0 << 1;
    QTest::newRow("height 356") << "height" << 356 << 356;
    QTest::newRow("height 400") << "height" << 400 << 356;
}

void TestImageList::settingRules()
{
    QFETCH(QString, setting);
    QFETCH(int, value);
    QFETCH(int, stored);
    vexa::Libimageprocess list;
    if (setting == "dpi") {
        // The cast would turn a negative value into a huge one, so the resolution and paper rows
        // stay at zero or above.
        list.setDPI(unsigned(value));
        QCOMPARE(int(list.getDPI()), stored);
    } else if (setting == "quality") {
        list.setQuality(value);
        QCOMPARE(list.getQuality(), stored);
    } else if (setting == "width") {
        // The other side is a value within its limits, which shows that clamping one side leaves
        // the other alone.
        list.setPaperSize(unsigned(value), 100);
        QCOMPARE(int(list.getPaperWidth()), stored);
        QCOMPARE(list.getPaperHeight(), 100u);
    } else {
        // Any setting name not matched above lands here and is tested as a paper height, so a new
        // kind of row needs its own branch.
        list.setPaperSize(100, unsigned(value));
        QCOMPARE(int(list.getPaperHeight()), stored);
        QCOMPARE(list.getPaperWidth(), 100u);
    }
}

void TestImageList::selection_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("selected");

    // With three pages the valid indexes are 0 to 2: a request for 5 selects 2 and one for -4
    // selects 0.
    QTest::newRow("past the end") << 3 << 5 << 2;
    QTest::newRow("negative") << 3 << -4 << 0;
    QTest::newRow("inside") << 3 << 1 << 1;
    // Without pages there is nothing to clamp to, and any request gives -1.
    QTest::newRow("no page") << 0 << 2 << -1;
    QTest::newRow("no page, none") << 0 << -1 << -1;
}

void TestImageList::selection()
{
    QFETCH(int, pages);
    QFETCH(int, request);
    QFETCH(int, selected);
    vexa::Libimageprocess list;
    for (int i = 0; i < pages; ++i)
        addPage(list, QSize(8, 8));
    // The setter returns the index it settled on, which can differ from the one requested; the
    // getter must agree with it.
    QCOMPARE(list.setSelectedIndex(request), selected);
    QCOMPARE(list.getSelectedIndex(), selected);
}

void TestImageList::moveImage_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("widths"); // pages identified by width
    QTest::addColumn<int>("selected");

    // The page is taken out and put back at the target: moving 0 to 2 turns 10, 20, 30 into 20,
    // 30, 10. The selection ends on the moved page.
    QTest::newRow("first to last") << 0 << 2 << 0 << QList<int>{20, 30, 10} << 2;
    QTest::newRow("last to first") << 2 << 0 << 0 << QList<int>{30, 10, 20} << 0;
    QTest::newRow("onto itself") << 1 << 1 << 0 << QList<int>{10, 20, 30} << 1;
    // Result 1 means a bad source and 2 a bad target. A refused move keeps both the order and the
    // selection.
    QTest::newRow("from past end") << 3 << 0 << 1 << QList<int>{10, 20, 30} << 1;
    QTest::newRow("from negative") << -1 << 0 << 1 << QList<int>{10, 20, 30} << 1;
    QTest::newRow("to past end") << 0 << 3 << 2 << QList<int>{10, 20, 30} << 1;
    // The source is checked before the target, so two bad indexes report 1.
    QTest::newRow("both bad: from first") << 5 << 7 << 1 << QList<int>{10, 20, 30} << 1;
}

void TestImageList::moveImage()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, result);
    QFETCH(QList<int>, widths);
    QFETCH(int, selected);

    vexa::Libimageprocess list;
    for (int width : {10, 20, 30})
        addPage(list, QSize(width, 8));
    // Adding pages leaves the last one, index 2, selected. Starting from 1 lets the refused rows
    // show that the selection did not move.
    list.setSelectedIndex(1);
    QCOMPARE(list.moveImage(from, to), result);
    // Each page has its own width, so the list of widths gives the order of the pages.
    QList<int> now;
    for (int i = 0; i < list.getImageCount(); ++i)
        now << list.getImageSize(i).width();
    QCOMPARE(now, widths);
    QCOMPARE(list.getSelectedIndex(), selected);
}

void TestImageList::removeSelectedLast()
{
    vexa::Libimageprocess list;
    for (int width : {10, 20, 30})
        addPage(list, QSize(width, 8));
    QCOMPARE(list.getSelectedIndex(), 2); // the last page taken in
    // The selected page was the last one, so the selection has to step back from 2 to 1 to stay
    // valid.
    list.removeImage(2);
    QCOMPARE(list.getImageCount(), 2);
    QCOMPARE(list.getSelectedIndex(), 1);
    list.removeImage(7); // nothing happens
    list.removeImage(-1);
    QCOMPARE(list.getImageCount(), 2);
    // Of the widths 10 and 20 the first goes. The selected page of width 20 slides from index 1 to
    // 0, and the selection follows it.
    list.removeImage(0);
    QCOMPARE(list.getImageSize(0).width(), 20);
    QCOMPARE(list.getSelectedIndex(), 0);
    // Removing the last remaining page must leave no selection, not index 0.
    list.removeImage(0);
    QCOMPARE(list.getSelectedIndex(), -1);
}

void TestImageList::pagesOwnTheirFiles()
{
    {
        vexa::Libimageprocess list;
        addPage(list, QSize(40, 30));
        addPage(list, QSize(40, 30));
        // Measured and not written as a fixed number, so the test holds however many files a page
        // keeps. The two pages are alike, so half the count belongs to each.
        const int perPage = workingFiles() / 2;
        QVERIFY(perPage > 0);
        list.removeImage(0);
        QCOMPARE(workingFiles(), perPage);
        list.clearList();
        QCOMPARE(workingFiles(), 0);
        QCOMPARE(list.getImageCount(), 0);
        // After clearList no page is selected, and asking for the selected page's image gives
        // null.
        Image shown(list.getShowImage(100, 100, vexa_color_rgb));
        QVERIFY(!shown);
        // A cleared list can still be used: the next page gets its full set of files.
        addPage(list, QSize(40, 30));
        QCOMPARE(workingFiles(), perPage);
    }
    // The destructor deletes the remaining page (checked in cleanup()).
}

void TestImageList::rawFileTakenIn()
{
    // 100 x 50: red left half, blue right half, bytes in the order R, G, B.
    QByteArray bytes;
    // The length 3 is passed explicitly because the pixels contain zero bytes, at which a plain
    // string literal would be cut short.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            bytes += x < 50 ? QByteArray("\xff\x00\x00", 3) : QByteArray("\x00\x00\xff", 3);
    const QString raw = writeRaw(bytes);

    vexa::Libimageprocess list;
    list.appendRGBDataImage(raw.toStdString(), 100, 50);
    // Taking a raw file in also deletes it, so a caller must not expect to read it again.
    QVERIFY(!QFile::exists(raw));
    QCOMPARE(list.getImageCount(), 1);
    QCOMPARE(list.getImageSize(0), QSize(100, 50));
    Image image(list.getSaveImage(0, vexa_color_rgb));
    QVERIFY(image);
    QCOMPARE(image->format(), QImage::Format_RGB32);
    // Columns 45 to 54 are left out of both checks, since the colours may blend there when the
    // page is stored. Red in the left half and blue in the right also show that the channels were
    // not swapped.
    QCOMPARE(fixtures::pixelsOff(*image, QRect(0, 0, 45, 50), qRgb(255, 0, 0), 40), 0);
    QCOMPARE(fixtures::pixelsOff(*image, QRect(55, 0, 45, 50), qRgb(0, 0, 255), 40), 0);
}

void TestImageList::rawFileShort()
{
    // 9000 of 15000 bytes: the lower 20 rows stay black.
    const QString raw = writeRaw(QByteArray(9000, char(200)));
    // A row takes 100 x 3 = 300 bytes, so 9000 bytes fill rows 0 to 29 and nothing is read for
    // rows 30 to 49.
    vexa::Libimageprocess list;
    list.appendRGBDataImage(raw.toStdString(), 100, 50);
    QVERIFY(!QFile::exists(raw));
    QCOMPARE(list.getImageCount(), 1);
    Image image(list.getSaveImage(0, vexa_color_rgb));
    QVERIFY(image);
    // Rows 27 to 32 around the end of the data are left out, as the gray and the black may blend
    // there.
    QCOMPARE(fixtures::pixelsOff(*image, QRect(0, 0, 100, 27), qRgb(200, 200, 200), 12), 0);
    QCOMPARE(fixtures::pixelsOff(*image, QRect(0, 33, 100, 17), qRgb(0, 0, 0), 12), 0);
}

void TestImageList::rawFileMissing()
{
    vexa::Libimageprocess list;
    list.appendRGBDataImage(scratch.filePath("none.rgb").toStdString(), 100, 50);
    QCOMPARE(list.getImageCount(), 0);
    // A null pointer converts to the overload for bytes in memory in preference to the one taking
    // a string, so this tests null data and not a missing file.
    list.appendRGBDataImage(nullptr, 10, 10);
    QCOMPARE(list.getImageCount(), 0);
}

void TestImageList::rawFileBadSize_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("zero width") << 0 << 50;
    QTest::newRow("zero height") << 100 << 0;
    QTest::newRow("negative width") << -100 << 50;
    QTest::newRow("negative height") << 100 << -50;
    // -100 x -50 x 3 is 15000, exactly the length of the data used below, so a check of the
    // product alone would accept this row.
    QTest::newRow("both negative") << -100 << -50; // product positive
    // 65536 x 65536 is 2 to the power of 32, which becomes 0 when cut to 32 bits.
    QTest::newRow("product past 32 bits") << 65536 << 65536;
    QTest::newRow("largest") << INT_MAX << INT_MAX;
    // 46341 squared is 2147488281, just above the largest int, and at four bytes a pixel the page
    // would need more than 8 GB.
    QTest::newRow("32-bit page too big") << 46341 << 46341;
}

void TestImageList::rawFileBadSize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const QString raw = writeRaw(QByteArray(15000, char(128)));
    vexa::Libimageprocess list;
    list.appendRGBDataImage(raw.toStdString(), width, height);
    QCOMPARE(list.getImageCount(), 0);
    // The raw file is deleted even though no page came of it, so refused scans do not pile up.
    QVERIFY(!QFile::exists(raw));

    // The overload for bytes in memory has to refuse the same sizes; it receives no length, so it
    // depends on width and height being right.
    QByteArray data(15000, char(128));
    list.appendRGBDataImage(reinterpret_cast<uchar *>(data.data()), width, height);
    QCOMPARE(list.getImageCount(), 0);
}

void TestImageList::colourFormatOnTakingIn_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QRgb>("stored");

    // Weighted gray of (200, 100, 50): trunc(60 + 59 + 5.5) = 124.
    QTest::newRow("colour list keeps colour") << 0 << qRgb(200, 100, 50) << qRgb(200, 100, 50);
    QTest::newRow("gray list, colour page") << 1 << qRgb(200, 100, 50) << qRgb(124, 124, 124);
    // The gray level 124 falls on the dark side of the threshold and becomes black. The next row's
    // colour has gray level 207 and becomes white.
    QTest::newRow("mono list, dark colour page") << 2 << qRgb(200, 100, 50) << qRgb(0, 0, 0);
    QTest::newRow("mono list, light colour page")
        << 2 << qRgb(250, 200, 150) << qRgb(255, 255, 255);
    // A page that is gray already is not thresholded.
    QTest::newRow("mono list, gray page") << 2 << qRgb(100, 100, 100) << qRgb(100, 100, 100);
}

void TestImageList::colourFormatOnTakingIn()
{
    QFETCH(int, format);
    QFETCH(QRgb, colour);
    QFETCH(QRgb, stored);
    vexa::Libimageprocess list;
    // The format has to be set before the page is added, because it is applied while the page is
    // taken in.
    list.setColorFormat(vexa_color_format(format));
    addPage(list, QSize(64, 48), colour);
    // The display image does not apply the list's format: it shows what was stored.
    Image shown(list.getShowImage(0, 64, 48, vexa_color_rgb));
    QVERIFY(shown);
    QCOMPARE(fixtures::pixelsOff(*shown, shown->rect(), stored, 6), 0);
}

// Gray on either side gives 8-bit pixels. Without gray, mono on either side gives 1-bit pixels,
// and only colour on both sides gives 32-bit ones. So a gray list asked for mono still hands out
// an 8-bit image, though one holding just black and white.
void TestImageList::saveImagePixelFormat_data()
{
    QTest::addColumn<int>("listFormat");
    QTest::addColumn<int>("stream");
    QTest::addColumn<int>("pixels");

    QTest::newRow("colour list, colour") << 0 << 0 << int(QImage::Format_RGB32);
    QTest::newRow("colour list, gray") << 0 << 1 << int(QImage::Format_Indexed8);
    QTest::newRow("colour list, mono") << 0 << 2 << int(QImage::Format_Mono);
    QTest::newRow("gray list, colour") << 1 << 0 << int(QImage::Format_Indexed8);
    QTest::newRow("gray list, mono") << 1 << 2 << int(QImage::Format_Indexed8);
    QTest::newRow("mono list, colour") << 2 << 0 << int(QImage::Format_Mono);
    QTest::newRow("mono list, gray") << 2 << 1 << int(QImage::Format_Indexed8);
}

void TestImageList::saveImagePixelFormat()
{
    QFETCH(int, listFormat);
    QFETCH(int, stream);
    QFETCH(int, pixels);
    vexa::Libimageprocess list;
    list.setColorFormat(vexa_color_format(listFormat));
    // A colour page with a dark and a light half.
    QImage image(64, 48, QImage::Format_RGB32);
    // The halves have gray levels of about 207 and 47, far enough apart to fall on different sides
    // of the threshold.
    image.fill(qRgb(250, 200, 150));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgb(120, 30, 10));
    list.appendImage(&image);

    Image saved(list.getSaveImage(0, vexa_color_format(stream)));
    QVERIFY(saved);
    QCOMPARE(int(saved->format()), pixels);
    QCOMPARE(saved->size(), QSize(64, 48));
    // A gray list with a mono stream is included because its image is 8-bit in format but black
    // and white in content. Columns 4 and 60 lie well away from the edge at 32.
    if (pixels == QImage::Format_Mono || (listFormat == 1 && stream == 2)) {
        // Black and white pixels only, split at the halves.
        for (int x : {4, 60})
            QCOMPARE(qGray(saved->pixel(x, 20)), x < 32 ? 0 : 255);
        QVERIFY(saved->allGray());
    }
    if (pixels == QImage::Format_Indexed8)
        QVERIFY(saved->allGray());

    // The selected-page form does the same.
    Image selected(list.getSaveImage(vexa_color_format(stream)));
    QVERIFY(selected);
    QCOMPARE(int(selected->format()), pixels);
    // release() gives up the pointer before endImage receives it, so that the smart pointer does
    // not delete the image as well.
    list.endImage(selected.release());
    // A null image has to be accepted, since getShowImage and getSaveImage return null when there
    // is no such page.
    list.endImage(nullptr);
}

void TestImageList::imageFileTakenIn()
{
    // An 8-bit file becomes a 32-bit page.
    QImage indexed(30, 20, QImage::Format_Indexed8);
    // Black is entry 0 and green entry 1, and fill(1) selects by index. A page of raw indexes in
    // place of table colours would fail the colour check below.
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(0, 200, 0)});
    indexed.fill(1);
    const QString file = scratch.filePath("indexed.png");
    QVERIFY(indexed.save(file));

    vexa::Libimageprocess list;
    list.appendImage(file);
    // A file that cannot be read adds no page and leaves the one already taken in.
    list.appendImage(scratch.filePath("none.png"));
    QCOMPARE(list.getImageCount(), 1);
    Image saved(list.getSaveImage(0, vexa_color_rgb));
    QVERIFY(saved);
    QCOMPARE(fixtures::pixelsOff(*saved, saved->rect(), qRgb(0, 200, 0), 12), 0);
    // An image file belongs to the caller and stays, unlike a raw file, which is deleted.
    QVERIFY(QFile::exists(file));

    // The cast selects the overload taking an image; a bare nullptr could also be meant for the
    // one taking a path.
    list.appendImage(static_cast<QImage *>(nullptr));
    QCOMPARE(list.getImageCount(), 1);
}

void TestImageList::intakeSettingsReachThePage_data()
{
    QTest::addColumn<bool>("blur");
    QTest::addColumn<int>("blurSize"); // 0.2 mm units
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("specksLeft"); // small, large: which survived
    QTest::addColumn<int>("fileQuality");    // of the base file, as ImageMagick reads it

    // At 150 dpi size 5 makes cells of 5 pixels (16 dark ones keep a cell),
    // size 20 cells of 23 pixels (324 dark ones), size 1 cells of 1 pixel,
    // which keeps everything.
    QTest::newRow("speck removal off") << false << 5 << 95 << "small, large" << 95;
    // The small speck has 2 x 2 = 4 dark pixels, short of the 16 a cell needs, and goes; the large
    // one of 8 x 8 stays. At size 20 its 64 pixels fall short of 324, and it goes too.
    QTest::newRow("size 5") << true << 5 << 95 << "large" << 95;
    QTest::newRow("size 20") << true << 20 << 95 << "" << 95;
    QTest::newRow("size 1") << true << 1 << 95 << "small, large" << 95;
    QTest::newRow("quality 35") << false << 3 << 35 << "small, large" << 35;
    // A quality of -1 is not the list's own default of 70: the base file then comes out at 75.
    QTest::newRow("default quality") << false << 3 << -1 << "small, large" << 75;
}

// What the list is set to when a page comes in is what the page gets.
void TestImageList::intakeSettingsReachThePage()
{
    QFETCH(bool, blur);
    QFETCH(int, blurSize);
    QFETCH(int, quality);
    QFETCH(QString, specksLeft);
    QFETCH(int, fileQuality);

    QImage page(600, 800, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        // The inner block ends the painter, which must be finished with the image before the list
        // reads it.
        QPainter painter(&page);
        QLinearGradient shades(150, 0, 450, 0);
        shades.setColorAt(0, QColor(0, 0, 0));
        shades.setColorAt(1, QColor(150, 150, 150));
        // The shaded block spreads over many gray levels and gives the page a content area. The
        // specks lie outside it, where speck removal may act.
        painter.fillRect(QRect(150, 200, 300, 400), shades); // the content
        painter.fillRect(40, 700, 2, 2, Qt::black);          // specks far from it
        painter.fillRect(520, 60, 8, 8, Qt::black);
    }
    vexa::Libimageprocess list;
    // The settings come before the page, as they are read when it is taken in. The resolution
    // matters as well, because the cell size in pixels follows from it.
    list.setDPI(150);
    list.setMedianBlur(blur, blurSize);
    list.setQuality(quality);
    list.appendImage(&page);
    // Settings changed afterwards do not reach a page already taken in.
    list.setMedianBlur(!blur, 20);
    list.setQuality(10);

    Image saved(list.getSaveImage(0, vexa_color_rgb));
    QVERIFY(saved);
    QStringList left;
    // Each probe lies inside its speck: (41, 701) is the last pixel of the small one, and (524,
    // 64) is near the middle of the large one.
    if (qRed(saved->pixel(41, 701)) < 128)
        left << "small";
    if (qRed(saved->pixel(524, 64)) < 128)
        left << "large";
    QCOMPARE(left.join(", "), specksLeft);

    // The quality is read from the working file itself, as the image handed out no longer carries
    // it.
    const QString base = baseFile();
    QVERIFY(!base.isEmpty());
    QByteArray out;
    QCOMPARE(vexatest::run("/usr/bin/identify", {"-format", "%Q", base}, &out), 0);
    QCOMPARE(out.trimmed().toInt(), fileQuality);
}

void TestImageList::perPageForwarding()
{
    vexa::Libimageprocess list;
    addPage(list, QSize(200, 100));
    addPage(list, QSize(60, 40));

    QVERIFY(list.setContract(0, 30));
    QVERIFY(list.setBrightness(0, -20));
    QVERIFY(list.setGamma(0, 15));
    // Fine angles wrap at a full turn: 370 is stored as 10.
    QVERIFY(list.setFineAngle(0, 370));
    // A left turn counts as -90, so the right turn further down brings the angle back to 0.
    QVERIFY(list.rote90Left(0));
    QVERIFY(list.setDeskew(0, true));
    QVERIFY(list.setResetBGColor(0, true, 0xFFFF0000));
    QVERIFY(list.setOCROut(0, true));
    QCOMPARE(list.getContract(0), 30);
    QCOMPARE(list.getBrightness(0), -20);
    QCOMPARE(list.getGamma(0), 15);
    QCOMPARE(list.getFineAngle(0), 10);
    QCOMPARE(list.getRightAngle(0), -90);
    QVERIFY(list.getDeskew(0));
    QVERIFY(list.getResetBGColor(0));
    QVERIFY(list.getOCROut(0));
    QVERIFY(list.rote90Right(0));
    QCOMPARE(list.getRightAngle(0), 0);

    // Giving a page a border rectangle also switches border removal on for that page; the flag can
    // then be cleared separately.
    list.setElimBorderRect(0, QRect(10, 5, 100, 50));
    QCOMPARE(list.getElimBorderRect(0), QRect(10, 5, 100, 50));
    QVERIFY(list.getElimBorder(0));
    QVERIFY(list.setElimBorder(0, false));
    QVERIFY(!list.getElimBorder(0));

    // The other page is untouched.
    QCOMPARE(list.getContract(1), 0);
    QCOMPARE(list.getGamma(1), 10);
    QCOMPARE(list.getRightAngle(1), 0);
    QCOMPARE(list.getImageSize(1), QSize(60, 40));
}

void TestImageList::badIndex()
{
    vexa::Libimageprocess list;
    addPage(list, QSize(20, 10));
    // With one page only index 0 is valid; 1 is the nearest index past the end and -1 the nearest
    // before the start.
    for (int index : {-1, 1, 99}) {
        QVERIFY(!list.checkIndexValidate(index));
        QVERIFY(list.checkIndexInValidate(index));
        QVERIFY(!list.setContract(index, 10));
        QVERIFY(!list.setBrightness(index, 10));
        QVERIFY(!list.setGamma(index, 20));
        QVERIFY(!list.setFineAngle(index, 5));
        QVERIFY(!list.rote90Left(index));
        QVERIFY(!list.rote90Right(index));
        QVERIFY(!list.setDeskew(index, true));
        QVERIFY(!list.setElimBorder(index, true));
        QVERIFY(!list.setResetBGColor(index, true, 0xFFFFFFFF));
        QVERIFY(!list.setOCROut(index, true));
        // This setter returns nothing, so the check on page 0 after the loop shows that the
        // rectangle was not applied to the existing page.
        list.setElimBorderRect(index, QRect(1, 1, 5, 5));
        QCOMPARE(list.getContract(index), 0);
        QCOMPARE(list.getBrightness(index), 0);
        // 0 is what a bad index gives; a real page starts at 10.
        QCOMPARE(list.getGamma(index), 0);
        QCOMPARE(list.getRightAngle(index), 0);
        QCOMPARE(list.getFineAngle(index), 0);
        QVERIFY(!list.getDeskew(index));
        QVERIFY(!list.getElimBorder(index));
        QVERIFY(!list.getResetBGColor(index));
        QVERIFY(!list.getOCROut(index));
        // This is Qt's invalid size, distinct from that of an empty page.
        QCOMPARE(list.getImageSize(index), QSize(-1, -1));
        QVERIFY(list.getElimBorderRect(index).isNull());
        // The wrapper deletes an image returned by mistake, so a failing check does not leak it.
        QVERIFY(!Image(list.getShowImage(index, 50, 50, vexa_color_rgb)));
        QVERIFY(!Image(list.getSaveImage(index, vexa_color_rgb)));
    }
    QVERIFY(list.checkIndexValidate(0));
    QVERIFY(!list.getElimBorder(0)); // the rectangle did not reach the page
}

void TestImageList::listWideSettings()
{
    vexa::Libimageprocess list;
    // The return value tells whether there were pages to apply the setting to; the list keeps the
    // setting either way.
    QVERIFY(!list.setElimBorder(true)); // empty: stored, false
    QVERIFY(list.getElimBorder());
    QVERIFY(!list.setResetBGColor(true, 0xFFFFFFFF));
    QVERIFY(list.getResetBGColor());
    QVERIFY(!list.setMedianBlur(true, 5));

    // Taking in does not apply the list-wide border and background flags.
    addPage(list, QSize(40, 30));
    addPage(list, QSize(40, 30));
    // Both list-wide flags are on at this point, yet the new pages start with theirs off. Speck
    // removal and quality behave differently and are applied on taking in.
    QVERIFY(!list.getElimBorder(0) && !list.getResetBGColor(1));

    // With pages in the list the same calls return true and reach each page.
    QVERIFY(list.setElimBorder(true));
    QVERIFY(list.setResetBGColor(true, 0xFFFFFFFF));
    QVERIFY(list.setMedianBlur(false, 3));
    for (int i = 0; i < 2; ++i)
        QVERIFY(list.getElimBorder(i) && list.getResetBGColor(i));

    // Besides being stored for the list, the value overwrites the gamma of the pages already
    // there.
    list.setGammaAll(25);
    QCOMPARE(list.getGammeAll(), 25);
    QCOMPARE(list.getGamma(0), 25);
    QCOMPARE(list.getGamma(1), 25);
}

void TestImageList::showImage()
{
    // The page's thumbnail is 300 pixels wide; it is fitted into the box.
    vexa::Libimageprocess list;
    addPage(list, QSize(600, 200), qRgb(90, 90, 90));
    // The 600 x 200 page has a thumbnail of 300 x 100. Width limits it in this box: a third of
    // that is 100 x 33.
    Image fitted(list.getShowImage(0, 100, 100, vexa_color_rgb));
    QVERIFY(fitted);
    QCOMPARE(fitted->size(), QSize(100, 33));
    // Here the height is the limit: 50 of 100 rows halves the thumbnail to 150 x 50, and the rest
    // of the box's width is not filled.
    Image flat(list.getShowImage(300, 50, vexa_color_rgb)); // the selected page
    QVERIFY(flat);
    QCOMPARE(flat->size(), QSize(150, 50));
    // The format asked for is applied; the list's is not.
    list.setColorFormat(vexa_color_mono);
    Image mono(list.getShowImage(0, 100, 100, vexa_color_mono));
    QVERIFY(mono);
    // Gray level 90 falls below the threshold, so the whole image is exactly black, with no
    // deviation allowed.
    QCOMPARE(fixtures::pixelsOff(*mono, mono->rect(), qRgb(0, 0, 0), 0), 0);
    Image colour(list.getShowImage(0, 100, 100, vexa_color_rgb));
    QCOMPARE(fixtures::pixelsOff(*colour, colour->rect(), qRgb(90, 90, 90), 6), 0);
}

VEXA_TEST_MAIN_WITH(QGuiApplication, TestImageList, vexatest::isolate())

#include "tst_imagelist.moc"
