// OFD output of the save family: packages read back with unzip, zipinfo,
// xmllint and identify. Runs isolated: the pages live in /tmp/vexatmp and the
// test watches /tmp for anything left behind.
#include "imagelist_fixtures.h"
#include "libimageprocess.h"
#include "ofdpackage.h"
#include "scanimage.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

// Three different sizes, upright and lying, so that pages in the wrong order cannot pass.
const QList<QSize> pageSizes = {QSize(620, 877), QSize(877, 620), QSize(300, 450)};

void addPages(vexa::Libimageprocess &list)
{
    fixtures::addSamplePages(list, pageSizes);
}

// Millimetres from pixels, rounded to float before printing because the expected text carries
// float precision: 620 pixels at 150 dpi print as 104.986664, where a double would give
// 104.986667.
QString box(const QSize &pixels, double dpi)
{
    return QString::asprintf("0 0 %f %f", double(float(pixels.width() * 25.4 / dpi)),
                             double(float(pixels.height() * 25.4 / dpi)));
}

// Collects what the process writes to standard output meanwhile.
class StdoutCapture
{
public:
    // The first flush sends text already buffered to the real output, not into the file. A
    // duplicate of the descriptor is kept for take(). If the file cannot be opened, standard
    // output stays as it is.
    explicit StdoutCapture(const QString &fileTemplate) : file(fileTemplate)
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        if (file.open())
            dup2(file.handle(), STDOUT_FILENO);
    }
    // Call it once per capture, since it closes the saved descriptor. The flush has to come before
    // dup2(), while the buffered text still goes to the file.
    QByteArray take()
    {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        // The file shares its offset with the redirected output, which stands behind the last byte
        // written, so reading has to go back to the start.
        file.seek(0);
        return file.readAll();
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

QStringList progressLines(const QByteArray &output)
{
    QStringList lines;
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("progress......"))
            lines.append(QString::fromLatin1(line));
    return lines;
}

} // namespace

class TestOfdSave : public QObject
{
    Q_OBJECT
    QTemporaryDir scratch;
    // Listing of /tmp from just before a save. It is taken after the pages are added, so that the
    // folder holding them is already part of it.
    QStringList tmpBefore;

private slots:
    void initTestCase() { QVERIFY(scratch.isValid()); }

    void threePages()
    {
        vexa::Libimageprocess list;
        list.setDPI(150);
        addPages(list);
        list.setImageFormat(vexa_image_ofd);
        tmpBefore = ofdtest::tmpEntries();
        StdoutCapture capture(scratch.filePath("stdout-XXXXXX"));
        const bool saved = list.save(scratch.filePath("three/doc"));
        // Taken before the first check, so that a failure report goes to the real standard output
        // and not into the capture file.
        const QByteArray output = capture.take();
        QVERIFY(saved);
        QCOMPARE(progressLines(output), QStringList({"progress......(1/3)", "progress......(2/3)",
                                                     "progress......(3/3)"}));
        QVERIFY(output.contains("(code: 0) init\n"));
        QCOMPARE(ofdtest::tmpEntries(), tmpBefore);

        ofdtest::Package p;
        ofdtest::readPackage(scratch.filePath("three/doc.ofd"), scratch.filePath("three/x"), p);
        if (QTest::currentTestFailed())
            return;
        // The document's page area is A4 whatever the pages measure; each page has its own box,
        // checked below.
        QCOMPARE(p.pageArea, QString("0 0 210.000000 297.000000"));
        QCOMPARE(p.creator, QString("Tarmek-Folionix"));
        QCOMPARE(p.creatorVersion, QString("1.0"));
        // Each page uses four IDs, for the page, its resource, its layer and its image object, so
        // three pages end at 12.
        QCOMPARE(p.maxUnitId, QString("12"));
        QCOMPARE(p.pages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // The caller owns the image returned, hence the unique_ptr. Its size and resolution
            // give the box expected in the package.
            std::unique_ptr<QImage> page(list.getSaveImage(i, vexa_color_rgb));
            QVERIFY(page);
            QCOMPARE(p.pages[i].pixels, page->size());
            QCOMPARE(p.pages[i].box, box(page->size(), page->logicalDpiX()));
        }
    }

