// The page object: working files in the run's folder /tmp/vexatmp-XXXXXX
// (private tmpfs of the isolated test), setters and their reruns, images
// handed out, bad input, and ordinary pages through the whole pipeline.
#include "pagecorpus.h"
#include "scanimage.h"
#include "stagetimer.h"
#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

using vexa::ScanImage;

namespace
{

// Base file reads seen since the last reset. It is process-wide because the stage observer is a
// plain function pointer with no place for test data, so a test must zero it before installing
// countReruns().
int rerunCount = 0;
// A pass through the pipeline starts from the stored base file, so one read of that file stands
// for one rerun. Other stages and the duration are ignored.
void countReruns(const char *stage, double)
{
    if (qstrcmp(stage, "base file read") == 0)
        ++rerunCount;
}

// Word-like strokes on white paper, tilted clockwise by angle degrees.
QImage textPage(int width, int height, double angle = 0)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    // Moves the origin to the page centre, turns, and moves it back. Rotating alone would swing
    // the page about its top left corner and push text off the sheet.
    p.translate(width / 2.0, height / 2.0);
    p.rotate(angle);
    p.translate(-width / 2.0, -height / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // The fixed seed makes pages of one size carry the same strokes in every run, so results that
    // depend on the content can be repeated.
    uint32_t seed = 7;
    auto next = [&seed](int n) {
        // The unsigned product wraps modulo 2^32, which is well defined; the same step on a signed
        // int would not be.
        seed = seed * 1664525u + 1013904223u;
        // Drops the low eight bits, which repeat after short periods in a generator of this kind,
        // and gives 0 to n - 1. n must be above zero.
        return int((seed >> 8) % uint32_t(n));
    };
    // An eighth of the height stays white above and below. A page 400 high gets lines from y = 50
    // up to, but not including, 350, 28 pixels apart.
    for (int y = height / 8; y < height - height / 8; y += 28) {
        // x has no step here because the words advance it. The margin is tested only where a word
        // starts, so the last word may run past it by several strokes.
        for (int x = width / 10; x < width - width / 10;) {
            const int glyphs = 2 + next(6);
            for (int g = 0; g < glyphs; ++g) {
                p.drawRect(x, y, 3, 11);
                // About half of the strokes get a crossbar, at the top or 8 pixels down. The lower
                // bar covers y + 8 to y + 10 and so ends level with the 11-pixel stroke.
                if (next(2))
                    p.drawRect(x, y + next(2) * 8, 9, 3);
                x += 12;
            }
            // Widens the step from 12 to 21 pixels after the last stroke, which separates the
            // words.
            x += 9;
        }
    }
    return page;
}

// A block whose levels run from black to 150, as scanned content spreads
// over many levels; paper white.
void drawContent(QImage &image, const QRect &block)
{
    QPainter p(&image);
    // The shades run from left to right only, so each column has one level. The leftmost column
    // stays black, and specksGoBeforeTheBaseFileIsWritten() relies on that.
    QLinearGradient shades(block.topLeft(), block.topRight());
    shades.setColorAt(0, QColor(0, 0, 0));
    shades.setColorAt(1, QColor(150, 150, 150));
    p.fillRect(block, shades);
}

// The base file has no suffix; "show" and "handle" name the two files derived from it. A page
// without a name gives just the suffix.
QString fileOf(const ScanImage &page, const char *suffix = "")
{
    return QString::fromStdString(page.getFileName()) + suffix;
}

// A file that cannot be opened reads as empty, so this does not tell a missing file from an empty
// one. Use QFile::exists() where that matters.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Both sides are brought to RGB32 because QImage counts images of different formats as unequal
// even when their pixels look the same.
bool sameImage(const QImage &a, const QImage &b)
{
    return a.size() == b.size() &&
           a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Tests share the working folder and the stage observer, but each builds its own
// pages.
class TestScanImage : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so an observer left installed by one cannot count
    // the work of the next.
    void init() { vexa::setStageObserver(nullptr); }

    void workingFileNames()
    {
        ScanImage page;
        // Fourteen digits of date and time, then "r" and a random number below 1000.
        // drawsAgainWhenTheNameIsTaken() builds names of the same form, so the two must change
        // together.
        QVERIFY2(QRegularExpression("^/tmp/vexatmp-[A-Za-z0-9]{6}/\\d{14}r\\d{1,3}$")
                     .match(fileOf(page))
                     .hasMatch(),
                 qPrintable(fileOf(page)));
        QCOMPARE(QFileInfo(fileOf(page)).path(), ScanImage::workFolder());
        // The folder is this user's alone; the name is claimed by its base
        // file, empty until the page is stored.
        const QFileInfo folder(ScanImage::workFolder());
        // The mask keeps the read, write and execute bits of all four Qt groups: owner, user,
        // group and other. Only the first two may be set, so any right for group or others fails
        // the comparison.
        QCOMPARE(int(folder.permissions() & 0x7777),
                 int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                     QFile::WriteUser | QFile::ExeUser));
        QCOMPARE(folder.ownerId(), ::geteuid());
        // Needed besides the two checks above, because QFileInfo follows a link and would report
        // the rights and owner of its target.
        QVERIFY(!folder.isSymLink());
        QCOMPARE(QFileInfo(fileOf(page)).size(), 0);
        QVERIFY(!QFile::exists(fileOf(page, "show")));
        QVERIFY(!QFile::exists(fileOf(page, "handle")));
    }

