// Black-and-white documents as PDF: every page one 1-bit image coded with
// CCITT Group 4, the coding of Group 4 TIFF files (libtiff's encoder), a
// fraction of the size of the same pixels Flate-coded. Qt's PDF engine takes
// no image that is coded already, so the few objects that a PDF of image
// pages needs are written here: catalog, page tree, and per page the page,
// its content stream and its image.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QVector>

class QIODevice;

namespace vexa
{

// Group 4 (ITU-T T.6) coding of a black-and-white image, as PDF's
// CCITTFaxDecode filter reads it with K -1 and BlackIs1 false: the darker
// colour of a 1-bit image is black, other images are taken black below mid
// gray. Empty when the image is null or libtiff fails.
QByteArray encodeGroup4(const QImage &image);

class BilevelPdf
{
public:
    // Writes to a device open for writing, which stays the caller's.
    explicit BilevelPdf(QIODevice *device);

    // Adds a page measuring points (the page box in whole points, rounded as
    // Qt's PDF engine rounds it) with the image spanning points from its top
    // left corner. False when the image cannot be coded or a write failed.
    bool addPage(const QImage &image, const QSizeF &points);
    // Writes the page tree, the cross-reference table and the trailer; false
    // when a write failed now or before.
    bool finish();

private:
    bool put(const QByteArray &bytes);
    bool beginObject(int number);

    QIODevice *device;
    qint64 written = 0;
    QVector<qint64> offsets; // by object number - 1
    int pages = 0;
    bool ok = true;
};

} // namespace vexa
