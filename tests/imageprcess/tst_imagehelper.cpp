// Page analysis: gray levels, threshold, border band, background reset,
// content rectangle and speck removal, on pages drawn by the test and on
// ordinary pages (body text, a photograph, a dark border).
#include "imageanalysis.h"
#include "imagehelper.h"
#include "pagecorpus.h"

#include <QPainter>
#include <QtTest>

#include <memory>

using ImageHelper::CUIImage;

namespace
{

void setDpi(QImage &image, int dpi)
{
    image.setDotsPerMeterX(int(dpi * 39.37));
    image.setDotsPerMeterY(int(dpi * 39.37));
}

QImage page(int width, int height, int dpi, QColor paper = Qt::white)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(paper);
    setDpi(image, dpi);
    return image;
}

// Content whose levels run from black to 150 and back every 20 pixels, as
// scanned content spreads over many levels.
void drawContent(QImage &image, const QRect &block)
{
    QPainter p(&image);
    QLinearGradient shades(block.left(), 0, block.left() + 20, 0);
    shades.setColorAt(0, QColor(0, 0, 0));
    shades.setColorAt(1, QColor(150, 150, 150));
    shades.setSpread(QGradient::RepeatSpread);
    p.fillRect(block, shades);
}

} // namespace

class TestImageHelper : public QObject
{
    Q_OBJECT
private slots:
    void grayLevelIsTheExactWeightedSum()
    {
        int wrong = 0;
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b) {
                    const int exact = (212671 * r + 715160 * g + 72169 * b) / 1000000;
                    wrong += vexa::analysis::luma(qRgb(r, g, b)) != exact;
                }
        QCOMPARE(wrong, 0);
        for (int v = 0; v < 256; ++v)
            QCOMPARE(int(vexa::analysis::luma(qRgb(v, v, v))), v);
    }

    void thresholdOfTwoLevels()
    {
        QImage image = page(10, 10, 300, QColor(240, 240, 240));
        for (int x = 0; x < 10; ++x)
            image.setPixel(x, 0, qRgb(20, 20, 20)); // 10 % of the pixels
        CUIImage wrapper(&image);
        uchar mean = 0;
        const int t = wrapper.OTSU_threshold(mean);
        QCOMPARE(int(mean), 218);
        QVERIFY2(t > 20 && t <= 240, qPrintable(QString::number(t)));
        // Over a rectangle of one level nothing separates: threshold 0.
        QRect row(0, 5, 10, 1);
        QCOMPARE(int(wrapper.OTSU_threshold_ex(mean, &row)), 0);
        QCOMPARE(int(mean), 240);
    }

    void borderBand_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("mm");
        QTest::addColumn<int>("band");
        QTest::newRow("3 mm at 300 dpi") << 300 << 3 << 35;
        QTest::newRow("3 mm at 75 dpi") << 75 << 3 << 8;
        QTest::newRow("1 mm at 10 dpi is raised to 1") << 10 << 1 << 1;
    }
    void borderBand()
    {
        QFETCH(int, dpi);
        QFETCH(int, mm);
        QFETCH(int, band);
        QImage image = page(200, 150, dpi, Qt::black);
        QVERIFY(ImageHelper::Image_Fillborder(&image, mm, 0xFFFF0000));
        const int w = image.width(), h = image.height();
        auto painted = [&](int x, int y) { return image.pixel(x, y) == 0xFFFF0000; };
        QVERIFY(painted(band - 1, h / 2) && !painted(band, h / 2));
        QVERIFY(painted(w / 2, band - 1) && !painted(w / 2, band));
        // The right and bottom bands are one pixel narrower.
        QVERIFY(!painted(w - band, h / 2));
        QVERIFY(!painted(w / 2, h - band));
        if (band > 1) {
            QVERIFY(painted(w - band + 1, h / 2));
            QVERIFY(painted(w / 2, h - band + 1));
        }
        QVERIFY(!ImageHelper::Image_Fillborder(nullptr, 3, 0xFFFFFFFF));
    }

    void resetPaintsPaperAndKeepsText()
    {
        QImage image = page(600, 600, 300);
        QPainter(&image).fillRect(0, 0, 600, 20, Qt::black); // a shadow inside the band
        for (int y = 100; y < 500; y += 30)
            QPainter(&image).fillRect(100, y, 400, 8, Qt::black);
        ImageHelper::Image_ResetBackcolor(&image, 0xFFFF0000, 3);
        QCOMPARE(image.pixel(300, 300), 0xFFFF0000); // paper
        QCOMPARE(image.pixel(300, 104), 0xFF000000); // text
        QCOMPARE(image.pixel(300, 10), 0xFFFFFFFF);  // the shadow became band white
        QCOMPARE(image.pixel(300, 590), 0xFFFF0000); // band over paper takes the colour
    }

    void resetOfADarkPagePaintsItsDarkPixels()
    {
        QImage image = page(600, 600, 300, Qt::black);
        QPainter(&image).fillRect(280, 280, 30, 30, Qt::white);
        ImageHelper::Image_ResetBackcolor(&image, 0xFF00FF00, 3);
        QCOMPARE(image.pixel(150, 150), 0xFF00FF00);
        QCOMPARE(image.pixel(290, 290), 0xFFFFFFFF);
    }

    void resetSkipsWhatIsNoImage()
    {
        ImageHelper::Image_ResetBackcolor(nullptr, 0xFFFFFFFF, 3);
        QImage empty;
        ImageHelper::Image_ResetBackcolor(&empty, 0xFFFFFFFF, 3);
        QVERIFY(empty.isNull());
        QVERIFY(ImageHelper::Image_DetectMaxRect(nullptr, true).isNull());
        QVERIFY(ImageHelper::Image_DetectMaxRect(&empty, false).isNull());
    }

    void contentRectangle()
    {
        const int dpi = 300, cell = 35;
        QImage image = page(1200, 1500, dpi);
        QPainter(&image).fillRect(0, 0, 1200, 25, Qt::black); // edge shadow, inside the band
        const QRect block(400, 500, 420, 380);
        drawContent(image, block);
        const QImage before = image;
        const QRect rect = ImageHelper::Image_DetectMaxRect(&image, true);
        QCOMPARE(image, before); // the page itself is not changed
        QVERIFY(rect.contains(block.adjusted(0, 0, -1, -1)));
        QVERIFY(rect.left() >= block.left() - 2 * cell && rect.top() >= block.top() - 2 * cell);
        QVERIFY(rect.right() <= block.right() + 3 * cell);
        QVERIFY(rect.bottom() <= block.bottom() + 3 * cell);

        // A single dot far away has too few marked neighbours to count.
        // (On the diagonal of its cell, so the cell is marked.)
        QPainter(&image).fillRect(1100, 1415, 3, 3, Qt::black);
        QCOMPARE(ImageHelper::Image_DetectMaxRect(&image, true), rect);
        QVERIFY(
            ImageHelper::Image_DetectMaxRect(&image, false).contains(block.adjusted(0, 0, -1, -1)));
    }

    // The marks a content box used to lose: each lies alone, away from the
    // text block, and must end inside the box with a margin; a speck of
    // 0.25 mm and the scanner's edge shadow inside the band do not count.
    void contentBoxKeepsLoneMarks_data()
    {
        QTest::addColumn<QRect>("mark");
        QTest::addColumn<bool>("kept");
        QTest::newRow("page number below") << QRect(1180, 3300, 14, 30) << true;
        QTest::newRow("running header above") << QRect(300, 140, 700, 28) << true;
        QTest::newRow("thin rule under the header") << QRect(300, 190, 1900, 2) << true;
        QTest::newRow("one line far below") << QRect(300, 3050, 900, 26) << true;
        QTest::newRow("outdented word") << QRect(180, 1500, 60, 26) << true;
        QTest::newRow("long code line to the right") << QRect(600, 2000, 1700, 24) << true;
        QTest::newRow("speck far away") << QRect(2300, 3200, 3, 3) << false;
        QTest::newRow("edge shadow in the band") << QRect(0, 0, 2480, 20) << false;
    }
    void contentBoxKeepsLoneMarks()
    {
        QFETCH(QRect, mark);
        QFETCH(bool, kept);
        const int dpi = 300;
        QImage image = page(2480, 3508, dpi);
        QRect block; // lines of 2 mm every 4 mm
        for (int y = 600; y < 2400; y += 50) {
            QPainter(&image).fillRect(600, y, 1200, 24, QColor(30, 30, 30));
            block |= QRect(600, y, 1200, 24);
        }
        QPainter(&image).fillRect(mark, QColor(30, 30, 30));
        const QRect rect = ImageHelper::Image_DetectMaxRect(&image, true);
        const int margin = corpus::px(3, dpi);
        const QRect wanted = kept ? block.united(mark) : block;
        QVERIFY2(rect.contains(wanted.adjusted(-margin, -margin, margin, margin) & image.rect()),
                 qPrintable(corpus::rectText(rect)));
        if (!kept)
            QVERIFY(!rect.intersects(mark));
    }

    void pageWithoutContentKeepsAllOfItself()
    {
        QImage blank = page(400, 300, 150);
        QCOMPARE(ImageHelper::Image_DetectMaxRect(&blank, false), QRect(0, 0, 400, 300));
        QCOMPARE(ImageHelper::Image_DetectMaxRect(&blank, true), QRect(0, 0, 400, 300));
        QImage dot = page(1, 1, 300);
        QCOMPARE(ImageHelper::Image_DetectMaxRect(&dot, true), QRect(0, 0, 1, 1));
    }

    // Black on white, on white or gray paper, whatever the threshold of the
    // page: the content box is found the same way.
    void plainPagesFindTheirContentBox_data()
    {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("ink");
        QTest::addColumn<QRect>("block");
        QTest::newRow("black block on white") << 255 << 0 << QRect(100, 100, 150, 80);
        QTest::newRow("black block on gray paper") << 228 << 0 << QRect(100, 100, 150, 80);
        QTest::newRow("gray block on white") << 255 << 150 << QRect(60, 150, 250, 40);
        QTest::newRow("small mark") << 255 << 20 << QRect(200, 120, 20, 30);
    }
    void plainPagesFindTheirContentBox()
    {
        QFETCH(int, paper);
        QFETCH(int, ink);
        QFETCH(QRect, block);
        const int cell = 150 * 30 / 254;
        QImage image = page(400, 300, 150, QColor(paper, paper, paper));
        QPainter(&image).fillRect(block, QColor(ink, ink, ink));
        const QRect rect = ImageHelper::Image_DetectMaxRect(&image, true);
        QVERIFY2(rect.contains(block), qPrintable(corpus::rectText(rect)));
        QVERIFY(rect.left() >= block.left() - 2 * cell && rect.top() >= block.top() - 2 * cell);
        QVERIFY(rect.right() <= block.right() + 3 * cell);
        QVERIFY(rect.bottom() <= block.bottom() + 3 * cell);
    }

    void textPageContentBox_data()
    {
        QTest::addColumn<double>("border");
        QTest::newRow("plain") << 0.0;
        QTest::newRow("inside a black border of 12 mm") << 12.0;
    }
    void textPageContentBox()
    {
        QFETCH(double, border);
        const int dpi = 300;
        QImage image = corpus::textSheet("Liberation Sans", 11, dpi, false);
        if (border > 0)
            corpus::blackBorder(image, border, dpi);
        const QRect block = corpus::textBlock(image, dpi);
        const QRect rect = ImageHelper::Image_DetectMaxRect(&image, true);
        const int slack = corpus::px(8, dpi);
        QVERIFY2(block.adjusted(-slack, -slack, slack, slack).contains(rect),
                 qPrintable(corpus::rectText(rect)));
        QVERIFY(rect.width() > block.width() * 0.9 && rect.height() > block.height() * 0.9);
    }

    void resetLeavesPicturesUntouched()
    {
        const int dpi = 150;
        QImage image = corpus::photoSheet(dpi);
        // A light neutral patch inside the photograph, as light as the paper.
        const QRect photo((image.width() - corpus::px(150, dpi)) / 2, corpus::px(60, dpi),
                          corpus::px(150, dpi), corpus::px(100, dpi));
        QPainter(&image).fillRect(photo.x() + 100, photo.y() + 80, 40, 30, QColor(248, 248, 246));
        const QImage before = image;
        ImageHelper::Image_ResetBackcolor(&image, 0xFFFF0000, 3);
        QCOMPARE(image.copy(photo), before.copy(photo));
        QCOMPARE(image.pixel(photo.x() - 20, photo.y() + 40), 0xFFFF0000u); // paper beside it
        QCOMPARE(image.pixel(20, 20), 0xFFFF0000u);                         // paper in the band
    }

    // A dark picture printed off the sheet's edge (a magazine page laid in
    // the corner of the glass) touches the frame part of the way along it:
    // that is the page's content, not a lid, and must stay as it is.
    void darkPictureOffTheEdgeIsNoBorder_data()
    {
        QTest::addColumn<QRect>("picture"); // in millimetres
        QTest::newRow("5 mm high, off the left edge") << QRect(0, 200, 60, 5);
        QTest::newRow("40 mm high, off the left edge") << QRect(0, 150, 80, 40);
        QTest::newRow("off the bottom edge") << QRect(40, 267, 70, 30);
    }
    void darkPictureOffTheEdgeIsNoBorder()
    {
        QFETCH(QRect, picture);
        const int dpi = 150;
        QImage image = corpus::textSheet("DejaVu Serif", 11, dpi, false);
        const QRect area(corpus::px(picture.x(), dpi), corpus::px(picture.y(), dpi),
                         corpus::px(picture.width(), dpi), corpus::px(picture.height(), dpi));
        QLinearGradient shades(0, 0, 17, 11);
        shades.setColorAt(0, QColor(10, 10, 10));
        shades.setColorAt(1, QColor(55, 55, 55));
        shades.setSpread(QGradient::ReflectSpread);
        QPainter(&image).fillRect(area, shades);
        const int band = corpus::px(3, dpi);
        const QRect inside = area & image.rect().adjusted(band, band, -band, -band);

        const QRect rect = ImageHelper::Image_DetectMaxRect(&image, true);
        QVERIFY2(rect.contains(inside), qPrintable(corpus::rectText(rect)));
        const QImage before = image;
        ImageHelper::Image_ResetBackcolor(&image, 0xFFFF0000, 3);
        QCOMPARE(image.copy(inside), before.copy(inside));
    }

    void resetPaintsADarkBorderAndKeepsColouredMarks()
    {
        const int dpi = 150;
        QImage image = corpus::textSheet("DejaVu Serif", 11, dpi, false);
        // A yellow marker stripe as light as the paper.
        QPainter(&image).fillRect(300, 300, 200, 12, QColor(255, 250, 60));
        corpus::blackBorder(image, 10, dpi);
        ImageHelper::Image_ResetBackcolor(&image, 0xFFFF0000, 3);
        QCOMPARE(image.pixel(corpus::px(7, dpi), image.height() / 2), 0xFFFF0000u); // border
        QCOMPARE(image.pixel(image.width() / 2, corpus::px(14, dpi)), 0xFFFF0000u); // paper
        QCOMPARE(image.pixel(400, 305), qRgb(255, 250, 60));
    }

    void speckRemoval()
    {
        QImage image = page(900, 900, 300); // cells of 7 x 7 pixels for size 3
        drawContent(image, QRect(300, 300, 300, 300));
        QPainter p(&image);
        p.fillRect(63, 700, 3, 3, Qt::black);  // 9 of 49: a speck
        p.fillRect(70, 805, 6, 5, Qt::black);  // 30 of 49 in one cell: a mark
        p.fillRect(320, 320, 2, 2, Qt::white); // inside the content: kept as it is
        p.end();
        const QImage before = image;
        QVERIFY(CUIImage(&image).ImageMedianBlurEx(3, nullptr));
        QCOMPARE(image.pixel(64, 701), 0xFFFFFFFF);
        QCOMPARE(image.pixel(63, 700), 0xFFFFFFFF);
        QCOMPARE(image.pixel(72, 807), 0xFF000000);
        QCOMPARE(image.copy(300, 300, 300, 300), before.copy(300, 300, 300, 300));

        // The content rectangle may be given; outside it the mark's dense
        // cell survives and the content's sparse cells do not matter.
        QImage other = page(900, 900, 300);
        QPainter(&other).fillRect(63, 700, 3, 3, Qt::black);
        QRect all(0, 0, 900, 900);
        QVERIFY(CUIImage(&other).DocumentMedianBlurEx(3, &all));
        QCOMPARE(other.pixel(64, 701), 0xFF000000);
    }

    void specksLeaveAPlainTextPage_data()
    {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("ink");
        QTest::newRow("dark gray on white") << 255 << 20;
        QTest::newRow("black on gray paper") << 235 << 0;
    }
    void specksLeaveAPlainTextPage()
    {
        QFETCH(int, paper);
        QFETCH(int, ink);
        const int dpi = 300;
        const QImage sheet = corpus::textSheet("Liberation Sans", 12, dpi, false, 1,
                                               QColor(ink, ink, ink), QColor(paper, paper, paper));
        QImage image = sheet;
        const QVector<QPoint> specks = corpus::addSpecks(image, 40, dpi);
        QVERIFY(CUIImage(&image).ImageMedianBlurEx(3, nullptr));
        QCOMPARE(corpus::specksLeft(image, specks), 0);
        // The text block is untouched; the margins may turn white where no
        // content is.
        const QRect block = corpus::textBlock(sheet, dpi);
        QCOMPARE(image.copy(block), sheet.copy(block));
    }

    void speckRemovalWithOnePixelCellsRemovesNothing()
    {
        QImage image = page(300, 300, 75);
        drawContent(image, QRect(100, 100, 100, 100));
        QPainter(&image).fillRect(10, 280, 1, 1, Qt::black);
        const QImage before = image;
        QVERIFY(CUIImage(&image).ImageMedianBlurEx(1, nullptr));
        QCOMPARE(image, before);
    }

    void binarisationKeepsAlpha()
    {
        QImage image(2, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(90, 90, 90, 128));
        image.setPixel(1, 0, qRgba(110, 110, 110, 200));
        CUIImage(&image).Gray2Value(100);
        QCOMPARE(image.pixel(0, 0), qRgba(0, 0, 0, 128));
        QCOMPARE(image.pixel(1, 0), qRgba(255, 255, 255, 200));
    }

    void eightBitGray()
    {
        QImage image = page(3, 2, 200);
        image.setPixel(1, 0, qRgb(200, 100, 50));
        std::unique_ptr<QImage> gray(CUIImage(&image).To8bppGrayImage());
        QVERIFY(gray);
        QCOMPARE(gray->format(), QImage::Format_Indexed8);
        QCOMPARE(gray->colorTable().size(), 256);
        QCOMPARE(gray->colorTable().at(7), 0xFF070707u);
        QCOMPARE(int(gray->pixelIndex(1, 0)), (212671 * 200 + 715160 * 100 + 72169 * 50) / 1000000);
        QCOMPARE(int(gray->pixelIndex(0, 1)), 255);
        QCOMPARE(gray->dotsPerMeterX(), int(200 * 39.37));
    }

    void copyWrapperOwnsACopy()
    {
        QImage image = page(20, 10, 150, QColor(100, 100, 100));
        image.setDotsPerMeterX(5900); // 149.86 dpi rounds to 150
        CUIImage original(&image);
        auto copy = std::make_unique<CUIImage>(original);
        QVERIFY(copy->ownsImage && !original.ownsImage);
        QVERIFY(copy->image != &image);
        QCOMPARE(copy->image->dotsPerMeterX(), int(150 * 39.37));
        QCOMPARE(copy->image->dotsPerMeterY(), int(150 * 39.37));
        copy->Gray2Value(200);
        QCOMPARE(copy->image->pixel(0, 0), 0xFF000000);
        QCOMPARE(image.pixel(0, 0), qRgb(100, 100, 100));
        copy->Destory();
        QVERIFY(!copy->image && copy->ownsImage);
    }
};

QTEST_MAIN(TestImageHelper)
#include "tst_imagehelper.moc"
