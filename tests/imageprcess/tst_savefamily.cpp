// The save family: stream and page naming, and the JPG, PNG, BMP and PDF
// files it writes, checked with independent tools (ImageMagick, file, qpdf,
// and poppler's pdfinfo, pdfimages and pdftoppm). Pages live in /tmp/vexatmp, so the test
// runs isolated.
#include "imagelist_fixtures.h"
#include "libimageprocess.h"
#include "vexatest.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/mount.h>

// Saves small drawn pages through Libimageprocess and judges the results from outside, by the
// names in the output folder and by what command-line tools read back. Qt Test calls init() before
// each test and each data row, which points out at a fresh folder, so a test can compare
// everything filesBelow() finds there. The usual path is addPages(), the list's format and stream
// flags, save(), then tool() or its wrappers qpdfCheck() and pageSizes(). The PDF tests add pixel
// checks with darkPixels(), and fullDisk() mounts a tiny file system to make writes fail.
class TestSaveFamily : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void naming_data();
    void naming();
    void emptyList_data();
    void emptyList();
    void badPaths();

    void singleFiles_data();
    void singleFiles();
    void grayListOnMonoStream();

    void pdfPageSizes();
    void pdfStreams();
    void pdfBlackAndWhiteDocument();
    void pdfBlackAndWhiteLists_data();
    void pdfBlackAndWhiteLists();
    void fullDisk();

private:
    // A page with a colour, a dark and a light area, so streams differ.
    static QImage samplePage(const QSize &size);
    static void addPages(vexa::Libimageprocess &list, int count, const QSize &size);
    QStringList filesBelow(const QString &folder) const;
    // Where the image is dark (below mid gray), row by row.
    static QVector<bool> darkPixels(const QImage &image);
    // True when qpdf finds no damage in the file.
    static bool qpdfCheck(const QString &pdf);
    // Page sizes as pdfinfo prints them ("595 x 842").
    static QList<QSizeF> pageSizes(const QString &pdf);
    // Returns the program's standard output, trimmed. With status the exit code goes to the caller
    // and nothing is logged; without it a failing program only prints a warning, and the caller's
    // check of the output has to fail the test.
    static QString tool(const QString &program, const QStringList &arguments,
                        int *status = nullptr);

    // Holds the folders of all tests and is removed together with the test object.
    QTemporaryDir scratch;
    QString out; // the folder each test writes into
};

// Looks for the tools first: when this function fails Qt Test runs none of the tests, so a missing
// program shows up once by its path and not as many odd mismatches.
void TestSaveFamily::initTestCase()
{
    QVERIFY(scratch.isValid());
    for (const char *program :
         {"/usr/bin/identify", "/usr/bin/convert", "/usr/bin/file", "/usr/bin/qpdf",
          "/usr/bin/pdfinfo", "/usr/bin/pdfimages", "/usr/bin/pdftoppm"})
        QVERIFY2(QFileInfo(program).isExecutable(), program);
}

void TestSaveFamily::init()
{
    // Static, so the number goes on rising over all tests and data rows: out1, out2 and so on. No
    // row sees the files of an earlier one.
    static int count = 0;
    out = scratch.filePath(QStringLiteral("out%1").arg(++count));
    QVERIFY(QDir().mkpath(out));
}

// Three upright strips: dark blue, red and a light ramp. At 90 pixels wide they cover columns
// 0-29, 30-59 and 60-89. The divisions round down, so other widths can leave a column of the fill
// colour between red and ramp: at 2480 red ends at 1651 and the ramp starts at 1653.
QImage TestSaveFamily::samplePage(const QSize &size)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(qRgb(240, 230, 220));
    QPainter painter(&page);
    painter.fillRect(0, 0, size.width() / 3, size.height(), qRgb(20, 20, 60));
    painter.fillRect(size.width() / 3, 0, size.width() / 3, size.height(), qRgb(200, 40, 40));
    // A ramp gives the gray stream more than 16 levels (the BMP writer keeps
    // 8 bits per pixel only then).
    QLinearGradient ramp(2 * size.width() / 3, 0, size.width(), 0);
    // By qGray() the ramp runs from 190 to 229, so the 30 columns of a 90 pixel page give about 30
    // levels. A narrower page or a flatter ramp could fall to 16 or fewer and change what the "bmp
    // gray" row expects.
    ramp.setColorAt(0, qRgb(150, 200, 250));
    ramp.setColorAt(1, qRgb(250, 240, 150));
    painter.fillRect(2 * size.width() / 3, 0, size.width() - 2 * size.width() / 3, size.height(),
                     ramp);
    return page;
}

