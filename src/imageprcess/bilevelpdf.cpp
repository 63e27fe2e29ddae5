/*
 * Codes 1-bit pages with libtiff into memory and wraps the coded bytes in a PDF written front to
 * back to a device. encodeGroup4() normalises the image so that 1 means black, lets libtiff write
 * a one-strip TIFF into a MemoryFile and copies out the strip. BilevelPdf writes the catalog on
 * construction, three objects per addPage() and the page tree with the cross-reference table in
 * finish(), which has to be the last call. The running byte count supplies the table's offsets,
 * and a failed write or page makes the document fail for good.
 */
#include "bilevelpdf.h"

#include <QIODevice>
#include <QPageSize>

#include <tiffio.h>

#include <cstring>
#include <vector>

namespace vexa
{

namespace
{

// A TIFF file in memory: libtiff writes the coded strip here, from which
// the strip's bytes are taken.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    toff_t at = 0;
};

// Reports no bytes: the TIFF is opened for writing, and encodeGroup4() takes the result straight
// from the vector.
tsize_t readMemory(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

// Writes at the current position, over bytes already there or past the end. After a seek beyond
// the end, resize() fills the gap with zeros.
tsize_t writeMemory(thandle_t handle, tdata_t data, tsize_t size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    if (size < 0)
        return -1;
    const toff_t end = file->at + toff_t(size);
    if (end > file->bytes.size())
        file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->at, data, size_t(size));
    file->at = end;
    return size;
}

// toff_t is unsigned, so a negative relative offset arrives wrapped round and the addition wraps
// back to the right position.
toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    auto *file = static_cast<MemoryFile *>(handle);
    if (whence == SEEK_CUR)
        offset += file->at;
    else if (whence == SEEK_END)
        offset += file->bytes.size();
    file->at = offset;
    return offset;
}

// Nothing to release: the MemoryFile is a local of encodeGroup4() and outlives the TIFF handle.
int closeMemory(thandle_t)
{
    return 0;
}

toff_t sizeMemory(thandle_t handle)
{
    return static_cast<MemoryFile *>(handle)->bytes.size();
}

// 0 tells libtiff that the file cannot be mapped.
int mapMemory(thandle_t, tdata_t *, toff_t *)
{
    return 0;
}

void unmapMemory(thandle_t, tdata_t, toff_t) {}

// The image as 1-bit rows, most significant bit first, 1 for black.
QImage blackAsOne(const QImage &image)
{
    QImage mono = image.depth() == 1
                      ? image.convertToFormat(QImage::Format_Mono)
                      : image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // Index 0 is the darker colour here, so the bits are flipped. Swapping the colour table as
    // well keeps the picture itself unchanged.
    if (mono.colorCount() == 2 && qGray(mono.color(0)) < qGray(mono.color(1))) {
        mono.invertPixels();
        mono.setColorTable({mono.color(1), mono.color(0)});
    }
    return mono;
}

// PDF numbers have no exponent form, hence 'f'. The four decimals guarantee a point that stops the
// chopping: 842.0000 becomes 842, 595.2800 becomes 595.28, and 100 keeps its zeros.
QByteArray number(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 4);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

} // namespace

QByteArray encodeGroup4(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    const QImage mono = blackAsOne(image);
    if (mono.isNull())
        return QByteArray();

    MemoryFile memory;
    TIFF *tiff = TIFFClientOpen("group4", "w", &memory, readMemory, writeMemory, seekMemory,
                                closeMemory, sizeMemory, mapMemory, unmapMemory);
    if (!tiff)
        return QByteArray();
    // One strip: its bytes are the page's whole Group 4 stream.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(mono.width())) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(mono.height())) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(mono.height())) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1)) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1)) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    for (int y = 0; ok && y < mono.height(); ++y)
        ok = TIFFWriteScanline(tiff, const_cast<uchar *>(mono.constScanLine(y)), uint32_t(y), 0) ==
             1;
    QByteArray coded;
    // The flush ends the stream (EOFB) and writes it out as the strip.
    if (ok && TIFFFlushData(tiff)) {
        // Offset and size are positions in memory.bytes, and have to be asked for while the handle
        // is still open.
        const uint64_t offset = TIFFGetStrileOffset(tiff, 0);
        const uint64_t size = TIFFGetStrileByteCount(tiff, 0);
        if (size > 0 && offset + size <= memory.bytes.size())
            coded =
                QByteArray(reinterpret_cast<const char *>(memory.bytes.data() + offset), int(size));
    }
    // Closing may append the TIFF directory to memory; coded is already a copy of its own.
    TIFFClose(tiff);
    return coded;
}

