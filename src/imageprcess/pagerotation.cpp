/*
 * Turns a scanned page by whole degrees and readies it for the stage that reads it next.
 * rotatePage sends right angles to a plain pixel move and other angles to a nearest-pixel draw,
 * either the banded fixed-point walk or, where that declines, one painter. Free turns leave alpha
 * 0 wherever the old page does not reach. The result is cut back to the page's size if asked, and
 * only then does whitenTransparent turn those pixels white, since their alpha is what tells the
 * covered spans. A turn that gets no memory leaves the page with a null image, and rotatePage then
 * stops early.
 */
#include "pagerotation.h"

#include "imageanalysis.h"

#include <QPainter>
#include <QPolygonF>
#include <QTransform>

#include <QMutex>
#include <QtMath>

#include <algorithm>

#include <cstring>

namespace vexa
{

namespace
{

// Any format but these two counts as opaque: whitenTransparent then whitens nothing and reports no
// spans.
bool hasAlpha(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

// Right-angle turns move pixels without resampling; each axis keeps its
// resolution, as in the toolkit's transform.
void turnRightAngle(PageImage &page, int quarter)
{
    // quarter counts clockwise quarter turns: 1, 2 or 3. The pixels are copied as 32-bit words, so
    // the caller passes only 32-bit formats.
    const QImage &src = page.image();
    const int w = src.width();
    const int h = src.height();
    const bool exchange = quarter != 2;
    PageImage out;
    // Without memory for the second page the first is dropped too: the null image is how
    // rotatePage learns that the turn failed.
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
                // With a source 3 wide and 2 high the result is 2 wide and 3 high, and its pixel
                // (0, 0) comes from row 2 - 1 - 0 = 1, column 0: the bottom left corner moves to
                // the top left.
                for (int x = 0; x < dw; ++x)
                    d[x] = reinterpret_cast<const uint32_t *>(src.constScanLine(h - 1 - x))[y];
            } else { // anticlockwise: column w-1-y of the source, top down
                for (int x = 0; x < dw; ++x)
                    d[x] = reinterpret_cast<const uint32_t *>(src.constScanLine(x))[w - 1 - y];
            }
        }
    });
    dst.setDotsPerMeterX(src.dotsPerMeterX());
    dst.setDotsPerMeterY(src.dotsPerMeterY());
    page.swap(out);
}

// The toolkit turns an RGB32 page by walking the edges of the turned outline
// row by row in 16.16 fixed point and taking the nearest source pixel along
// each row. This is that walk, with one change: a band of rows starts its
// edges where the walk from the top would have them, so bands can be drawn
// on several threads and the page still comes out pixel for pixel the same.
struct Vertex {
    qreal x, y, u, v; // turned position and source position
};

struct Walk {
    const uchar *src;
    qsizetype sbpl;
    uchar *dst;
    qsizetype dbpl;
    QRect sourceRect;
    QRect clip;
    // Steps and start in 16.16 fixed point, 0x10000 being one source pixel: pixel (x, y) of the
    // result reads u = u0 + x * dudx + y * dudy, and v likewise.
    int dudx, dvdx, dudy, dvdy, u0, v0;
};

// The product is cut to its low 32 bits, which is what adding b to a 32-bit number a times leaves,
// wrap included. So a jump over many rows or pixels lands on the same bits as single steps.
inline int fixedMultiply(qint64 a, qint64 b)
{
    return int(quint32(quint64(a * b)));
}