    // Each stream's package holds that stream's pages.
    void streams_data()
    {
        // The files column is in alphabetical order because it is compared with a sorted folder
        // listing, and colourspaces runs parallel to it. With all three switches off, the one
        // document has no suffix.
        QTest::addColumn<int>("colorFormat");
        QTest::addColumn<bool>("colour");
        QTest::addColumn<bool>("gray");
        QTest::addColumn<bool>("mono");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("colourspaces");
        QTest::newRow("colour list, all streams")
            << 0 << true << true << true
            << QStringList({"doc_color.ofd", "doc_gray.ofd", "doc_mono.ofd"})
            << QStringList({"sRGB", "Gray", "Gray"});
        QTest::newRow("gray list")
            << 1 << false << false << false << QStringList({"doc.ofd"}) << QStringList({"Gray"});
    }
    void streams()
    {
        QFETCH(int, colorFormat);
        QFETCH(bool, colour);
        QFETCH(bool, gray);
        QFETCH(bool, mono);
        QFETCH(QStringList, files);
        QFETCH(QStringList, colourspaces);
        vexa::Libimageprocess list;
        list.setColorFormat(vexa_color_format(colorFormat));
        addPages(list);
        list.setImageFormat(vexa_image_ofd);
        list.setMultiColorOutColor(colour);
        list.setMultiColorOutGray(gray);
        list.setMultiColorOutMono(mono);
        // The row's name is part of the folder, so documents of one row cannot show up in the
        // listing of the next.
        const QString folder = scratch.filePath(QString("streams-%1").arg(QTest::currentDataTag()));
        QVERIFY(list.save(folder + "/doc"));
        QCOMPARE(QDir(folder).entryList(QDir::Files), files);
        for (int f = 0; f < files.size(); ++f) {
            // A new Package for each file, because readPackage() appends entries and pages to what
            // is there.
            ofdtest::Package p;
            ofdtest::readPackage(folder + "/" + files[f], folder + "/x" + QString::number(f), p);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(p.pages.size(), 3);
            for (const ofdtest::Page &page : p.pages)
                QCOMPARE(page.colourspace, colourspaces[f]);
        }
    }