// The pages of one call are all alike. Tests that must tell pages apart use different sizes, as
// pdfPageSizes() does, or different text.
void TestSaveFamily::addPages(vexa::Libimageprocess &list, int count, const QSize &size)
{
    for (int i = 0; i < count; ++i) {
        QImage page = samplePage(size);
        list.appendImage(&page);
    }
}

// Lists files only, with paths relative to the folder. Folders and hidden files are left out, so a
// folder made by a test does not show up in the comparison.
QStringList TestSaveFamily::filesBelow(const QString &folder) const
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator gives no fixed order. Sorting makes the lists comparable, and the expected
    // lists have to be written in sorted order too.
    files.sort();
    return files;
}

// Gives one flat list without the image's shape: 90x60 and 60x90 both give 5400 entries. Callers
// therefore check the size separately. An image that failed to load gives an empty list.
QVector<bool> TestSaveFamily::darkPixels(const QImage &image)
{
    QVector<bool> dark;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark << (qGray(image.pixel(x, y)) < 128);
    return dark;
}

bool TestSaveFamily::qpdfCheck(const QString &pdf)
{
    int status = -1;
    tool("/usr/bin/qpdf", {"--check", pdf}, &status);
    // qpdf ends with 0 only when it has neither errors nor warnings, so a file that is merely
    // repairable fails here as well.
    return status == 0;
}

QList<QSizeF> TestSaveFamily::pageSizes(const QString &pdf)
{
    // Given a page range, pdfinfo prints a line for each page and not just one size for the
    // document. The range stops at page 999, which is far more than these tests write.
    const QString info = tool("/usr/bin/pdfinfo", {"-f", "1", "-l", "999", pdf});
    const QRegularExpression size("Page +\\d+ size: +([0-9.]+) x ([0-9.]+) pts");
    QList<QSizeF> sizes;
    for (auto it = size.globalMatch(info); it.hasNext();) {
        const auto match = it.next();
        sizes << QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble());
    }
    return sizes;
}

QString TestSaveFamily::tool(const QString &program, const QStringList &arguments, int *status)
{
    QByteArray output;
    QByteArray errors;
    const int code = vexatest::run(program, arguments, &output, &errors);
    if (status)
        *status = code;
    else if (code != 0)
        qWarning("%s failed (%d): %s", qPrintable(program), code, errors.constData());
    return QString::fromUtf8(output).trimmed();
}