// Draws the rows of one trapezoid that fall in the band [bandFirst, bandEnd). The side edges may
// start above topY or end below bottomY: each is a whole side of the turned page, and only its
// slope and upper end are used.
void walkTrapezoid(const Walk &w, const Vertex &topLeft, const Vertex &bottomLeft,
                   const Vertex &topRight, const Vertex &bottomRight, qreal topY, qreal bottomY,
                   int bandFirst, int bandEnd)
{
    // Rows run from the rounded top up to, not including, the rounded bottom. The next trapezoid
    // starts at the same rounded value, so no row between them is drawn twice or left out.
    const int walkFrom = qMax(qRound(topY), w.clip.top());
    const int walkTo = qMin(qRound(bottomY), w.clip.top() + w.clip.height());
    // Returning here also keeps the slopes below from dividing by zero: where at least one row
    // remains, both edges span a height above zero.
    if (walkFrom >= walkTo)
        return;
    const int fromY = qMax(walkFrom, bandFirst);
    const int toY = qMin(walkTo, bandEnd);
    if (fromY >= toY)
        return;

    const qreal leftSlope = (bottomLeft.x - topLeft.x) / (bottomLeft.y - topLeft.y);
    const qreal rightSlope = (bottomRight.x - topRight.x) / (bottomRight.y - topRight.y);
    // The slope is cut to 16 fraction bits, and the error adds up with each row: 1/3 becomes 21845
    // instead of 21845.33. The edges are therefore started at walkFrom and moved on by whole
    // steps; computing them afresh at fromY would make the result depend on where the bands are
    // cut.
    const int dxLeft = int(leftSlope * 0x10000);
    const int dxRight = int(rightSlope * 0x10000);
    // The edge is taken at the middle of the row, and the half added to it makes the later shift
    // round: an edge at 3.4 starts with pixel 3, whose centre 3.5 lies right of it, an edge at 3.6
    // with pixel 4.
    const int startLeft =
        int((topLeft.x + (qreal(0.5) + walkFrom - topLeft.y) * leftSlope + qreal(0.5)) * 0x10000);
    const int startRight = int(
        (topRight.x + (qreal(0.5) + walkFrom - topRight.y) * rightSlope + qreal(0.5)) * 0x10000);
    // The walk adds the slopes once per row in 32-bit arithmetic.
    const int skipped = fromY - walkFrom;
    int xLeft = int(quint32(startLeft) + quint32(fixedMultiply(skipped, dxLeft)));
    int xRight = int(quint32(startRight) + quint32(fixedMultiply(skipped, dxRight)));

    const QRect &sr = w.sourceRect;
    // The shift rounds down, so a position just below zero gives -1 and counts as outside; a
    // division would give 0 and let it in.
    const auto inside = [&sr](int u, int v) {
        const int uu = u >> 16;
        const int vv = v >> 16;
        return uu >= sr.left() && uu < sr.left() + sr.width() && vv >= sr.top() &&
               vv < sr.top() + sr.height();
    };
    // Reads without a bounds check, so it is only for positions between x1 and x2, which the two
    // searches below have set.
    const auto at = [&w](int u, int v) {
        return reinterpret_cast<const quint32 *>(w.src + qsizetype(v >> 16) * w.sbpl)[u >> 16];
    };
    const auto clampedAt = [&w, &sr](int u, int v) {
        const int uu = qBound(sr.left(), u >> 16, sr.left() + sr.width() - 1);
        const int vv = qBound(sr.top(), v >> 16, sr.top() + sr.height() - 1);
        return reinterpret_cast<const quint32 *>(w.src + qsizetype(vv) * w.sbpl)[uu];
    };
    const auto startU = [&w](int x, int y) {
        return int(quint32(fixedMultiply(x, w.dudx)) + quint32(fixedMultiply(y, w.dudy)) +
                   quint32(w.u0));
    };
    const auto startV = [&w](int x, int y) {
        return int(quint32(fixedMultiply(x, w.dvdx)) + quint32(fixedMultiply(y, w.dvdy)) +
                   quint32(w.v0));
    };

    for (int y = fromY; y < toY; ++y) {
        quint32 *line = reinterpret_cast<quint32 *>(w.dst + qsizetype(y) * w.dbpl);
        const int fromX = qMax(xLeft >> 16, w.clip.left());
        const int toX = qMin(xRight >> 16, w.clip.left() + w.clip.width());
        if (fromX < toX) {
            // Rounding can reach just outside the source at the row's ends;
            // there the source position is clamped.
            int x1 = fromX;
            int u = startU(x1, y);
            int v = startV(x1, y);
            // Finds the first pixel of the row whose source position lies inside. If there is
            // none, x1 reaches toX, the search from the right ends at once and the whole row is
            // drawn clamped.
            for (; x1 < toX && !inside(u, v); ++x1) {
                u += w.dudx;
                v += w.dvdx;
            }
            int x2 = toX;
            u = startU(x2 - 1, y);
            v = startV(x2 - 1, y);
            // The same from the right end. A row of the result is a straight line across the
            // source, and the source is a rectangle, so all between two inside positions is inside
            // as well.
            for (; x2 > x1 && !inside(u, v); --x2) {
                u -= w.dudx;
                v -= w.dvdx;
            }
            u = startU(fromX, y);
            v = startV(fromX, y);
            int x = fromX;
            for (; x < x1; ++x, u += w.dudx, v += w.dvdx)
                line[x] = clampedAt(u, v);
            for (; x < x2; ++x, u += w.dudx, v += w.dvdx)
                line[x] = at(u, v);
            for (; x < toX; ++x, u += w.dudx, v += w.dvdx)
                line[x] = clampedAt(u, v);
        }
        // Added for rows that draw nothing too, or later rows would be shifted. The sums are
        // unsigned because they may wrap, which signed arithmetic does not allow.
        xLeft = int(quint32(xLeft) + quint32(dxLeft));
        xRight = int(quint32(xRight) + quint32(dxRight));
    }
}