    void filesWrittenWithResolutionAndRemovedOnDestruction()
    {
        // Held by pointer so that the destructor can run in the middle of the test.
        auto page = std::make_unique<ScanImage>();
        QImage image = textPage(300, 400);
        page->setImage(&image, 300, 90);
        // 300 dpi / 0.0254 m = 11811.02 dots per metre, stored as 11811. setImage() writes the
        // resolution into the caller's image too, not only into the file.
        QCOMPARE(image.dotsPerMeterX(), 11811);
        for (const char *suffix : {"", "show", "handle"})
            QVERIFY2(QFile::exists(fileOf(*page, suffix)), suffix);
        QCOMPARE(QImageReader(fileOf(*page)).read().dotsPerMeterX(), 11811);
        QCOMPARE(QImageReader(fileOf(*page, "show")).size().width(), 300);
        QCOMPARE(page->getImageSize(), QSize(300, 400));

        // Copied first, since the name cannot be asked for once the page is gone.
        const QString base = fileOf(*page);
        page.reset();
        for (const char *suffix : {"", "show", "handle"})
            QVERIFY(!QFile::exists(base + suffix));
    }

    void pageNeverWrittenIsDestroyedQuietly()
    {
        // The temporary page lives until the end of this statement. It has claimed its name and
        // been destroyed before the next line looks for the file.
        const QString base = fileOf(ScanImage());
        QVERIFY(!QFile::exists(base));
    }

    void drawsAgainWhenTheNameIsTaken()
    {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        qsrand(4711);
        // Reads the two numbers that follow seed 4711. Seeding again before the page is built
        // makes it draw the same two in the same order.
        const int first = qrand() % 1000;
        int second = qrand() % 1000;
        // With equal draws the second name would be taken as well, and the check on the ending
        // would prove nothing.
        QVERIFY(first != second);
        // The number the page will draw first is taken in this second and
        // the next.
        const QDir folder(ScanImage::workFolder());
        const QDateTime now = QDateTime::currentDateTime();
        // The clock may pass into the next second before the page is built, and a name with a
        // fresh time would then be free. Taking both seconds covers that.
        for (const QDateTime &when : {now, now.addSecs(1)}) {
            QFile taken(
                folder.filePath(when.toString("yyyyMMddHHmmss") + QString("r%1").arg(first)));
            // The file is closed at the end of each round, so its content is on disk before the
            // page looks for a free name.
            QVERIFY(taken.open(QIODevice::WriteOnly));
            taken.write("another page");
        }
        // Must come after the draws above and right before the page is built; any qrand() in
        // between would shift the sequence.
        qsrand(4711);
        QT_WARNING_POP
        ScanImage page;
        // The "r" is part of the match, so that a draw of 5 is not satisfied by a name ending in
        // r15.
        QVERIFY2(fileOf(page).endsWith(QString("r%1").arg(second)), qPrintable(fileOf(page)));
        QImage image = textPage(60, 80);
        // Storing the image writes the page's files, which would replace the other page's content
        // if both had the same name.
        page.setImage(&image, 100, -1);
        // The other page's file is untouched.
        QCOMPARE(
            contents(folder.filePath(now.toString("yyyyMMddHHmmss") + QString("r%1").arg(first))),
            QByteArray("another page"));
    }

    void livePagesNeverShareANameBeforeWriting()
    {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        qsrand(99);
        // Has only claimed its name, with an empty base file. That claim must be enough to send b
        // on to another number.
        ScanImage a;
        qsrand(99); // the same draw again, before a has written anything
        ScanImage b;
        QT_WARNING_POP
        QVERIFY(fileOf(a) != fileOf(b));
    }

    void rightAngleArithmetic_data()
    {
        QTest::addColumn<QString>("steps");
        // Turns add up and whole circles drop out, while the sign stays: five left turns are -450
        // and leave -90, not 270.
        QTest::addColumn<int>("expected");
        QTest::newRow("left once") << "L" << -90;
        QTest::newRow("left four times") << "LLLL" << 0;
        QTest::newRow("right three, left once") << "RRRL" << 180;
        QTest::newRow("right four times") << "RRRR" << 0;
        QTest::newRow("left five times") << "LLLLL" << -90;
    }
    void rightAngleArithmetic()
    {
        QFETCH(QString, steps);
        QFETCH(int, expected);
        ScanImage page;
        // Turning needs no stored image; without one only the angle changes.
        for (QChar step : steps)
            step == 'L' ? page.rote90Left() : page.rote90Right();
        QCOMPARE(page.getRightAngle(), expected);
    }

