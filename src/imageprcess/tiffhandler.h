// Writes page images into a multi-page TIFF file over libtiff, one directory
// per page, converting rows chunk by chunk so no whole converted page is held.
#pragma once

#include <QImage>
#include <QRgb>
#include <QVector>

#include <cstdarg>
#include <tiffio.h>

// libtiff error handler: prints "tifferr-<module>: <message>" to standard
// output and to qDebug. Installed by the first page; stays for the process.
void TIFFErrorProc(const char *module, const char *format, va_list arguments);

// True for a 256-entry opaque gray ramp, ascending (entry i is gray i) or
// descending (entry i is gray 255 - i).
bool checkGrayscale(const QVector<QRgb> &colorTable);

class TiffHandler
{
public:
    TiffHandler();

    // Appends the image as the next page of the file behind the handle; first
    // is true for the first page only. The caller owns the handle, closes it
    // once after the last page, and appends nothing after a false result.
    bool appendImageToTiff(const QImage &image, TIFF *tiff, bool first);

    // 0xAARRGGBB -> 0xAABBGGRR in place: bytes R, G, B, A on a little-endian host.
    static void convert32BitOrder(void *buffer, int pixelCount);
    // 0xAARRGGBB -> 0xRRGGBBAA in place: the same byte order on a big-endian host.
    static void convert32BitOrderBigEndian(void *buffer, int pixelCount);

    // Rows per converted chunk for a page, keeping a chunk at about limitPixels.
    static int chunkRows(int width, int height, qint64 limitPixels);

    // 0: every page uncompressed; otherwise CCITT RLE for 1-bit pages,
    // PackBits for 8-bit pages and LZW for colour pages.
    qint32 compression;

private:
    bool writeRows(const QImage &image, TIFF *tiff);
};
