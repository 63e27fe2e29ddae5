// Skew detection: text and picture pages turned by known angles, the ray
// scores against a plain recount, the Canny edge map against a plain
// full-array composition, the classification of text pages, the evidence
// an angle needs, and ordinary pages (body text in installed fonts, a
// photograph, a drawing) measured as the page stage measures them.
#include "canny.h"
#include "imageanalysis.h"
#include "imagedata.h"
#include "imagefunctions.h"
#include "pagebackground.h"
#include "pagecorpus.h"
#include "pageskew.h"
#include "skewmanager.h"

#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

// SkewManager hands back angles in radians, while the tilts given to QPainter and
// SkewManager::textAngle are in degrees, so a measured angle passes through here before it is
// compared with a tilt.
double degreesOf(double radians)
{
    return radians * 180 / M_PI;
}

// Word-like strokes on white paper, turned clockwise by angle degrees.
QImage textPage(int width, int height, double angle)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    // Shift, turn and shift back make the page turn about its own centre instead of the top left
    // corner. QPainter applies the last transform to the coordinates first, so the order of these
    // three calls matters. With y pointing down, a positive angle is clockwise.
    p.translate(width / 2.0, height / 2.0);
    p.rotate(angle);
    p.translate(-width / 2.0, -height / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // The seed is a constant, so pages of the same size carry the same strokes at whatever angle
    // they are drawn, and a result changes only with the tilt.
    uint32_t seed = 11;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        // The lowest bits of a generator modulo 2^32 repeat after very few steps (the last bit
        // simply alternates), so they are shifted out before the remainder is taken. The result
        // lies in 0 to n - 1.
        return int((seed >> 8) % uint32_t(n));
    };
    // Lines start every 26 rows and their strokes are 10 rows high, which leaves 16 white rows
    // between them. That alternation makes rays along the lines count very different numbers of
    // dark pixels, which is what the text method scores.
    for (int y = height / 8; y < height - height / 8; y += 26) {
        for (int x = width / 8; x < width - width / 8;) {
            // A word has 2 to 8 glyphs, 11 pixels apart. The right margin is tested only where a
            // word starts, so a last word can run up to 88 pixels into it. On a page 1000 wide it
            // starts at 874 at the latest and still ends on the paper.
            const int glyphs = 2 + next(7);
            for (int g = 0; g < glyphs; ++g) {
                p.drawRect(x, y, 3, 10);
                // About half of the glyphs get a bar of 3 rows, either at the top of the stem (y)
                // or at its foot (y + 7, rows 7 to 9 of 10), so both borders of a line are uneven
                // as in print.
                if (next(2))
                    p.drawRect(x, y + next(2) * 7, 8, 3);
                x += 11;
            }
            x += 9;
        }
    }
    return page;
}

// A photograph-like block with a shape on it, turned by angle degrees.
QImage picturePage(int width, int height, double angle)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.translate(width / 2.0, height / 2.0);
    p.rotate(angle);
    p.translate(-width / 2.0, -height / 2.0);
    // The block covers 150 to 650 across and 150 to 850 down whatever the page size, so the page
    // must be larger than that. At 800 x 1000 its centre is the page's centre and it turns in
    // place. Both gradient ends stay at or below 120 in each channel, well away from the white
    // paper on all four sides.
    QLinearGradient shades(0, 150, 0, 850);
    shades.setColorAt(0, QColor(40, 60, 90));
    shades.setColorAt(1, QColor(120, 90, 60));
    p.fillRect(150, 150, 500, 700, shades);
    p.setBrush(QColor(200, 180, 40));
    p.setPen(Qt::NoPen);
    // The ellipse spans 250 to 450 across and 300 to 450 down, wholly inside the block, so it adds
    // inner edges without touching the outline that gives the angle.
    p.drawEllipse(250, 300, 200, 150);
    return page;
}

std::vector<uchar> grayOf(const QImage &image)
{
    vexa::GrayPlane plane;
    vexa::analysis::lumaPlane(image, plane);
    // The bytes are copied out because the plane dies with this function. The copy reads width *
    // height bytes in one run, so it relies on rows that follow each other without padding.
    return std::vector<uchar>(plane.data(), plane.data() + size_t(image.width()) * image.height());
}

// Pseudo-random bytes, dark and light.
std::vector<uchar> noise(int width, int height, uint32_t seed)
{
    std::vector<uchar> bytes(size_t(width) * height);
    for (uchar &b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is the best mixed part of the seed. The seed is a parameter passed by
        // value, so equal arguments give equal bytes on each call.
        b = uchar(seed >> 24);
    }
    return bytes;
}