// Draws the turned RGB32 page into dst (already cleared), as the toolkit's
// painter does for a page that fits its fixed-point range. False when the
// toolkit would take another road; nothing is drawn then.
bool walkTurnedPage(const QImage &src, const QTransform &mat, QImage &dst)
{
    const int sw = src.width();
    const int sh = src.height();
    const QRectF r(0, 0, sw, sh);
    const QRectF bounds = mat.mapRect(r);
    // The whole part of a 16.16 number in 32 bits goes up to 0x7fff, so neither the source nor the
    // turned outline may reach beyond that.
    const bool fits = sw <= 0x7fff && sh <= 0x7fff && bounds.left() >= -0x7fff &&
                      bounds.top() >= -0x7fff && bounds.right() <= 0x7fff &&
                      bounds.bottom() <= 0x7fff && bounds.width() <= 0x7fff &&
                      bounds.height() <= 0x7fff && mat.m11() < 512 && mat.m22() < 512;
    if (src.format() != QImage::Format_RGB32 ||
        dst.format() != QImage::Format_ARGB32_Premultiplied || mat.type() != QTransform::TxRotate ||
        !fits || bounds.width() < 16 || bounds.height() < 16)
        return false;

    // The corners are listed around the outline, so that after the rotation below v[2] is still
    // the one opposite v[0], and v[1] and v[3] its neighbours.
    enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
    Vertex v[4];
    v[TopLeft].u = v[BottomLeft].u = r.left();
    v[TopLeft].v = v[TopRight].v = r.top();
    v[TopRight].u = v[BottomRight].u = r.right();
    v[BottomLeft].v = v[BottomRight].v = r.bottom();
    mat.map(r.left(), r.top(), &v[TopLeft].x, &v[TopLeft].y);
    mat.map(r.right(), r.top(), &v[TopRight].x, &v[TopRight].y);
    mat.map(r.left(), r.bottom(), &v[BottomLeft].x, &v[BottomLeft].y);
    mat.map(r.right(), r.bottom(), &v[BottomRight].x, &v[BottomRight].y);

    // Topmost corner first, then the others around the outline, 1 left of 3.
    int topmost = 0;
    for (int i = 1; i < 4; ++i) {
        if (v[i].y < v[topmost].y)
            topmost = i;
    }
    std::rotate(v, v + topmost, v + 4);
    const qreal dx1 = v[1].x - v[0].x;
    const qreal dy1 = v[1].y - v[0].y;
    const qreal dx2 = v[3].x - v[0].x;
    const qreal dy2 = v[3].y - v[0].y;
    // The cross product is positive when v[1] lies right of v[3]. Turned clockwise by 10 degrees,
    // the top left corner is topmost and v[1] is the old top right one, so the two change places.
    if (dx1 * dy2 - dx2 * dy1 > 0)
        std::swap(v[1], v[3]);

    // Two sides measured from v[0], in the result and in the source, fix the map from the result
    // back to the source; the lines below solve it for its four factors and its offset.
    const Vertex a = {v[1].x - v[0].x, v[1].y - v[0].y, v[1].u - v[0].u, v[1].v - v[0].v};
    const Vertex b = {v[2].x - v[0].x, v[2].y - v[0].y, v[2].u - v[0].u, v[2].v - v[0].v};
    const qreal det = a.x * b.y - a.y * b.x;
    if (det == 0)
        return true; // nothing covered
    const qreal invDet = 1.0 / det;
    const qreal m11 = (a.u * b.y - a.y * b.u) * invDet;
    const qreal m12 = (a.x * b.u - a.u * b.x) * invDet;
    const qreal m21 = (a.v * b.y - a.y * b.v) * invDet;
    const qreal m22 = (a.x * b.v - a.v * b.x) * invDet;
    const qreal mdx = v[0].u - m11 * v[0].x - m12 * v[0].y;
    const qreal mdy = v[0].v - m21 * v[0].x - m22 * v[0].y;

    Walk w;
    w.src = src.constBits();
    w.sbpl = src.bytesPerLine();
    w.dst = dst.bits();
    w.dbpl = dst.bytesPerLine();
    w.clip = QRect(0, 0, dst.width(), dst.height());
    w.dudx = int(m11 * 0x10000);
    w.dvdx = int(m21 * 0x10000);
    w.dudy = int(m12 * 0x10000);
    w.dvdy = int(m22 * 0x10000);
    // The source position for the centre of pixel (0, 0). Rounding up and taking one off sends a
    // position exactly on a border between pixels to the lower one: 1.0 is 65536, becomes 65535
    // and reads pixel 0.
    w.u0 = qCeil((qreal(0.5) * m11 + qreal(0.5) * m12 + mdx) * 0x10000) - 1;
    w.v0 = qCeil((qreal(0.5) * m21 + qreal(0.5) * m22 + mdy) * 0x10000) - 1;
    const int x1 = qFloor(r.left());
    const int y1 = qFloor(r.top());
    w.sourceRect = QRect(x1, y1, qCeil(r.right()) - x1, qCeil(r.bottom()) - y1);

    forEachRowBand(dst.height(), size_t(w.dbpl), [&](int first, int end) {
        // Each band clears its own rows first, as the walk writes only within the outline; the
        // zeros left around it are the alpha that whitenTransparent looks for.
        std::memset(w.dst + qsizetype(first) * w.dbpl, 0, size_t(end - first) * size_t(w.dbpl));
        // The outline is cut at the heights of its left and right corners into three trapezoids.
        // Whichever corner comes first decides which side changes its edge first. Every band runs
        // all three, and walkTrapezoid drops those without rows in it.
        if (v[1].y < v[3].y) {
            walkTrapezoid(w, v[0], v[1], v[0], v[3], v[0].y, v[1].y, first, end);
            walkTrapezoid(w, v[1], v[2], v[0], v[3], v[1].y, v[3].y, first, end);
            walkTrapezoid(w, v[1], v[2], v[3], v[2], v[3].y, v[2].y, first, end);
        } else {
            walkTrapezoid(w, v[0], v[1], v[0], v[3], v[0].y, v[3].y, first, end);
            walkTrapezoid(w, v[0], v[1], v[3], v[2], v[3].y, v[1].y, first, end);
            walkTrapezoid(w, v[1], v[2], v[3], v[2], v[1].y, v[2].y, first, end);
        }
    });
    return true;
}

