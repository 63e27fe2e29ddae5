/*
 * Turns a QImage into one TIFF directory: it classes the page as 1-bit, gray, palette or colour,
 * sets tags to match, then writes the rows from top to bottom. appendImageToTiff finishes the
 * previous page first, and the tags must be in place before writeRows sends a scanline. Both take
 * the class from pageKind, so tags and row layout agree. A failure part way through the rows can
 * leave part of the page written.
 */
#include "tiffhandler.h"

#include <QDebug>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Largest converted chunk, in pixels, for 1- and 8-bit pages and for 32-bit pages.
constexpr qint64 IndexedChunkPixels = 16777216;
constexpr qint64 ColourChunkPixels = 4194304;

enum class PageKind { Mono, Gray, Palette, Colour };

// Gray needs the full 256-entry ramp, so an Indexed8 page with a shorter gray table becomes
// Palette. Formats not named here, Format_Grayscale8 among them, become Colour and are stored as
// four samples.
PageKind pageKind(const QImage &image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return PageKind::Mono;
    case QImage::Format_Indexed8:
        return checkGrayscale(image.colorTable()) ? PageKind::Gray : PageKind::Palette;
    default:
        return PageKind::Colour;
    }
}

// Judged by entry 0 alone: opaque white there means stored zeros are white. An empty colour table
// gives false.
bool whiteIsZero(const QImage &image)
{
    return image.colorCount() > 0 && image.color(0) == 0xFFFFFFFFu;
}

bool setResolution(const QImage &image, TIFF *tiff)
{
    const int dpmX = image.dotsPerMeterX();
    const int dpmY = image.dotsPerMeterY();
    // One unit covers both axes, so both must divide evenly: 11800 dots per metre is stored as 118
    // per centimetre. 300 dpi is 11811 per metre, which does not divide, so it is stored per inch,
    // rounded back to 300.
    if (dpmX % 100 == 0 && dpmY % 100 == 0) {
        return TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER) &&
               TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpmX / 100.0) &&
               TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpmY / 100.0);
    }
    return TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
           TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(image.logicalDpiX())) &&
           TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(image.logicalDpiY()));
}

bool setColorMap(const QImage &image, TIFF *tiff)
{
    // TIFF colour maps hold 16-bit values; times 257 repeats the byte, so 255 becomes 65535 and
    // 128 becomes 32896. Entries past the end of a short table stay black.
    std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
    const QVector<QRgb> table = image.colorTable();
    for (int i = 0; i < std::min<int>(table.size(), 256); ++i) {
        red[i] = uint16_t(qRed(table[i]) * 257);
        green[i] = uint16_t(qGreen(table[i]) * 257);
        blue[i] = uint16_t(qBlue(table[i]) * 257);
    }
    // libtiff copies the tables.
    return TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

} // namespace

void TIFFErrorProc(const char *module, const char *format, va_list arguments)
{
    char message[512];
    vsnprintf(message, sizeof message, format, arguments);
    printf("tifferr-%s: %s", module ? module : "", message);
    qDebug("tifferr-%s: %s", module ? module : "", message);
}

bool checkGrayscale(const QVector<QRgb> &colorTable)
{
    if (colorTable.size() != 256)
        return false;
    // Entry 0 picks the direction, then each entry must match exactly, alpha included. In a
    // descending ramp entry 1 is gray 254, 0xFFFEFEFE.
    const bool ascending = colorTable[0] == 0xFF000000u;
    for (int i = 0; i < 256; ++i) {
        const uint level = ascending ? uint(i) : uint(255 - i);
        if (colorTable[i] != 0xFF000000u + level * 0x010101u)
            return false;
    }
    return true;
}

TiffHandler::TiffHandler() : compression(0) {}

void TiffHandler::convert32BitOrder(void *buffer, int pixelCount)
{
    quint32 *pixel = static_cast<quint32 *>(buffer);
    for (int i = 0; i < pixelCount; ++i) {
        const quint32 p = pixel[i];
        // Alpha and green stay put while red and blue trade places: 0xFF112233 becomes 0xFF332211.
        pixel[i] = (p & 0xFF00FF00u) | ((p & 0x00FF0000u) >> 16) | ((p & 0x000000FFu) << 16);
    }
}

void TiffHandler::convert32BitOrderBigEndian(void *buffer, int pixelCount)
{
    quint32 *pixel = static_cast<quint32 *>(buffer);
    // Rotates by one byte: 0xFF112233 becomes 0x112233FF.
    for (int i = 0; i < pixelCount; ++i)
        pixel[i] = (pixel[i] << 8) | (pixel[i] >> 24);
}

int TiffHandler::chunkRows(int width, int height, qint64 limitPixels)
{
    // The + 1 keeps a chunk within the limit unless a single row exceeds it. A 2480 by 3508 colour
    // page has 8699840 pixels, giving 3 chunks of 1169 rows; the one row left over forms a fourth,
    // short chunk.
    const qint64 chunks = qint64(width) * height / limitPixels + 1;
    return int(std::max<qint64>(1, height / chunks));
}