    void anglesKeepTheirSign_data()
    {
        // The expected values follow the C++ remainder by 360, which takes the sign of the
        // dividend: 450 leaves 90 and -370 leaves -10. The right angle is not rounded to a
        // multiple of 90, so 370 gives 10.
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("fine");
        QTest::newRow("450") << 450 << 90 << 90;
        QTest::newRow("-90") << -90 << -90 << -90;
        QTest::newRow("370") << 370 << 10 << 10;
        QTest::newRow("-370") << -370 << -10 << -10;
        QTest::newRow("-720") << -720 << 0 << 0;
    }
    void anglesKeepTheirSign()
    {
        QFETCH(int, angle);
        QFETCH(int, right);
        QFETCH(int, fine);
        ScanImage page;
        page.setRightAngle(angle);
        page.setFineAngle(angle);
        QCOMPARE(page.getRightAngle(), right);
        QCOMPARE(page.getFineAngle(), fine);
        // The sum itself is not reduced again: 450 for both gives 90 + 90 = 180. The skew part is
        // 0 because deskew was never switched on.
        QCOMPARE(page.getRoteAngle(), right + fine);
    }

    void settersClamp()
    {
        ScanImage page;
        // Contrast is set through setContract() and read through getContrast(). Each value here
        // lies just outside or well beyond its range: at most 100 for contrast, at least -100 for
        // brightness, 1 to 50 for gamma.
        page.setContract(150);
        page.setBrightness(-101);
        page.setGamma(0);
        QCOMPARE(page.getContrast(), 100);
        QCOMPARE(page.getBrightness(), -100);
        QCOMPARE(page.getGamma(), 1);
        page.setGamma(51);
        QCOMPARE(page.getGamma(), 50);
        page.setOCROut(true);
        QVERIFY(page.getOCROut());
    }

    void reruns_data()
    {
        // Each letter is one setter call, decoded in reruns(). A "+" after it means on, anything
        // else off.
        QTest::addColumn<QString>("edits");
        QTest::addColumn<int>("expected");
        // Switching deskew on when it is already on costs nothing, unlike border removal below,
        // which runs again each time it is switched on.
        QTest::newRow("deskew on twice") << "D+D+" << 1;
        QTest::newRow("deskew off on a new page") << "D-" << 0;
        QTest::newRow("reset on, then a colour alone") << "B+C" << 1;
        QTest::newRow("speck removal") << "M" << 1;
        QTest::newRow("border removal twice") << "E+E+" << 2;
        QTest::newRow("manual crop") << "R" << 1;
        // Contrast, gamma and brightness leave the base file unread, so changing them does not
        // repeat the pipeline.
        QTest::newRow("tonal edits") << "TGN" << 0;
        QTest::newRow("right and fine angles") << "LF" << 2;
    }
    void reruns()
    {
        QFETCH(QString, edits);
        QFETCH(int, expected);
        ScanImage page;
        QImage image = textPage(80, 100);
        page.setImage(&image, 100, -1);
        // Zeroed after setImage(), so that only the edits below are counted.
        rerunCount = 0;
        vexa::setStageObserver(countReruns);
        for (int i = 0; i < edits.size(); ++i) {
            const QChar edit = edits[i];
            // The bound check covers a letter at the end of the string, which counts as off. The
            // sign itself matches no branch when its own turn comes.
            const bool on = i + 1 < edits.size() && edits[i + 1] == '+';
            if (edit == 'D')
                page.setDeskew(on);
            else if (edit == 'B')
                page.setResetBGColor(on, 0xFFFFFFFF);
            else if (edit == 'C')
                page.setResetBGColor(true, 0xFFFF0000);
            else if (edit == 'M')
                page.setMedianBlur(true, 3);
            else if (edit == 'E')
                page.setElimBorder(on);
            else if (edit == 'R')
                page.setElimBorderRect(QRect(1, 1, 10, 10));
            else if (edit == 'T')
                page.setContract(20);
            else if (edit == 'G')
                page.setGamma(20);
            else if (edit == 'N')
                page.setBrightness(-20);
            else if (edit == 'L')
                page.rote90Left();
            else if (edit == 'F')
                page.setFineAngle(3);
        }
        // Removed before the comparison, because a failing QCOMPARE leaves the function at once.
        vexa::setStageObserver(nullptr);
        QCOMPARE(rerunCount, expected);
    }