// Each row gives the list's format (0 colour, 1 gray, 2 mono), the pages, the path asked for and
// the files expected. The files stand in the order the save names them, which must also be sorted
// order because naming() compares them with filesBelow().
void TestSaveFamily::naming_data()
{
    QTest::addColumn<int>("listFormat");
    QTest::addColumn<int>("imageFormat");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("streams"); // c, g, m: the stream flags set
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("result");

    // Kept as int because the columns are int, which also lets a row pass a number that is no
    // format at all.
    const int jpg = vexa_image_jpg, png = vexa_image_png, bmp = vexa_image_bmp,
              pdf = vexa_image_pdf;
    QTest::newRow("one page, no extension") << 0 << jpg << 1 << "scan"
                                            << "" << QStringList{"scan.jpg"} << true;
    QTest::newRow("one page, extension") << 0 << jpg << 1 << "scan.jpg"
                                         << "" << QStringList{"scan.jpg"} << true;
    QTest::newRow("several pages")
        << 0 << png << 3 << "scan"
        << "" << QStringList{"scan_0.png", "scan_1.png", "scan_2.png"} << true;
    // The extension is recognised whatever its case and kept as typed; the page number goes in
    // before it.
    QTest::newRow("upper-case extension") << 0 << jpg << 2 << "scan.JPG"
                                          << "" << QStringList{"scan_0.JPG", "scan_1.JPG"} << true;
    // Only the extension at the end counts. The ".bmp" in the middle is part of the name and must
    // stay where it is.
    QTest::newRow("extension inside the name")
        << 0 << bmp << 2 << "a.bmp.x.BMP"
        << "" << QStringList{"a.bmp.x_0.BMP", "a.bmp.x_1.BMP"} << true;
    QTest::newRow("gray and mono streams")
        << 0 << bmp << 2 << "scan"
        << "gm"
        << QStringList{"scan_gray_0.bmp", "scan_gray_1.bmp", "scan_mono_0.bmp", "scan_mono_1.bmp"}
        << true;
    QTest::newRow("every stream") << 0 << png << 1 << "scan"
                                  << "cgm"
                                  << QStringList{"scan_color.png", "scan_gray.png", "scan_mono.png"}
                                  << true;
    // A flag the list cannot serve is not the same as no flag: asking a gray list for colour alone
    // fails and writes nothing, while the "gray list, no flag" row saves one plain file.
    QTest::newRow("gray list, colour flag only") << 1 << jpg << 1 << "scan"
                                                 << "c" << QStringList() << false;
    // Here the colour flag is dropped and the streams that a gray list can give are still written,
    // so the save succeeds.
    QTest::newRow("gray list, every flag")
        << 1 << png << 1 << "scan"
        << "cgm" << QStringList{"scan_gray.png", "scan_mono.png"} << true;
    QTest::newRow("mono list, every flag") << 2 << png << 1 << "scan"
                                           << "cgm" << QStringList{"scan_mono.png"} << true;
    QTest::newRow("mono list, gray flag only") << 2 << jpg << 1 << "scan"
                                               << "g" << QStringList() << false;
    QTest::newRow("gray list, no flag") << 1 << jpg << 1 << "scan"
                                        << "" << QStringList{"scan.jpg"} << true;
    // With a stream flag the path is taken as a bare name, even when it ends in an extension:
    // "_gray" and a new ".jpg" follow the whole of "x.jpg".
    QTest::newRow("save-as name, gray stream") << 0 << jpg << 1 << "x.jpg"
                                               << "g" << QStringList{"x.jpg_gray.jpg"} << true;
    QTest::newRow("missing folders made") << 0 << jpg << 1 << "new/deeper/scan"
                                          << "" << QStringList{"new/deeper/scan.jpg"} << true;
    // A PDF holds all pages of its stream, so two pages in two streams make two files without page
    // numbers.
    QTest::newRow("pdf streams") << 0 << pdf << 2 << "doc"
                                 << "gm" << QStringList{"doc_gray.pdf", "doc_mono.pdf"} << true;
    QTest::newRow("pdf upper-case extension") << 0 << pdf << 2 << "doc.PDF"
                                              << "" << QStringList{"doc.PDF"} << true;
    QTest::newRow("unknown format") << 0 << 9 << 1 << "scan"
                                    << "" << QStringList() << false;
}

// Compares four views of one save: the names announced, the result, the names reported afterwards
// and the files really there. A failing row expects all the lists to be empty.
void TestSaveFamily::naming()
{
    QFETCH(int, listFormat);
    QFETCH(int, imageFormat);
    QFETCH(int, pages);
    QFETCH(QString, path);
    QFETCH(QString, streams);
    QFETCH(QStringList, files);
    QFETCH(bool, result);

    vexa::Libimageprocess list;
    list.setColorFormat(vexa_color_format(listFormat));
    addPages(list, pages, QSize(90, 60));
    list.setImageFormat(vexa_image_format(imageFormat));
    list.setMultiColorOutColor(streams.contains('c'));
    list.setMultiColorOutGray(streams.contains('g'));
    list.setMultiColorOutMono(streams.contains('m'));

    // What the save says it will write, and then says it wrote, in order.
    QStringList targets;
    for (const QString &file : files)
        targets << out + "/" + file;
    // Asked before the save, so the names cannot come from files that are already written.
    QCOMPARE(list.saveTargets(out + "/" + path), targets);
    QCOMPARE(list.save(out + "/" + path), result);
    QCOMPARE(list.savedFiles(), result ? targets : QStringList());
    QCOMPARE(filesBelow(out), files);
    // The names carry the right content.
    for (const QString &file : files) {
        const QString full = out + "/" + file;
        if (imageFormat == vexa_image_pdf) {
            QVERIFY(qpdfCheck(full));
            // Every stream's document must hold all the pages, not a share of them.
            QCOMPARE(tool("/usr/bin/qpdf", {"--show-npages", full}).toInt(), pages);
        } else {
            // The list is indexed by the format's own number, so it relies on JPG, PNG and BMP
            // being 0, 1 and 2. A failing row has no files and never gets here.
            QCOMPARE(tool("/usr/bin/identify", {"-format", "%m", full}),
                     QStringList({"JPEG", "PNG", "BMP3"}).at(imageFormat));
        }
    }
}

