// The multi-page TIFF writer, checked with libtiff's own tools (tiffdump for
// the tags, tiffinfo -D/-d for decoding) and ImageMagick for pixels.
#include "tiffcheck.h"
#include "tiffhandler.h"
#include "vexatest.h"

#include <QTemporaryDir>

namespace
{

using namespace tiffcheck;

// All 256 entries are opaque, because qRgb sets alpha to 255. Entry 10 is gray 10 in the ascending
// table and gray 245 in the descending one; checkGrayscale has to accept both.
QVector<QRgb> grayRamp(bool descending)
{
    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(
            qRgb(descending ? 255 - i : i, descending ? 255 - i : i, descending ? 255 - i : i));
    return table;
}

// A small page with distinct pixels in every row and column.
QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Pixel (2, 1) gets red 2 * 37 + 1 = 75, green 11 and blue 2 ^ 1 = 3, so a shifted row or
    // column or a swapped channel shows up as a different value.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y) & 0xFF, (y * 11) & 0xFF, (x ^ y) & 0xFF));
    return image;
}

QImage indexed(const QVector<QRgb> &table, int width, int height)
{
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable(table);
    // The modulo keeps the index inside the table, which must not be empty. With two colours the
    // picture is a checkerboard: pixel (1, 0) gives 7 % 2 = 1 and pixel (1, 1) gives 10 % 2 = 0.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, uint((x * 7 + y * 3) % table.size()));
    return image;
}

// Returns false when the file cannot be opened or a page is refused. Pages written before the
// refused one stay in the file, which nullPages relies on.
bool writeTiff(const QString &file, const QList<QImage> &pages, int compression = 1)
{
    TIFF *tiff = TIFFOpen(file.toUtf8().constData(), "w");
    if (!tiff)
        return false;
    TiffHandler writer;
    writer.compression = compression;
    bool ok = true;
    // The loop ends at the first failure, so later pages are not tried. The last argument is true
    // for the first page and false for the rest.
    for (int i = 0; i < pages.size() && ok; ++i)
        ok = writer.appendImageToTiff(pages[i], tiff, i == 0);
    // Closing also after a failed page releases the handle and lets the finished pages be read
    // back.
    TIFFClose(tiff);
    return ok;
}

// TIFFErrorProc takes a va_list, so this variadic wrapper builds a real one from its own arguments
// and returns the text that reaches Qt's message handler.
QString formatMessage(const char *format, ...)
{
    QString captured;
    // A message handler is a plain function pointer, so the lambda below cannot capture anything.
    // It reaches the local string through this static pointer, which is set anew on each call.
    static QString *sink;
    sink = &captured;
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { *sink = text; });
    va_list arguments;
    va_start(arguments, format);
    TIFFErrorProc("mod", format, arguments);
    va_end(arguments);
    // The old handler must be back before the function returns; a later message would otherwise be
    // written through a pointer to a string that no longer exists.
    qInstallMessageHandler(old);
    return captured;
}

} // namespace