    void newResetColourWaitsForTheNextRerun()
    {
        ScanImage page;
        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter(&image).fillRect(60, 60, 80, 80, Qt::black);
        page.setImage(&image, 100, 100);
        // Switching the reset on runs the pipeline with white; the next call changes only the
        // colour, which is stored without a rerun.
        page.setResetBGColor(true, 0xFFFFFFFF);
        page.setResetBGColor(true, 0xFFFF0000);
        QImage handle(fileOf(page, "handle"));
        // Red is high in both white and pure red, so the green channel tells them apart: 255 for
        // the old colour, 0 for the new one.
        QVERIFY(qRed(handle.pixel(30, 30)) > 240 && qGreen(handle.pixel(30, 30)) > 240);
        page.setFineAngle(0); // any rerun
        handle = QImage(fileOf(page, "handle"));
        QVERIFY(qRed(handle.pixel(30, 30)) > 240 && qGreen(handle.pixel(30, 30)) < 15);
        // (100, 100) lies inside the black square, which covers 60 to 139 in both directions.
        QVERIFY(qRed(handle.pixel(100, 100)) < 15); // the foreground stays
        QVERIFY(page.getResetBGColor());
    }

    void borderRemovalOffDropsTheManualCrop()
    {
        ScanImage page;
        // No image is set, so this checks state only: giving a rectangle also switches border
        // removal on.
        page.setElimBorderRect(QRect(5, 5, 20, 20));
        QVERIFY(page.getElimBorder());
        QCOMPARE(page.getElimBorderRect(), QRect(5, 5, 20, 20));
        page.setElimBorder(false);
        QVERIFY(!page.getElimBorder());
    }

    void manualCropScalesByWidthAndPadsBlack()
    {
        ScanImage page;
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        page.setImage(&image, 100, 100);
        page.setRightAngle(90); // working page 100 x 200: r' = 0.5 for both axes
        // The rectangle is given in a frame as wide as the 200-pixel base image. Times 0.5 it
        // becomes x 50, y 150, 60 x 30 on the working page, hence the handle size below.
        page.setElimBorderRect(QRect(100, 300, 120, 60));
        QImage handle(fileOf(page, "handle"));
        QCOMPARE(handle.size(), QSize(60, 30));
        // (50, 150) .. (110, 180): columns from 100 on lie outside and come out black.
        QVERIFY(qRed(handle.pixel(10, 10)) > 240);
        // Handle column 55 is working column 50 + 55 = 105, past the page's last column 99. Column
        // 10 is working column 60, still on the paper.
        QVERIFY(qRed(handle.pixel(55, 10)) < 15);
    }

    void borderRemovalStoresTheRectangleInTheBaseWidthFrame()
    {
        ScanImage page;
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        // The block leaves white on all sides, so the crop has something to remove in both
        // directions.
        drawContent(image, QRect(150, 60, 120, 70));
        page.setImage(&image, 100, 100);
        page.setRightAngle(90); // working page 200 x 400: r = 400 / 200 = 2
        page.setElimBorder(true);
        const QImage handle(fileOf(page, "handle"));
        const QRect rect = page.getElimBorderRect();
        QVERIFY(handle.width() < 200 && handle.height() < 400);
        // The stored rectangle is in the base-width frame, so it is the handle size times r: a
        // handle 80 wide would be stored as 160.
        QCOMPARE(rect.width(), handle.width() * 2);
        QCOMPARE(rect.height(), handle.height() * 2);
        // The rerun finds the border again on the upright page. With r = 1 the stored size and the
        // handle size must be equal.
        page.setRightAngle(0); // r = 1
        QCOMPARE(page.getElimBorderRect().size(), QImage(fileOf(page, "handle")).size());
    }

    void deskewTurnsBackByWholeDegrees_data()
    {
        QTest::addColumn<double>("tilt");
        // The skew is the correction, so its sign is opposite to the tilt. It is rounded to a
        // whole degree with halves going away from zero: 2.5 gives -3 and 1.4 gives -1.
        QTest::addColumn<int>("skew");
        QTest::newRow("3 degrees") << 3.0 << -3;
        QTest::newRow("2.5 degrees rounds away from zero") << 2.5 << -3;
        // Cutting off the fraction instead of rounding would give -1 here.
        QTest::newRow("2 degrees less a hair") << 1.9956 << -2;
        QTest::newRow("1.4 degrees") << 1.4 << -1;
        QTest::newRow("-1.6 degrees") << -1.6 << 2;
        QTest::newRow("-4 degrees") << -4.0 << 4;
        // 11 degrees comes back from radians as 10.999999999999998.
        QTest::newRow("11 degrees") << 11.0 << -11;
        QTest::newRow("upright") << 0.0 << 0;
    }
    void deskewTurnsBackByWholeDegrees()
    {
        QFETCH(double, tilt);
        QFETCH(int, skew);
        ScanImage page;
        QImage image = textPage(900, 1100, tilt);
        page.setImage(&image, 150, 100);
        page.setDeskew(true);
        QCOMPARE(page.getSkewAngle(), skew);
        // No right or fine angle is set, so the total turn is the skew alone.
        QCOMPARE(page.getRoteAngle(), skew);
        // Switching deskew off must also clear the measured angle, or getRoteAngle() would go on
        // including it.
        page.setDeskew(false);
        QCOMPARE(page.getSkewAngle(), 0);
    }

