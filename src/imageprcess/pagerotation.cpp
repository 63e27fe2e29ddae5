#include "pagerotation.h"

#include "imageanalysis.h"

#include <QPainter>
#include <QPolygonF>
#include <QTransform>

#include <QMutex>

#include <cstring>

namespace vexa
{

namespace
{

bool hasAlpha(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

// Right-angle turns move pixels without resampling; quarter turns exchange
// the resolutions as the toolkit does.
void turnRightAngle(PageImage &page, int quarter)
{
    const QImage &src = page.image();
    const int w = src.width();
    const int h = src.height();
    const bool exchange = quarter != 2;
    PageImage out;
    if (!out.allocate(exchange ? h : w, exchange ? w : h, src.format())) {
        page.image() = QImage();
        return;
    }
    QImage &dst = out.image();
    const int dw = dst.width();
    forEachRowBand(dst.height(), size_t(dw) * 4, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uint32_t *d = reinterpret_cast<uint32_t *>(dst.scanLine(y));
            if (quarter == 2) {
                const uint32_t *s =
                    reinterpret_cast<const uint32_t *>(src.constScanLine(h - 1 - y));
                for (int x = 0; x < dw; ++x)
                    d[x] = s[w - 1 - x];
            } else if (quarter == 1) { // clockwise: column y of the source, bottom up
                for (int x = 0; x < dw; ++x)
                    d[x] = reinterpret_cast<const uint32_t *>(src.constScanLine(h - 1 - x))[y];
            } else { // anticlockwise: column w-1-y of the source, top down
                for (int x = 0; x < dw; ++x)
                    d[x] = reinterpret_cast<const uint32_t *>(src.constScanLine(x))[w - 1 - y];
            }
        }
    });
    dst.setDotsPerMeterX(exchange ? src.dotsPerMeterY() : src.dotsPerMeterX());
    dst.setDotsPerMeterY(exchange ? src.dotsPerMeterX() : src.dotsPerMeterY());
    page.swap(out);
}

// Any other angle: the toolkit's transform, drawn into pooled memory.
void turnFreely(PageImage &page, const QTransform &turn)
{
    const QImage &src = page.image();
    const QTransform mat = QImage::trueMatrix(turn, src.width(), src.height());
    QPolygonF corners(QRectF(0, 0, src.width(), src.height()));
    corners = mat.map(corners);
    const QRect bounds = corners.boundingRect().toAlignedRect();
    const QImage::Format format =
        hasAlpha(src.format()) ? src.format() : QImage::Format_ARGB32_Premultiplied;
    PageImage out;
    if (bounds.isEmpty() || !out.allocate(bounds.width(), bounds.height(), format)) {
        page.image() = QImage();
        return;
    }
    QImage &dst = out.image();
    // One painter over the whole page: painters clipped to bands of rows
    // rasterise the page's outline a little differently.
    std::memset(dst.bits(), 0, size_t(dst.bytesPerLine()) * size_t(dst.height()));
    {
        QPainter painter(&dst);
        painter.setTransform(mat);
        painter.drawImage(QPoint(0, 0), src);
    }
    dst.setDotsPerMeterX(src.dotsPerMeterX());
    dst.setDotsPerMeterY(src.dotsPerMeterY());
    page.swap(out);
}

void whitenTransparent(QImage &image, analysis::PageGray *gray)
{
    const bool alpha = hasAlpha(image.format());
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    const bool levels = gray && gray->plane.allocate(image.width(), image.height());
    if (gray)
        gray->valid = false;
    if (!alpha && !levels)
        return;
    const int width = image.width();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    QMutex merge;
    if (levels)
        std::memset(gray->hist, 0, sizeof(analysis::Histogram));
    // One pass whitens and, for the next stage, learns the gray levels.
    forEachRowBand(image.height(), size_t(width) * 4, [&](int first, int end) {
        analysis::Histogram part = {};
        for (int y = first; y < end; ++y) {
            uint32_t *p = reinterpret_cast<uint32_t *>(bits + y * stride);
            if (alpha) {
                for (int x = 0; x < width; ++x) {
                    if ((p[x] >> 24) == 0)
                        p[x] = 0xFFFFFFFFu;
                }
            }
            if (levels) {
                uchar *g = gray->plane.row(y);
                analysis::lumaRow(p, width, premultiplied, g);
                for (int x = 0; x < width; ++x)
                    ++part[g[x]];
            }
        }
        if (levels) {
            QMutexLocker lock(&merge);
            for (int i = 0; i < 256; ++i)
                gray->hist[i] += part[i];
        }
    });
    if (gray)
        gray->valid = levels;
}

} // namespace

void rotatePage(PageImage &page, int angle, bool keepSize, analysis::PageGray *gray)
{
    qDebug("%s handle rote %d", "[ScanImage]", angle);
    if (angle % 360 == 0) {
        qDebug("skip handle rote");
        return;
    }
    QImage &image = page.image();
    if (image.isNull())
        return;

    int width = image.width();
    int height = image.height();
    int a = angle < 0 ? angle + 360 : angle;
    if ((a >= 46 && a <= 134) || (a >= 226 && a <= 314))
        std::swap(width, height);

    QTransform turn;
    turn.rotate(a);
    const QImage::Format format = image.format();
    const bool plain = format == QImage::Format_RGB32 || hasAlpha(format);
    if (!plain) {
        image = image.transformed(turn, Qt::FastTransformation);
    } else if (turn.m11() == -1 && turn.m22() == -1 && turn.m12() == 0 && turn.m21() == 0) {
        turnRightAngle(page, 2);
    } else if (turn.m11() == 0 && turn.m22() == 0 && turn.m12() == 1 && turn.m21() == -1) {
        turnRightAngle(page, 1);
    } else if (turn.m11() == 0 && turn.m22() == 0 && turn.m12() == -1 && turn.m21() == 1) {
        turnRightAngle(page, 3);
    } else {
        turnFreely(page, turn);
    }
    if (gray)
        gray->valid = false;
    if (page.image().isNull())
        return;

    if (keepSize) {
        const int hx = (page.image().width() - width) / 2;
        const int hy = (page.image().height() - height) / 2;
        if (hx != 0 || hy != 0)
            page.crop(QRect(hx, hy, width, height));
    }
    whitenTransparent(page.image(), gray);
}

} // namespace vexa
