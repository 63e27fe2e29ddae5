// PDF documents of black-and-white pages coded with Group 4: checked with
// qpdf, decoded by poppler's pdfimages and rendered by pdftoppm beside the
// same page written by Qt's own PDF engine.
#include "bilevelpdf.h"
#include "vexatest.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Runs of both colours of many lengths, different in every row.
bool darkAt(int x, int y)
{
    // In row 0 a step is one pixel wide and the sums modulo 11 run 0, 7, 3, 10, 6, 2, so pixels 0,
    // 2 and 5 are dark; in row 4 each step is five pixels wide.
    return ((x / (1 + y % 5)) * 7 + y * 3) % 11 < 5;
}

QImage pattern32(const QSize &size)
{
    // Pure black and white leave no error to spread, so a later conversion to a 1-bit format
    // cannot dither the pattern.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, darkAt(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

// Which pixels a page shows dark: for 1-bit images the darker table entry.
QVector<bool> darkPixels(const QImage &image)
{
    QVector<bool> dark;
    const bool oneBit = image.depth() == 1;
    // A 1-bit image may store black as either index. With the table white, black this gives 1;
    // with black, white it gives 0. Equal entries also give 0.
    const int darker = oneBit && qGray(image.color(1)) < qGray(image.color(0)) ? 1 : 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark << (oneBit ? image.pixelIndex(x, y) == darker : qGray(image.pixel(x, y)) < 128);
    return dark;
}

// A failing program only warns and its output is still returned, so callers have to check the text
// or the files they expect.
QString tool(const QString &program, const QStringList &arguments)
{
    QByteArray out;
    QByteArray err;
    if (vexatest::run(program, arguments, &out, &err) != 0)
        qWarning("%s: %s", qPrintable(program), err.constData());
    return QString::fromUtf8(out).trimmed();
}

// Needs one entry in points for each page, since both lists are read with the same index.
bool writePdf(const QString &file, const QList<QImage> &pages, const QList<QSizeF> &points)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    vexa::BilevelPdf pdf(&out);
    bool ok = true;
    // addPage stands left of the && so that later pages are still attempted after one has failed.
    for (int i = 0; i < pages.size(); ++i)
        ok = pdf.addPage(pages[i], points[i]) && ok;
    // QFile buffers what it is given, so a full disk may show only at the flush; without it a
    // truncated file could count as written.
    return pdf.finish() && ok && out.flush();
}

// Takes a number of bytes, then refuses every write.
class RefusingDevice : public QIODevice
{
public:
    explicit RefusingDevice(qint64 room) : room(room) { open(QIODevice::WriteOnly); }

protected:
    // QIODevice requires this override; the device is opened for writing, so there is nothing to
    // read.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        // A write is taken whole or not at all. A refusal leaves room unchanged, so with 10 bytes
        // left a write of 12 fails and one of 5 after it succeeds.
        if (length > room)
            return -1;
        room -= length;
        return length;
    }

private:
    qint64 room;
};

} // namespace

