#include "imageanalysis.h"

#include <QMutex>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vexa
{
namespace analysis
{

namespace
{

// The luma weights in millionths, scaled by 2^22 and rounded up: the sum of
// three entries shifted right by 22 is the exact floor of the weighted sum
// (the rounding error stays below the 10^-6 steps the weights can make).
struct LumaTables {
    uint32_t red[256];
    uint32_t green[256];
    uint32_t blue[256];
    LumaTables()
    {
        for (uint64_t v = 0; v < 256; ++v) {
            red[v] = uint32_t(((212671u * v << 22) + 999999u) / 1000000u);
            green[v] = uint32_t(((715160u * v << 22) + 999999u) / 1000000u);
            blue[v] = uint32_t(((72169u * v << 22) + 999999u) / 1000000u);
        }
    }
};

const LumaTables &tables()
{
    static const LumaTables instance;
    return instance;
}

inline uchar lumaOf(const LumaTables &t, uint32_t p)
{
    return uchar((t.red[(p >> 16) & 0xFF] + t.green[(p >> 8) & 0xFF] + t.blue[p & 0xFF]) >> 22);
}

// Adds the levels of count bytes to four interleaved counters, which keeps
// runs of equal levels from waiting on each other.
inline void countLevels(const uchar *p, int count, uint64_t (&part)[4][256])
{
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        ++part[0][p[x]];
        ++part[1][p[x + 1]];
        ++part[2][p[x + 2]];
        ++part[3][p[x + 3]];
    }
    for (; x < count; ++x)
        ++part[0][p[x]];
}

inline void mergeLevels(const uint64_t (&part)[4][256], Histogram hist)
{
    for (int i = 0; i < 256; ++i)
        hist[i] += part[0][i] + part[1][i] + part[2][i] + part[3][i];
}

void lumaRows(const QImage &image, GrayPlane &plane, bool premultiplied, Histogram *hist)
{
    const int width = image.width();
    if (hist)
        std::memset(*hist, 0, sizeof(Histogram));
    QMutex merge;
    forEachRowBand(image.height(), size_t(width) * 4, [&](int first, int end) {
        uint64_t part[4][256] = {};
        for (int y = first; y < end; ++y) {
            const uint32_t *src = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
            uchar *out = plane.row(y);
            lumaRow(src, width, premultiplied, out);
            if (hist)
                countLevels(out, width, part);
        }
        if (hist) {
            QMutexLocker lock(&merge);
            mergeLevels(part, *hist);
        }
    });
}

} // namespace

uchar luma(QRgb pixel)
{
    return lumaOf(tables(), pixel);
}

void lumaRow(const uint32_t *src, int width, bool premultiplied, uchar *out)
{
    const LumaTables &t = tables();
    if (premultiplied) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            out[x] = lumaOf(t, qAlpha(p) == 255 ? p : qUnpremultiply(p));
        }
    } else {
        for (int x = 0; x < width; ++x)
            out[x] = lumaOf(t, src[x]);
    }
}

uchar lumaIn(QImage::Format format, QRgb colour)
{
    if (format == QImage::Format_ARGB32_Premultiplied && qAlpha(colour) != 255)
        colour = qUnpremultiply(colour);
    return luma(colour);
}

bool lumaPlane(const QImage &image, GrayPlane &plane, Histogram *hist)
{
    if (image.isNull() || !plane.allocate(image.width(), image.height()))
        return false;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        lumaRows(image, plane, false, hist);
        break;
    case QImage::Format_ARGB32_Premultiplied:
        lumaRows(image, plane, true, hist);
        break;
    default:
        lumaRows(image.convertToFormat(QImage::Format_ARGB32), plane, false, hist);
        break;
    }
    return true;
}