// The two passes of the text method, scored one angle at a time through
// Histogram, with the rays starting offset rows down.
double plainTextAngle(ImageData &data, int rowStep, int offset = 0)
{
    SkewManager manager;
    manager.rowStep = rowStep;
    manager.rayOffset = offset;
    double bestScore = 0;
    int best = 0;
    // Angles are whole numbers of tenths of a degree. The first pass tries -250 to 250 in steps of
    // 10, that is -25 to 25 degrees by whole degrees; the second tries 10 tenths either side of
    // the winner. If 6.0 wins first, the second pass covers 5.0 to 7.0 and can reach 6.3.
    for (int pass = 0; pass < 2; ++pass) {
        // The centre is kept apart from best, because best moves while the second pass runs and
        // the range would otherwise shift under the loop.
        const int centre = best;
        const int half = pass == 0 ? 25 : 10;
        const int step = pass == 0 ? 10 : 1;
        for (int i = -half; i <= half; ++i) {
            const int e = i * step + centre;
            const double score = manager.Histogram(data, e / 10.0);
            // Only a strictly higher score replaces the best, so among equal scores the most
            // negative angle tried in a pass wins, and a page whose scores are all 0 stays at 0
            // degrees. A sweep that broke ties differently would fail the comparison on some
            // pages.
            if (score > bestScore) {
                bestScore = score;
                best = e;
            }
        }
    }
    return best / 10.0;
}

// Canny composed from full arrays, one pixel at a time.
std::vector<uchar> plainCanny(const std::vector<uchar> &gray, int rows, int cols)
{
    float kernel[51];
    float sum = 0;
    for (int i = -25; i <= 25; ++i) {
        // A Gaussian with a standard deviation of 10 pixels (100 is its square, 25.066 is 10 times
        // the root of 2 pi), cut off at 25 pixels either way. The weights are then scaled to add
        // up to 1. The edge maps are compared byte for byte, so the float and short types and the
        // order of the sums are part of the result.
        kernel[i + 25] = float(std::pow(2.71828, -0.5 * i * i / 100.0) / 25.066282731988807);
        sum += kernel[i + 25];
    }
    for (float &k : kernel)
        k /= sum;
    std::vector<float> across(gray.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Near a border only the taps that fall on the image count, and the sum is divided by
            // their weight. At column 0 these are taps 0 to 25, with a weight of about 0.52.
            // Without the division the border would look darker than the inside and give edges on
            // a flat page.
            float dot = 0, total = 0;
            for (int i = -25; i <= 25; ++i)
                if (c + i >= 0 && c + i < cols) {
                    dot += float(gray[size_t(r) * cols + c + i]) * kernel[i + 25];
                    total += kernel[i + 25];
                }
            across[size_t(r) * cols + c] = dot / total;
        }
    std::vector<short> smooth(gray.size());
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            float dot = 0, total = 0;
            for (int i = -25; i <= 25; ++i)
                if (r + i >= 0 && r + i < rows) {
                    dot += across[size_t(r + i) * cols + c] * kernel[i + 25];
                    total += kernel[i + 25];
                }
            // The factor 90 keeps fractions of a gray level in whole numbers and still fits a
            // short: 255 * 90 = 22950. The added 0.5 turns the truncating cast into rounding,
            // which is enough because no value is negative.
            smooth[size_t(r) * cols + c] = short(dot * 90.0 / total + 0.5);
        }
    std::vector<short> dx(gray.size()), dy(gray.size()), mag(gray.size());
    auto s = [&](int r, int c) { return smooth[size_t(r) * cols + c]; };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const size_t at = size_t(r) * cols + c;
            // Inside the page the difference spans two pixels, at the borders only one, and it is
            // not scaled up to match. Column 0 reads column 1 and row 0 reads row 1, so the image
            // needs at least two of each.
            dx[at] = short(c == 0          ? s(r, 1) - s(r, 0)
                           : c == cols - 1 ? s(r, c) - s(r, c - 1)
                                           : s(r, c + 1) - s(r, c - 1));
            dy[at] = short(r == 0          ? s(1, c) - s(0, c)
                           : r == rows - 1 ? s(r, c) - s(r - 1, c)
                                           : s(r + 1, c) - s(r - 1, c));
            // Both differences are at most 22950 in size, so the magnitude is at most about 32456
            // and still fits a short. A larger factor than 90 in the smoothing could overflow
            // here.
            mag[at] =
                short(0.5 + std::sqrt(double(float(dx[at] * dx[at]) + float(dy[at] * dy[at]))));
        }
    std::vector<uchar> nms(gray.size()), edge(gray.size());
    // The last two stages are called rather than written out again, so the plain version covers
    // the smoothing, the differences and the magnitude. Suppression must come first, since the
    // hysteresis reads its map. Both take rows before columns, the reverse of ImageData::Load.
    non_max_supp(mag.data(), dx.data(), dy.data(), rows, cols, nms.data());
    apply_hysteresis(mag.data(), nms.data(), rows, cols, 0.1f, 0.87f, edge.data());
    return edge;
}

} // namespace