bool TiffHandler::appendImageToTiff(const QImage &image, TIFF *tiff, bool first)
{
    if (!tiff)
        return false;
    if (first) {
        TIFFSetErrorHandler(TIFFErrorProc);
        if (image.isNull())
            return false;
    } else {
        // Refuse before the flush so the pages already written stay intact.
        if (image.isNull())
            return false;
        // A page that did not reach the disk ends the file: libtiff cannot
        // start the next directory after a failed one.
        if (!TIFFFlush(tiff))
            return false;
        // The new directory starts with default tags, so the fields are set again below for each
        // page.
        TIFFCreateDirectory(tiff);
    }

    if (!TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width())) ||
        !TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height())) ||
        !TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !setResolution(image, tiff))
        return false;

    const PageKind kind = pageKind(image);
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t packed = COMPRESSION_LZW;
    uint16_t bits = 8;
    switch (kind) {
    case PageKind::Mono:
        photometric = whiteIsZero(image) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        packed = COMPRESSION_CCITTRLE;
        bits = 1;
        break;
    case PageKind::Gray:
        photometric = whiteIsZero(image) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        packed = COMPRESSION_PACKBITS;
        break;
    case PageKind::Palette:
        photometric = PHOTOMETRIC_PALETTE;
        packed = COMPRESSION_PACKBITS;
        break;
    case PageKind::Colour:
        break;
    }
    if (!TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric) ||
        !TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression ? packed : COMPRESSION_NONE))
        return false;
    if (kind == PageKind::Colour) {
        // The fourth sample is the page's alpha (opaque), declared so that
        // readers need not guess what it is.
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        if (!TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4)) ||
            !TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra))
            return false;
    }
    if (!TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits))
        return false;
    // libtiff takes the length of the colour map from the bits per sample, so this must follow
    // that tag.
    if (kind == PageKind::Palette && !setColorMap(image, tiff))
        return false;

    return writeRows(image, tiff);
}

bool TiffHandler::writeRows(const QImage &image, TIFF *tiff)
{
    const PageKind kind = pageKind(image);
    const int width = image.width();
    const int height = image.height();
    const qint64 limit = kind == PageKind::Colour ? ColourChunkPixels : IndexedChunkPixels;

    // Pages already in the stored byte order are fed row by row through one
    // reused buffer; the others are converted a chunk at a time.
    QImage::Format target = QImage::Format_Invalid;
    // target stays Format_Invalid when the source rows can be copied as they are. MonoLSB is
    // converted because its bits run the other way from Format_Mono.
    if (kind == PageKind::Mono && image.format() != QImage::Format_Mono)
        target = QImage::Format_Mono;
    else if (kind == PageKind::Colour && image.format() != QImage::Format_RGB32 &&
             image.format() != QImage::Format_ARGB32)
        target = QImage::Format_ARGB32;

    // Pixel bytes without the padding that ends a QImage row: 10 mono pixels take 2 bytes.
    const int rowBytes = kind == PageKind::Mono     ? (width + 7) / 8
                         : kind == PageKind::Colour ? width * 4
                                                    : width;
    std::vector<uchar> rowBuffer(target == QImage::Format_Invalid ? size_t(rowBytes) : 0);

    // RGB32 leaves a pixel's top byte undefined; the fourth sample is
    // opaque alpha, as a conversion to ARGB32 would give it.
    const bool opaque = image.format() == QImage::Format_RGB32;
    const int rows = chunkRows(width, height, limit);
    for (int y0 = 0; y0 < height; y0 += rows) {
        const int count = std::min(rows, height - y0);
        QImage chunk;
        if (target != QImage::Format_Invalid) {
            // Wraps the source rows without copying them, so it needs their stride; the colour
            // table does not come along and is set separately.
            QImage view(image.constScanLine(y0), width, count, image.bytesPerLine(),
                        image.format());
            view.setColorTable(image.colorTable());
            chunk = view.convertToFormat(target);
            if (chunk.isNull())
                return false;
        }
        for (int r = 0; r < count; ++r) {
            uchar *line;
            if (target != QImage::Format_Invalid) {
                line = chunk.scanLine(r);
            } else {
                // The byte swap below changes the line in place, so it works on a copy and the
                // caller's image keeps its pixels.
                std::memcpy(rowBuffer.data(), image.constScanLine(y0 + r), size_t(rowBytes));
                line = rowBuffer.data();
            }
            if (kind == PageKind::Colour)
                convert32BitOrder(line, width);
            if (opaque) {
                quint32 *pixel = reinterpret_cast<quint32 *>(line);
                for (int x = 0; x < width; ++x)
                    pixel[x] |= 0xFF000000u;
            }
            if (TIFFWriteScanline(tiff, line, uint32_t(y0 + r), 0) != 1)
                return false;
        }
    }
    return true;
}