    // Ordinary pages at 300 dpi with every correction on: text ends within a
    // degree of straight, pictures never more tilted than they came,
    // untilted and blank pages are not turned.
    void ordinaryPagesThroughThePipeline_data()
    {
        // A kind is either a font family, for a page of text, or one of "photo", "drawing" and
        // "blank". The point size matters for text only and is 0 elsewhere.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("points");
        QTest::addColumn<double>("tilt");
        QTest::newRow("DejaVu Serif 10.5 pt, -7.6 degrees") << "DejaVu Serif" << 10.5 << -7.6;
        QTest::newRow("DejaVu Serif 10.5 pt, 0.8 degrees") << "DejaVu Serif" << 10.5 << 0.8;
        QTest::newRow("Liberation Sans 12 pt, 9.7 degrees") << "Liberation Sans" << 12.0 << 9.7;
        QTest::newRow("Liberation Sans 12 pt, -2.5 degrees") << "Liberation Sans" << 12.0 << -2.5;
        QTest::newRow("WenQuanYi 10.5 pt, 4.3 degrees") << "WenQuanYi Micro Hei" << 10.5 << 4.3;
        QTest::newRow("WenQuanYi 10.5 pt, untilted") << "WenQuanYi Micro Hei" << 10.5 << 0.0;
        QTest::newRow("photograph, -5.2 degrees") << "photo" << 0.0 << -5.2;
        QTest::newRow("photograph, untilted") << "photo" << 0.0 << 0.0;
        QTest::newRow("drawing, 3.4 degrees") << "drawing" << 0.0 << 3.4;
        QTest::newRow("drawing, untilted") << "drawing" << 0.0 << 0.0;
        QTest::newRow("blank, untilted") << "blank" << 0.0 << 0.0;
    }
    void ordinaryPagesThroughThePipeline()
    {
        QFETCH(QString, kind);
        QFETCH(double, points);
        QFETCH(double, tilt);
        const int dpi = 300;
        const QImage sheet = corpus::sheetOf(kind, points, dpi);
        // A missing font fails the row with its name instead of letting another font stand in
        // unnoticed.
        QVERIFY2(!sheet.isNull(), qPrintable(kind + " is not installed"));
        QImage image = corpus::onGlass(sheet, tilt);
        ScanImage page;
        // All three corrections are set before the image arrives, so setImage() applies them
        // together.
        page.setResetBGColor(true, 0xFFFFFFFF);
        page.setDeskew(true);
        page.setElimBorder(true);
        page.setImage(&image, dpi, 90);
        // The tilt that remains, since the skew has the opposite sign: a tilt of 4.3 corrected by
        // -4 leaves 0.3. Whole-degree turns alone can leave up to 0.5, so the limit of 1 for text
        // allows about half a degree of measuring error.
        const double left = tilt + page.getSkewAngle();
        if (tilt == 0)
            QCOMPARE(page.getSkewAngle(), 0);
        else if (kind == "drawing" || kind == "photo")
            QVERIFY2(std::fabs(left) <= std::fabs(tilt), qPrintable(QString::number(left)));
        else
            QVERIFY2(std::fabs(left) <= 1, qPrintable(QString::number(left)));
        const QImage handle(fileOf(page, "handle"));
        QVERIFY(!handle.isNull());
        // Other kinds must come out smaller in both directions, which shows that the crop took
        // place.
        if (kind == "blank") // nothing to crop, nothing to turn
            QCOMPARE(handle.size(), image.size());
        else
            QVERIFY(handle.width() < image.width() && handle.height() < image.height());
    }

    void darkBorderIsCropped()
    {
        const int dpi = 300;
        QImage image = corpus::onGlass(corpus::textSheet("DejaVu Serif", 10, dpi, false), 0);
        corpus::blackBorder(image, 10, dpi); // 5 % of the width
        ScanImage page;
        page.setElimBorder(true);
        page.setImage(&image, dpi, 90);
        const QImage handle(fileOf(page, "handle"));
        const QRect rect = page.getElimBorderRect();
        // The border covers columns and rows 0 to px - 1, so the first one allowed is px itself.
        QVERIFY(rect.left() >= corpus::px(10, dpi) && rect.top() >= corpus::px(10, dpi));
        // QRect::right() is the last column inside the rectangle, not the one after it, hence the
        // strict comparison. The same holds for bottom().
        QVERIFY(rect.right() < image.width() - corpus::px(10, dpi));
        QVERIFY(rect.bottom() < image.height() - corpus::px(10, dpi));
        // The page is not turned, so the base-width frame and the working page have the same
        // scale.
        QCOMPARE(handle.size(), rect.size());
        // No black left along the handle's edges.
        for (int x = 0; x < handle.width(); x += 7) {
            // Sampling every seventh pixel is enough, because a leftover border would show as a
            // long dark run along the edge.
            QVERIFY(qGray(handle.pixel(x, 0)) > 200);
            QVERIFY(qGray(handle.pixel(x, handle.height() - 1)) > 200);
        }
        for (int y = 0; y < handle.height(); y += 7) {
            QVERIFY(qGray(handle.pixel(0, y)) > 200);
            QVERIFY(qGray(handle.pixel(handle.width() - 1, y)) > 200);
        }
    }