// Reserves numbers 1 and 2. The page tree, object 2, can be written only in finish(), when the
// number of pages is known.
BilevelPdf::BilevelPdf(QIODevice *device) : device(device)
{
    offsets.resize(2);
    // The second line marks the file as binary for transfer programs.
    put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    beginObject(1);
    put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
}

// A failure sticks: later calls write nothing and return false, so callers may check just the last
// put() of a sequence. Offsets count from the first byte written here, not from the device's
// position.
bool BilevelPdf::put(const QByteArray &bytes)
{
    if (ok && device->write(bytes) != bytes.size())
        ok = false;
    written += bytes.size();
    return ok;
}

// The offset has to be noted before the header is put, as the table must point at the object
// number itself.
bool BilevelPdf::beginObject(int number)
{
    if (offsets.size() < number)
        offsets.resize(number);
    offsets[number - 1] = written;
    return put(QByteArray::number(number) + " 0 obj\n");
}

// The image is coded before an object is begun, so a coding failure leaves no partial page; it
// still clears ok, and finish() will then fail.
bool BilevelPdf::addPage(const QImage &image, const QSizeF &points)
{
    const QByteArray coded = encodeGroup4(image);
    if (coded.isEmpty())
        return ok = false;
    // PDF measures from the bottom left. For points of 595.28 x 841.89 the box is 595 x 842, and
    // the image is moved up by 842 - 841.89 = 0.11 to meet the top edge.
    const QSize box =
        QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch).sizePoints();
    // Page i from 0 owns objects 3 + 3i, 4 + 3i (content) and 5 + 3i (image); finish() relies on
    // the same formula.
    const int page = 3 + 3 * pages++;
    const QByteArray width = QByteArray::number(image.width());
    const QByteArray height = QByteArray::number(image.height());

    beginObject(page);
    put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(box.width()) + ' ' +
        QByteArray::number(box.height()) + "] /Resources << /XObject << /Im0 " +
        QByteArray::number(page + 2) + " 0 R >> >> /Contents " + QByteArray::number(page + 1) +
        " 0 R >>\nendobj\n");

    // The image's top edge on the page's top edge, as Qt places it.
    const QByteArray content = "q " + number(points.width()) + " 0 0 " + number(points.height()) +
                               " 0 " + number(box.height() - points.height()) + " cm /Im0 Do Q\n";
    beginObject(page + 1);
    put("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
        "endstream\nendobj\n");

    beginObject(page + 2);
    put("<< /Type /XObject /Subtype /Image /Width " + width + " /Height " + height +
        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << "
        "/K -1 /Columns " +
        width + " /Rows " + height + " >> /Length " + QByteArray::number(coded.size()) +
        " >>\nstream\n");
    put(coded);
    // The newline before endstream is not part of /Length.
    return put("\nendstream\nendobj\n");
}

bool BilevelPdf::finish()
{
    QByteArray kids;
    // Two pages give "3 0 R 6 0 R"; none gives an empty array and a count of 0.
    for (int i = 0; i < pages; ++i)
        kids += (i ? " " : "") + QByteArray::number(3 + 3 * i) + " 0 R";
    beginObject(2);
    put("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) +
        " >>\nendobj\n");

    // Taken before the table is put, because startxref needs the position of the word xref.
    const qint64 table = written;
    // One entry more than there are objects, since object 0 heads the free list: one page makes 5
    // objects and "0 6".
    QByteArray xref =
        "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    // Entries of exactly 20 bytes, the line end included.
    for (const qint64 offset : offsets)
        xref += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    put(xref);
    return put("trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) +
               " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(table) + "\n%%EOF\n");
}

} // namespace vexa