// Any other angle: drawn as the toolkit's transform draws it, into pooled
// memory.
void turnFreely(PageImage &page, const QTransform &turn)
{
    const QImage &src = page.image();
    // trueMatrix adds the shift that brings the turned page's bounds to the origin, so that it
    // falls within an image of the size of bounds.
    const QTransform mat = QImage::trueMatrix(turn, src.width(), src.height());
    QPolygonF corners(QRectF(0, 0, src.width(), src.height()));
    corners = mat.map(corners);
    const QRect bounds = corners.boundingRect().toAlignedRect();
    // An opaque page gets an alpha channel here, or the corners the turn adds could not be told
    // from the page.
    const QImage::Format format =
        hasAlpha(src.format()) ? src.format() : QImage::Format_ARGB32_Premultiplied;
    PageImage out;
    if (bounds.isEmpty() || !out.allocate(bounds.width(), bounds.height(), format)) {
        page.image() = QImage();
        return;
    }
    QImage &dst = out.image();
    if (!walkTurnedPage(src, mat, dst)) {
        // One painter over the whole page: painters clipped to bands of rows
        // walk the page's outline a little differently.
        std::memset(dst.bits(), 0, size_t(dst.bytesPerLine()) * size_t(dst.height()));
        // No smoothing hint is set, so the painter takes nearest pixels as the walk does. It ends
        // with this block, before the pages are swapped.
        QPainter painter(&dst);
        painter.setTransform(mat);
        painter.drawImage(QPoint(0, 0), src);
    }
    dst.setDotsPerMeterX(src.dotsPerMeterX());
    dst.setDotsPerMeterY(src.dotsPerMeterY());
    page.swap(out);
}

// Columns' spans from the rows' spans of a convex outline: going down, a
// column is first covered where a row's span first reaches it.
void columnsOfRows(analysis::Coverage &c, int width, int height)
{
    // Columns that no row reaches keep these values: from height to 0, an empty span.
    c.colFrom.assign(size_t(width), height);
    c.colTo.assign(size_t(width), 0);
    auto sweep = [&](bool down, std::vector<int> &into) {
        int lo = 0, hi = 0; // columns covered so far, [lo, hi)
        for (int i = 0; i < height; ++i) {
            const int y = down ? i : height - 1 - i;
            const int from = c.rowFrom[size_t(y)], to = c.rowTo[size_t(y)];
            if (from >= to)
                continue;
            // Spans are half open: going down the row itself is the start, going up the row after
            // it is the end.
            const int value = down ? y : y + 1;
            if (lo >= hi) {
                std::fill(into.begin() + from, into.begin() + to, value);
                lo = from, hi = to;
                continue;
            }
            // Only columns outside [lo, hi) are written, so the first row to reach a column stays.
            // With spans [4, 6) in row 0 and [2, 7) in row 1, columns 4 and 5 get 0, and 2, 3 and
            // 6 get 1. This needs spans that touch from row to row: columns in a gap between them
            // would count as reached.
            for (int x = from; x < std::min(to, lo); ++x)
                into[size_t(x)] = value;
            for (int x = std::max(from, hi); x < to; ++x)
                into[size_t(x)] = value;
            lo = std::min(lo, from), hi = std::max(hi, to);
        }
    };
    sweep(true, c.colFrom);
    sweep(false, c.colTo);
}