    void specksGoFromAPlainTextPage()
    {
        // Black letters on slightly gray paper, as scanned.
        const int dpi = 300;
        const QImage sheet = corpus::textSheet("Liberation Sans", 12, dpi, false, 1, Qt::black,
                                               QColor(235, 235, 235));
        // QImage shares its pixels until one copy is written to. Adding specks detaches this copy,
        // so sheet stays free of them for the comparison at the end.
        QImage image = sheet;
        const QVector<QPoint> specks = corpus::addSpecks(image, 40, dpi);
        ScanImage page;
        // Must be set before setImage(), which removes the specks from the caller's image in
        // place.
        page.setMedianBlur(true, 3);
        page.setImage(&image, dpi, 90);
        QCOMPARE(corpus::specksLeft(image, specks), 0);
        // The text block is untouched; the margins may turn white where no
        // content is.
        const QRect text = corpus::textBlock(sheet, dpi);
        QCOMPARE(image.copy(text).convertToFormat(QImage::Format_RGB32),
                 sheet.copy(text).convertToFormat(QImage::Format_RGB32));
    }

    void cropThatHoldsNoPageIsIgnored_data()
    {
        QTest::addColumn<QRect>("crop");
        // Four ways to miss the 300 x 400 page: no rectangle, no area, wholly right of column 299,
        // and wholly above row 0 (rows -300 to -261).
        QTest::newRow("null") << QRect();
        QTest::newRow("no width") << QRect(10, 10, 0, 50);
        QTest::newRow("beside the page") << QRect(500, 20, 40, 40);
        QTest::newRow("above the page") << QRect(20, -300, 40, 40);
    }
    void cropThatHoldsNoPageIsIgnored()
    {
        QFETCH(QRect, crop);
        ScanImage page;
        QImage image = textPage(300, 400);
        page.setImage(&image, 100, 90);
        // A valid crop comes first, so that ignoring the bad one can be told from dropping the
        // crop altogether.
        page.setElimBorderRect(QRect(20, 30, 200, 250));
        const QByteArray handle = contents(fileOf(page, "handle"));
        page.setElimBorderRect(crop);
        QCOMPARE(page.getElimBorderRect(), QRect(20, 30, 200, 250));
        page.setFineAngle(0); // a rerun keeps the previous crop
        QCOMPARE(QImage(fileOf(page, "handle")).size(), QSize(200, 250));
        // Compared byte for byte: the rerun must write the same handle file as the first crop did.
        QCOMPARE(contents(fileOf(page, "handle")), handle);
        // The caller owns the image handed out, hence the unique_ptr.
        std::unique_ptr<QImage> save(page.getSaveImage(vexa::vexa_color_rgb));
        QVERIFY(save && save->size() == QSize(200, 250));
    }

    void cropOutsideTheTurnedPageKeepsThePage()
    {
        // Accepted for the upright page, it lies beside the page turned by
        // a right angle: the page stays whole instead of vanishing.
        ScanImage page;
        QImage image = textPage(200, 400);
        page.setImage(&image, 100, 90);
        // Rows 300 to 319 lie within the upright page, which is 400 high, so the crop is accepted
        // at this point.
        page.setElimBorderRect(QRect(10, 300, 20, 20));
        page.setRightAngle(90); // 400 x 200, width ratio 2: rows 600 to 640
        const QImage handle(fileOf(page, "handle"));
        // Scaled by 2, the crop starts at row 600 of a page only 200 high. The full turned page
        // must remain.
        QCOMPARE(handle.size(), QSize(400, 200));
        std::unique_ptr<QImage> save(page.getSaveImage(vexa::vexa_color_rgb));
        QVERIFY(save && !save->isNull());
    }

    void neutralEditsHandOutTheHandleFile()
    {
        ScanImage page;
        QImage image = textPage(120, 160);
        page.setImage(&image, 100, 100);
        std::unique_ptr<QImage> save(page.getSaveImage(vexa::vexa_color_rgb));
        QVERIFY(save);
        // With contrast, brightness and gamma untouched, the saved image must show the handle
        // file's pixels unchanged.
        QVERIFY(sameImage(*save, QImage(fileOf(page, "handle"))));
    }