// Qt Test calls a slot named with _data first and then runs the slot of the same name once for
// each row of the table. Results passed by reference start at values that no correct call leaves
// behind, such as an angle of 99 or a confidence of -1, so a method that forgets to write them
// fails.
class TestSkew : public QObject
{
    Q_OBJECT
private slots:
    void roundHalvesAwayFromZero_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("expected");
        // 0.25 has an exact binary form, so it is a true half and shows the direction of rounding:
        // 0.3, and -0.3 for the negative value, where rounding half up would give -0.2.
        QTest::newRow("0.25") << 0.25 << 0.3;
        QTest::newRow("-0.25") << -0.25 << -0.3;
        QTest::newRow("0.24") << 0.24 << 0.2;
        QTest::newRow("-1.04") << -1.04 << -1.0;
    }
    void roundHalvesAwayFromZero()
    {
        QFETCH(double, x);
        QFETCH(double, expected);
        QCOMPARE(round(x, 1), expected);
    }

    void textPagesComeBackWithinATenth_data()
    {
        QTest::addColumn<double>("tilt");
        for (double tilt : {-7.0, -3.0, 0.0, 2.5, 12.0})
            QTest::addRow("%.1f", tilt) << tilt;
    }
    void textPagesComeBackWithinATenth()
    {
        QFETCH(double, tilt);
        // Load keeps a pointer to this buffer instead of copying it, as edgeModes shows, so the
        // vector has to outlive the ImageData that uses it.
        std::vector<uchar> gray = grayOf(textPage(1000, 1300, tilt));
        ImageData data;
        QVERIFY(data.Load(gray.data(), 1000, 1300, 1));
        SkewManager manager;
        double angle = 99;
        QVERIFY(manager.GetSkewAngle(true, data, angle, 0));
        // The method answers in tenths of a degree, so one step of 0.1 is allowed. The 1e-9 only
        // absorbs the rounding of the way through radians.
        QVERIFY2(std::fabs(degreesOf(angle) - tilt) <= 0.1 + 1e-9,
                 qPrintable(QString::number(degreesOf(angle))));
        QCOMPARE(manager.textAngle * 10, std::round(manager.textAngle * 10));
    }

    void blankPageHasNoSkew()
    {
        std::vector<uchar> white(300 * 200, 255);
        ImageData data;
        data.Load(white.data(), 300, 200, 1);
        SkewManager manager;
        // Without dark pixels the rays all count 0 and no angle scores above another. QCOMPARE
        // allows doubles a relative difference only, so against 0.0 the result has to be exactly
        // zero.
        QCOMPARE(manager.GetTextSkewAngle(data, 10), 0.0);
    }

    void sweepScoresEqualTheRayByRayScores_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("rowStep");
        // 211 and 157 are primes, so neither the width nor the height is a multiple of a row step
        // or of a machine word, and leftover rows and bytes take part in the scores.
        QTest::newRow("noise") << 0 << 10;
        QTest::newRow("noise, every row") << 0 << 1;
        QTest::newRow("noise, rows of 3") << 0 << 3;
        QTest::newRow("text") << 1 << 10;
        QTest::newRow("text, rows of 7") << 1 << 7;
    }
    void sweepScoresEqualTheRayByRayScores()
    {
        QFETCH(int, kind);
        QFETCH(int, rowStep);
        // 6.3 is not a whole degree, so on the text page the coarse pass alone cannot give the
        // right answer.
        std::vector<uchar> gray = kind == 0 ? noise(211, 157, 5) : grayOf(textPage(700, 500, 6.3));
        const int width = kind == 0 ? 211 : 700, height = kind == 0 ? 157 : 500;
        ImageData data;
        data.Load(gray.data(), unsigned(width), unsigned(height), 1);
        SkewManager manager;
        const double fast = degreesOf(manager.GetTextSkewAngle(data, rowStep));
        // GetTextSkewAngle returns radians and leaves the same angle in degrees in textAngle. The
        // plain search must pick the same tenth of a degree.
        QCOMPARE(manager.textAngle, plainTextAngle(data, rowStep));
        QVERIFY(std::fabs(fast - manager.textAngle) < 1e-9);

        // The rays halfway between, measured in the same sweeps as the others.
        SkewManager both, between;
        // Integer division gives offsets of 5, 1 and 3 rows for steps of 10, 3 and 7, and 0 for a
        // step of 1, where there is no row between two rays.
        between.rayOffset = rowStep / 2;
        // Passing a second manager must not change the first one's answer. The call fills
        // between.textAngle as well, which is then checked against a search of its own with
        // shifted rays.
        QCOMPARE(degreesOf(both.GetTextSkewAngle(data, rowStep, &between)), fast);
        QCOMPARE(between.textAngle, plainTextAngle(data, rowStep, rowStep / 2));
    }

    void nearlyLevelScoresCountWholeRows()
    {
        // Dark pixels per row: 0, 10, 5, 5, and a fifth ray on the row after
        // the last, which counts 0 -> mean 4, variance 14.
        std::vector<uchar> bytes(4 * 10, 255);
        // Row 1 is dark in all 10 columns, row 2 in columns 0 to 4 and row 3 in columns 5 to 9
        // (bytes 35 to 39). Rows 2 and 3 have equal counts in opposite halves, so a level ray sees
        // no difference between them but a sloping ray does.
        std::fill_n(bytes.begin() + 10, 10, 0);
        std::fill_n(bytes.begin() + 20, 5, 0);
        std::fill_n(bytes.begin() + 35, 5, 0);
        ImageData data;
        data.Load(bytes.data(), 10, 4, 1);
        SkewManager manager;
        manager.rowStep = 1;
        QCOMPARE(manager.Histogram(data, 0.0), 14.0);
        // Over 10 columns a slope of 0.049 degrees drops less than a hundredth of a row, so the
        // score has to be the level one, whichever way the page leans.
        QCOMPARE(manager.Histogram(data, 0.049), 14.0);
        QCOMPARE(manager.Histogram(data, -0.049), 14.0);
        // At 10 columns per row a ray stays on its row for the whole width and counts all of row
        // 1. Row 4 is one past the last row and must count 0 instead of being read.
        QCOMPARE(manager.CastRay(data, 1, 10.0, 1), 10u);
        QCOMPARE(manager.CastRay(data, 4, 10.0, 1), 0u);
        // Two columns per row, downwards: row 1 columns 0-1, row 2 columns
        // 2-3, row 3 columns 4-5, then off the page.
        QCOMPARE(manager.CastRay(data, 1, 2.0, 1), 2u + 2u + 1u);
    }

    void darkBytesInARange_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("expected");
        QTest::newRow("all") << 0 << 20 << 10;
        QTest::newRow("empty") << 5 << 5 << 0;
        QTest::newRow("reversed") << 9 << 3 << 0;
        // The end is exclusive: the even positions from 3 up to 17 are 4, 6, 8, 10, 12, 14 and 16,
        // which makes 7. The range starts and ends away from multiples of 8, so a count by words
        // has to trim both ends.
        QTest::newRow("across words") << 3 << 17 << 7;
    }
    void darkBytesInARange()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, expected);
        uchar row[20];
        // 127 and 128 lie on either side of the limit between dark and light, so a limit that is
        // off by one changes the counts.
        for (int i = 0; i < 20; ++i)
            row[i] = i % 2 ? 128 : 127; // even bytes are dark
        QCOMPARE(int(SkewManager::bit_count(row, unsigned(from), unsigned(to))), expected);
    }

    void picturePagesComeBackByTheirEdges_data()
    {
        QTest::addColumn<double>("tilt");
        for (double tilt : {-7.0, -3.0, 0.0, 5.0, 12.0})
            QTest::addRow("%.1f", tilt) << tilt;
    }
    void picturePagesComeBackByTheirEdges()
    {
        QFETCH(double, tilt);
        std::vector<uchar> gray = grayOf(picturePage(800, 1000, tilt));
        // The page must also be refused as text, since the method tested below is the one meant
        // for pages that are not.
        QVERIFY(!ImageFunctions::IsTextImage(gray.data(), 800, 1000));
        ImageData data;
        data.Load(gray.data(), 800, 1000, 1);
        SkewManager manager;
        double angle = 99;
        QVERIFY(manager.GetSkewAngle(false, data, angle, 0));
        QVERIFY2(std::fabs(degreesOf(angle) - tilt) <= 0.5,
                 qPrintable(QString::number(degreesOf(angle))));
        QVERIFY(data.edges && data.ownsData); // the edge map replaced the page
    }

    void uprightEdgeHasNoAngle()
    {
        // The map is built by hand and goes in without BlurToEdges: 0 marks an edge and 255 none.
        // Each row meets its first edge at column 20, so the points found line up vertically, full
        // agreement is expected and the angle is exactly 0.
        std::vector<uchar> map(200 * 300, 255);
        for (int y = 0; y < 300; ++y)
            map[size_t(y) * 200 + 20] = 0;
        ImageData data;
        data.Load(map.data(), 200, 300, 1);
        SkewManager manager;
        double confidence = -1, spread = -1;
        QCOMPARE(
            manager.GetImageSkewAngle(data, 50, SkewManager::EdgeLeft, 1, &confidence, &spread),
            0.0);
        QCOMPARE(confidence, 1.0);
        QVERIFY(spread > 0);
        // Passing over the first edge met leaves no edge on any line.
        QCOMPARE(
            manager.GetImageSkewAngle(data, 50, SkewManager::EdgeLeft, 2, &confidence, &spread),
            0.0);
        QCOMPARE(confidence, 0.0);
    }

    void sidesWithoutLinesGiveNothing_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("samples");
        // As the whole map is edges, no line can fail for want of one; what stops the method is
        // the arguments. The top side has 30 columns to offer for 50 samples. Confidence and
        // spread must still be set to 0 on this way out.
        QTest::newRow("unknown side") << 7 << 50;
        QTest::newRow("fewer lines than samples") << int(SkewManager::EdgeTop) << 50;
        QTest::newRow("no samples") << int(SkewManager::EdgeLeft) << 0;
    }
    void sidesWithoutLinesGiveNothing()
    {
        QFETCH(int, side);
        QFETCH(int, samples);
        std::vector<uchar> map(30 * 60, 0); // every pixel an edge
        ImageData data;
        data.Load(map.data(), 30, 60, 1);
        SkewManager manager;
        double confidence = -1, spread = -1;
        QCOMPARE(manager.GetImageSkewAngle(data, samples, SkewManager::EdgeType(side), 1,
                                           &confidence, &spread),
                 0.0);
        QCOMPARE(confidence, 0.0);
        QCOMPARE(spread, 0.0);
    }

    void edgeMapEqualsThePlainComposition_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("picture") << 160 << 220;
        // The smoothing kernel is 51 wide. On 37 columns it never fits, so each pixel of a row
        // drops some of its taps; on 9 columns it overhangs on both sides everywhere.
        QTest::newRow("narrower than the kernel") << 37 << 90;
        QTest::newRow("tall and thin") << 9 << 300;
    }
    void edgeMapEqualsThePlainComposition()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        // picturePage draws at fixed coordinates and cannot make a small page, so a full one is
        // drawn and scaled down.
        std::vector<uchar> gray = grayOf(picturePage(800, 1000, 4).scaled(width, height));
        const std::vector<uchar> expected = plainCanny(gray, height, width);
        ImageData data;
        data.Load(gray.data(), unsigned(width), unsigned(height), 1);
        QVERIFY(data.BlurToEdges(0));
        // The edge map takes the place of the page inside ImageData, in a buffer of its own, and
        // the caller's bytes are left behind.
        QVERIFY(data.edges == data.data && data.data != gray.data());
        QVERIFY(std::equal(expected.begin(), expected.end(), data.edges));
        // Two maps without edges would be equal as well, so the expected one must have some. The
        // page 9 pixels wide is exempt from this.
        QVERIFY(std::count(expected.begin(), expected.end(), 0) > 0 || width < 10);
        QVERIFY(data.BlurToEdges(0)); // at once the second time
    }

    void flatImageHasNoEdges()
    {
        std::vector<short> magnitude(40 * 30, 0);
        // The edge map starts filled with 7, a value that stands for neither edge nor blank, so a
        // pixel that the function leaves unwritten shows up.
        std::vector<uchar> nms(40 * 30, 255), edge(40 * 30, 7);
        apply_hysteresis(magnitude.data(), nms.data(), 30, 40, 0.1f, 0.87f, edge.data());
        QVERIFY(std::all_of(edge.begin(), edge.end(), [](uchar e) { return e == 255; }));
        std::vector<uchar> gray(50 * 40, 128);
        ImageData data;
        data.Load(gray.data(), 50, 40, 1);
        QVERIFY(data.BlurToEdges(0));
        QVERIFY(std::all_of(data.edges, data.edges + 50 * 40, [](uchar e) { return e == 255; }));
    }

    void edgeModes()
    {
        std::vector<uchar> gray = grayOf(picturePage(800, 1000, 3).scaled(120, 150));
        ImageData none;
        QVERIFY(!none.Load(nullptr, 10, 10, 1));
        // After a refused Load there is no image to work on, and the edge step has to report that
        // by its return value.
        QVERIFY(!none.BlurToEdges(0));
        ImageData other;
        other.Load(gray.data(), 120, 150, 1);
        // A mode that does not exist fails and leaves edges pointing at the caller's page.
        QVERIFY(!other.BlurToEdges(5));
        QVERIFY(other.edges == gray.data());
        ImageData halves;
        halves.Load(gray.data(), 120, 150, 1);
        // Mode 1 treats the upper and the lower half as two images. With 150 rows these are rows 0
        // to 74 and 75 to 149, which gives the four border rows checked below.
        QVERIFY(halves.BlurToEdges(1));
        QVERIFY(halves.ownsData && halves.edges);
        // Each half is its own image: its first and last rows are no edge.
        for (int y : {0, 74, 75, 149})
            for (int x = 0; x < 120; ++x)
                QCOMPARE(int(halves.edges[y * 120 + x]), 255);
    }

    void robustEdgesByColourDistance()
    {
        std::vector<uchar> rgb(4 * 3 * 3, 0);
        // Pixel (2, 1) starts at byte 18, and only one of its three channels is set. The map that
        // comes out has one byte per pixel, so the checks below index it without the factor 3.
        rgb[(1 * 4 + 2) * 3] = 200; // pixel (2, 1) far from its neighbours
        ImageData data;
        data.Load(rgb.data(), 4, 3, 3);
        data.BlurToEdgesRobust();
        QVERIFY(data.edges);
        QCOMPARE(int(data.edges[1 * 4 + 1]), 0); // its left neighbour sees it
        QCOMPARE(int(data.edges[0 * 4 + 2]), 0); // so does the one above
        QCOMPARE(int(data.edges[0 * 4 + 0]), 255);
        // Clone returns an object the caller has to delete. It must have a buffer of its own with
        // the same contents, or both objects would depend on one block of memory.
        std::unique_ptr<ImageData> copy(data.Clone());
        QVERIFY(copy->data != data.data);
        QCOMPARE(int(copy->data[1 * 4 + 1]), 0);
    }

    void textClassification_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("text");
        QTest::newRow("blank page") << 0 << false;
        QTest::newRow("rows 0-40 light, 50-90 dark") << 1 << false;
        QTest::newRow("all dark") << 2 << false;
        QTest::newRow("ten rows") << 3 << false;
        QTest::newRow("one pixel wide") << 4 << false;
        QTest::newRow("no rows") << 5 << false;
        QTest::newRow("stroke lines") << 6 << true;
        QTest::newRow("stroke lines, every stroke as wide as a photograph") << 7 << false;
        QTest::newRow("noise") << 8 << false;
    }
    void textClassification()
    {
        QFETCH(int, kind);
        QFETCH(bool, text);
        int width = 400, height = 100;
        // The buffer is made for 400 x 100 before some kinds shrink width or height, so those
        // cases look at the front part of a larger buffer. Kind 0 matches none of the conditions
        // and stays a white page.
        std::vector<uchar> gray(size_t(width) * height, 255);
        if (kind == 1)
            std::fill(gray.begin() + 50 * width, gray.end(), 60);
        if (kind == 2)
            std::fill(gray.begin(), gray.end(), 60);
        if (kind == 3)
            height = 10;
        if (kind == 4)
            width = 1;
        if (kind == 5)
            height = 0;
        if (kind == 6 || kind == 7) {
            // Lines 10 rows high every 20 rows: strokes of 3 pixels every 8
            // (30 per row), or runs of 40 every 50.
            const int stroke = kind == 6 ? 3 : 40, pitch = kind == 6 ? 8 : 50;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (y % 20 < 10 && x % pitch < stroke)
                        gray[size_t(y) * width + x] = 20;
        }
        if (kind == 8)
            gray = noise(width, height, 3);
        QCOMPARE(ImageFunctions::IsTextImage(gray.data(), width, height), text);
    }

    // Ordinary pages at 200 to 600 dpi, as the page stage hands them over:
    // the measured copy at the skew resolution.
    void ordinaryPagesClassified_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("points");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<bool>("text");
        QTest::newRow("DejaVu Serif 8 pt, 300 dpi") << "DejaVu Serif" << 8.0 << 300 << 2.0 << true;
        QTest::newRow("DejaVu Serif 10 pt, 200 dpi")
            << "DejaVu Serif" << 10.0 << 200 << 0.0 << true;
        QTest::newRow("Liberation Sans 12 pt, 600 dpi")
            << "Liberation Sans" << 12.0 << 600 << -6.0 << true;
        QTest::newRow("Liberation Sans 14 pt, 300 dpi")
            << "Liberation Sans" << 14.0 << 300 << 9.0 << true;
        QTest::newRow("WenQuanYi 10.5 pt, 200 dpi")
            << "WenQuanYi Micro Hei" << 10.5 << 200 << -3.0 << true;
        QTest::newRow("WenQuanYi 8 pt, 600 dpi")
            << "WenQuanYi Micro Hei" << 8.0 << 600 << 0.0 << true;
        QTest::newRow("WenQuanYi 14 pt, 300 dpi")
            << "WenQuanYi Micro Hei" << 14.0 << 300 << 5.0 << true;
        QTest::newRow("photograph, 300 dpi") << "photo" << 0.0 << 300 << 3.0 << false;
        QTest::newRow("photograph, 600 dpi") << "photo" << 0.0 << 600 << 0.0 << false;
        QTest::newRow("drawing, 200 dpi") << "drawing" << 0.0 << 200 << -4.0 << false;
        QTest::newRow("drawing, 300 dpi") << "drawing" << 0.0 << 300 << 0.0 << false;
        QTest::newRow("blank, 300 dpi") << "blank" << 0.0 << 300 << 0.0 << false;
    }
    void ordinaryPagesClassified()
    {
        QFETCH(QString, family);
        QFETCH(double, points);
        QFETCH(int, dpi);
        QFETCH(double, tilt);
        QFETCH(bool, text);
        const QImage page = corpus::onGlass(sheetOf(family, points, dpi), tilt);
        vexa::GrayPlane plane, copy;
        vexa::analysis::Histogram hist;
        // The steps depend on each other: lumaPlane fills the gray plane and its histogram,
        // skewPlane makes the reduced copy from both, and the classifier sees only that copy.
        QVERIFY(vexa::analysis::lumaPlane(page, plane, &hist));
        QVERIFY(vexa::analysis::skewPlane(page, plane, hist, dpi, 3, vexa::skewFactor(dpi), copy));
        QCOMPARE(ImageFunctions::IsTextImage(copy.data(), copy.width(), copy.height()), text);
    }

    // Body text at 300 dpi comes back within half a degree, so the page's
    // whole-degree turn leaves at most one degree; beyond the +-7 degrees
    // common skew finders search, up to the method's 25.
    void ordinaryTextPagesMeasured_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("points");
        QTest::addColumn<double>("tilt");
        const QList<double> tilts = {-8.0, -4.6, -0.7, 0.0, 1.4, 3.25, 7.8, 10.0, 16.5, -22.0};
        struct Font {
            const char *family;
            double points;
        };
        // The start alternates 0, 1, 0 from font to font: the first and third take -8.0, -0.7,
        // 1.4, 7.8 and 16.5, the second -4.6, 0.0, 3.25, 10.0 and -22.0. That makes 15 rows
        // instead of 30.
        int i = 0;
        for (const Font &font : {Font{"DejaVu Serif", 10}, Font{"Liberation Sans", 12},
                                 Font{"WenQuanYi Micro Hei", 10.5}}) {
            // Each font gets every other tilt, the fonts in turn.
            for (int k = i++ % 2; k < tilts.size(); k += 2)
                QTest::addRow("%s %.1f pt, %.2f degrees", font.family, font.points, tilts[k])
                    << font.family << font.points << tilts[k];
        }
    }
    void ordinaryTextPagesMeasured()
    {
        QFETCH(QString, family);
        QFETCH(double, points);
        QFETCH(double, tilt);
        double angle = 99;
        bool text = false;
        QVERIFY(measure(corpus::onGlass(sheetOf(family, points, 300), tilt), 300, angle, &text));
        QVERIFY(text);
        QVERIFY2(std::fabs(angle - tilt) <= 0.5, qPrintable(QString::number(angle)));
    }

    // Pictures: an angle only from straight sides that agree; an untilted
    // page gets none, and no page is turned further from straight.
    void picturePagesNeverEndMoreTilted_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("tilt");
        for (const char *kind : {"photo", "drawing"})
            for (double tilt : {0.0, -6.3, 2.2, 4.0, 9.5})
                QTest::addRow("%s, %.1f degrees", kind, tilt) << kind << tilt;
    }
    void picturePagesNeverEndMoreTilted()
    {
        QFETCH(QString, kind);
        QFETCH(double, tilt);
        double angle = 99;
        const bool found = measure(corpus::onGlass(sheetOf(kind, 0, 300), tilt), 300, angle);
        // This is the tilt that remains after a turn by whole degrees. A page at 2.2 measured as
        // 2.4 is turned by 2 and keeps 0.2. A page without an angle keeps its full tilt, which
        // still passes the limit below.
        const double left = tilt - std::round(angle);
        if (tilt == 0)
            QCOMPARE(std::round(angle), 0.0);
        QVERIFY2(std::fabs(left) <= std::fabs(tilt) + 1e-9, qPrintable(QString::number(angle)));
        // A page without evidence must report exactly 0, so a caller that ignores the return value
        // does not turn it.
        QVERIFY(found || angle == 0);
        if (kind == "photo") // four straight sides: the photograph is set straight
            QVERIFY2(found && std::fabs(left) <= 1, qPrintable(QString::number(angle)));
    }

    // Pages of installed manuals tilted on a dark lid: the lid's strip and
    // its wedges in the corners stay out of the measured copy, so the text
    // is measured as on white paper, up to 15 degrees either way. A page of
    // photographs with a few lines of text is measured by its text.
    void manualPagesMeasured_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("way");
        QTest::addColumn<double>("tilt");
        const double tilts[] = {-15.0, -11.3, -7.8, -4.4, 2.6, 6.1, 9.9, 13.2, 15.0};
        // The counter runs on over pages and ways. With two ways per page, the lid on one edge
        // always starts at 0 and gets five tilts (-15.0, -7.8, 2.6, 9.9, 15.0), and the lid on two
        // edges starts at 1 and gets the other four. A third way in the list would mix this up.
        int i = 0;
        for (const char *page : {"running header", "CJK", "table", "code listing"}) {
            for (const corpus::Scan way : {corpus::Scan::LidOneEdge, corpus::Scan::LidTwoEdges}) {
                for (int k = i++ % 2; k < 9; k += 2)
                    QTest::addRow("%s, %s, %.1f degrees", page, corpus::scanName(way), tilts[k])
                        << QString(page) << int(way) << tilts[k];
            }
        }
        for (const double tilt : {-2.4, 1.5, 3.2, -6.3, 11.0})
            QTest::addRow("photographs, white, %.1f degrees", tilt)
                << QString("photographs") << int(corpus::Scan::White) << tilt;
    }
    void manualPagesMeasured()
    {
        QFETCH(QString, page);
        QFETCH(int, way);
        QFETCH(double, tilt);
        const QImage sheet = corpus::documentSheet(page, 200);
        QVERIFY2(!sheet.isNull(), qPrintable(page + " does not render"));
        double angle = 99;
        QVERIFY(measure(corpus::scanned(sheet, tilt, corpus::Scan(way)), 200, angle));
        QVERIFY2(std::fabs(angle - tilt) <= 0.5, qPrintable(QString::number(angle)));
    }

    void blankPageHasNoEvidence()
    {
        double angle = 99;
        QVERIFY(!measure(corpus::sheet(300), 300, angle));
        QCOMPARE(angle, 0.0);
    }

    void textMethodNeedsAStandingPeak()
    {
        // Noise has ray scores that hardly change with the angle.
        std::vector<uchar> bytes = noise(600, 800, 17);
        ImageData data;
        data.Load(bytes.data(), 600, 800, 1);
        SkewManager manager;
        double angle = 99;
        QVERIFY(!manager.GetSkewAngle(true, data, angle, 0));
        QCOMPARE(angle, 0.0);
        QVERIFY(manager.TextPeak() < 1.5);
        // Lines of strokes have one angle far above the others.
        std::vector<uchar> gray = grayOf(textPage(1000, 1300, 4.0));
        // The same objects are loaded again on purpose: the peak and the angle must belong to the
        // new page and keep nothing from the noise. The limits 1.5 and 3 hold the two kinds of
        // page well apart without fixing where the method draws its line.
        data.Load(gray.data(), 1000, 1300, 1);
        QVERIFY(manager.GetSkewAngle(true, data, angle, 0));
        QVERIFY(manager.TextPeak() > 3);
        QVERIFY(std::fabs(degreesOf(angle) - 4.0) <= 0.1 + 1e-9);
    }

    void pictureMethodNeedsTwoStraightSidesThatAgree_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("found");
        QTest::newRow("a tilted frame") << 0 << true;
        QTest::newRow("a ragged outline") << 1 << false;
        QTest::newRow("one straight side") << 2 << false;
    }
    void pictureMethodNeedsTwoStraightSidesThatAgree()
    {
        QFETCH(int, kind);
        QFETCH(bool, found);
        QImage page(800, 1000, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            // The painter lives in a block of its own so that painting has ended before grayOf
            // reads the page.
            QPainter p(&page);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(60, 60, 60));
            if (kind == 0) {
                p.translate(400, 500);
                p.rotate(5);
                p.drawRect(-250, -350, 500, 700);
            } else if (kind == 1) {
                // A star with uneven points.
                QPolygonF star;
                // The 22 corners go once round the centre. Even ones lie 330 out; odd ones lie 120
                // to 220 out, depending on i % 5, so neighbouring points of the star differ and no
                // side of the outline is straight.
                for (int i = 0; i < 22; ++i) {
                    const double r = i % 2 ? 120 + 25 * (i % 5) : 330;
                    star << QPointF(400 + r * std::cos(i * M_PI / 11),
                                    500 + r * std::sin(i * M_PI / 11));
                }
                p.drawPolygon(star);
            } else {
                // A tilted straight left side, the rest round.
                QPainterPath shape;
                shape.moveTo(150, 150);
                // The left side moves 50 pixels over 700 rows, about 4 degrees from upright. It is
                // a clear angle, but from one side only, and that alone must not be accepted.
                shape.lineTo(200, 850);
                shape.cubicTo(900, 950, 800, 50, 150, 150);
                p.drawPath(shape);
            }
        }
        std::vector<uchar> gray = grayOf(page);
        ImageData data;
        data.Load(gray.data(), 800, 1000, 1);
        SkewManager manager;
        double angle = 99;
        QCOMPARE(manager.GetSkewAngle(false, data, angle, 0), found);
        if (found)
            QVERIFY2(std::fabs(degreesOf(angle) - 5) <= 0.5,
                     qPrintable(QString::number(degreesOf(angle))));
        else
            QCOMPARE(angle, 0.0);
    }