// gray and covered may each be null. If the gray plane cannot be allocated the page is still
// whitened, and gray stays invalid.
void whitenTransparent(QImage &image, analysis::PageGray *gray, analysis::Coverage *covered)
{
    const bool alpha = hasAlpha(image.format());
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    const bool levels = gray && gray->plane.allocate(image.width(), image.height());
    if (gray)
        gray->valid = false;
    if (covered) {
        *covered = analysis::Coverage();
        if (alpha) {
            // Rows start as empty spans, and a row with no visible pixel stays so. For a page
            // without alpha, covered keeps its default.
            covered->rowFrom.assign(size_t(image.height()), image.width());
            covered->rowTo.assign(size_t(image.height()), 0);
        }
    }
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
                if (covered) {
                    // The span must be read before the loop below, which makes every pixel of the
                    // row opaque where it was clear. Pixels with even a little alpha belong to the
                    // page.
                    int from = 0, to = width;
                    while (from < width && (p[from] >> 24) == 0)
                        ++from;
                    while (to > from && (p[to - 1] >> 24) == 0)
                        --to;
                    if (from < to)
                        covered->rowFrom[size_t(y)] = from, covered->rowTo[size_t(y)] = to;
                }
                for (int x = 0; x < width; ++x) {
                    if ((p[x] >> 24) == 0)
                        p[x] = 0xFFFFFFFFu;
                }
            }
            if (levels) {
                uchar *g = gray->plane.row(y);
                // Read after whitening, so the corners enter the plane and the histogram as white.
                analysis::lumaRow(p, width, premultiplied, g);
                for (int x = 0; x < width; ++x)
                    ++part[g[x]];
            }
        }
        if (levels) {
            // Each band counts into its own histogram and adds it once under the lock. The rows of
            // the plane and the row spans need none, as no two bands share a row.
            QMutexLocker lock(&merge);
            for (int i = 0; i < 256; ++i)
                gray->hist[i] += part[i];
        }
    });
    if (gray)
        gray->valid = levels;
    // The columns need the spans of all rows, so they wait until the bands are done.
    if (covered && alpha)
        columnsOfRows(*covered, width, image.height());
}

} // namespace

// angle is in degrees, clockwise when positive. With keepSize the page keeps its size, with width
// and height exchanged when it ends up nearer to lying on its side. On a multiple of 360 the page
// and gray stay as they are, but covered is still reset.
void rotatePage(PageImage &page, int angle, bool keepSize, analysis::PageGray *gray,
                analysis::Coverage *covered)
{
    if (covered)
        *covered = analysis::Coverage();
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
    // -90 becomes 270, which falls in the second range below.
    int a = angle < 0 ? angle + 360 : angle;
    if ((a >= 46 && a <= 134) || (a >= 226 && a <= 314))
        std::swap(width, height);

    QTransform turn;
    turn.rotate(a);
    const QImage::Format format = image.format();
    const bool plain = format == QImage::Format_RGB32 || hasAlpha(format);
    // Formats other than the three 32-bit ones go through the toolkit's own transform. For the
    // rest the exact comparisons work because QTransform sets the sine and cosine of 90, 180 and
    // 270 degrees to whole numbers.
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
    // The gray levels were those of the page before the turn, so they are marked invalid even if
    // the turn failed.
    if (gray)
        gray->valid = false;
    if (page.image().isNull())
        return;

    if (keepSize) {
        // The cut is centred: a page 1000 wide that the turn made 1051 wide loses 51 / 2 = 25
        // columns on the left and 26 on the right.
        const int hx = (page.image().width() - width) / 2;
        const int hy = (page.image().height() - height) / 2;
        if (hx != 0 || hy != 0)
            page.crop(QRect(hx, hy, width, height));
    }
    // Comes after the cut so that the levels, the histogram and the spans are those of the final
    // frame.
    whitenTransparent(page.image(), gray, covered);
}

} // namespace vexa