    void colourModesOfHandedOutImages()
    {
        ScanImage page;
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(qRgb(200, 40, 40));
        page.setImage(&image, 100, 100);
        std::unique_ptr<QImage> gray(page.getSaveImage(vexa::vexa_color_gray));
        std::unique_ptr<QImage> mono(page.getSaveImage(vexa::vexa_color_mono));
        QVERIFY(gray && mono);
        const QRgb g = gray->pixel(20, 20);
        QVERIFY(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g));
        QVERIFY(qAbs(qRed(g) - 88) <= 3); // 0.3 x 200 + 0.59 x 40 + 0.11 x 40
        // The same colour, gray level 88, falls on the dark side in mono and comes out pure black.
        QCOMPARE(mono->pixel(20, 20), qRgb(0, 0, 0));
    }

    void keepAspectRatio_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("expected");
        // The tighter side sets the scale. Here it is the width, 100 / 300, which gives 33 rows;
        // in the flat box below it is the height, 50 / 100, which gives 150 columns.
        QTest::newRow("wide into square") << QSize(300, 100) << QSize(100, 100) << QSize(100, 33);
        QTest::newRow("wide into flat box") << QSize(300, 100) << QSize(300, 50) << QSize(150, 50);
        // A size with a zero side has no ratio to keep, so the box comes back whole.
        QTest::newRow("no width") << QSize(0, 100) << QSize(70, 80) << QSize(70, 80);
        QTest::newRow("no height") << QSize(100, 0) << QSize(70, 80) << QSize(70, 80);
    }
    void keepAspectRatio()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, box);
        QFETCH(QSize, expected);
        QCOMPARE(ScanImage::keepAspectRatio(size.width(), size.height(), box.width(), box.height()),
                 expected);
    }

    void showImageFitsTheShowBox()
    {
        ScanImage page;
        QImage image(600, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        page.setImage(&image, 100, 100);
        page.setShowSize(100, 100, true);
        std::unique_ptr<QImage> show(page.getShowImage(vexa::vexa_color_rgb));
        QVERIFY(show);
        QCOMPARE(show->size(), QSize(100, 33));
        // A box of 1 x 1 (0 is clamped to 1) leaves no row for a wide page:
        // an empty image, handed out as it is.
        page.setShowSize(0, 0, false);
        show.reset(page.getShowImage(vexa::vexa_color_mono));
        // The pointer must be valid although the image it holds is null, so callers have to check
        // both.
        QVERIFY(show);
        QVERIFY(show->isNull());
    }

    // A thin scan area gives a thin thumbnail within a bounded box, not a
    // 300-pixel-wide strip as tall as the page is thin.
    void thumbnailFitsABoundedBox_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("show");
        // The box is 300 x 600. An A4 page is limited by its width: 1169 x 300 / 827 = 424.
        QTest::newRow("A4 at 100 dpi") << QSize(827, 1169) << QSize(300, 424);
        // The height limits the scale to 600 / 3508, which would leave 0.17 of a column; a side
        // never drops below one pixel.
        QTest::newRow("one pixel wide") << QSize(1, 3508) << QSize(1, 600);
        QTest::newRow("one pixel high") << QSize(2480, 1) << QSize(300, 1);
        // 236 x 600 / 3508 = 40.4, stored as 40.
        QTest::newRow("a strip 20 mm wide") << QSize(236, 3508) << QSize(40, 600);
    }
    void thumbnailFitsABoundedBox()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, show);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        ScanImage page;
        page.setImage(&image, 100, 90);
        QCOMPARE(QImageReader(fileOf(page, "show")).size(), show);
        // Only the thumbnail is scaled down; the handle keeps every pixel of the page.
        QCOMPARE(QImageReader(fileOf(page, "handle")).size(), size);
    }

    void specksGoBeforeTheBaseFileIsWritten()
    {
        ScanImage page;
        QImage image(600, 800, QImage::Format_RGB32);
        image.fill(Qt::white);
        drawContent(image, QRect(150, 200, 300, 400));
        QPainter(&image).fillRect(40, 700, 2, 2, Qt::black); // a speck far from the content
        page.setMedianBlur(true, 5);                         // cells of 5 x 5 pixels at 150 dpi
        page.setImage(&image, 150, 100);
        QCOMPARE(image.pixel(40, 700), 0xFFFFFFFFu); // the caller's image, in place
        // The mask drops the alpha byte. The pixel is in the block's leftmost, black column, so
        // the content must have survived the speck removal.
        QCOMPARE(image.pixel(150, 400) & 0xFFFFFF, 0u);
        // Pixel (41, 701) is the far corner of the 2 x 2 speck. Read back from the file, it is
        // checked with a tolerance instead of an exact value.
        QVERIFY(qRed(QImage(fileOf(page)).pixel(41, 701)) > 240);
    }

    void badImagesStoreNothingOrWhatTheyCan_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("null pointer") << 0;
        QTest::newRow("null image") << 1;
        QTest::newRow("1x1") << 2;
        QTest::newRow("8-bit gray") << 3;
        QTest::newRow("indexed") << 4;
        QTest::newRow("one row") << 5;
    }
    void badImagesStoreNothingOrWhatTheyCan()
    {
        QFETCH(int, kind);
        ScanImage page;
        // All corrections are on, so that each kind of image meets as much of the pipeline as it
        // can reach.
        page.setMedianBlur(true, 3);
        page.setResetBGColor(true, 0xFFFFFFFF);
        page.setDeskew(true);
        page.setElimBorder(true);
        std::unique_ptr<QImage> image;
        if (kind == 1)
            image = std::make_unique<QImage>();
        else if (kind == 2)
            image = std::make_unique<QImage>(1, 1, QImage::Format_RGB32);
        else if (kind == 3)
            image = std::make_unique<QImage>(50, 40, QImage::Format_Grayscale8);
        else if (kind == 4)
            image =
                std::make_unique<QImage>(textPage(50, 40).convertToFormat(QImage::Format_Indexed8));
        else if (kind == 5)
            image = std::make_unique<QImage>(70, 1, QImage::Format_RGB32);
        // A QImage built from a size has uninitialised pixels and needs filling. The indexed image
        // already holds a text page, which a fill would wipe out.
        if (image && !image->isNull() && image->format() != QImage::Format_Indexed8)
            image->fill(Qt::gray);
        page.setImage(image.get(), 300, 100);
        // Both turns ask for a rerun, which for the first two kinds has no stored page to work
        // from.
        page.rote90Right();
        page.setFineAngle(7);
        std::unique_ptr<QImage> save(page.getSaveImage(vexa::vexa_color_mono));
        std::unique_ptr<QImage> show(page.getShowImage(vexa::vexa_color_gray));
        if (kind <= 1) {
            QVERIFY(!save && !show);
            QVERIFY(!QFile::exists(fileOf(page, "handle")));
        } else {
            QVERIFY(save);
            // Even a mono image is handed out as RGB32, whatever format came in.
            QCOMPARE(save->format(), QImage::Format_RGB32);
        }
    }

    void unreadableBaseFileKeepsTheLastResults()
    {
        ScanImage page;
        QImage image = textPage(120, 160);
        page.setImage(&image, 100, 100);
        const QByteArray handle = contents(fileOf(page, "handle"));
        const QByteArray show = contents(fileOf(page, "show"));
        QFile base(fileOf(page));
        // Replaces the stored page with bytes that begin like a JPEG but cannot be decoded. The
        // file exists and opens, so the failure comes from decoding.
        QVERIFY(base.open(QIODevice::WriteOnly | QIODevice::Truncate));
        base.write("\xFF\xD8\xFF not a picture");
        // Closed before the rerun so that the new content has left QFile's buffer.
        base.close();
        page.setFineAngle(5);
        QCOMPARE(contents(fileOf(page, "handle")), handle);
        QCOMPARE(contents(fileOf(page, "show")), show);
        // The second case: the base file is gone altogether, so opening it already fails.
        QFile::remove(fileOf(page));
        page.setFineAngle(6);
        QCOMPARE(contents(fileOf(page, "handle")), handle);
    }

    void pageWithoutANameStoresNothing()
    {
        // The working folder has no room for one more file: a file system
        // with no inode to spare, mounted over it for this test.
        const QByteArray folder = QFile::encodeName(ScanImage::workFolder());
        // The mount below needs a real folder as its target.
        QVERIFY(!folder.isEmpty());
        // The root directory of the tmpfs uses up the only inode, so creating a file fails with
        // ENOSPC. The mode matches the owner-only rights of the real folder.
        QCOMPARE(::mount("tmpfs", folder.constData(), "tmpfs", 0, "nr_inodes=1,mode=0700"), 0);
        {
            // The inner scope destroys the page while the small file system is still mounted,
            // before it is taken away below.
            ScanImage page;
            QCOMPARE(fileOf(page), QString());
            QImage image = textPage(60, 80);
            page.setImage(&image, 100, 100);
            // Why the page is not kept is why it got no name.
            QCOMPARE(page.getWriteError(), ENOSPC);
            QVERIFY(!page.getSaveImage(vexa::vexa_color_rgb));
            QVERIFY(!page.getShowImage(vexa::vexa_color_rgb));
            // The size is known even though no file could be written.
            QCOMPARE(page.getImageSize(), QSize(60, 80));
            QCOMPARE(
                QDir(ScanImage::workFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                QStringList());
        }
        // Uncovers the real working folder again for whatever runs next.
        QCOMPARE(::umount(folder.constData()), 0);
    }
};

// Drawing text with QPainter needs a QGuiApplication; a QCoreApplication has no fonts.
VEXA_TEST_MAIN_WITH(QGuiApplication, TestScanImage, vexatest::isolate())
#include "tst_scanimage.moc"