// The rows of a test share one directory and reuse names such as ours.pdf, stored-000.png and
// render0.pgm, so each row must write its files before reading them.
class TestBilevelPdf : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // When this check fails, Qt Test runs none of the tests, which would have nowhere to write.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void imageKinds_data()
    {
        QTest::addColumn<QImage>("image");
        // 37 pixels are four bytes and five bits, so the 1-bit rows end in padding that must not
        // reach the page.
        const QImage colour = pattern32(QSize(37, 23));
        const QImage whiteFirst = colour.convertToFormat(QImage::Format_Mono);
        QImage blackFirst = whiteFirst;
        // Flipping the bits and swapping the table cancel out: the page looks like whiteFirst but
        // stores black as 0.
        blackFirst.invertPixels();
        blackFirst.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // Column x has gray level x, so columns 0 to 127 must come out dark and 128 to 255 light.
        QImage levels(256, 4, QImage::Format_RGB32);
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 4; ++y)
                levels.setPixel(x, y, qRgb(x, x, x));
        QImage two(37, 23, QImage::Format_Indexed8);
        two.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // For an indexed image setPixel takes a table index, not a colour: 0 is black here.
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                two.setPixel(x, y, darkAt(x, y) ? 0 : 1);
        QImage dot(1, 1, QImage::Format_RGB32);
        dot.fill(Qt::black);
        QImage white(64, 8, QImage::Format_RGB32);
        white.fill(Qt::white);

        QTest::newRow("1-bit, white first") << whiteFirst;
        QTest::newRow("1-bit, black first") << blackFirst;
        QTest::newRow("1-bit, least significant bit first")
            << whiteFirst.convertToFormat(QImage::Format_MonoLSB);
        QTest::newRow("32-bit black and white") << colour;
        QTest::newRow("32-bit gray levels, mid gray splits") << levels;
        QTest::newRow("8-bit black and white") << two;
        QTest::newRow("one black pixel") << dot;
        QTest::newRow("long rows") << pattern32(QSize(4001, 3));
        QTest::newRow("all white") << white;
    }
    // The stored image decodes to exactly the page's black and white.
    void imageKinds()
    {
        QFETCH(QImage, image);
        const QString pdf = dir.filePath(QString("kind%1.pdf").arg(QTest::currentDataTag()));
        QVERIFY(writePdf(pdf, {image}, {QSizeF(image.width(), image.height())}));
        QVERIFY(tool("qpdf", {"--check", pdf}).contains("No syntax or stream encoding errors"));

        // pdfimages prints two heading lines before its table; what remains is one line for each
        // image.
        const QStringList rows = tool("pdfimages", {"-list", pdf}).split('\n').mid(2);
        QCOMPARE(rows.size(), 1);
        const QStringList cells = rows[0].simplified().split(' ');
        // Skips the page, number and type columns and takes width, height, colour, components,
        // bits and encoding, such as "37 23 gray 1 1 ccitt".
        QCOMPARE(cells.mid(3, 6).join(' '),
                 QString("%1 %2 gray 1 1 ccitt").arg(image.width()).arg(image.height()));

        const QString stem = dir.filePath("stored");
        tool("pdfimages", {"-png", pdf, stem});
        const QImage stored(stem + "-000.png");
        // The sizes come first because darkPixels returns a flat list that does not tell 2 x 8
        // from 4 x 4.
        QCOMPARE(stored.size(), image.size());
        QVERIFY(darkPixels(stored) == darkPixels(image));
    }

    void sameAsQtEngine_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<int>("renderDpi"); // about four times the image's
        // 620 pixels over 595.2 points are 75 dpi, a quarter of the 300 dpi used for rendering.
        QTest::newRow("A4 at 300 dpi, upright") << QSize(620, 877) << QSizeF(595.2, 841.92) << 300;
        QTest::newRow("A4 at 300 dpi, landscape")
            << QSize(877, 620) << QSizeF(841.92, 595.2) << 300;
        // The nearest whole points are 101 x 51 here and 100 x 50 in the next row, which covers
        // both directions of rounding.
        QTest::newRow("rounds up") << QSize(200, 100) << QSizeF(100.6, 50.5) << 600;
        QTest::newRow("rounds down") << QSize(200, 100) << QSizeF(100.4, 50.2) << 600;
    }
    void sameAsQtEngine()
    {
        QFETCH(QSize, pixels);
        QFETCH(QSizeF, points);
        QFETCH(int, renderDpi);
        const QImage page = pattern32(pixels).convertToFormat(QImage::Format_Mono);
        const QString ours = dir.filePath("ours.pdf");
        // Two pages, because the rendering below looks at the second, whose placement must not
        // depend on the first.
        QVERIFY(writePdf(ours, {page, page}, {points, points}));

        const QString qt = dir.filePath("qt.pdf");
        {
            // The inner block ends the painter and then the writer, which completes the file
            // before pdfinfo reads it.
            QPdfWriter writer(qt);
            // At 72 dpi one painter unit is one point, so a rectangle of size points fills the
            // page.
            writer.setResolution(72);
            writer.setPageLayout(
                QPageLayout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                            QPageLayout::Portrait, QMarginsF()));
            QPainter painter(&writer);
            // Keeps the engine from storing the image as JPEG, whose errors would count as
            // differences.
            painter.setRenderHint(QPainter::LosslessImageRendering);
            painter.drawImage(QRectF(QPointF(0, 0), points), page);
            writer.newPage();
            painter.drawImage(QRectF(QPointF(0, 0), points), page);
        }

        const QRegularExpression size("Page +\\d+ size: +(.*) pts");
        QStringList sizes[2];
        int n = 0;
        for (const QString &file : {ours, qt}) {
            const QString info = tool("pdfinfo", {"-f", "1", "-l", "9", file});
            for (auto it = size.globalMatch(info); it.hasNext();)
                sizes[n] << it.next().captured(1);
            ++n;
        }
        QCOMPARE(sizes[0].size(), 2);
        QCOMPARE(sizes[0], sizes[1]);

        // Rendered without smoothing.
        const QString dpi = QString::number(renderDpi);
        QImage rendered[2];
        n = 0;
        for (const QString &file : {ours, qt}) {
            const QString stem = dir.filePath(QString("render%1").arg(n));
            // With -singlefile the output is named stem.pgm, without a page number.
            tool("pdftoppm", {"-r", dpi, "-f", "2", "-l", "2", "-gray", "-aa", "no", "-aaVector",
                              "no", "-singlefile", file, stem});
            rendered[n++] = QImage(stem + ".pgm");
        }
        // The first image alone needs this check: if the second were null, the sizes would differ.
        QVERIFY(!rendered[0].isNull());
        QCOMPARE(rendered[0].size(), rendered[1].size());
        // Fewer than one pixel in a hundred may differ: at 1000 x 500 pixels, 4999 pass and 5000
        // fail.
        int differ = 0;
        for (int y = 0; y < rendered[0].height(); ++y)
            for (int x = 0; x < rendered[0].width(); ++x)
                differ += (qGray(rendered[0].pixel(x, y)) < 128) !=
                          (qGray(rendered[1].pixel(x, y)) < 128);
        // An edge that falls on half a device pixel may round either way; a
        // page placed differently by a fraction of an image pixel differs
        // in one row of four and more.
        QVERIFY2(differ * 100 < rendered[0].width() * rendered[0].height(),
                 qPrintable(QString::number(differ)));
    }

    void writeFailures_data()
    {
        // The write that fails: 0 the header, 1 the first page, 2 the
        // second, 3 the page tree and the cross-reference table.
        QTest::addColumn<int>("failing");
        QTest::newRow("header") << 0;
        QTest::newRow("first page") << 1;
        QTest::newRow("second page") << 2;
        QTest::newRow("page tree") << 3;
    }
    void writeFailures()
    {
        QFETCH(int, failing);
        const QImage page = pattern32(QSize(100, 60));
        const QSizeF points(72, 43.2);
        // Where each part ends when nothing fails.
        QBuffer whole;
        whole.open(QIODevice::WriteOnly);
        qint64 ends[4];
        {
            vexa::BilevelPdf pdf(&whole);
            // Read before any page is added, so this is what the constructor itself wrote.
            ends[0] = whole.size();
            QVERIFY(pdf.addPage(page, points));
            ends[1] = whole.size();
            QVERIFY(pdf.addPage(page, points));
            ends[2] = whole.size();
            QVERIFY(pdf.finish());
            ends[3] = whole.size();
        }
        // The room ends exactly where the failing part begins. For failing 2 it is ends[1]: header
        // and first page fit, the second page does not.
        RefusingDevice device(failing == 0 ? 0 : ends[failing - 1]);
        vexa::BilevelPdf pdf(&device);
        // A failed header makes both pages fail too, so the first succeeds only for 2 and 3, the
        // second only for 3.
        QCOMPARE(pdf.addPage(page, points), failing > 1);
        QCOMPARE(pdf.addPage(page, points), failing > 2);
        // finish reports failure in every row, also when it was a page and not the ending that was
        // refused.
        QVERIFY(!pdf.finish());
    }

    void nullImage()
    {
        QVERIFY(vexa::encodeGroup4(QImage()).isEmpty());
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        vexa::BilevelPdf pdf(&buffer);
        QVERIFY(!pdf.addPage(QImage(), QSizeF(10, 10)));
        // The buffer takes every byte, so this failure comes from the refused page and not from
        // the device.
        QVERIFY(!pdf.finish());
    }
};

// No QGuiApplication is needed, since the tests paint images and fills but no text.
QTEST_GUILESS_MAIN(TestBilevelPdf)
#include "tst_bilevelpdf.moc"
