// Per-pixel edits of a page: exact bytes on tiny images, and rotation
// against the toolkit's own transform.
#include "scanimage.h"

#include <QtTest>

using vexa::ScanImage;

namespace
{

// A one-row RGB32 image of the given gray levels.
QImage grayRow(const QVector<int> &levels)
{
    // The levels go into qRgb unchecked and it masks each to its low byte, so callers keep them in
    // 0..255. Equal red, green and blue make the pixel a true gray, and qRgb sets alpha to 255.
    QImage image(levels.size(), 1, QImage::Format_RGB32);
    for (int x = 0; x < levels.size(); ++x)
        image.setPixel(x, 0, qRgb(levels[x], levels[x], levels[x]));
    return image;
}

// Reads row 0 and the red channel only. That is enough for images from grayRow(); a test that
// cares about green, blue or alpha checks them itself, as gamma() does.
QVector<int> redOf(const QImage &image)
{
    QVector<int> values;
    for (int x = 0; x < image.width(); ++x)
        values << qRed(image.pixel(x, 0));
    return values;
}

// What the toolkit's transform gives, cut to the page's frame from the
// centre, with uncovered pixels made opaque white.
QImage referenceRotation(const QImage &source, int angle)
{
    int width = source.width();
    int height = source.height();
    // Folds a negative angle into the range the window test below uses: -90 becomes 270 and -46
    // becomes 314. Only one turn is added and nothing is taken off, so callers must pass angles
    // from -360 to 359.
    const int a = angle < 0 ? angle + 360 : angle;
    // Near a quarter turn the page changes between portrait and landscape, so the frame does too.
    // Both windows include their ends: 46 and 134 exchange the sides, 45 and 135 keep them.
    if ((a >= 46 && a <= 134) || (a >= 226 && a <= 314))
        std::swap(width, height);
    QTransform turn;
    turn.rotate(a);
    // Fast mode picks the nearest source pixel instead of blending, which is what makes a
    // byte-for-byte comparison possible. The result grows to hold the whole turned page, so it is
    // usually larger than the frame.
    QImage turned = source.transformed(turn, Qt::FastTransformation);
    // Half the surplus goes on each side, truncated toward zero. A difference of one pixel
    // therefore gives 0, and when both offsets are 0 the copy is skipped and the image keeps its
    // own size, not the frame's.
    const int hx = (turned.width() - width) / 2;
    const int hy = (turned.height() - height) / 2;
    if (hx != 0 || hy != 0)
        turned = turned.copy(hx, hy, width, height);
    // Must come after the crop: copy() fills any area beyond the turned image with zero pixels,
    // which are transparent in an alpha format and have to turn white like the uncovered corners.
    if (turned.hasAlphaChannel()) {
        for (int y = 0; y < turned.height(); ++y) {
            // The cast needs four bytes per pixel. That holds for the callers here, which pass
            // RGB32 or ARGB32 pages.
            QRgb *p = reinterpret_cast<QRgb *>(turned.scanLine(y));
            for (int x = 0; x < turned.width(); ++x)
                if (qAlpha(p[x]) == 0)
                    p[x] = 0xFFFFFFFF;
        }
    }
    return turned;
}

// A busy image: every pixel differs from its neighbours. The two axes carry
// different resolutions, so a turn that exchanged them would show.
QImage pattern(int width, int height, QImage::Format format)
{
    // Red steps by 7 per column and green by 5 per row, both modulo 256, so a shift of a single
    // pixel in either direction changes the bytes. Alpha is 255 throughout, so in
    // referenceRotation() an alpha of 0 can only mean an uncovered pixel.
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 7) & 255, (y * 5) & 255, (x * y) & 255, 255));
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(7874);
    return image;
}

