// Saves 20 pages of A4 at 300 dpi in every format of the save family and
// prints, per format and stream, the seconds per page, the peak memory while
// saving, and the floor of the design measured in the same run (decoding one
// working file and encoding it in the target format), as a ratio.
//
// Usage: bench_save [pages]   (pages defaults to 20)
#include "libimageprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

const QSize a4(2480, 3508);
const double pageBufferMb = a4.width() * a4.height() * 4 / 1048576.0;

// Peak and current resident memory in MiB, from /proc.
double statusMb(const char *key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void resetPeak()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A deterministic page: lines of "text" bars, a photo-like gradient block
// and a coloured heading, as a scanned office page.
QImage makePage(int seed)
{
    QImage page(a4, QImage::Format_RGB32);
    page.fill(qRgb(250, 248, 244));
    QPainter painter(&page);
    painter.fillRect(200, 150, 2080, 120, QColor(30, 60, 140));
    quint32 state = 2463534242u + seed;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int y = 400; y < 2000; y += 60) {
        int x = 200;
        while (x < 2200) {
            const int word = 40 + int(next() % 160);
            painter.fillRect(x, y, qMin(word, 2280 - x), 30, QColor(25, 25, 25));
            x += word + 25;
        }
    }
    QLinearGradient gradient(200, 2100, 2280, 3300);
    gradient.setColorAt(0, QColor(200, 120, 60));
    gradient.setColorAt(0.5, QColor(60, 160, 90));
    gradient.setColorAt(1, QColor(40, 70, 180));
    painter.fillRect(200, 2100, 2080, 1200, gradient);
    for (int i = 0; i < 4000; ++i)
        page.setPixel(200 + int(next() % 2080), 2100 + int(next() % 1200),
                      qRgb(int(next() % 256), int(next() % 256), int(next() % 256)));
    return page;
}

// A plain LZW RGBA TIFF page straight from libtiff, the least a TIFF
// save of a colour page does.
void writeTiff(const QImage &image, const QString &target)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(target).constData(), "w");
    if (!tiff)
        return;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y)
        TIFFWriteScanline(tiff, const_cast<uchar *>(rgba.constScanLine(y)), uint32_t(y), 0);
    TIFFClose(tiff);
}

// Decode of one working file plus encode of it in the format: what any
// file-based save must do per page. An OFD package holds its pages as JPEG.
double floorSeconds(const QString &workingFile, const QString &format, const QString &target)
{
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(workingFile);
    QImage image = reader.read();
    if (format == "pdf") {
        QPdfWriter writer(target);
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QSizeF(210, 297), QPageSize::Millimeter));
        writer.setPageMargins(QMarginsF());
        QPainter painter(&writer);
        painter.drawImage(0, 0, image);
    } else if (format == "tif") {
        writeTiff(image, target);
    } else if (format == "ofd") {
        QImageWriter writer(target, "jpg");
        writer.setQuality(100);
        writer.write(image);
    } else {
        QImageWriter writer(target, format.toLatin1());
        writer.setQuality(format == "png" ? -1 : 100); // as the save family does
        writer.write(image);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(target);
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    QGuiApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;

    vexa::Libimageprocess list;
    list.setDPI(300);
    list.setQuality(90);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < pages; ++i) {
        QImage page = makePage(i);
        list.appendImage(&page);
    }
    std::printf("took in %d pages of %dx%d (300 dpi A4) in %.1f s\n", pages, a4.width(),
                a4.height(), timer.nsecsElapsed() / 1e9);

    // A working file like the pages' own, for the floor.
    const QString working = folder.filePath("working.jpg");
    {
        QImage page = makePage(0);
        page.setDotsPerMeterX(11811);
        page.setDotsPerMeterY(11811);
        page.save(working, "jpg", 100);
    }

    struct Format {
        vexa_image_format id;
        const char *name;
    };
    const Format formats[] = {{vexa_image_jpg, "jpg"}, {vexa_image_png, "png"},
                              {vexa_image_bmp, "bmp"}, {vexa_image_tif, "tif"},
                              {vexa_image_pdf, "pdf"}, {vexa_image_ofd, "ofd"}};
    struct Stream {
        vexa_color_format id;
        const char *name;
    };
    const Stream streams[] = {
        {vexa_color_rgb, "colour"}, {vexa_color_gray, "gray"}, {vexa_color_mono, "mono"}};

    std::printf("one 32-bit page buffer = %.1f MiB\n", pageBufferMb);
    std::printf("%-4s %-6s %9s %9s %7s %11s %13s\n", "fmt", "stream", "s/page", "floor s", "ratio",
                "peak MiB", "peak buffers");
    for (const Format &format : formats) {
        // The best of three runs: the floor is what the machine can do.
        const QString target = folder.filePath(QStringLiteral("floor.") + format.name);
        double floor = floorSeconds(working, format.name, target);
        for (int run = 1; run < 3; ++run)
            floor = std::min(floor, floorSeconds(working, format.name, target));
        for (const Stream &stream : streams) {
            const QString out = folder.filePath(QStringLiteral("out"));
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            list.setImageFormat(format.id);
            list.setMultiColorOutColor(stream.id == vexa_color_rgb);
            list.setMultiColorOutGray(stream.id == vexa_color_gray);
            list.setMultiColorOutMono(stream.id == vexa_color_mono);

            const double before = statusMb("VmRSS:");
            resetPeak();
            timer.restart();
            const bool ok = list.save(out + "/doc");
            const double perPage = timer.nsecsElapsed() / 1e9 / pages;
            const double peak = statusMb("VmHWM:") - before;
            if (!ok) {
                std::printf("%-4s %-6s %9s\n", format.name, stream.name, "not written");
                continue;
            }
            // The floor is that of a colour page; gray and mono add their conversions.
            std::printf("%-4s %-6s %9.3f %9.3f %7.2f %11.1f %13.2f\n", format.name, stream.name,
                        perPage, floor, perPage / floor, peak, peak / pageBufferMb);
            std::fflush(stdout);
        }
    }
    return 0;
}
