// A page written to its JPEG file on one thread and decoded from the same
// bytes on another: the file is what the toolkit's writer makes, the page is
// what reading the file gives, and failures never hang the reader.
#include "jpegpipe.h"
#include "pagebuffer.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

using vexa::JpegPipe;
using vexa::PageImage;

namespace
{

// Noise compresses badly, so the writer produces many blocks for the reader.
QImage noisyPage(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    quint32 state = 99;
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = qRgba(int(state >> 24), int(state >> 16) & 0xff, (x + y) & 0xff,
                           int(state >> 8) & 0xff);
        }
    }
    return image.convertToFormat(format);
}

QByteArray toolkitBytes(const QImage &image, int quality)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpg", quality);
    return buffer.data();
}

QImage readBack(const QString &path)
{
    QImage image = QImageReader(path).read();
    return image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestJpegPipe : public QObject
{
    Q_OBJECT
    QTemporaryDir folder;

private slots:
    // First in the program, so that the pipe is the first to load the
    // toolkit's JPEG code from both threads at once.
    void fileAndPageAreThoseOfTheFinishedFile_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("quality");
        QTest::newRow("page, default quality")
            << QSize(1240, 1754) << int(QImage::Format_RGB32) << -1;
        QTest::newRow("page, 100") << QSize(1240, 1754) << int(QImage::Format_RGB32) << 100;
        QTest::newRow("page, 70") << QSize(700, 500) << int(QImage::Format_RGB32) << 70;
        QTest::newRow("alpha") << QSize(333, 517) << int(QImage::Format_ARGB32) << 100;
        QTest::newRow("gray") << QSize(300, 200) << int(QImage::Format_Grayscale8) << 100;
        QTest::newRow("one pixel") << QSize(1, 1) << int(QImage::Format_RGB32) << 100;
    }
    void fileAndPageAreThoseOfTheFinishedFile()
    {
        QFETCH(QSize, size);
        QFETCH(int, format);
        QFETCH(int, quality);
        const QImage image = noisyPage(size.width(), size.height(), QImage::Format(format));
        const QString path = folder.filePath("base");
        PageImage page;
        JpegPipe pipe(image, path, quality);
        QVERIFY(pipe.started());
        QVERIFY(pipe.read(page));
        QVERIFY(pipe.finish());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), toolkitBytes(image, quality));
        const QImage expected = readBack(path);
        QCOMPARE(page.image().format(), QImage::Format_RGB32);
        QCOMPARE(page.image().size(), expected.size());
        QVERIFY(page.image() == expected);
    }

    void severalPagesAtOnce()
    {
        const QImage image = noisyPage(800, 600, QImage::Format_RGB32);
        const QByteArray expected = toolkitBytes(image, 90);
        std::vector<char> results(8, false);
        std::vector<std::thread> threads;
        for (int n = 0; n < 8; ++n) {
            threads.emplace_back([&, n] {
                const QString path = folder.filePath(QString("page%1").arg(n));
                PageImage page;
                JpegPipe pipe(image, path, 90);
                const bool read = pipe.read(page);
                QFile file(path);
                results[size_t(n)] = read && pipe.finish() && file.open(QIODevice::ReadOnly) &&
                                     file.readAll() == expected && page.image() == readBack(path);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(results, std::vector<char>(8, true));
    }

    void aFileThatCannotBeWrittenWholeFails()
    {
        // Every write to /dev/full fails: the reader sees the end of the
        // bytes and returns, and the writer reports the failure.
        const QImage image = noisyPage(500, 400, QImage::Format_RGB32);
        PageImage page;
        JpegPipe pipe(image, "/dev/full", 100);
        QVERIFY(pipe.started());
        pipe.read(page);
        QVERIFY(!pipe.finish());
    }

    void aFileThatCannotBeOpenedStartsNothing()
    {
        const QImage image = noisyPage(50, 40, QImage::Format_RGB32);
        JpegPipe pipe(image, folder.filePath("no/such/base"), 100);
        QVERIFY(!pipe.started());
        QVERIFY(!pipe.finish());
        QVERIFY(!QFile::exists(folder.filePath("no/such/base")));
    }
};

QTEST_GUILESS_MAIN(TestJpegPipe)
#include "tst_jpegpipe.moc"