uint64_t histogram(const GrayPlane &plane, const QRect *rect, Histogram hist)
{
    std::memset(hist, 0, sizeof(Histogram));
    QRect area(0, 0, plane.width(), plane.height());
    if (rect)
        area = area.intersected(*rect);
    if (area.isEmpty())
        return 0;
    QMutex merge;
    forEachRowBand(area.height(), size_t(area.width()), [&](int first, int end) {
        uint64_t part[4][256] = {};
        for (int y = first; y < end; ++y)
            countLevels(plane.row(area.y() + y) + area.x(), area.width(), part);
        QMutexLocker lock(&merge);
        mergeLevels(part, hist);
    });
    return uint64_t(area.width()) * uint64_t(area.height());
}

uchar otsuThreshold(const Histogram hist, uint64_t n, uchar &mean)
{
    mean = 0;
    if (n == 0)
        return 0;
    // Single precision throughout, as the threshold has always been computed.
    const float total = float(n);
    float p[256], omega[256], mu[256];
    float sumP = 0, sumMu = 0;
    for (int i = 0; i < 256; ++i) {
        p[i] = float(hist[i]) / total;
        sumP += p[i];
        sumMu += float(i) * p[i];
        omega[i] = sumP;
        mu[i] = sumMu;
    }
    const float muT = mu[255];
    mean = uchar(std::min(255, std::max(0, int(muT))));

    int best = 0;
    float bestValue = 0;
    for (int i = 0; i < 256; ++i) {
        const float a = mu[i] * mu[i] / omega[i];
        const float b = (mu[i] - muT) * (mu[i] - muT) / (1.0f - omega[i]);
        const float sigma = (1.0f - p[i]) * (a + b);
        if (sigma > bestValue) { // a NaN never compares greater
            bestValue = sigma;
            best = i;
        }
    }
    return uchar(best);
}

int dpiOf(const QImage &image)
{
    return qRound(image.dotsPerMeterX() * 0.0254);
}

int bandWidth(int mm, int dpi)
{
    return std::max(1, mm * dpi * 10 / 254);
}

void bandedHistogram(const GrayPlane &plane, const Histogram hist, int band, Histogram banded)
{
    const int width = plane.width();
    const int height = plane.height();
    std::memcpy(banded, hist, sizeof(Histogram));
    uint64_t bandPixels = 0;
    for (int y = 0; y < height; ++y) {
        const uchar *row = plane.row(y);
        const bool wholeRow = y < band || y > height - band;
        const int left = wholeRow ? width : std::min(band, width);
        for (int x = 0; x < left; ++x)
            --banded[row[x]];
        bandPixels += uint64_t(left);
        if (!wholeRow) {
            for (int x = std::max(left, width - band + 1); x < width; ++x) {
                --banded[row[x]];
                ++bandPixels;
            }
        }
    }
    banded[255] += bandPixels;
}

QRect contentRect(const GrayPlane &plane, const Histogram hist, int dpi, int band,
                  bool resetBackground)
{
    const int width = plane.width();
    const int height = plane.height();
    const uint64_t n = uint64_t(width) * uint64_t(height);
    Histogram banded;
    bandedHistogram(plane, hist, band, banded);
    auto level = [&](int x, int y) {
        return inBand(x, y, width, height, band) ? 255 : int(plane.row(y)[x]);
    };
    QRect rect;
    bool found = false;
    uchar mean = 0;
    if (resetBackground) {
        // The normalised copy is black where level < t, and only when its
        // threshold is at least 128; otherwise it is all white.
        const int t0 = otsuThreshold(banded, n, mean);
        int t = t0;
        if (t0 <= 245) {
            const int d = std::abs(int(mean) - t0);
            if (d <= 19)
                t = std::max(35, 2 * d);
            else if (d <= 128)
                t = std::max(35, d);
            else {
                const int e = d + d / 3;
                t = t0 > e ? e : std::max(35, t0);
            }
        }
        uint64_t black = 0;
        if (t0 >= 128) {
            for (int v = 0; v < t && v < 256; ++v)
                black += banded[v];
        }
        // The grid works on a second copy binarised by its own threshold.
        Histogram twoLevels = {};
        twoLevels[0] = black;
        twoLevels[255] = n - black;
        const int tD = otsuThreshold(twoLevels, n, mean);
        if (black > 0 && tD > 0) {
            found = detectGridRect(
                width, height, dpi, [&](int x, int y) { return level(x, y) < t; }, rect);
        }
    } else {
        const int tD = otsuThreshold(banded, n, mean);
        found = detectGridRect(
            width, height, dpi, [&](int x, int y) { return level(x, y) < tD; }, rect);
    }
    // A page without content keeps all of itself.
    return found ? rect : QRect(0, 0, width, height);
}

