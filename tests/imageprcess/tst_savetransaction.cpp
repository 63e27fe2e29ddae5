// A save is one transaction: every file of every stream is written whole or
// the output folder stays exactly as it was, older files at the target names
// byte for byte and no temporary file left. Full disks and read-only folders
// are small tmpfs mounts, so the test runs isolated.
#include "imagelist_fixtures.h"
#include "libimageprocess.h"
#include "savesession.h"
#include "scanimage.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>

namespace
{

QByteArray olderBytes(const QString &name)
{
    return "an older file the user keeps: " + name.toUtf8() + '\n';
}

// Pages of noise in the list, to be written in the format with the streams
// (c, g, m) chosen.
void prepareList(vexa::Libimageprocess &list, int format, int pages, const QString &streams)
{
    fixtures::addNoisePages(list, pages, 7);
    list.setImageFormat(vexa_image_format(format));
    list.setMultiColorOutColor(streams.contains('c'));
    list.setMultiColorOutGray(streams.contains('g'));
    list.setMultiColorOutMono(streams.contains('m'));
}

} // namespace

class TestSaveTransaction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(scratch.isValid()); }
    void cleanup()
    {
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        mounted.clear();
    }

    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void successReplacesEveryTarget_data();
    void successReplacesEveryTarget();
    void replacementNeverMoreOpen_data();
    void replacementNeverMoreOpen();
    void editThatDidNotFit();

private:
    QString freshFolder();
    QTemporaryDir scratch;
    QString mounted;
};

QString TestSaveTransaction::freshFolder()
{
    static int count = 0;
    const QString folder = scratch.filePath(QStringLiteral("out%1").arg(++count));
    return QDir().mkpath(folder) ? folder : QString();
}

void TestSaveTransaction::failedSaveChangesNothing_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("streams"); // c, g, m: the stream flags set
    QTest::addColumn<QString>("base");    // relative to the output folder
    QTest::addColumn<QStringList>("older");
    QTest::addColumn<QString>("obstacle"); // "full", "read-only" or a folder planted at a name

    const int jpg = vexa_image_jpg, png = vexa_image_png, tif = vexa_image_tif,
              pdf = vexa_image_pdf, ofd = vexa_image_ofd;
    const QStringList jpgPages = {"doc_0.jpg", "doc_1.jpg", "doc_2.jpg"};
    QTest::newRow("JPG, full disk") << jpg << 3 << ""
                                    << "doc" << jpgPages << "full";
    QTest::newRow("JPG, folder at the first page's name")
        << jpg << 3 << ""
        << "doc" << QStringList{"doc_2.jpg"} << "doc_0.jpg";
    QTest::newRow("PNG streams, folder at the last file's name")
        << png << 1 << "cgm"
        << "doc" << QStringList{"doc_color.png"} << "doc_mono.png";
    QTest::newRow("TIFF, full disk") << tif << 2 << ""
                                     << "doc" << QStringList{"doc.tif"} << "full";
    QTest::newRow("PDF, full disk") << pdf << 2 << ""
                                    << "doc" << QStringList{"doc.pdf"} << "full";
    QTest::newRow("PDF colour and mono, folder at the colour file's name")
        << pdf << 2 << "cm"
        << "doc" << QStringList{"doc_mono.pdf"} << "doc_color.pdf";
    QTest::newRow("PDF, read-only folder") << pdf << 1 << ""
                                           << "doc" << QStringList{"doc.pdf"} << "read-only";
    QTest::newRow("OFD, full disk") << ofd << 2 << ""
                                    << "doc" << QStringList{"doc.ofd"} << "full";
    // Folders the save made for itself go again.
    QTest::newRow("missing folders, full disk") << jpg << 1 << ""
                                                << "new/deeper/doc" << QStringList() << "full";
}

void TestSaveTransaction::failedSaveChangesNothing()
{
    QFETCH(int, format);
    QFETCH(int, pages);
    QFETCH(QString, streams);
    QFETCH(QString, base);
    QFETCH(QStringList, older);
    QFETCH(QString, obstacle);

    vexa::Libimageprocess list;
    prepareList(list, format, pages, streams);

    const QString folder = freshFolder();
    QVERIFY(!folder.isEmpty());
    const QByteArray mountPoint = QFile::encodeName(folder);
    if (obstacle == "full" || obstacle == "read-only") {
        // Room for the older files and a little more: 4 KiB pages.
        const QByteArray size = "size=" + QByteArray::number((older.size() + 3) * 4096);
        QCOMPARE(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, size.constData()), 0);
        mounted = folder;
    }
    for (const QString &name : older)
        QVERIFY(vexatest::writeFile(folder + "/" + name, olderBytes(name)));
    if (obstacle == "read-only") {
        QCOMPARE(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    } else if (obstacle != "full") {
        QVERIFY(QDir().mkpath(folder + "/" + obstacle));
    }
    const QMap<QString, QByteArray> before = vexatest::folderContents(folder);

    QVERIFY(!list.save(folder + "/" + base));

    QCOMPARE(vexatest::folderContents(folder), before);
    for (const QString &name : older)
        QCOMPARE(vexatest::readFile(folder + "/" + name), olderBytes(name));
}