// The slots write pages through writeTiff into one temporary folder that lives as long as the test
// object, then compare what tiffcheck's helpers or ImageMagick read back. The slots ending in
// _data supply the rows for the slot of the same name.
class TestTiffWriter : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // The expected values are strings because they are compared with the text of the tag dump. The
    // compression column holds for a packed page; pageKinds writes each image unpacked as well.
    void pageKinds_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QString>("photometric");
        QTest::addColumn<QString>("bits");
        QTest::addColumn<QString>("samples"); // empty: tag not written
        QTest::addColumn<bool>("colorMap");

        const QImage colour = pattern(37, 23);
        // Qt's conversion to mono puts white at index 0 and black at index 1, hence photometric 0
        // (zero is white) for this image.
        QImage mono = colour.convertToFormat(QImage::Format_Mono);
        QImage blackZero = mono;
        // The bits stay the same and just the table is turned round, so the page must now be
        // declared as photometric 1, where zero is black.
        blackZero.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        QVector<QRgb> broken = grayRamp(false);
        // A single entry whose green differs by one from red and blue spoils the ramp. Such a page
        // needs its colour map, although it looks almost gray.
        broken[200] = qRgb(200, 201, 200);

        QTest::newRow("rgb32") << colour << "5"
                               << "2"
                               << "8 8 8 8"
                               << "4" << false;
        // RGB32 pixels whose unused byte is not 0xFF, as raw page data may have.
        QImage padded = colour.copy();
        for (int y = 0; y < padded.height(); ++y) {
            // The colour bits are kept and the top byte is filled from the column: 0 at x = 0, 13
            // at x = 1, and 260 & 0xFF = 4 at x = 20.
            auto *row = reinterpret_cast<quint32 *>(padded.scanLine(y));
            for (int x = 0; x < padded.width(); ++x)
                row[x] = (row[x] & 0xFFFFFFu) | quint32((x * 13) & 0xFF) << 24;
        }
        QTest::newRow("rgb32 padding") << padded << "5"
                                       << "2"
                                       << "8 8 8 8"
                                       << "4" << false;
        QTest::newRow("argb32") << colour.convertToFormat(QImage::Format_ARGB32) << "5"
                                << "2"
                                << "8 8 8 8"
                                << "4" << false;
        // The source has three bytes per pixel, yet the page is expected with four samples, like
        // the 32-bit formats.
        QTest::newRow("rgb888") << colour.convertToFormat(QImage::Format_RGB888) << "5"
                                << "2"
                                << "8 8 8 8"
                                << "4" << false;
        QTest::newRow("mono-white-zero") << mono << "2"
                                         << "0"
                                         << "1"
                                         << "" << false;
        QTest::newRow("mono-black-zero") << blackZero << "2"
                                         << "1"
                                         << "1"
                                         << "" << false;
        // MonoLSB stores the bits of each byte in the opposite order. The tags are the same as for
        // mono, so a missed reversal can only be seen in the pixel comparison.
        QTest::newRow("mono-lsb") << mono.convertToFormat(QImage::Format_MonoLSB) << "2"
                                  << "0"
                                  << "1"
                                  << "" << false;
        // A full gray ramp needs no colour map: ascending tables are declared as photometric 1,
        // and descending ones as 0, with the index bytes serving as gray levels.
        QTest::newRow("gray-ascending") << indexed(grayRamp(false), 37, 23) << "32773"
                                        << "1"
                                        << "8"
                                        << "" << false;
        QTest::newRow("gray-descending") << indexed(grayRamp(true), 37, 23) << "32773"
                                         << "0"
                                         << "8"
                                         << "" << false;
        QTest::newRow("broken-ramp") << indexed(broken, 37, 23) << "32773"
                                     << "3"
                                     << "8"
                                     << "" << true;
        // A short table still gives 8 bits per pixel and a palette page, photometric 3.
        QTest::newRow("two-colours")
            << indexed({qRgb(255, 0, 0), qRgb(0, 0, 255)}, 37, 23) << "32773"
            << "3"
            << "8"
            << "" << true;
    }
    void pageKinds()
    {
        QFETCH(QImage, image);
        QFETCH(QString, compression);
        QFETCH(QString, photometric);
        QFETCH(QString, bits);
        QFETCH(QString, samples);
        QFETCH(bool, colorMap);

        // Each row runs with compression on and off. With it off, tag 259 has to be 1, meaning no
        // compression, whatever the kind of page; the other tags must not change.
        for (int packed : {1, 0}) {
            const QString file =
                dir.filePath(QString("%1-%2.tif").arg(QTest::currentDataTag()).arg(packed));
            QVERIFY(writeTiff(file, {image}, packed));
            QVERIFY(decodesCleanly(file));
            const QVector<Directory> dump = tiffDump(file);
            // This check comes before dump[0], since it leaves the test when there is no directory
            // to index.
            QCOMPARE(dump.size(), 1);
            const Directory &tags = dump[0];
            QCOMPARE(tags.value(259), packed ? compression : QString("1"));
            QCOMPARE(tags.value(262), photometric);
            QCOMPARE(tags.value(258), bits);
            QCOMPARE(tags.value(277), samples);
            // Tag 284 with value 1 means that the samples of a pixel are stored side by side, not
            // in separate planes.
            QCOMPARE(tags.value(284), QString("1"));
            QCOMPARE(tags.contains(320), colorMap);
            // The fourth sample of an RGB page is declared as alpha.
            QCOMPARE(tags.value(338), samples == "4" ? QString("2") : QString());
            QCOMPARE(tags.value(256), QString::number(image.width()));
            QCOMPARE(tags.value(257), QString::number(image.height()));

            const QVector<QByteArray> decoded = decodedStrips(file);
            QCOMPARE(decoded.size(), 1);
            // An empty string from firstDifference stands for equal pixels; otherwise its text
            // appears in the failure message.
            QCOMPARE(firstDifference(decoded[0], image), QString());
        }
    }

    // TIFF stores a palette as 16-bit values, first the reds, then the greens, then the blues, 256
    // of each for 8-bit pages. An 8-bit value v becomes v * 257: 255 gives 65535 and 128 gives
    // 32896.
    void colorMapValues()
    {
        const QString file = dir.filePath("map.tif");
        QVERIFY(writeTiff(file, {indexed({qRgb(255, 0, 0), qRgb(0, 128, 255)}, 8, 2)}));
        // value(0) yields an empty directory when the dump is empty, so the size check below fails
        // instead of an index going out of range.
        const QStringList map = tiffDump(file).value(0).value(320).split(' ');
        QCOMPARE(map.size(), 768);
        const QStringList red = map.mid(0, 256), green = map.mid(256, 256), blue = map.mid(512);
        QCOMPARE(red.mid(0, 2), QStringList({"65535", "0"}));
        QCOMPARE(green.mid(0, 2), QStringList({"0", "32896"}));
        QCOMPARE(blue.mid(0, 2), QStringList({"0", "65535"}));
        // The table has two colours, so the other 254 entries of each channel must be zero.
        const QStringList zeros = QVector<QString>(254, "0").toList();
        QCOMPARE(red.mid(2), zeros);
        QCOMPARE(green.mid(2), zeros);
        QCOMPARE(blue.mid(2), zeros);
    }

    // Qt keeps dots per metre, TIFF dots per inch (unit 2) or per centimetre (unit 3). 11811 *
    // 0.0254 is 299.9994, stored as 300 per inch, while 11800 is exactly 118 per centimetre.
    void resolution_data()
    {
        QTest::addColumn<int>("dpmX");
        QTest::addColumn<int>("dpmY");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::newRow("300 dpi") << 11811 << 11811 << "2"
                                 << "300"
                                 << "300";
        QTest::newRow("118 per cm") << 11800 << 11800 << "3"
                                    << "118"
                                    << "118";
        QTest::newRow("qt default") << 2835 << 2835 << "2"
                                    << "72"
                                    << "72";
        // One unit serves both axes. 11811 is not a whole number per centimetre, so both go to
        // inches, and 11800 * 0.0254 = 299.72 is rounded to 300.
        QTest::newRow("mixed") << 11800 << 11811 << "2"
                               << "300"
                               << "300";
        QTest::newRow("200 x 300 dpi") << 7874 << 11811 << "2"
                                       << "200"
                                       << "300";
        QTest::newRow("whole per cm") << 11900 << 7900 << "3"
                                      << "119"
                                      << "79";
    }
    void resolution()
    {
        QFETCH(int, dpmX);
        QFETCH(int, dpmY);
        QFETCH(QString, unit);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QImage image = pattern(5, 4);
        image.setDotsPerMeterX(dpmX);
        image.setDotsPerMeterY(dpmY);
        const QString file = dir.filePath("res.tif");
        QVERIFY(writeTiff(file, {image}));
        const Directory tags = tiffDump(file).value(0);
        QCOMPARE(tags.value(296), unit);
        QCOMPARE(tags.value(282), x);
        QCOMPARE(tags.value(283), y);
    }

    // The expected rows equal the height divided by the number of chunks the limit calls for. For
    // the colour A4 page, 2480 * 3508 = 8699840 needs three chunks of 4194304, and 3508 / 3 rounds
    // down to 1169.
    void chunkRows_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("rows");
        QTest::newRow("a4 colour") << 2480 << 3508 << qint64(4194304) << 1169;
        QTest::newRow("a4 mono") << 2480 << 3508 << qint64(16777216) << 3508;
        // A single row is already over the limit here, and the result must still be 1, not 0.
        QTest::newRow("very wide") << 9000000 << 3 << qint64(4194304) << 1;
        QTest::newRow("35 Mpx") << 5100 << 7000 << qint64(4194304) << 777;
    }
    void chunkRows()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qint64, limit);
        QFETCH(int, rows);
        QCOMPARE(TiffHandler::chunkRows(width, height, limit), rows);
    }

    // Rows around the chunk seams land at their own row numbers: 2048 x 2049
    // RGB pixels make chunks of 1024 rows and a last chunk of one row.
    void rowsAcrossChunks_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("rgb32") << int(QImage::Format_RGB32);
        QTest::newRow("rgb888") << int(QImage::Format_RGB888);
    }
    void rowsAcrossChunks()
    {
        QFETCH(int, format);
        QImage image(2048, 2049, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            // Red and green together hold the row number: row 1023 is (255, 3) and row 1024 is (0,
            // 4). A row stored in the wrong place therefore cannot match its neighbour.
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb(y & 0xFF, (y >> 8) & 0xFF, x & 0xFF);
        }
        image = image.convertToFormat(QImage::Format(format));
        const QString file = dir.filePath("big.tif");
        QVERIFY(writeTiff(file, {image}, 0));
        QByteArray rgb;
        // "[0]" picks the first page, and the alpha switch drops the fourth sample, so the output
        // is three bytes per pixel with no padding between rows.
        QCOMPARE(vexatest::run("/usr/bin/convert",
                               {file + "[0]", "-alpha", "off", "-depth", "8", "rgb:-"}, &rgb),
                 0);
        const QImage rgb888 = image.convertToFormat(QImage::Format_RGB888);
        QCOMPARE(rgb.size(), rgb888.width() * rgb888.height() * 3);
        // These are the first row, both sides of the seam at 1024, and both sides of the seam at
        // 2048, where the last chunk is a single row.
        for (int y : {0, 1023, 1024, 2047, 2048}) {
            const QByteArray row = rgb.mid(y * rgb888.width() * 3, rgb888.width() * 3);
            QVERIFY2(row == QByteArray(reinterpret_cast<const char *>(rgb888.constScanLine(y)),
                                       rgb888.width() * 3),
                     qPrintable(QString("row %1").arg(y)));
        }
    }

    // Pages of different kinds and sizes share a file, so tags or compression carried over from
    // the page before would show.
    void multiPage()
    {
        const QImage colour = pattern(40, 30);
        const QImage gray = indexed(grayRamp(false), 33, 21);
        const QImage mono = colour.convertToFormat(QImage::Format_Mono);
        const QString file = dir.filePath("multi.tif");
        QVERIFY(writeTiff(file, {colour, gray, mono}));
        QVERIFY(decodesCleanly(file));
        const QVector<Directory> dump = tiffDump(file);
        QCOMPARE(dump.size(), 3);
        QCOMPARE(dump[0].value(259), QString("5"));
        QCOMPARE(dump[1].value(259), QString("32773"));
        QCOMPARE(dump[2].value(259), QString("2"));
        QCOMPARE(dump[1].value(256), QString("33"));
        QCOMPARE(dump[2].value(257), QString("30"));
        const QVector<QByteArray> decoded = decodedStrips(file);
        QCOMPARE(decoded.size(), 3);
        QCOMPARE(firstDifference(decoded[0], colour), QString());
        QCOMPARE(firstDifference(decoded[1], gray), QString());
        QCOMPARE(firstDifference(decoded[2], mono), QString());
    }

    // A null handle, a null first page and a null later page must each be refused with false.
    void nullPages()
    {
        TiffHandler writer;
        QVERIFY(!writer.appendImageToTiff(pattern(4, 4), nullptr, true));

        const QString first = dir.filePath("null-first.tif");
        TIFF *tiff = TIFFOpen(first.toUtf8().constData(), "w");
        QVERIFY(tiff);
        QVERIFY(!writer.appendImageToTiff(QImage(), tiff, true));
        TIFFClose(tiff);

        // A null second page leaves the first one whole.
        const QString second = dir.filePath("null-second.tif");
        // writeTiff stops at the null page, so the 5 x 5 page is not written and one directory of
        // width 9 remains.
        QVERIFY(!writeTiff(second, {pattern(9, 7), QImage(), pattern(5, 5)}));
        QVERIFY(decodesCleanly(second));
        const QVector<Directory> dump = tiffDump(second);
        QCOMPARE(dump.size(), 1);
        QCOMPARE(dump[0].value(256), QString("9"));
    }

    void errorHandler()
    {
        const QString file = dir.filePath("handler.tif");
        // libtiff's error handler is global. It is cleared first, so finding TIFFErrorProc
        // afterwards proves that writing a page installed it.
        TIFFSetErrorHandler(nullptr);
        QVERIFY(writeTiff(file, {pattern(2, 2)}));
        // Setting a handler is how libtiff returns the current one, so it is taken out and put
        // straight back.
        const TIFFErrorHandler installed = TIFFSetErrorHandler(nullptr);
        TIFFSetErrorHandler(installed);
        QVERIFY(installed == TIFFErrorProc);

        QCOMPARE(formatMessage("bad %s %d", "tag", 7), QString("tifferr-mod: bad tag 7"));
        const QByteArray longText(2000, 'x');
        // Long messages are cut to 511 characters; the prefix is not counted in that.
        QCOMPARE(formatMessage("%s", longText.constData()), "tifferr-mod: " + QString(511, 'x'));
    }

    // convert32BitOrder swaps the red and blue bytes and leaves the top byte and green alone:
    // 0x11223344 becomes 0x11443322. A count of 0 changes nothing. The big-endian variant moves
    // the top byte to the bottom instead.
    void byteOrder()
    {
        quint32 pixels[] = {0x11223344u, 0xFF0000FFu};
        TiffHandler::convert32BitOrder(pixels, 2);
        QCOMPARE(pixels[0], 0x11443322u);
        QCOMPARE(pixels[1], 0xFFFF0000u);
        TiffHandler::convert32BitOrder(pixels, 0);
        QCOMPARE(pixels[0], 0x11443322u);
        quint32 big[] = {0xAA112233u};
        TiffHandler::convert32BitOrderBigEndian(big, 1);
        QCOMPARE(big[0], 0x112233AAu);
    }

    // Besides the gray values, the check asks for full opacity and all 256 entries: one alpha of
    // 254, a table of 255 entries or an empty table is enough for a no.
    void grayscaleCheck()
    {
        QVERIFY(checkGrayscale(grayRamp(false)));
        QVERIFY(checkGrayscale(grayRamp(true)));
        QVector<QRgb> translucent = grayRamp(false);
        translucent[3] = qRgba(3, 3, 3, 254);
        QVERIFY(!checkGrayscale(translucent));
        QVERIFY(!checkGrayscale(grayRamp(false).mid(0, 255)));
        QVERIFY(!checkGrayscale({}));
    }
};

QTEST_GUILESS_MAIN(TestTiffWriter)
#include "tst_tiffwriter.moc"
