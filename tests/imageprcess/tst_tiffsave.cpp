// TIFF output of the save family: the file's directories checked with
// tiffdump and decoded with tiffinfo against the pages the list hands out.
// Pages live in /tmp/vexatmp, so the test runs isolated.
#include "imagelist_fixtures.h"
#include "libimageprocess.h"
#include "tiffcheck.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
#include <sys/mount.h>

namespace
{

using namespace tiffcheck;

// The sizes differ so that swapped pages, or width and height exchanged, cannot pass. 170 and 99
// are no multiples of 8, so a 1-bit row ends inside a byte: 99 pixels fill 12 bytes and 3 bits of
// a thirteenth.
const QList<QSize> pageSizes = {QSize(120, 170), QSize(170, 120), QSize(99, 141)};

void addPages(vexa::Libimageprocess &list)
{
    fixtures::addSamplePages(list, pageSizes);
}

} // namespace

class TestTiffSave : public QObject
{
    Q_OBJECT
    QTemporaryDir scratch;

private slots:
    // Each stream the list allows, with the kind tags its pages must carry.
    void streams_data()
    {
        QTest::addColumn<int>("colorFormat");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("stream");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QString>("bits");
        QTest::addColumn<QString>("samplesPerPixel");
        // Compression uses the TIFF codes: 5 is LZW, 32773 PackBits and 2 the CCITT run-length
        // code for 1-bit data. Stream -1 stands for a list without a separate colour, gray or mono
        // output.
        QTest::newRow("colour list, no stream") << 0 << "" << -1 << "5"
                                                << "8 8 8 8"
                                                << "4";
        QTest::newRow("colour list, colour") << 0 << "_color" << 0 << "5"
                                             << "8 8 8 8"
                                             << "4";
        QTest::newRow("colour list, gray") << 0 << "_gray" << 1 << "32773"
                                           << "8"
                                           << "";
        QTest::newRow("colour list, mono") << 0 << "_mono" << 2 << "2"
                                           << "1"
                                           << "";
        QTest::newRow("gray list") << 1 << "" << -1 << "32773"
                                   << "8"
                                   << "";
        // A mono stream from a gray list keeps 8 bits per pixel and PackBits; the 1-bit CCITT form
        // is expected only from the colour and the mono list.
        QTest::newRow("gray list, mono") << 1 << "_mono" << 2 << "32773"
                                         << "8"
                                         << "";
        QTest::newRow("mono list") << 2 << "" << -1 << "2"
                                   << "1"
                                   << "";
    }
    void streams()
    {
        QFETCH(int, colorFormat);
        QFETCH(QString, suffix);
        QFETCH(int, stream);
        QFETCH(QString, compression);
        QFETCH(QString, bits);
        QFETCH(QString, samplesPerPixel);

        vexa::Libimageprocess list;
        list.setDPI(300);
        list.setColorFormat(vexa_color_format(colorFormat));
        addPages(list);
        list.setImageFormat(vexa_image_tif);
        // At most one of the three flags is set, and for stream -1 none is, so a row asks for a
        // single kind of output.
        list.setMultiColorOutColor(stream == 0);
        list.setMultiColorOutGray(stream == 1);
        list.setMultiColorOutMono(stream == 2);
        // The row's name is part of the folder, so each row writes to a place of its own and
        // cannot read a file left by another.
        const QString base =
            scratch.filePath(QString("streams%1/doc").arg(QTest::currentDataTag()));
        QVERIFY(list.save(base));

        const QString file = base + suffix + ".tif";
        QVERIFY(decodesCleanly(file));
        const QVector<Directory> dump = tiffDump(file);
        const QVector<QByteArray> decoded = decodedStrips(file);
        QCOMPARE(dump.size(), pageSizes.size());
        QCOMPARE(decoded.size(), pageSizes.size());
        for (int i = 0; i < pageSizes.size(); ++i) {
            // The expected page comes from the list itself, in the format of the stream, with 0
            // taken when there is none. The image belongs to the caller, hence the unique_ptr.
            std::unique_ptr<QImage> page(
                list.getSaveImage(i, vexa_color_format(stream < 0 ? 0 : stream)));
            QVERIFY(page);
            const Directory &tags = dump[i];
            // The numbers are TIFF tags: 256 and 257 are width and height, 259 compression, 258
            // bits per sample, 277 samples per pixel, 262 photometric, 296 the resolution unit,
            // where 2 means inches, and 282 and 283 the resolution across and down, which must be
            // the 300 set on the list.
            QCOMPARE(tags.value(256), QString::number(pageSizes[i].width()));
            QCOMPARE(tags.value(257), QString::number(pageSizes[i].height()));
            QCOMPARE(tags.value(259), compression);
            QCOMPARE(tags.value(258), bits);
            QCOMPARE(tags.value(277), samplesPerPixel);
            // Photometric follows the page's colour table: white first is
            // min-is-white; an 8-bit table other than a full gray ramp is a palette.
            QString photometric = "2";
            if (page->depth() == 1 || page->format() == QImage::Format_Indexed8) {
                const QVector<QRgb> table = page->colorTable();
                const bool whiteFirst = table.value(0) == 0xFFFFFFFFu;
                photometric = whiteFirst ? "0" : "1";
                bool ramp = table.size() == 256;
                // A white-first ramp runs downwards, so entry 1 must be gray 254; a black-first
                // one has gray 1 there. The loop ends at the first entry that does not fit. The
                // size check before it keeps the index inside the table.
                for (int c = 0; ramp && c < 256; ++c) {
                    const int level = whiteFirst ? 255 - c : c;
                    ramp = table[c] == qRgb(level, level, level);
                }
                // A 1-bit page has too few colours for a full ramp, so ramp is false there too.
                // The depth check keeps such a page from being expected as a palette.
                if (page->depth() == 8 && !ramp)
                    photometric = "3";
            }
            QCOMPARE(tags.value(262), photometric);
            QCOMPARE(tags.value(296), QString("2"));
            QCOMPARE(tags.value(282), QString("300"));
            QCOMPARE(tags.value(283), QString("300"));
            const QString difference = firstDifference(decoded[i], *page);
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QString("page %1: %2").arg(i).arg(difference)));
        }
    }

    void paths_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "scan"
                                      << "scan.tif";
        QTest::newRow("upper case") << "scan.TIF"
                                    << "scan.TIF";
        // Only .tif counts as the extension, in either case of letters. A name ending in .tiff is
        // treated as having none and gets .tif added.
        QTest::newRow("tiff") << "scan.tiff"
                              << "scan.tiff.tif";
    }
    void paths()
    {
        QFETCH(QString, given);
        QFETCH(QString, written);
        vexa::Libimageprocess list;
        addPages(list);
        list.setImageFormat(vexa_image_tif);
        const QString folder = scratch.filePath(QString("paths-%1").arg(QTest::currentDataTag()));
        QVERIFY(list.save(folder + "/" + given));
        // The listing must hold exactly this one name, so a second file left beside the document
        // fails the test as well.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({written}));
        QCOMPARE(tiffDump(folder + "/" + written).size(), pageSizes.size());
    }

    // A document without pages is no document: no file stays, not even an
    // empty one, nor the folder the save made for it.
    void emptyList()
    {
        vexa::Libimageprocess list;
        list.setImageFormat(vexa_image_tif);
        const QString base = scratch.filePath("empty/doc");
        QVERIFY(!list.save(base));
        QVERIFY(!QFileInfo::exists(scratch.filePath("empty")));
        // The direct call is checked apart from save: its folder already exists, so here only the
        // file itself could be left over.
        QVERIFY(!list.saveImagesToTIF(scratch.filePath("direct"), 100, vexa_color_rgb));
        QVERIFY(!QFileInfo::exists(scratch.filePath("direct.tif")));
    }

    void unwritable()
    {
        vexa::Libimageprocess list;
        addPages(list);
        // Unlike save, which makes the folder it writes to, saveImagesToTIF has to fail when the
        // folder is missing, and it must not create it.
        QVERIFY(!list.saveImagesToTIF(scratch.filePath("missing/doc"), 100, vexa_color_rgb));
        QVERIFY(!QFile::exists(scratch.filePath("missing")));
    }

    // A disk that fills up while the pages are written is a failed save.
    void fullDisk()
    {
        const QString small = scratch.filePath("small");
        QVERIFY(QDir().mkpath(small));
        // The file system holds 48 KiB, while one page of 400 x 400 pixels has 480000 bytes of
        // colour. The pages are random noise, which LZW cannot shrink, so space runs out however
        // the pages are packed. Smoother pages could fit and the save would succeed.
        QVERIFY(mount("tmpfs", small.toUtf8().constData(), "tmpfs", 0, "size=48k") == 0);
        vexa::Libimageprocess list;
        QRandomGenerator noise(3);
        for (int i = 0; i < 3; ++i) {
            QImage page(400, 400, QImage::Format_RGB32);
            for (int y = 0; y < page.height(); ++y)
                for (int x = 0; x < page.width(); ++x)
                    page.setPixel(x, y, noise.generate() | 0xFF000000u);
            list.appendImage(&page);
        }
        QVERIFY(!list.saveImagesToTIF(small + "/doc", 100, vexa_color_rgb));
        // The small disk is taken off only after the save has returned. While it is mounted, the
        // folder under it cannot be removed when scratch cleans up.
        umount(small.toUtf8().constData());
    }
};

// Mounting in fullDisk is refused to an ordinary process, so run that test again after any change
// to the isolate() call handed over here.
VEXA_TEST_MAIN_WITH(QGuiApplication, TestTiffSave, vexatest::isolate())
#include "tst_tiffsave.moc"