void TestSaveTransaction::successReplacesEveryTarget_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("JPG pages") << int(vexa_image_jpg) << 3 << ""
                               << QStringList{"doc_0.jpg", "doc_1.jpg", "doc_2.jpg"};
    QTest::newRow("BMP streams") << int(vexa_image_bmp) << 1 << "gm"
                                 << QStringList{"doc_gray.bmp", "doc_mono.bmp"};
    QTest::newRow("TIFF") << int(vexa_image_tif) << 2 << "" << QStringList{"doc.tif"};
    QTest::newRow("PDF streams") << int(vexa_image_pdf) << 2 << "cm"
                                 << QStringList{"doc_color.pdf", "doc_mono.pdf"};
    QTest::newRow("OFD") << int(vexa_image_ofd) << 2 << "" << QStringList{"doc.ofd"};
}

// With room, every older file is replaced by the new one and nothing else
// is left beside them.
void TestSaveTransaction::successReplacesEveryTarget()
{
    QFETCH(int, format);
    QFETCH(int, pages);
    QFETCH(QString, streams);
    QFETCH(QStringList, files);

    vexa::Libimageprocess list;
    prepareList(list, format, pages, streams);
    const QString folder = freshFolder();
    for (const QString &name : files)
        QVERIFY(vexatest::writeFile(folder + "/" + name, olderBytes(name)));

    QVERIFY(list.save(folder + "/doc"));
    const QMap<QString, QByteArray> after = vexatest::folderContents(folder);
    QCOMPARE(after.keys(), files);
    for (const QString &name : files)
        QVERIFY2(after.value(name).size() > 1000, qPrintable(name));
}

void TestSaveTransaction::replacementNeverMoreOpen_data()
{
    QTest::addColumn<int>("older"); // the older file's mode, -1 for none
    QTest::addColumn<int>("writing");
    QTest::addColumn<int>("placed");

    QTest::newRow("private older file") << 0600 << 0600 << 0600;
    QTest::newRow("older file the group reads") << 0640 << 0640 << 0640;
    // Its owner must still be able to write the new content.
    QTest::newRow("read-only older file") << 0444 << 0644 << 0444;
    QTest::newRow("no older file") << -1 << 0644 << 0644;
}

// Others who may not read the older file cannot read the new content
// while it is being written either: what they open then stays open to them
// after the mode changes. In place, the file has the older file's mode.
void TestSaveTransaction::replacementNeverMoreOpen()
{
    QFETCH(int, older);
    QFETCH(int, writing);
    QFETCH(int, placed);

    const QString folder = freshFolder();
    const QString target = folder + "/doc.pdf";
    if (older >= 0) {
        QVERIFY(vexatest::writeFile(target, olderBytes(target)));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(older)) == 0);
    }
    const mode_t mask = ::umask(022);
    vexa::SaveSession session;
    const bool prepared = session.prepare(folder, {target});
    const QString temporary = session.temporaryFor(target);
    ::umask(mask);
    QVERIFY(prepared);
    QVERIFY(!temporary.isEmpty());

    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(temporary).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), writing);
    QVERIFY(vexatest::writeFile(temporary, "the new content\n"));
    QVERIFY(session.commit());
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), placed);
    QCOMPARE(vexatest::readFile(target), QByteArray("the new content\n"));
}

// An edit whose working files no longer fit leaves the page without a
// whole processed file: the save says so instead of writing part of a page.
void TestSaveTransaction::editThatDidNotFit()
{
    const QString work = QFileInfo(QString::fromStdString(vexa::ScanImage().getFileName())).path();
    QVERIFY(QDir().mkpath(work));
    QCOMPARE(::mount("tmpfs", QFile::encodeName(work).constData(), "tmpfs", 0, "size=2m,mode=0700"),
             0);
    mounted = work;
    vexa::Libimageprocess list;
    prepareList(list, vexa_image_pdf, 1, "");
    QFile filler(work + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    QVERIFY(list.rote90Right(0));
    const QString folder = freshFolder();
    QVERIFY(!list.save(folder + "/doc"));
    QCOMPARE(vexatest::folderContents(folder), (QMap<QString, QByteArray>()));

    // With room again the edit is made afresh and the page saves.
    QVERIFY(filler.remove());
    QVERIFY(list.rote90Right(0));
    QVERIFY(list.save(folder + "/doc"));
    QCOMPARE(list.savedFiles(), QStringList{folder + "/doc.pdf"});
}

VEXA_TEST_MAIN_WITH(QGuiApplication, TestSaveTransaction, vexatest::isolate())
#include "tst_savetransaction.moc"
