// Saves 20 pages of A4 at 300 dpi in every format of the save family and
// prints, per format and stream, the seconds per page, the peak memory while
// saving, and the floor of the design measured in the same run (decoding one
// working file and encoding it in the target format), as a ratio.
//
// Then black-and-white PDF documents of text pages and of those office pages
// against their floor, the same pages as a Group 4 TIFF (libtiff, one strip
// a page): seconds and KiB per page, and the ratios; beside them the way Qt's
// PDF engine stored black-and-white pages before (8-bit RGB, Flate).
//
// Usage: bench_save [pages]   (pages defaults to 20)
#include "libimageprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
#include <memory>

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

// A page of running text in a book face, as a scanned letter or report.
QImage makeTextPage(int seed)
{
    static const char *const words[] = {
        "scanner", "page",   "the",    "of",      "document", "feeder", "and",       "colour",
        "black",   "white",  "a",      "to",      "settings", "which",  "user",      "policy",
        "saved",   "in",     "file",   "each",    "sheet",    "skew",   "borders",   "before",
        "reviews", "result", "screen", "printer", "queue",    "status", "resolution"};
    QImage page(a4, QImage::Format_RGB32);
    page.fill(qRgb(250, 248, 244));
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(42);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 20));
    quint32 state = 2463534242u + seed;
    for (int y = 260; y < 3300; y += 62) {
        QString line;
        while (line.size() < 80) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line += QLatin1String(words[state % (sizeof words / sizeof *words)]) + ' ';
        }
        painter.drawText(220, y, line);
    }
    return page;
}

// Black-and-white pages into a Group 4 TIFF, one strip a page.
bool writeGroup4Tiff(vexa::Libimageprocess &list, const QString &target)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(target).constData(), "w");
    if (!tiff)
        return false;
    bool ok = true;
    for (int i = 0; ok && i < list.getImageCount(); ++i) {
        const std::unique_ptr<QImage> page(list.getSaveImage(i, vexa_color_mono));
        ok = page && page->format() == QImage::Format_Mono && page->color(0) == 0xFFFFFFFFu;
        if (!ok)
            break;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(page->width()));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(page->height()));
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(page->height()));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        for (int y = 0; ok && y < page->height(); ++y)
            ok = TIFFWriteScanline(tiff, page->scanLine(y), uint32_t(y), 0) == 1;
        ok = ok && TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return ok;
}

// Black-and-white pages as the PDF writer stored them through Qt's engine
// before: 32-bit black and white drawn without loss.
bool writeQtEnginePdf(vexa::Libimageprocess &list, const QString &target)
{
    QPdfWriter writer(target);
    writer.setResolution(72);
    QPainter painter;
    for (int i = 0; i < list.getImageCount(); ++i) {
        const std::unique_ptr<QImage> page(list.getSaveImage(i, vexa_color_mono));
        if (!page)
            return false;
        const QImage pixels = page->convertToFormat(QImage::Format_RGB32);
        const QSizeF points(pixels.width() * 72.0 / 300, pixels.height() * 72.0 / 300);
        writer.setPageLayout(
            QPageLayout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                        QPageLayout::Portrait, QMarginsF()));
        if (i == 0 ? !painter.begin(&writer) : !writer.newPage())
            return false;
        painter.setRenderHint(QPainter::LosslessImageRendering);
        painter.drawImage(QRectF(QPointF(0, 0), points), pixels);
    }
    return painter.end();
}

// Seconds and KiB per page of one way of writing the list's black-and-white pages.
struct Written {
    double seconds = -1;
    double kib = -1;
};

template <typename Write>
Written timeWrite(vexa::Libimageprocess &list, const QString &target, Write write)
{
    Written best;
    // The best of three runs: what the machine can do.
    for (int run = 0; run < 3; ++run) {
        QFile::remove(target);
        QElapsedTimer timer;
        timer.start();
        if (!write(list, target))
            return Written();
        const double seconds = timer.nsecsElapsed() / 1e9 / list.getImageCount();
        if (best.seconds < 0 || seconds < best.seconds)
            best.seconds = seconds;
    }
    best.kib = QFileInfo(target).size() / 1024.0 / list.getImageCount();
    return best;
}

void blackAndWhitePdf(const char *kind, vexa::Libimageprocess &list, const QString &folder)
{
    const Written floor = timeWrite(list, folder + "/floor.tif", writeGroup4Tiff);
    const Written pdf = timeWrite(list, folder + "/doc_mono.pdf",
                                  [](vexa::Libimageprocess &l, const QString &target) {
                                      l.setImageFormat(vexa_image_pdf);
                                      l.setMultiColorOutColor(false);
                                      l.setMultiColorOutGray(false);
                                      l.setMultiColorOutMono(true);
                                      // save adds the stream's suffix and ".pdf".
                                      return l.save(target.chopped(int(qstrlen("_mono.pdf"))));
                                  });
    const Written before = timeWrite(list, folder + "/before.pdf", writeQtEnginePdf);
    const auto row = [&](const char *writer, const Written &w) {
        if (w.seconds < 0) {
            std::printf("%-7s %-24s %s\n", kind, writer, "not written");
            return;
        }
        std::printf("%-7s %-24s %8.3f %9.1f %10.2f %10.2f\n", kind, writer, w.seconds, w.kib,
                    w.seconds / floor.seconds, w.kib / floor.kib);
    };
    row("pdf, Group 4 pages", pdf);
    row("pdf, Qt engine (before)", before);
    row("tiff, Group 4 (floor)", floor);
    std::fflush(stdout);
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

    // Black-and-white PDF documents, each page also written alone as a
    // Group 4 TIFF page by libtiff (the floor).
    std::printf("\nblack-and-white PDF, %d pages; ratios to the Group 4 TIFF of the same pages\n",
                pages);
    std::printf("%-7s %-24s %8s %9s %10s %10s\n", "pages", "written as", "s/page", "KiB/page",
                "time ratio", "size ratio");
    vexa::Libimageprocess text;
    text.setDPI(300);
    text.setQuality(90);
    for (int i = 0; i < pages; ++i) {
        QImage page = makeTextPage(i);
        text.appendImage(&page);
    }
    blackAndWhitePdf("text", text, folder.path());
    blackAndWhitePdf("office", list, folder.path());
    return 0;
}
