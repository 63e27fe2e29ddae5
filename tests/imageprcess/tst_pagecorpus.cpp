// Pages of installed manuals (a table, a code listing, a page with running
// header and page number, a sparse title page, Chinese text, photographs)
// scanned four ways and tilted, through the page object's pipeline: border
// removal keeps every mark of the page and takes the lid away, with deskew
// off and on; deskew straightens text pages on a lid as on white paper and
// never leaves a page more tilted. Beside them, sheets on a black bed (a
// photograph print, a strip of music), a receipt and a letter on gray and
// black beds under light that falls off across the glass, and a manual page
// with a dark photograph printed across its top or off its corner. Working
// files go to the isolated test's private /tmp.
#include "pagecorpus.h"
#include "scanimage.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

#include <cmath>

using corpus::Scan;
using vexa::ScanImage;

namespace
{

const int Dpi = 200;

// Pages with lines of text enough to measure their tilt by: all but the
// title page, whose two lines and a web address may stay as they came.
bool measurable(const QString &page)
{
    return page != "sparse";
}

// How a page of the edge cases is scanned: the way, and how far the black
// bed reaches beyond the sheet (left, top, right, bottom; millimetres).
struct Glass {
    Scan way;
    std::array<double, 4> bed;
    corpus::Look look = {};
};

Glass glassOf(const QString &name)
{
    if (name == "white")
        return {Scan::White, {0, 0, 0, 0}};
    if (name == "gray")
        return {Scan::GrayNoisy, {0, 0, 0, 0}};
    if (name == "lid on one edge")
        return {Scan::LidOneEdge, {corpus::LidMm, 0, 0, 0}};
    if (name == "lid on two edges")
        return {Scan::LidTwoEdges, {corpus::LidMm, corpus::LidMm, 0, 0}};
    // A small sheet at the corner of an A4 bed.
    return {Scan::LidOneEdge, {5, 5, 0, 0}};
}

QImage scanOf(const QImage &sheet, double tilt, const Glass &glass)
{
    if (glass.way == Scan::White || glass.way == Scan::GrayNoisy)
        return corpus::scanned(sheet, tilt, glass.way);
    return corpus::scannedOnBed(sheet, tilt, glass.bed, glass.look);
}

// A sheet smaller than the glass laid at (x, y) millimetres on an A4 bed of
// the level, scanned with blur, noise and JPEG, the light falling by `fall`
// levels down the glass.
Glass onA4Bed(const QImage &sheet, double x, double y, int level, double fall = 0)
{
    const double mmPerPixel = 25.4 / std::lround(sheet.dotsPerMeterX() / 39.37);
    const double w = sheet.width() * mmPerPixel, h = sheet.height() * mmPerPixel;
    Glass glass{Scan::LidOneEdge, {x, y, 210 - x - w, 297 - y - h}};
    glass.look = {QColor(level, level, level + 2), 0.7, 2.5, 85, fall};
    return glass;
}

// The sheet with the rectangle (millimetres) black: its paper alone light.
QImage paperBeside(QImage sheet, const QRectF &mm)
{
    QPainter(&sheet).fillRect(QRect(corpus::px(mm.x(), Dpi), corpus::px(mm.y(), Dpi),
                                    corpus::px(mm.width(), Dpi), corpus::px(mm.height(), Dpi)),
                              Qt::black);
    return sheet;
}

// What a page must show beyond its marks kept and the bed gone where it
// ends straight: deskew turned it to within a degree of straight; the kept
// rectangle reaches no more than a millimetre past the sheet on any side,
// also on a sheet left tilted, whose lid wedges lie inside that.
struct Demands {
    bool straightened = false;
    bool withinSheet = false;
    int edgeSlack = 0; // pixels of the marks' outline that may be cut
};

// A page through the pipeline with the flags of "e", "de" or "dre" (deskew,
// background reset, border removal; "s" adds speck removal), and whether it kept its ink, lost its
// lid and ended no more tilted; paperOf: the sheet with its paper light and
// everything else black, the paper that background reset must leave white.
// inkMost: the sheet's levels that are marks; with 255 the whole sheet is
// one (a photograph printed to its edges), kept whole with no more than a
// millimetre of the bed. Empty when all holds.
QString corrected(const QImage &sheet, double tilt, const Glass &glass, const QString &flags,
                  const QImage &paperOf = QImage(), int inkMost = 159, const Demands &demands = {})
{
    QImage image = scanOf(sheet, tilt, glass);
    const QSize frame = image.size();
    const int dpi = int(std::lround(sheet.dotsPerMeterX() / 39.37));
    const int mm = corpus::px(1, dpi);
    ScanImage work;
    work.setMedianBlur(flags.contains('s'), 3);
    work.setDeskew(flags.contains('d'));
    work.setResetBGColor(flags.contains('r'), 0xFFFFFFFFu);
    work.setElimBorder(true);
    work.setImage(&image, unsigned(dpi), 95);
    const QImage handle(QString::fromStdString(work.getFileName()) + "handle");
    if (handle.isNull())
        return "no handle file";

    const double left = tilt + work.getSkewAngle();
    if (tilt == 0 && work.getSkewAngle() != 0)
        return QString("an untilted page turned by %1").arg(work.getSkewAngle());
    if (std::fabs(left) > std::fabs(tilt) + 1e-9)
        return QString("tilted %1 ends %2").arg(tilt).arg(left);
    if (demands.straightened && std::fabs(left) > 1)
        return QString("tilted %1 ends %2, not straightened").arg(tilt).arg(left);

    // Every mark of the sheet lies in the kept rectangle.
    auto mapped = [&](int lo, int hi, const QImage &of) {
        QImage mask = corpus::levelsOnBed(of, tilt, glass.bed, lo, hi);
        ScanImage::handleRote(&mask, work.getRoteAngle(), true);
        return mask;
    };
    const QImage ink = mapped(0, inkMost, sheet);
    const QRect marks = corpus::darkBox(ink);
    const QRect kept = work.getElimBorderRect();
    if (handle.size() != kept.size())
        return "the handle file is not the kept rectangle";

    // Background reset: the paper turns white, 1 mm off anything else,
    // and the sheet's marks keep their colours.
    if (flags.contains('r') && !paperOf.isNull()) {
        const QImage shown = handle.convertToFormat(QImage::Format_RGB32);
        const QImage paper = mapped(200, 255, paperOf).copy(kept);
        // Reset paints the 3 mm band along the scan's frame white, whatever
        // lies in it.
        QImage frameBand(frame, QImage::Format_RGB32);
        frameBand.fill(Qt::white);
        {
            const int band = std::max(1, 30 * dpi / 254);
            QPainter p(&frameBand);
            p.fillRect(QRect(band, band, frame.width() - 2 * band, frame.height() - 2 * band),
                       Qt::black);
        }
        ScanImage::handleRote(&frameBand, work.getRoteAngle(), true);
        const QImage inside = frameBand.copy(kept);
        const QImage marked = ink.copy(kept);
        auto level = [](const QImage &image, int x, int y) {
            return qGray(reinterpret_cast<const QRgb *>(image.constScanLine(y))[x]);
        };
        auto clear = [&](int x, int y) {
            for (int d = -mm; d <= mm; d += mm)
                for (int e = -mm; e <= mm; e += mm)
                    if (paper.valid(x + d, y + e) && level(paper, x + d, y + e) >= 128)
                        return false;
            return true;
        };
        qint64 count = 0, gray = 0, marks = 0, white = 0;
        for (int y = 0; y < paper.height(); ++y) {
            for (int x = 0; x < paper.width(); ++x) {
                if (level(paper, x, y) < 128 && clear(x, y)) {
                    ++count;
                    gray += level(shown, x, y) < 245;
                }
                if (level(marked, x, y) < 128 && level(inside, x, y) < 128) {
                    ++marks;
                    white += level(shown, x, y) >= 245;
                }
            }
        }
        if (count == 0 || gray * 50 > count)
            return QString("%1 of %2 pixels of paper not white").arg(gray).arg(count);
        if (white * 50 > marks)
            return QString("%1 of %2 pixels of ink painted white").arg(white).arg(marks);
    }

    const int slack = demands.edgeSlack;
    if (!kept.contains(marks.adjusted(slack, slack, -slack, -slack)))
        return corpus::rectText(kept) + " cuts into the ink at " + corpus::rectText(marks);
    if (inkMost == 255 || demands.withinSheet) {
        const QRect outline = inkMost == 255 ? marks : corpus::darkBox(mapped(0, 255, sheet));
        if (!outline.adjusted(-mm, -mm, mm, mm).contains(kept))
            return corpus::rectText(kept) + " keeps the bed beyond the sheet at " +
                   corpus::rectText(outline);
    }

    // The bed is gone, up to a millimetre, where the sheet ends straight,
    // except where its marks reach the edge. A tilted sheet whose marks lie
    // within the wedge of the lid keeps them and the wedge.
    if (std::fabs(left) < 1) {
        const std::array<int, 4> dark = corpus::darkFromEdges(handle);
        const std::array<int, 4> clear = corpus::clearOfEdges(ink.copy(kept));
        for (size_t edge = 0; edge < 4; ++edge) {
            if (dark[edge] > mm && clear[edge] > mm)
                return QString("%1 pixels of bed on edge %2, marks %3 pixels in")
                    .arg(dark[edge])
                    .arg(edge)
                    .arg(clear[edge]);
        }
    }

    return QString();
}
} // namespace