void TestSaveFamily::emptyList_data()
{
    QTest::addColumn<int>("imageFormat");
    QTest::newRow("jpg") << int(vexa_image_jpg);
    QTest::newRow("png") << int(vexa_image_png);
    QTest::newRow("bmp") << int(vexa_image_bmp);
    QTest::newRow("pdf") << int(vexa_image_pdf);
}

// A list without pages must fail on each way in: the plain save, the save by streams and the
// direct PDF call. None may leave an empty file behind.
void TestSaveFamily::emptyList()
{
    QFETCH(int, imageFormat);
    vexa::Libimageprocess list;
    list.setImageFormat(vexa_image_format(imageFormat));
    QVERIFY(!list.save(out + "/scan"));
    list.setMultiColorOutGray(true);
    QVERIFY(!list.save(out + "/scan"));
    QVERIFY(!list.saveImagesToPDF(out + "/direct", 100, vexa_color_rgb));
    QCOMPARE(filesBelow(out), QStringList());
}

void TestSaveFamily::badPaths()
{
    vexa::Libimageprocess list;
    addPages(list, 1, QSize(40, 30));
    // Both the null and the empty string are tried, since QString tells them apart.
    QVERIFY(!list.save(QString()));
    QVERIFY(!list.save(""));

    // A folder that cannot be made: a regular file is in the way.
    QFile blocker(out + "/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    // The empty file now exists on disk, so "file/sub" cannot be made below it.
    blocker.close();
    QVERIFY(!list.save(out + "/file/sub/scan"));

    // The PDF file cannot be created.
    list.setImageFormat(vexa_image_pdf);
    // Unlike save(), which makes missing folders (see the "missing folders made" row), the direct
    // call is expected to fail when the folder is not there.
    QVERIFY(!list.saveImagesToPDF(out + "/missing/doc", 100, vexa_color_rgb));
    // A folder with the target's own name blocks the file: save() adds ".pdf" to "taken" and meets
    // it.
    QVERIFY(QDir().mkpath(out + "/taken.pdf"));
    QVERIFY(!list.save(out + "/taken"));
    list.setImageFormat(vexa_image_jpg);
    QVERIFY(QDir().mkpath(out + "/taken.jpg"));
    QVERIFY(!list.save(out + "/taken"));
    // The folders "taken.pdf" and "taken.jpg" are not listed, so the blocker must be the only file
    // left after all the failures.
    QCOMPARE(filesBelow(out), QStringList{"file"});
}

// Each row looks at one file of the save. Where a row has two pages, the other page's file is not
// examined.
void TestSaveFamily::singleFiles_data()
{
    QTest::addColumn<int>("imageFormat");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("described"); // what file(1) says about the pixels
    QTest::addColumn<int>("dpi");           // resolution written in the file

    // Pages are taken in at 200 dpi and saved with the list at 300 dpi:
    // only a single page saved without extension gets the list's resolution.
    const int jpg = vexa_image_jpg, png = vexa_image_png, bmp = vexa_image_bmp;
    QTest::newRow("jpg, one page") << jpg << 1 << "s"
                                   << ""
                                   << "s.jpg"
                                   << "90x60, components 3" << 300;
    QTest::newRow("jpg, one page, extension") << jpg << 1 << "s.jpg"
                                              << ""
                                              << "s.jpg"
                                              << "90x60, components 3" << 200;
    QTest::newRow("jpg, pages") << jpg << 2 << "s"
                                << ""
                                << "s_1.jpg"
                                << "90x60, components 3" << 200;
    QTest::newRow("jpg gray") << jpg << 1 << "s"
                              << "g"
                              << "s_gray.jpg"
                              << "90x60, components 1" << 300;
    QTest::newRow("png, one page") << png << 1 << "s"
                                   << ""
                                   << "s.png"
                                   << "90 x 60, 8-bit/color RGB" << 300;
    QTest::newRow("png, pages") << png << 2 << "s"
                                << ""
                                << "s_0.png"
                                << "90 x 60, 8-bit/color RGB" << 200;
    QTest::newRow("png gray") << png << 2 << "s"
                              << "g"
                              << "s_gray_1.png"
                              << "90 x 60, 8-bit colormap" << 200;
    QTest::newRow("png mono") << png << 1 << "s"
                              << "m"
                              << "s_mono.png"
                              << "90 x 60, 1-bit colormap" << 300;
    QTest::newRow("bmp, one page") << bmp << 1 << "s"
                                   << ""
                                   << "s.bmp"
                                   << "90 x 60 x 24" << 300;
    QTest::newRow("bmp gray") << bmp << 2 << "s"
                              << "g"
                              << "s_gray_0.bmp"
                              << "90 x 60 x 8" << 200;
    QTest::newRow("bmp mono") << bmp << 1 << "s"
                              << "m"
                              << "s_mono.bmp"
                              << "90 x 60 x 1" << 300;
}

void TestSaveFamily::singleFiles()
{
    QFETCH(int, imageFormat);
    QFETCH(int, pages);
    QFETCH(QString, path);
    QFETCH(QString, streams);
    QFETCH(QString, file);
    QFETCH(QString, described);
    QFETCH(int, dpi);

    vexa::Libimageprocess list;
    addPages(list, pages, QSize(90, 60));
    // Set after the pages are added, so they keep the resolution they came in with and the two
    // values can be told apart. pdfPageSizes() sets it first because there the pages themselves
    // must be at 300 dpi.
    list.setDPI(300);
    list.setImageFormat(vexa_image_format(imageFormat));
    // Compared as a whole, not searched for letters as in naming(): a row here can ask for one
    // stream at most.
    list.setMultiColorOutGray(streams == "g");
    list.setMultiColorOutMono(streams == "m");
    QVERIFY(list.save(out + "/" + path));

    const QString full = out + "/" + file;
    const QString description = tool("/usr/bin/file", {"-b", full});
    QVERIFY2(description.contains(described), qPrintable(description));
    const double resolution =
        tool("/usr/bin/identify", {"-units", "PixelsPerInch", "-format", "%x %y", full})
            .split(' ')
            .first()
            .toDouble();
    // Files that store pixels per metre do not give back a round number: 11811 per metre is
    // 299.9994 dpi. The margin takes that in and still keeps 200 and 300 apart.
    QVERIFY2(qAbs(resolution - dpi) < 0.1, qPrintable(QString::number(resolution)));
    // BMP keeps the exact pixels per metre: the whole part of dpi x 39.37 when
    // set from the list, what the working file gives back otherwise.
    if (imageFormat == vexa_image_bmp) {
        const int perMetre = dpi == 300 ? 11811 : 7874;
        QVERIFY2(description.contains(QStringLiteral("resolution %1 x %1 px/m").arg(perMetre)),
                 qPrintable(description));
    }
    if (imageFormat == vexa_image_jpg)
        QVERIFY2(description.contains(QStringLiteral("density %1x%1").arg(dpi)),
                 qPrintable(description));
    // PNG is compressed: these flat pages take a fraction of their raw bytes.
    if (imageFormat == vexa_image_png)
        QVERIFY2(QFileInfo(full).size() < 90 * 60 * 3 / 4,
                 qPrintable(QString::number(QFileInfo(full).size())));
}

void TestSaveFamily::grayListOnMonoStream()
{
    // The list's gray format wins: 8-bit files that hold black and white only.
    vexa::Libimageprocess list;
    list.setColorFormat(vexa_color_gray);
    addPages(list, 2, QSize(90, 60));
    list.setImageFormat(vexa_image_png);
    list.setMultiColorOutMono(true);
    QVERIFY(list.save(out + "/g"));
    QCOMPARE(filesBelow(out), (QStringList{"g_mono_0.png", "g_mono_1.png"}));
    for (const QString &name : filesBelow(out)) {
        const QString full = out + "/" + name;
        const QString description = tool("/usr/bin/file", {"-b", full});
        QVERIFY2(description.contains("8-bit colormap"), qPrintable(description));
        // "%k" counts the distinct colours in the image.
        QCOMPARE(tool("/usr/bin/identify", {"-format", "%k", full}), QStringLiteral("2"));
        // Two colours could still be two grays. The lowest value 0 and the highest 1 prove that
        // they are full black and full white.
        QCOMPARE(tool("/usr/bin/identify", {"-format", "%[fx:minima] %[fx:maxima]", full}),
                 QStringLiteral("0 1"));
    }
}

void TestSaveFamily::pdfPageSizes()
{
    // A4 at 300 dpi, upright and in landscape.
    vexa::Libimageprocess list;
    list.setDPI(300);
    addPages(list, 1, QSize(2480, 3508));
    addPages(list, 1, QSize(3508, 2480));
    list.setImageFormat(vexa_image_pdf);
    QVERIFY(list.save(out + "/a4"));
    const QString pdf = out + "/a4.pdf";

    QVERIFY(qpdfCheck(pdf));

    // Each page measures its paper: 2480 / 300 inch = 595.2 points.
    const QList<QSizeF> sizes = pageSizes(pdf);
    QCOMPARE(sizes.size(), 2);
    // Comes to 595.2 x 841.92 points. The checks below allow one point, as the page size may be
    // rounded, and swap width and height for the landscape page.
    const QSizeF a4(2480 / 300.0 * 72, 3508 / 300.0 * 72);
    const QString seen = QString("%1 x %2, %3 x %4")
                             .arg(sizes[0].width())
                             .arg(sizes[0].height())
                             .arg(sizes[1].width())
                             .arg(sizes[1].height());
    QVERIFY2(qAbs(sizes[0].width() - a4.width()) <= 1 && qAbs(sizes[0].height() - a4.height()) <= 1,
             qPrintable(seen));
    QVERIFY2(qAbs(sizes[1].width() - a4.height()) <= 1 && qAbs(sizes[1].height() - a4.width()) <= 1,
             qPrintable(seen));

    // The pixels stay as scanned: one image per page at 300 ppi.
    const QStringList rows = tool("/usr/bin/pdfimages", {"-list", pdf}).split('\n').mid(2);
    QCOMPARE(rows.size(), 2);
    // pdfimages counts pages from 1 and images from 0, hence "1 0" and "2 1".
    const QStringList expected{"1 0 image 2480 3508", "2 1 image 3508 2480"};
    for (int i = 0; i < 2; ++i) {
        const QStringList cells = rows[i].simplified().split(' ');
        // Columns 12 and 13, the horizontal and vertical ppi, are read below, so a shorter row
        // must stop the test first.
        QVERIFY2(cells.size() >= 14, qPrintable(rows[i]));
        QCOMPARE(cells.mid(0, 5).join(' '), expected[i]);
        QVERIFY2(qAbs(cells[12].toInt() - 300) <= 1 && qAbs(cells[13].toInt() - 300) <= 1,
                 qPrintable(rows[i]));
    }
}

void TestSaveFamily::pdfStreams()
{
    vexa::Libimageprocess list;
    addPages(list, 2, QSize(90, 60));
    list.setImageFormat(vexa_image_pdf);
    list.setMultiColorOutColor(true);
    list.setMultiColorOutGray(true);
    list.setMultiColorOutMono(true);
    QVERIFY(list.save(out + "/s"));

    // Two pages in each stream: colour and gray pages as JPEG, black-and-white
    // pages as 1-bit Group 4 images. Rendered, the colour stream keeps its
    // colour, the gray and mono streams have none, the mono one holds only
    // black and white.
    const QStringList names{"s_color.pdf", "s_gray.pdf", "s_mono.pdf"};
    for (int i = 0; i < names.size(); ++i) {
        const QString pdf = out + "/" + names[i];
        QVERIFY(qpdfCheck(pdf));
        const QStringList rows = tool("/usr/bin/pdfimages", {"-list", pdf}).split('\n').mid(2);
        QCOMPARE(rows.size(), 2);
        for (const QString &row : rows) {
            const QStringList cells = row.simplified().split(' ');
            QVERIFY2(cells.size() > 8 && cells.mid(3, 2).join('x') == "90x60", qPrintable(row));
            // Columns 5 to 8 are colour space, components, bits per component and encoding. Gray
            // pages are expected as three-component JPEG like the colour ones, so only the
            // rendering below tells those two streams apart.
            QVERIFY2(cells.mid(5, 4).join(' ') == (i == 2 ? "gray 1 1 ccitt" : "rgb 3 8 jpeg"),
                     qPrintable(row));
        }

        const QString png = out + "/render";
        tool("/usr/bin/pdftoppm",
             {"-r", "200", "-f", "1", "-l", "1", "-singlefile", "-png", pdf, png});
        // In HSL the second channel, which ImageMagick calls G, is the saturation. Its maximum is
        // 0 for a page of pure grays, while the red strip (200, 40, 40) alone gives 160 / 240 =
        // 0.67.
        const QString saturation =
            tool("/usr/bin/convert", {png + ".png", "-colorspace", "HSL", "-channel", "G",
                                      "-separate", "-format", "%[fx:maxima]", "info:"});
        if (i == 0)
            QVERIFY2(saturation.toDouble() > 0.5, qPrintable(saturation));
        else
            QVERIFY2(saturation.toDouble() < 0.05, qPrintable(saturation));
        // The name is used again for the next stream. Without the removal a failed rendering there
        // would be judged by this stream's picture.
        QFile::remove(png + ".png");
        if (i == 2) {
            // The stored pixels themselves, as pdfimages decodes them.
            tool("/usr/bin/pdfimages", {"-png", "-f", "1", "-l", "1", pdf, out + "/stored"});
            // The image the list hands out is owned by the test from here on, so the pointer
            // deletes it.
            const std::unique_ptr<QImage> page(list.getSaveImage(0, vexa_color_mono));
            QVERIFY(page);
            QCOMPARE(darkPixels(QImage(out + "/stored-000.png")), darkPixels(*page));
            QFile::remove(out + "/stored-000.png");
        }
    }
}

void TestSaveFamily::pdfBlackAndWhiteDocument()
{
    // Text pages at 300 dpi, saved in colour and black and white as PDF and
    // in black and white as TIFF.
    vexa::Libimageprocess list;
    list.setDPI(300);
    list.setQuality(90);
    QStringList paragraphs = fixtures::englishParagraphs();
    for (int i = 0; i < 3; ++i) {
        QImage page = fixtures::textPage(QSize(2480, 3508), paragraphs, 40);
        list.appendImage(&page);
        // Moves the first paragraph to the end, so each page starts with a different one and a
        // page stored in the wrong place shows up in the pixel comparison.
        paragraphs.move(0, paragraphs.size() - 1);
    }
    list.setImageFormat(vexa_image_pdf);
    list.setMultiColorOutColor(true);
    list.setMultiColorOutMono(true);
    QVERIFY(list.save(out + "/text"));
    list.setImageFormat(vexa_image_tif);
    // The second save needs only the black-and-white TIFF. It takes the same pages and the same
    // base name, and the extension keeps it apart from the PDFs.
    list.setMultiColorOutColor(false);
    QVERIFY(list.save(out + "/text"));
    const QString pdf = out + "/text_mono.pdf";

    QVERIFY(qpdfCheck(pdf));
    const QStringList rows = tool("/usr/bin/pdfimages", {"-list", pdf}).split('\n').mid(2);
    QCOMPARE(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QStringList cells = rows[i].simplified().split(' ');
        QCOMPARE(cells.mid(0, 9).join(' '),
                 QString("%1 %2 image 2480 3508 gray 1 1 ccitt").arg(i + 1).arg(i));
        QCOMPARE(cells.mid(12, 2).join(' '), QString("300 300"));
    }

    // Each stored image decodes to the page's black and white exactly.
    tool("/usr/bin/pdfimages", {"-png", pdf, out + "/stored"});
    for (int i = 0; i < 3; ++i) {
        const std::unique_ptr<QImage> page(list.getSaveImage(i, vexa_color_mono));
        QVERIFY(page);
        // pdfimages numbers its files with three digits from 000, so the third page is
        // "stored-002.png".
        const QImage stored(out + QString("/stored-%1.png").arg(i, 3, 10, QLatin1Char('0')));
        QCOMPARE(stored.size(), page->size());
        QVERIFY2(darkPixels(stored) == darkPixels(*page), qPrintable(QString::number(i)));
    }

    // The pages measure what the colour stream's pages measure.
    const QList<QSizeF> sizes = pageSizes(pdf);
    QCOMPARE(sizes.size(), 3);
    QCOMPARE(sizes, pageSizes(out + "/text_color.pdf"));

    // Rendered, the page is the text on white, not its negative.
    tool("/usr/bin/pdftoppm",
         {"-r", "30", "-f", "1", "-l", "1", "-gray", "-singlefile", pdf, out + "/render"});
    const QString mean =
        tool("/usr/bin/convert", {out + "/render.pgm", "-format", "%[fx:mean]", "info:"});
    // A page of text is mostly white, so its mean lies just below 1. A negative would come out
    // near 0 and an empty page at 1, and both are outside the range.
    QVERIFY2(mean.toDouble() > 0.9 && mean.toDouble() < 0.995, qPrintable(mean));

    // No more than half again the size of the same pages as a Group 4 TIFF
    // (made from the TIFF output by libtiff's own copier, one strip a page).
    tool("/usr/bin/tiffcp", {"-c", "g4", "-r", "100000", out + "/text_mono.tif", out + "/g4.tif"});
    const qint64 floor = QFileInfo(out + "/g4.tif").size();
    // A missing file has size 0, so this tells a failed tiffcp from a PDF that is too large.
    QVERIFY(floor > 0);
    const qint64 written = QFileInfo(pdf).size();
    QVERIFY2(written <= floor * 3 / 2,
             qPrintable(QString("%1 against %2").arg(written).arg(floor)));
}

// The two ways to black and white: a stream taken from a gray list, which adds "_mono" to the
// name, and a list that is mono itself and keeps the plain name.
void TestSaveFamily::pdfBlackAndWhiteLists_data()
{
    QTest::addColumn<int>("listFormat");
    QTest::addColumn<bool>("monoFlag");
    QTest::addColumn<QString>("file");

    QTest::newRow("gray list, mono stream") << int(vexa_color_gray) << true << "bw_mono.pdf";
    QTest::newRow("mono list, no stream") << int(vexa_color_mono) << false << "bw.pdf";
}

void TestSaveFamily::pdfBlackAndWhiteLists()
{
    // Whatever way a page becomes black and white, the PDF stores exactly
    // black and white, losslessly.
    QFETCH(int, listFormat);
    QFETCH(bool, monoFlag);
    QFETCH(QString, file);
    vexa::Libimageprocess list;
    list.setColorFormat(vexa_color_format(listFormat));
    addPages(list, 1, QSize(90, 60));
    list.setImageFormat(vexa_image_pdf);
    list.setMultiColorOutMono(monoFlag);
    QVERIFY(list.save(out + "/bw"));
    QCOMPARE(filesBelow(out), QStringList{file});

    const QString pdf = out + "/" + file;
    const QStringList rows = tool("/usr/bin/pdfimages", {"-list", pdf}).split('\n').mid(2);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].simplified().split(' ').mid(5, 4).join(' '), QStringLiteral("gray 1 1 ccitt"));
    tool("/usr/bin/pdfimages", {"-png", pdf, out + "/stored"});
    // Exactly two colours come back. Lossy storage would leave grays around the edges of the
    // strips.
    QCOMPARE(tool("/usr/bin/identify", {"-format", "%k", out + "/stored-000.png"}),
             QStringLiteral("2"));
}