bool isWhite(QRgb p)
{
    // Alpha counts too: a transparent white pixel does not pass.
    return p == 0xFFFFFFFF;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot it
// is named after, which then runs once per row; QFETCH finds a column by its name and type, so
// both must match the addColumn call.
class TestPixelOps : public QObject
{
    Q_OBJECT
private slots:
    // Gamma is given in tenths, so 20 means 2.0. The expected values follow 255 x (in / 255)^(1 /
    // gamma), rounded to nearest: for 2.0, 64 gives 127.7, hence 128, and for 0.5 it gives 16.06,
    // hence 16. 0 and 255 map to themselves at any gamma.
    void gamma_data()
    {
        QTest::addColumn<int>("gamma");
        QTest::addColumn<QVector<int>>("in");
        QTest::addColumn<QVector<int>>("out");
        QTest::newRow("2.0 lightens")
            << 20 << QVector<int>{0, 1, 64, 128, 255} << QVector<int>{0, 16, 128, 181, 255};
        QTest::newRow("0.5 darkens")
            << 5 << QVector<int>{0, 64, 128, 255} << QVector<int>{0, 16, 64, 255};
        QTest::newRow("0.1 darkens hard")
            << 1 << QVector<int>{128, 254, 255} << QVector<int>{0, 245, 255};
        QTest::newRow("1.0 unchanged")
            << 10 << QVector<int>{3, 128, 250} << QVector<int>{3, 128, 250};
    }
    void gamma()
    {
        QFETCH(int, gamma);
        QFETCH(QVector<int>, in);
        QFETCH(QVector<int>, out);
        QImage image = grayRow(in);
        ScanImage::handleGamma(&image, gamma);
        // Compares red for the whole row first; the loop below then holds green and blue to the
        // same expected values.
        QCOMPARE(redOf(image), out);
        // Every channel gets the same table; alpha stays.
        for (int x = 0; x < image.width(); ++x) {
            QCOMPARE(qGreen(image.pixel(x, 0)), out[x]);
            QCOMPARE(qBlue(image.pixel(x, 0)), out[x]);
            QCOMPARE(qAlpha(image.pixel(x, 0)), 255);
        }
    }

    // Contrast scales each level's distance from the channel mean by 1 + contrast / 100,
    // brightness shifts the result, and the sum is clamped to 0..255. With contrast 100, 200
    // becomes 100 + 100 x 2 = 300, stored as 255, and 40 becomes 100 - 120 = -20, stored as 0. New
    // rows must keep the mean at 100 for this arithmetic to hold.
    void contrastAndBrightness_data()
    {
        QTest::addColumn<int>("contrast");
        QTest::addColumn<int>("brightness");
        QTest::addColumn<QVector<int>>("in");
        QTest::addColumn<QVector<int>>("out");
        // Channel mean 100 in every case.
        QTest::newRow("contrast 100")
            << 100 << 0 << QVector<int>{200, 150, 40, 10} << QVector<int>{255, 200, 0, 0};
        // The shift removes the whole mean but leaves the distances alone: 200 drops to 100, while
        // 40 would reach -60 and stops at 0.
        QTest::newRow("brightness -100")
            << 0 << -100 << QVector<int>{200, 150, 40, 10} << QVector<int>{100, 50, 0, 0};
        QTest::newRow("both 0") << 0 << 0 << QVector<int>{200, 150, 40, 10}
                                << QVector<int>{200, 150, 40, 10};
        // (99 - 100) x 1.5 = -1.5 truncates toward zero to -1; 100 x 1.33 = 133.
        QTest::newRow("truncation toward zero")
            << 50 << 33 << QVector<int>{99, 101, 100, 100} << QVector<int>{132, 134, 133, 133};
        // A contrast of -100 makes the factor 0, so every level collapses onto the mean.
        QTest::newRow("flatten to mean")
            << -100 << 0 << QVector<int>{0, 255, 45, 100} << QVector<int>{100, 100, 100, 100};
    }
    void contrastAndBrightness()
    {
        QFETCH(int, contrast);
        QFETCH(int, brightness);
        QFETCH(QVector<int>, in);
        QFETCH(QVector<int>, out);
        QImage image = grayRow(in);
        ScanImage::handleContractAndBrightness(&image, contrast, brightness);
        QCOMPARE(redOf(image), out);
    }

    void contrastUsesEachChannelsOwnMean()
    {
        // The channels need clearly different means. One mean shared by all three would be 110
        // here, and doubling around it would move green from 100 to 90 instead of leaving it
        // alone.
        QImage image(2, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(10, 100, 200));
        image.setPixel(1, 0, qRgb(30, 100, 220));
        ScanImage::handleContractAndBrightness(&image, 100, 0);
        // Means 20, 100, 210: distances double around each.
        QCOMPARE(image.pixel(0, 0), qRgb(0, 100, 190));
        QCOMPARE(image.pixel(1, 0), qRgb(40, 100, 230));
    }

    void gray_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("expected");
        // Blue 10, green 20, red 31.
        QTest::newRow("max") << int(vexa::GrayMax) << 31;
        // 61 / 3 = 20.33, cut to 20.
        QTest::newRow("average") << int(vexa::GrayAverage) << 20;
        // With the weights passed in gray(): 9.3 + 11.8 + 1.1 = 22.2, cut to 22.
        QTest::newRow("weighted") << int(vexa::GrayWeighted) << 22;
        // -1 cannot be a gray level, so gray() reads it as a sign that the original colour must
        // survive.
        QTest::newRow("unknown type leaves the image") << 7 << -1;
    }
    void gray()
    {
        QFETCH(int, type);
        QFETCH(int, expected);
        QImage image(1, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(31, 20, 10));
        ScanImage::handleGray(&image, vexa::GrayType(type), 0.3, 0.59, 0.11);
        if (expected < 0)
            QCOMPARE(image.pixel(0, 0), qRgb(31, 20, 10));
        else
            QCOMPARE(image.pixel(0, 0), qRgb(expected, expected, expected));
    }

    void weightedGrayClampsLargeWeights()
    {
        QImage image = grayRow({200});
        // The weights add up to 6, so the sum is 1200. Without a clamp, keeping only the low byte
        // would give 176 instead of 255.
        ScanImage::handleGray(&image, vexa::GrayWeighted, 2.0, 2.0, 2.0);
        QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
    }

    void mono_data()
    {
        QTest::addColumn<QRgb>("in");
        QTest::addColumn<QRgb>("out");
        // The gate is strict: a level equal to the threshold of 128 goes black, and only a higher
        // one goes white.
        QTest::newRow("gray 128 is black") << qRgb(128, 128, 128) << qRgb(0, 0, 0);
        QTest::newRow("gray 129 is white") << qRgb(129, 129, 129) << qRgb(255, 255, 255);
        // Colour goes through the weighted gray first: 60 + 59 + 0 = 119.
        QTest::newRow("dark colour") << qRgb(200, 100, 0) << qRgb(0, 0, 0);
        // 76.5 + 118 + 0 = 194.
        QTest::newRow("light colour") << qRgb(255, 200, 0) << qRgb(255, 255, 255);
    }
    void mono()
    {
        QFETCH(QRgb, in);
        QFETCH(QRgb, out);
        QImage image(2, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, in);
        // A second pixel well above the gate shows that each pixel is judged by itself: it stays
        // white whatever happens to its neighbour.
        image.setPixel(1, 0, qRgb(255, 255, 255));
        ScanImage::handleMono(&image, 128);
        QCOMPARE(image.pixel(0, 0), out);
        QCOMPARE(image.pixel(1, 0), qRgb(255, 255, 255));
    }

    void monoOfGrayImageKeepsItsLevelsForTheGate()
    {
        // A colour pixel elsewhere would turn 130 into a weighted gray; an
        // all-gray image is gated as it is.
        QImage image = grayRow({127, 130});
        ScanImage::handleMono(&image, 128);
        QCOMPARE(redOf(image), (QVector<int>{0, 255}));
    }

    void refusedFormatsStayUntouched_data()
    {
        // The four handlers take different arguments, so a row carries just a number and the
        // switch in the test makes the matching call. A new row needs its own case, or it falls
        // into the default and tests mono again.
        QTest::addColumn<int>("operation");
        QTest::newRow("gamma") << 0;
        QTest::newRow("contrast") << 1;
        QTest::newRow("gray") << 2;
        QTest::newRow("mono") << 3;
    }
    void refusedFormatsStayUntouched()
    {
        QFETCH(int, operation);
        QImage image(4, 3, QImage::Format_Grayscale8);
        // A level that gamma, contrast and mono would visibly move if they ran: gamma 2.0 would
        // give 140, and a gate of 10 would give 255.
        image.fill(77);
        // QImage copies share pixels until one is written through its normal access, so this keeps
        // the old content even if a handler edits the image.
        const QImage before = image;
        switch (operation) {
        case 0:
            ScanImage::handleGamma(&image, 20);
            break;
        case 1:
            ScanImage::handleContractAndBrightness(&image, 50, 50);
            break;
        case 2:
            ScanImage::handleGray(&image, vexa::GrayMax, 0, 0, 0);
            break;
        default:
            ScanImage::handleMono(&image, 10);
            break;
        }
        QCOMPARE(image, before);
        // No image at all is skipped as well.
        ScanImage::handleGamma(nullptr, 20);
        // The null calls leave nothing to compare; returning without a crash is the whole check.
        ScanImage::handleContractAndBrightness(nullptr, 10, 10);
        ScanImage::handleGray(nullptr, vexa::GrayMax, 0, 0, 0);
        ScanImage::handleMono(nullptr, 128);
        ScanImage::handleRote(nullptr, 5, true);
    }

    void threeBytePixelsAreEdited()
    {
        // Two pixels take 6 bytes, and QImage pads the row to 8. Code that assumed four bytes per
        // pixel would mix channels of neighbouring pixels.
        QImage image(2, 1, QImage::Format_RGB888);
        image.fill(QColor(128, 128, 128));
        ScanImage::handleGamma(&image, 20);
        QCOMPARE(image.pixel(0, 0), qRgb(181, 181, 181));
    }

    void bytesPerPixel_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("bytes");
        QTest::newRow("rgb32") << int(QImage::Format_RGB32) << 4;
        QTest::newRow("argb32") << int(QImage::Format_ARGB32) << 4;
        QTest::newRow("argb32 premultiplied") << int(QImage::Format_ARGB32_Premultiplied) << 4;
        QTest::newRow("rgb888") << int(QImage::Format_RGB888) << 3;
        // 0 is the answer for palette and one-bit images, and for a null pointer as well.
        QTest::newRow("indexed8") << int(QImage::Format_Indexed8) << 0;
        QTest::newRow("mono") << int(QImage::Format_Mono) << 0;
    }
    void bytesPerPixel()
    {
        QFETCH(int, format);
        QFETCH(int, bytes);
        QImage image(2, 2, QImage::Format(format));
        QCOMPARE(ScanImage::checkBytesPerPixel(&image), bytes);
        QCOMPARE(ScanImage::checkBytesPerPixel(nullptr), 0);
    }

    // Positive angles turn clockwise. On the 200 x 100 source, 90 sends (x, y) to (99 - y, x), so
    // the marker lands at (99, 0); 270 sends it to (y, 199 - x), which is (0, 199), and -90 must
    // agree.
    void rightAngleTurns_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("marker"); // where source pixel (0, 0) ends up
        QTest::newRow("-90") << -90 << QSize(100, 200) << QPoint(0, 199);
        QTest::newRow("90") << 90 << QSize(100, 200) << QPoint(99, 0);
        QTest::newRow("180") << 180 << QSize(200, 100) << QPoint(199, 99);
        QTest::newRow("270") << 270 << QSize(100, 200) << QPoint(0, 199);
    }
    void rightAngleTurns()
    {
        QFETCH(int, angle);
        QFETCH(QSize, size);
        QFETCH(QPoint, marker);
        QImage image(200, 100, QImage::Format_RGB32);
        // Blue is neither the marker's red nor the white used for uncovered areas, so the two
        // checks cannot be confused.
        image.fill(qRgb(0, 0, 255));
        image.setPixel(0, 0, qRgb(255, 0, 0));
        ScanImage::handleRote(&image, angle, true);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.pixel(marker), qRgb(255, 0, 0));
        // No uncovered corners.
        for (const QPoint &corner :
             {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
              QPoint(size.width() - 1, size.height() - 1)})
            QVERIFY(!isWhite(image.pixel(corner)));
    }

    void smallTurnKeepsFrameWithWhiteCorners()
    {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(qRgb(0, 0, 0));
        ScanImage::handleRote(&image, 5, true);
        QCOMPARE(image.size(), QSize(200, 100));
        // Turned back by 5 degrees, a frame corner 100 across and 50 down from the centre lies
        // about 104 across, outside the page; the other diagonal misses by height, at about 58. So
        // all four corners are uncovered.
        QVERIFY(isWhite(image.pixel(0, 0)));
        QVERIFY(isWhite(image.pixel(199, 0)));
        QVERIFY(isWhite(image.pixel(0, 99)));
        QVERIFY(isWhite(image.pixel(199, 99)));
        // The mask drops alpha, so only the colour of the centre pixel is compared.
        QCOMPARE(image.pixel(100, 50) & 0xFFFFFF, 0u);
    }

    // Rows sit on both sides of each limit of the first window. Negative angles are judged after
    // adding a turn, so -46 counts as 314 and exchanges while -45 counts as 315 and keeps; 405
    // needs a full turn taken off.
    void frameExchange_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<QSize>("size");
        QTest::newRow("45 keeps") << 45 << QSize(200, 100);
        QTest::newRow("46 exchanges") << 46 << QSize(100, 200);
        QTest::newRow("134 exchanges") << 134 << QSize(100, 200);
        QTest::newRow("135 keeps") << 135 << QSize(200, 100);
        QTest::newRow("-46 exchanges") << -46 << QSize(100, 200);
        QTest::newRow("-45 keeps") << -45 << QSize(200, 100);
        QTest::newRow("405 is 45") << 405 << QSize(200, 100);
    }
    void frameExchange()
    {
        QFETCH(int, angle);
        QFETCH(QSize, size);
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::gray);
        ScanImage::handleRote(&image, angle, true);
        QCOMPARE(image.size(), size);
    }

    void fullTurnsDoNothing_data()
    {
        QTest::addColumn<int>("angle");
        QTest::newRow("0") << 0;
        QTest::newRow("360") << 360;
        // Two whole turns backwards, so adding 360 once would not be enough to reach 0.
        QTest::newRow("-720") << -720;
    }
    void fullTurnsDoNothing()
    {
        QFETCH(int, angle);
        QImage image = pattern(30, 20, QImage::Format_RGB32);
        const QImage before = image;
        ScanImage::handleRote(&image, angle, true);
        QCOMPARE(image, before);
    }

    // The angles include both sides of the exact quarter and half turns and of the frame exchange
    // at 45. They must stay within the range referenceRotation() folds correctly.
    void rotationMatchesTheToolkitTransform_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        for (int angle :
             {1, 3, -3, 7, -12, 25, 44, 46, 89, 90, 91, 179, 180, 200, 270, 271, 300, 359, -90}) {
            QTest::addRow("rgb32 %d", angle)
                << angle << int(QImage::Format_RGB32) << QSize(333, 517);
            QTest::addRow("argb32 %d", angle)
                << angle << int(QImage::Format_ARGB32) << QSize(401, 199);
        }
        // Large enough that the page is painted in several bands at once.
        QTest::newRow("large 4") << 4 << int(QImage::Format_RGB32) << QSize(1700, 1300);
        QTest::newRow("large -9") << -9 << int(QImage::Format_RGB32) << QSize(1300, 1700);
        // Full pages: every band starts its walk of the outline part way down.
        for (int angle : {4, -2, 38, 227}) {
            QTest::addRow("a4 300 dpi %d", angle)
                << angle << int(QImage::Format_RGB32) << QSize(2480, 3508);
        }
        QTest::newRow("landscape 6") << 6 << int(QImage::Format_RGB32) << QSize(3508, 2480);
        // Too small for the toolkit's fixed-point walk.
        QTest::newRow("tiny 5") << 5 << int(QImage::Format_RGB32) << QSize(9, 7);
    }
    void rotationMatchesTheToolkitTransform()
    {
        QFETCH(int, angle);
        QFETCH(int, format);
        QFETCH(QSize, size);
        const QImage source = pattern(size.width(), size.height(), QImage::Format(format));
        // Only the copy is turned; source has to stay intact because the reference is computed
        // from it afterwards.
        QImage turned = source;
        ScanImage::handleRote(&turned, angle, true);
        const QImage expected = referenceRotation(source, angle);
        // Size and format come first so that a mismatch is reported with its values; the pixel
        // check after them can only say that the images differ.
        QCOMPARE(turned.size(), expected.size());
        QCOMPARE(turned.format(), expected.format());
        QVERIFY(turned == expected);
        // Image equality does not cover the resolution, so each axis is compared separately.
        QCOMPARE(turned.dotsPerMeterX(), expected.dotsPerMeterX());
        QCOMPARE(turned.dotsPerMeterY(), expected.dotsPerMeterY());
    }
};

// Builds a main() without a GUI application, so the tests run without a display; QImage does not
// need one. The moc include after it is required because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestPixelOps)
#include "tst_pixelops.moc"