private:
    // The corpus sheets, drawn once per program.
    static QImage sheetOf(const QString &kind, double points, int dpi)
    {
        static QMap<QString, QImage> made;
        // The key holds everything the sheet depends on, so tests that share kind, size and
        // resolution share one drawing and only the tilting is repeated.
        const QString key = QString("%1/%2/%3").arg(kind).arg(points).arg(dpi);
        if (!made.contains(key)) {
            made[key] = corpus::sheetOf(kind, points, dpi);
            // qFatal ends the whole program, so a missing font stops the run at once instead of
            // letting later rows measure empty pages.
            if (made[key].isNull())
                qFatal("font %s is not installed", qPrintable(kind));
        }
        return made[key];
    }

    // The page stage's measurement, in degrees.
    static bool measure(const QImage &page, int dpi, double &degrees, bool *text = nullptr)
    {
        vexa::GrayPlane plane;
        vexa::analysis::Histogram hist;
        if (!vexa::analysis::lumaPlane(page, plane, &hist))
            return false;
        // Degrees are written whether or not an angle was found, so callers can check that a page
        // without evidence gives 0. If the gray plane cannot be made, degrees keeps the caller's
        // value.
        double radians = 99;
        const bool found = vexa::measureSkew(page, plane, hist, dpi, radians, text);
        degrees = degreesOf(radians);
        return found;
    }
};

// The generated main makes the application object that Qt needs before text can be drawn with
// QPainter. The moc file is included after the class because a Q_OBJECT class in a .cpp has no
// header for moc to process.
QTEST_MAIN(TestSkew)
#include "tst_skew.moc"