ResetDecision resetDecision(const GrayPlane &plane, const Histogram hist, int dpi, int mm)
{
    const int width = plane.width();
    const int height = plane.height();
    ResetDecision decision;
    const uint64_t n = uint64_t(width) * uint64_t(height);
    uchar mean = 0;
    int t = otsuThreshold(hist, n, mean);
    int m = mean;

    if (t > 250 || m <= 14) {
        // Content rectangle of the banded page (its own band is always 3 mm).
        const int band = std::max(bandWidth(mm, dpi), bandWidth(3, dpi));
        const QRect r = contentRect(plane, hist, dpi, band, false);
        Histogram inside;
        const uint64_t count = histogram(plane, &r, inside);
        const int t2 = otsuThreshold(inside, count, mean);
        m = mean;
        const uint64_t area = uint64_t(r.width()) * uint64_t(r.height());
        if (area <= uint64_t(width) * uint64_t(height) * 85 / 100)
            t = t2;
    }
    if (t <= 245) {
        int d = std::abs(m - t);
        if (d <= 19)
            d *= 2;
        t = std::max(35, d);
    }
    decision.threshold = t;
    decision.mean = m;
    return decision;
}

void resetBackground(QImage &image, QRgb colour, int mm, PageGray &gray)
{
    if (!gray.of(image))
        return;
    const int dpi = dpiOf(image);
    const ResetDecision decision = resetDecision(gray.plane, gray.hist, dpi, mm);
    const int band = bandWidth(mm, dpi);
    const uchar colourLevel = lumaIn(image.format(), colour);
    bool paints[256];
    for (int v = 0; v < 256; ++v)
        paints[v] = decision.paints(uchar(v));

    const int width = image.width();
    const int height = image.height();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    std::memset(gray.hist, 0, sizeof(Histogram));
    QMutex merge;
    // Paints the page and works out its new levels in the same pass.
    forEachRowBand(height, size_t(width) * 4, [&](int first, int end) {
        uint64_t part[4][256] = {};
        for (int y = first; y < end; ++y) {
            uint32_t *px = reinterpret_cast<uint32_t *>(bits + y * stride);
            uchar *g = gray.plane.row(y);
            const bool wholeRow = y < band || y > height - band;
            for (int x = 0; x < width; ++x) {
                const uchar level = g[x];
                if (paints[level]) {
                    px[x] = colour;
                    g[x] = colourLevel;
                } else if (wholeRow || x < band || x > width - band) {
                    px[x] = 0xFFFFFFFFu;
                    g[x] = 255;
                }
            }
            countLevels(g, width, part);
        }
        QMutexLocker lock(&merge);
        mergeLevels(part, gray.hist);
    });
}

void whitenBackground(PageGray &gray, int dpi, int mm)
{
    GrayPlane &plane = gray.plane;
    const ResetDecision decision = resetDecision(plane, gray.hist, dpi, mm);
    const int band = bandWidth(mm, dpi);
    const int width = plane.width();
    const int height = plane.height();
    uchar map[256];
    for (int v = 0; v < 256; ++v)
        map[v] = decision.paints(uchar(v)) ? 255 : uchar(v);
    forEachRowBand(height, size_t(width), [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uchar *row = plane.row(y);
            if (y < band || y > height - band) {
                std::memset(row, 255, size_t(width));
                continue;
            }
            for (int x = 0; x < width; ++x)
                row[x] = map[row[x]];
            std::memset(row, 255, size_t(std::min(band, width)));
            const int right = std::max(std::min(band, width), width - band + 1);
            if (right < width)
                std::memset(row + right, 255, size_t(width - right));
        }
    });
    gray.valid = false;
}

} // namespace analysis
} // namespace vexa