    // Another local user's link at the old fixed JPEG name is left alone,
    // and so is the file it points to.
    void plantedLinkUntouched()
    {
        QFile victim("/tmp/victim.txt");
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("precious");
        victim.close();
        QVERIFY(QFile::link("/tmp/victim.txt", "/tmp/ofd0.jpg"));
        vexa::Libimageprocess list;
        addPages(list);
        list.setImageFormat(vexa_image_ofd);
        QVERIFY(list.save(scratch.filePath("planted/doc")));
        // The content shows whether the save wrote through the link, and the link's target shows
        // whether the link itself was replaced.
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("precious"));
        QCOMPARE(QFileInfo("/tmp/ofd0.jpg").symLinkTarget(), QString("/tmp/victim.txt"));
        QFile::remove("/tmp/ofd0.jpg");
        QFile::remove("/tmp/victim.txt");
    }

    void emptyList()
    {
        vexa::Libimageprocess list;
        list.setImageFormat(vexa_image_ofd);
        QVERIFY(!list.save(scratch.filePath("empty/doc")));
        // The listing is empty for a folder that does not exist too, so it makes no difference
        // whether save() created it.
        QVERIFY(QDir(scratch.filePath("empty")).entryList(QDir::Files).isEmpty());
    }

    // Failures leave no package folder, no page JPEG and no part of the
    // document behind: a missing output folder, and one too full for the zip.
    void outputFolderMissing()
    {
        vexa::Libimageprocess list;
        addPages(list);
        tmpBefore = ofdtest::tmpEntries();
        // Calls saveImagesToOFD() directly: save() makes a missing output folder, as threePages()
        // relies on, and would not reach this failure.
        QVERIFY(!list.saveImagesToOFD(scratch.filePath("nowhere/doc"), 100, vexa_color_rgb));
        QCOMPARE(ofdtest::tmpEntries(), tmpBefore);

        const QString full = scratch.filePath("full");
        QVERIFY(QDir().mkpath(full));
        // The folder exists and can be written to, but 4 KiB do not hold the zip of three page
        // JPEGs, so the failure comes while the document is being written.
        QCOMPARE(mount("tmpfs", full.toUtf8().constData(), "tmpfs", 0, "size=4k"), 0);
        StdoutCapture capture(scratch.filePath("stdout-XXXXXX"));
        const bool saved = list.saveImagesToOFD(full + "/doc", 100, vexa_color_rgb);
        const QByteArray output = capture.take();
        // Listed before umount(), which uncovers the empty folder below and would hide a partial
        // document. The checks wait until after it, so that a failure does not leave the mount
        // behind.
        const QStringList left =
            QDir(full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        umount(full.toUtf8().constData());
        QVERIFY(!saved);
        QVERIFY(output.contains("(code: -1) compress out file error\n"));
        QCOMPARE(left, QStringList());
        QCOMPARE(ofdtest::tmpEntries(), tmpBefore);
    }

    // Page JPEGs that do not fit the temporary folder fail the save instead
    // of going missing from the document.
    void pageJpegsDoNotFit()
    {
        vexa::Libimageprocess list;
        // The fixed seed gives the same noise in every run. Noise compresses badly, which keeps
        // the JPEGs large against the little room left.
        QRandomGenerator noise(5);
        for (int i = 0; i < 2; ++i) {
            QImage page(300, 300, QImage::Format_RGB32);
            for (int y = 0; y < page.height(); ++y)
                for (int x = 0; x < page.width(); ++x)
                    page.setPixel(x, y, noise.generate() | 0xFF000000u);
            list.appendImage(&page);
        }
        // The page JPEGs go into the run's working folder on /tmp: leave
        // /tmp (the test's own) a few KiB of room.
        const QString work = vexa::ScanImage::workFolder();
        // The folder is asked for while /tmp still has room, so that the JPEGs are what runs out
        // of it.
        QVERIFY(!work.isEmpty());
        struct statvfs room;
        QCOMPARE(::statvfs("/tmp", &room), 0);
        // Used space is total minus free blocks, in bytes. With 4096-byte blocks, 200 of them
        // used, that is 819200, and the tight size becomes 835584, four blocks more. The roomy
        // size is the old total, to be restored afterwards.
        const qint64 used = qint64(room.f_blocks - room.f_bfree) * qint64(room.f_frsize);
        const QByteArray tight = "size=" + QByteArray::number(used + 16384);
        const QByteArray roomy =
            "size=" + QByteArray::number(qint64(room.f_blocks) * room.f_frsize);
        QCOMPARE(::mount(nullptr, "/tmp", nullptr, MS_REMOUNT, tight.constData()), 0);
        const bool saved = list.saveImagesToOFD(scratch.filePath("nofit"), 100, vexa_color_rgb);
        // Restored before the result is checked, so that a failed check does not leave the later
        // steps with a full /tmp.
        QCOMPARE(::mount(nullptr, "/tmp", nullptr, MS_REMOUNT, roomy.constData()), 0);
        QVERIFY(!saved);
        QVERIFY(!QFile::exists(scratch.filePath("nofit.ofd")));
        QCOMPARE(QDir(work).entryList({"vexaofd-*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }
};

VEXA_TEST_MAIN_WITH(QGuiApplication, TestOfdSave, vexatest::isolate())
#include "tst_ofdsave.moc"