class TestPageCorpus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (const corpus::Document &doc : corpus::documents())
            QVERIFY2(!corpus::documentSheet(doc.name, Dpi).isNull(),
                     qPrintable(QString("%1 page %2 does not render").arg(doc.path).arg(doc.page)));
    }

    // A dark photograph printed off the sheet's left edge, across the middle
    // of the edge or out of its top-left corner: never cut, with or without
    // a lid, deskew or tilt.
    void picturesToTheEdge_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("glass");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QString>("flags");
        for (const char *page : {"bleed edge", "bleed corner"}) {
            for (const char *glass : {"lid on one edge", "lid on two edges"}) {
                for (double tilt : {0.0, 1.5, -3.2, -6.7})
                    for (const char *flags : {"e", "de"})
                        QTest::addRow("%s, %s, %.1f degrees, %s", page, glass, tilt, flags)
                            << QString(page) << QString(glass) << tilt << QString(flags);
            }
            for (const char *glass : {"white", "gray"})
                for (double tilt : {1.5, -3.2})
                    for (const char *flags : {"e", "de"})
                        QTest::addRow("%s, %s, %.1f degrees, %s", page, glass, tilt, flags)
                            << QString(page) << QString(glass) << tilt << QString(flags);
        }
    }
    void picturesToTheEdge()
    {
        QFETCH(QString, page);
        QFETCH(QString, glass);
        QFETCH(double, tilt);
        QFETCH(QString, flags);
        const QImage sheet = corpus::bleedSheet(Dpi, page == "bleed corner");
        const QString failure = corrected(sheet, tilt, glassOf(glass), flags);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A colour photograph printed to 4 mm of the edges of gray paper, beside
    // a lid: the lid goes, the photograph stays, and background reset finds
    // the margin's paper.
    void photoPrintBesideALid_data()
    {
        QTest::addColumn<QString>("glass");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QString>("flags");
        for (const char *glass : {"lid on one edge", "lid on two edges"})
            for (double tilt : {0.0, 1.5, -3.2})
                for (const char *flags : {"e", "de", "dre"})
                    QTest::addRow("%s, %.1f degrees, %s", glass, tilt, flags)
                        << QString(glass) << tilt << QString(flags);
    }
    void photoPrintBesideALid()
    {
        QFETCH(QString, glass);
        QFETCH(double, tilt);
        QFETCH(QString, flags);
        const QImage sheet = corpus::photoPrint(Dpi, 4, 228);
        const QString failure =
            corrected(sheet, tilt, glassOf(glass), flags, paperBeside(sheet, {4, 4, 202, 289}));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // An A6 letter and a 15 x 10 cm photograph laid at the corner of an A4
    // black bed: the bed goes to within a millimetre.
    void smallSheetOnABlackBed_data()
    {
        QTest::addColumn<bool>("letter");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QString>("flags");
        for (bool letter : {true, false})
            for (double tilt : {0.0, 1.5, -3.2})
                for (const char *flags : {"e", "de", "dre"})
                    QTest::addRow("%s, %.1f degrees, %s", letter ? "A6 letter" : "photo print",
                                  tilt, flags)
                        << letter << tilt << QString(flags);
    }
    void smallSheetOnABlackBed()
    {
        QFETCH(bool, letter);
        QFETCH(double, tilt);
        QFETCH(QString, flags);
        const QImage sheet = corpus::smallSheet(Dpi, letter);
        Glass glass = glassOf("bed");
        glass.bed[2] = 210 - 5 - (letter ? 105 : 150);
        glass.bed[3] = 297 - 5 - (letter ? 148 : 100);
        const QString failure = corrected(sheet, tilt, glass, flags,
                                          letter ? sheet : paperBeside(sheet, {3, 3, 144, 94}));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A 6 x 4 inch photograph print (a real photograph, resized) on a black
    // bed at 300 dpi, with noise and JPEG: the print's light parts (a blurred
    // garden, a sky) are no paper, so it is kept whole and only the bed goes.
    void photoPrintOnABlackBed_data()
    {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QString>("flags");
        for (const char *photo : {"Garden", "Dune", "TwoWings", "YellowFlower"}) {
            const std::pair<double, const char *> runs[] = {{0.0, "e"}, {2.0, "de"}, {-3.0, "e"}};
            for (const auto &[tilt, flags] : runs)
                QTest::addRow("%s, %.1f degrees, %s", photo, tilt, flags)
                    << QString(photo) << tilt << QString(flags);
        }
        // With speck removal, whose findings serve the stages after it on
        // the same page: untilted, and turned back by deskew.
        for (const char *photo : {"Garden", "YellowFlower"}) {
            QTest::addRow("%s, 0.0 degrees, se", photo) << QString(photo) << 0.0 << QString("se");
            QTest::addRow("%s, -2.0 degrees, sde", photo)
                << QString(photo) << -2.0 << QString("sde");
        }
    }
    void photoPrintOnABlackBed()
    {
        QFETCH(QString, photo);
        QFETCH(double, tilt);
        QFETCH(QString, flags);
        const int dpi = 300;
        const QImage sheet = corpus::photograph(photo, 152.4, 101.6, dpi);
        QVERIFY(!sheet.isNull());
        // Placed 300 and 500 pixels in from the left and top of A4.
        Glass glass{Scan::LidOneEdge, {25.4, 42.33, 210 - 25.4 - 152.4, 297 - 42.33 - 101.6}};
        glass.look = {QColor(18, 18, 20), 0, 2.5, 90};
        const QString failure = corrected(sheet, tilt, glass, flags, QImage(), 255);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A strip of music, 158 x 52 mm on toned paper, on a black bed with blur,
    // noise and JPEG: the bed goes on every side, however little of the frame
    // the strip covers.
    void stripOnABlackBed_data()
    {
        QTest::addColumn<double>("tilt");
        for (double tilt : {0.0, 2.3, -4.1, 7.5})
            QTest::addRow("%.1f degrees", tilt) << tilt;
    }
    void stripOnABlackBed()
    {
        QFETCH(double, tilt);
        static const QImage sheet = corpus::musicStrip(300);
        QVERIFY(!sheet.isNull());
        const double width = sheet.width() * 25.4 / 300, height = sheet.height() * 25.4 / 300;
        Glass glass{Scan::LidOneEdge, {25, 40, 210 - 25 - width, 297 - 40 - height}};
        glass.look = {QColor(22, 22, 25), 0.6, 3, 85};
        const QString failure = corrected(sheet, tilt, glass, "de");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A receipt and an A5 letter on gray and black beds under light that
    // falls off down or across the glass by 30 to 40 levels, with blur,
    // noise and JPEG: the paper is paper all the same, and the bed goes.
    void sheetsUnderFallingLight_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("bed");
        QTest::addColumn<double>("fall");
        QTest::addColumn<bool>("across");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QString>("flags");
        const struct {
            const char *sheet;
            int bed;
            double fall;
            bool across;
            double tilt;
            const char *flags;
        } runs[] = {{"receipt", 30, 30, false, 0.0, "de"},  {"receipt", 38, 30, false, 2.0, "rde"},
                    {"receipt", 45, 30, false, 2.0, "de"},  {"receipt", 45, 30, false, 0.0, "rde"},
                    {"receipt", 20, 30, false, 0.0, "rde"}, {"A5 letter", 38, 40, false, 0.0, "de"},
                    {"A5 letter", 38, 35, true, 2.0, "de"}, {"A5 letter", 38, 30, false, 2.0, "e"}};
        for (const auto &run : runs)
            QTest::addRow("%s, bed %d, light falling %.0f %s, %.1f degrees, %s", run.sheet, run.bed,
                          run.fall, run.across ? "across" : "down", run.tilt, run.flags)
                << QString(run.sheet) << run.bed << run.fall << run.across << run.tilt
                << QString(run.flags);
    }
    void sheetsUnderFallingLight()
    {
        QFETCH(QString, sheet);
        QFETCH(int, bed);
        QFETCH(double, fall);
        QFETCH(bool, across);
        QFETCH(double, tilt);
        QFETCH(QString, flags);
        const int dpi = 300;
        const bool isReceipt = sheet == "receipt";
        static const QImage receipt = corpus::receipt(dpi);
        static const QImage letter = corpus::a5Letter(dpi);
        const QImage &paper = isReceipt ? receipt : letter;
        QVERIFY(!paper.isNull());
        // At (60, 30) mm and (30, 40) mm of an A4 bed.
        const double x = isReceipt ? 60 : 30, y = isReceipt ? 30 : 40;
        const double w = paper.width() * 25.4 / dpi, h = paper.height() * 25.4 / dpi;
        Glass glass{Scan::LidOneEdge, {x, y, 210 - x - w, 297 - y - h}};
        glass.look = {QColor(bed, bed, bed), 0.7, 2.5, 85, fall, across};
        const QString failure = corrected(paper, tilt, glass, flags, paper);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A manual's letter page with a dark photograph printed across its whole
    // top, or off its top-left corner: never cut, also where a lid's wedge
    // cannot be dropped without it, as cleanly rendered and as scanned (blur,
    // noise, JPEG), where the picture is as dark as the lid behind its wedge.
    void pictureAcrossTheTop_data()
    {
        QTest::addColumn<QString>("glass");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("scanned");
        QTest::addColumn<bool>("corner");
        const struct {
            const char *glass;
            double tilt;
            const char *flags;
            bool scanned, corner;
        } runs[] = {{"white", 1.5, "e", false, false},
                    {"white", -3.2, "de", false, false},
                    {"gray", -6.7, "de", false, false},
                    {"lid on one edge", 1.5, "e", false, false},
                    {"lid on one edge", -6.7, "de", false, false},
                    {"lid on two edges", 0.0, "e", false, false},
                    {"lid on two edges", -3.2, "e", false, false},
                    {"lid on two edges", -6.7, "de", false, false},
                    {"lid on two edges", 4.4, "e", false, false},
                    {"lid on two edges", 4.4, "e", true, false},
                    {"lid on two edges", 5.9, "e", true, false},
                    {"lid on two edges", -6.7, "e", true, false},
                    {"lid on one edge", -3.2, "e", true, true},
                    {"lid on one edge", 1.5, "e", true, true}};
        for (const auto &run : runs)
            QTest::addRow("%s%s, %s, %.1f degrees, %s", run.corner ? "off the corner, " : "",
                          run.glass, run.scanned ? "scanned" : "clean", run.tilt, run.flags)
                << QString(run.glass) << run.tilt << QString(run.flags) << run.scanned
                << run.corner;
    }
    void pictureAcrossTheTop()
    {
        QFETCH(QString, glass);
        QFETCH(double, tilt);
        QFETCH(QString, flags);
        QFETCH(bool, scanned);
        QFETCH(bool, corner);
        static const QImage top = corpus::stormOverLetter(300);
        static const QImage offCorner = corpus::stormOffCorner(300);
        const QImage &sheet = corner ? offCorner : top;
        QVERIFY(!sheet.isNull());
        Glass on = glassOf(glass);
        if (scanned)
            on.look = {QColor(10, 10, 12), 0.6, 2.5, 85};
        const QString failure = corrected(sheet, tilt, on, flags);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A text page on a lid that scans dark gray rather than black (levels
    // 30 to 45, as real lids and beds often do), with blur, noise and JPEG:
    // the lid goes all the same, untilted and after a turn.
    void grayLidsGo_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("glass");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QString>("flags");
        const struct {
            int level;
            const char *glass;
            double tilt;
            const char *flags;
        } runs[] = {{30, "lid on one edge", 0.0, "e"},  {30, "lid on two edges", 1.5, "de"},
                    {38, "lid on two edges", 0.0, "e"}, {38, "lid on one edge", 1.5, "de"},
                    {45, "lid on one edge", 0.0, "de"}, {45, "lid on two edges", 1.5, "de"}};
        for (const auto &run : runs)
            QTest::addRow("level %d, %s, %.1f degrees, %s", run.level, run.glass, run.tilt,
                          run.flags)
                << run.level << QString(run.glass) << run.tilt << QString(run.flags);
    }
    void grayLidsGo()
    {
        QFETCH(int, level);
        QFETCH(QString, glass);
        QFETCH(double, tilt);
        QFETCH(QString, flags);
        Glass lid = glassOf(glass);
        lid.look = {QColor(level, level, level + 2), 0.6, 2.5, 85};
        const QString failure =
            corrected(corpus::documentSheet("running header", Dpi), tilt, lid, flags);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // An A4 page whose top 35 mm is a navy band printed to the edge: on a
    // white lid the band cannot be lid, and beside a gray lid strip it is
    // darker than the strip. It stays whole with every set of flags.
    void bandAcrossTheTop_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<double>("fall");
        QTest::addColumn<QString>("flags");
        const struct {
            int level;
            double tilt, fall;
            const char *flags;
        } runs[] = {
            {250, 0, 0, "de"}, {250, 1.5, 20, "rde"}, {38, 1.5, 20, "e"}, {38, 1.5, 20, "de"}};
        for (const auto &r : runs)
            QTest::addRow("%s %d, %.1f degrees, light falling %.0f, %s",
                          r.level > 128 ? "white lid" : "lid strip", r.level, r.tilt, r.fall,
                          r.flags)
                << r.level << r.tilt << r.fall << QString(r.flags);
    }
    void bandAcrossTheTop()
    {
        QFETCH(int, level);
        QFETCH(double, tilt);
        QFETCH(double, fall);
        QFETCH(QString, flags);
        const QImage sheet = corpus::bandPage(300, QColor(22, 30, 58)).image;
        const bool white = level > 128;
        Glass glass{Scan::LidOneEdge,
                    {white ? 0 : corpus::LidMm, 0, white ? 6.0 : 0, white ? 8.0 : 0}};
        glass.look = {QColor(level, level, level + (white ? 0 : 2)), 0.7, 2.5, 85, fall};
        const QString failure = corrected(sheet, tilt, glass, flags, sheet);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A business card with a 20 mm band on its left edge, lying on a bed:
    // the band keeps its millimetres and the bed goes.
    void businessCardOnABed_data()
    {
        QTest::addColumn<QColor>("band");
        QTest::addColumn<int>("bed");
        QTest::addColumn<double>("tilt");
        const struct {
            const char *name;
            QColor band;
            int bed;
            double tilt;
        } runs[] = {{"blue", QColor(20, 40, 110), 38, 0},
                    {"red", QColor(200, 30, 30), 38, -4},
                    {"red", QColor(200, 30, 30), 80, 0},
                    {"black", QColor(10, 10, 10), 16, 0},
                    {"black", QColor(10, 10, 10), 60, -4}};
        for (const auto &r : runs)
            QTest::addRow("%s band, bed %d, %.1f degrees", r.name, r.bed, r.tilt)
                << r.band << r.bed << r.tilt;
    }
    void businessCardOnABed()
    {
        QFETCH(QColor, band);
        QFETCH(int, bed);
        QFETCH(double, tilt);
        const QImage card = corpus::businessCard(300, band).image;
        const QString failure =
            corrected(card, tilt, onA4Bed(card, 70, 90, bed), "de", QImage(), 159, {false, true});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Photo prints at 1.5 degrees on gray beds of 60 to 75, which some of
    // their pictures match in places: the print stays whole, the bed goes.
    void photoPrintOnAGrayBed_data()
    {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<int>("bed");
        QTest::addColumn<QString>("flags");
        const struct {
            const char *photo;
            int bed;
            const char *flags;
        } runs[] = {{"Wood", 75, "de"},
                    {"Dune", 75, "de"},
                    {"TwoWings", 60, "de"},
                    {"Garden", 68, "e"},
                    {"LadyBird", 60, "e"}};
        for (const auto &r : runs)
            QTest::addRow("%s, bed %d, %s", r.photo, r.bed, r.flags)
                << QString(r.photo) << r.bed << QString(r.flags);
    }
    void photoPrintOnAGrayBed()
    {
        QFETCH(QString, photo);
        QFETCH(int, bed);
        QFETCH(QString, flags);
        const QImage print = corpus::photograph(photo, 152.4, 101.6, 300);
        QVERIFY(!print.isNull());
        const QString failure =
            corrected(print, 1.5, onA4Bed(print, 25, 60, bed), flags, QImage(), 255);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A receipt on a light-gray bed under light falling down the glass: the
    // bed goes and a tilted receipt is turned straight.
    void receiptOnALightBed_data()
    {
        QTest::addColumn<int>("bed");
        QTest::addColumn<double>("fall");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QString>("flags");
        const struct {
            int bed;
            double fall, tilt;
            const char *flags;
        } runs[] = {{52, 20, 0, "de"}, {56, 25, 2, "de"}, {56, 25, 2, "rde"}, {60, 30, -4, "de"}};
        for (const auto &r : runs)
            QTest::addRow("bed %d, light falling %.0f, %.1f degrees, %s", r.bed, r.fall, r.tilt,
                          r.flags)
                << r.bed << r.fall << r.tilt << QString(r.flags);
    }
    void receiptOnALightBed()
    {
        QFETCH(int, bed);
        QFETCH(double, fall);
        QFETCH(double, tilt);
        QFETCH(QString, flags);
        static const QImage receipt = corpus::receipt(300);
        QVERIFY(!receipt.isNull());
        const QString failure = corrected(receipt, tilt, onA4Bed(receipt, 60, 30, bed, fall), flags,
                                          receipt, 159, {true, true});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A dark print (a night sky over dark ground) on a 45 bed: with speck
    // removal as without, the print stays. Its sky meets the bed within 5
    // levels along the top, and a strip of it along the right edge is cut
    // still: up to 2 mm of its edges may go.
    void darkPhotoPrint_data()
    {
        QTest::addColumn<QString>("flags");
        for (const char *flags : {"sde", "de"})
            QTest::addRow("%s", flags) << QString(flags);
    }
    void darkPhotoPrint()
    {
        QFETCH(QString, flags);
        QImage print = corpus::darkPhoto(300, 152.4, 101.6);
        corpus::setDpi(print, 300);
        Demands demands;
        demands.edgeSlack = corpus::px(2, 300);
        const QString failure =
            corrected(print, 1.2, onA4Bed(print, 25, 60, 45), flags, QImage(), 255, demands);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The dark picture across a text page's top edge, with background reset
    // too: the picture stays and no lid beyond the sheet does.
    void pictureAtTheEdgeWithReset_data()
    {
        QTest::addColumn<bool>("corner");
        QTest::addColumn<QString>("glass");
        QTest::addColumn<double>("tilt");
        QTest::addRow("across the top, lid on two edges, -6.7 degrees")
            << false << QString("lid on two edges") << -6.7;
        QTest::addRow("off the corner, lid on one edge, 1.5 degrees")
            << true << QString("lid on one edge") << 1.5;
    }
    void pictureAtTheEdgeWithReset()
    {
        QFETCH(bool, corner);
        QFETCH(QString, glass);
        QFETCH(double, tilt);
        const QImage sheet = corner ? corpus::stormOffCorner(300) : corpus::stormOverLetter(300);
        Glass on = glassOf(glass);
        on.look = {QColor(10, 10, 10), 0.7, 2.5, 85};
        const QString failure = corrected(sheet, tilt, on, "rde", sheet, 159, {false, true});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void documentPagesThroughThePipeline_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("way");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<bool>("deskew");
        QTest::addColumn<int>("dpi");
        const Scan ways[] = {Scan::White, Scan::GrayNoisy, Scan::LidOneEdge, Scan::LidTwoEdges};
        auto add = [](const char *page, Scan way, double tilt, bool deskew, int dpi = Dpi) {
            QTest::addRow("%s, %s, %.1f degrees%s%s", page, corpus::scanName(way), tilt,
                          deskew ? ", deskew" : "",
                          dpi == Dpi ? "" : qPrintable(QString(", %1 dpi").arg(dpi)))
                << QString(page) << int(way) << tilt << deskew << dpi;
        };
        for (const corpus::Document &doc : corpus::documents()) {
            for (Scan way : ways)
                add(doc.name, way, 0, false);
            for (Scan way : {Scan::LidOneEdge, Scan::LidTwoEdges}) {
                add(doc.name, way, 1.5, false);
                add(doc.name, way, 1.5, true);
            }
        }
        // Tilts far enough for the lid to show as wedges in the corners.
        for (const char *page : {"running header", "CJK", "table"}) {
            add(page, Scan::LidOneEdge, -14.6, true);
            add(page, Scan::LidTwoEdges, 8.7, true);
            add(page, Scan::LidOneEdge, 12.2, true);
            add(page, Scan::LidTwoEdges, -4.4, true);
            add(page, Scan::GrayNoisy, -9.7, true);
        }
        for (const char *page : {"code listing", "sparse", "photographs"}) {
            add(page, Scan::LidOneEdge, 6.3, true);
            add(page, Scan::White, -3.2, true);
        }
        // Turned by a whole degree, the lid along the bottom is left a strip
        // thinner than the frame's band, which the table's last line touches.
        add("table", Scan::LidTwoEdges, 1.5, true, 300);
    }
    void documentPagesThroughThePipeline()
    {
        QFETCH(QString, page);
        QFETCH(int, way);
        QFETCH(double, tilt);
        QFETCH(bool, deskew);
        QFETCH(int, dpi);
        const Scan scan = Scan(way);
        const QImage sheet = corpus::documentSheet(page, dpi);
        QVERIFY(!sheet.isNull());
        QImage image = corpus::scanned(sheet, tilt, scan);

        ScanImage work;
        work.setDeskew(deskew);
        work.setElimBorder(true);
        work.setImage(&image, dpi, 95);
        const QImage handle(QString::fromStdString(work.getFileName()) + "handle");
        QVERIFY(!handle.isNull());

        // Deskew: text straightened to within a degree, on a lid as on
        // paper and beside photographs; nothing more tilted; an untilted
        // page left alone.
        const double left = tilt + work.getSkewAngle();
        if (tilt == 0)
            QCOMPARE(work.getSkewAngle(), 0);
        QVERIFY2(std::fabs(left) <= std::fabs(tilt) + 1e-9, qPrintable(QString::number(left)));
        if (deskew && measurable(page))
            QVERIFY2(std::fabs(left) <= 1, qPrintable(QString::number(left)));

        // Every mark of the page lies in the kept rectangle.
        QImage ink = corpus::inkOf(sheet, tilt, scan);
        ScanImage::handleRote(&ink, work.getRoteAngle(), true);
        const QRect marks = corpus::darkBox(ink);
        QVERIFY(!marks.isNull());
        const QRect kept = work.getElimBorderRect();
        QVERIFY2(kept.contains(marks),
                 qPrintable(corpus::rectText(kept) + " misses " + corpus::rectText(marks)));
        QCOMPARE(handle.size(), kept.size());

        // The lid is gone, up to a millimetre, from a page that ends about
        // straight (on a page left tilted the lid's wedges reach past the
        // page's marks), except where the page's marks reach the edge.
        const bool lid = scan == Scan::LidOneEdge || scan == Scan::LidTwoEdges;
        if (lid && std::fabs(left) <= 1.5) {
            const std::array<int, 4> dark = corpus::darkFromEdges(handle);
            const std::array<int, 4> clear = corpus::clearOfEdges(ink.copy(kept));
            const int mm = corpus::px(1, dpi);
            for (size_t edge = 0; edge < 4; ++edge)
                QVERIFY2(dark[edge] <= mm || clear[edge] <= mm,
                         qPrintable(QString("%1 pixels of lid on edge %2, marks %3 pixels in")
                                        .arg(dark[edge])
                                        .arg(edge)
                                        .arg(clear[edge])));
        }
    }

    // Sparse pages (a title page, a few lines) on a lid, untilted and at
    // small tilts: their few short lines score alike over a degree or more,
    // so deskew may leave them as they came, but never turns an untilted
    // one nor leaves one more tilted.
    void sparsePagesNeverTurnedWrongly_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("seed");
        QTest::addColumn<double>("tilt");
        // Title pages (two title lines and an address or a page number) and
        // pages of a few lines; each of these pages was turned wrongly once.
        const int seeds[] = {14, 20, 24, 40, 82, 13, 22, 26, 33, 50, 58, 62};
        for (int dpi : {200, 300}) {
            for (int seed : seeds) {
                QString what;
                corpus::sparseSheet(10, uint32_t(seed), &what);
                for (double tilt : {0.0, 1.5, -1.5, 0.8, -0.8, 2.5, -3.0})
                    QTest::addRow("%d dpi, page %d (%s), %.1f degrees", dpi, seed, qPrintable(what),
                                  tilt)
                        << dpi << seed << tilt;
            }
        }
    }
    void sparsePagesNeverTurnedWrongly()
    {
        QFETCH(int, dpi);
        QFETCH(int, seed);
        QFETCH(double, tilt);
        QImage image =
            corpus::scanned(corpus::sparseSheet(dpi, uint32_t(seed)), tilt, Scan::LidOneEdge);
        ScanImage work;
        work.setDeskew(true);
        work.setImage(&image, unsigned(dpi), 95);
        const double left = tilt + work.getSkewAngle();
        if (tilt == 0)
            QCOMPARE(work.getSkewAngle(), 0);
        QVERIFY2(std::fabs(left) <= std::fabs(tilt) + 1e-9,
                 qPrintable(
                     QString("turned %1, ends %2 degrees off").arg(work.getSkewAngle()).arg(left)));
    }
};

VEXA_TEST_MAIN_WITH(QGuiApplication, TestPageCorpus, vexatest::isolate())
#include "tst_pagecorpus.moc"