void TestSaveFamily::fullDisk()
{
    // A folder with room for a few kilobytes: the writers must say so.
    const QString small = out + "/small";
    QVERIFY(QDir().mkpath(small));
    // Mounting needs the isolated run's rights. The folder stays in place below the mount and is
    // used again after the unmount.
    QVERIFY(::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=16k") == 0);

    // Random pixels hardly compress, so the page cannot slip into the 16 KB by chance: as a 24-bit
    // BMP it takes 300 x 300 x 3 = 270000 bytes.
    QImage noise(300, 300, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random->generate() | 0xFF000000u);
    vexa::Libimageprocess list;
    list.appendImage(&noise);

    QVERIFY(!list.saveImagesToPDF(small + "/doc", 100, vexa_color_rgb));
    QVERIFY(!QFile::exists(small + "/doc.pdf")); // no half-written document stays
    // The black-and-white page goes through the other encoding, so its write errors are tried
    // separately. Group 4 gains nothing on noise.
    QVERIFY(!list.saveImagesToPDF(small + "/doc", 100, vexa_color_mono));
    QVERIFY(!QFile::exists(small + "/doc.pdf"));
    QVERIFY(!list.saveImagesToPNG(small + "/page", 100, vexa_color_rgb));
    // For PNG and BMP only the result is checked. Whatever they left on the small file system goes
    // with the unmount.
    QVERIFY(!list.saveImagesToBMP(small + "/page", 100, vexa_color_rgb));
    ::umount(QFile::encodeName(small).constData());

    // With room again, the same page is written.
    QVERIFY(list.saveImagesToPDF(small + "/doc", 100, vexa_color_rgb));
    QVERIFY(list.saveImagesToBMP(small + "/page", 100, vexa_color_rgb));
}

VEXA_TEST_MAIN_WITH(QGuiApplication, TestSaveFamily, vexatest::isolate())

#include "tst_savefamily.moc"
