/*
 * Reduces images to 8-bit luma planes and draws level statistics from them. lumaPlane() chooses
 * the conversion by pixel format and can fill a histogram in the same pass; histogram() does the
 * counting for a plane or part of it. Work in bands counts into local counters that are merged
 * into the shared histogram under a mutex. The resulting histograms feed otsuThreshold(), or first
 * interiorHistogram() and bandedHistogram(), which treat a border band separately.
 */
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
        // v is 64 bits wide, which the shifted products need. Rounding up keeps exact results
        // whole: gray 100 gives 100 and not 99. The weights add up to one million, so white gives
        // 255 and the sum of three entries fits 32 bits.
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

void lumaRows(const QImage &image, GrayPlane &plane, bool premultiplied, Histogram *hist)
{
    const int width = image.width();
    // Cleared once here, since the bands only add to it.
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
        // Counting goes to the band's own counters, so the lock is taken once per band and not per
        // pixel.
        if (hist) {
            QMutexLocker lock(&merge);
            mergeLevels(part, *hist);
        }
    });
}

} // namespace

// Adds the levels of count bytes to four interleaved counters, which keeps
// runs of equal levels from waiting on each other.
void countLevels(const uchar *p, int count, uint64_t (&part)[4][256])
{
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        ++part[0][p[x]];
        ++part[1][p[x + 1]];
        ++part[2][p[x + 2]];
        ++part[3][p[x + 3]];
    }
    // Up to three bytes remain: of 10, eight are spread over the counters and two land in the
    // first.
    for (; x < count; ++x)
        ++part[0][p[x]];
}

// Adds to hist without clearing it, so that several bands can be merged in turn.
void mergeLevels(const uint64_t (&part)[4][256], Histogram hist)
{
    for (int i = 0; i < 256; ++i)
        hist[i] += part[0][i] + part[1][i] + part[2][i] + part[3][i];
}

uchar luma(QRgb pixel)
{
    return lumaOf(tables(), pixel);
}

void lumaRow(const uint32_t *src, int width, bool premultiplied, uchar *out)
{
    const LumaTables &t = tables();
    if (premultiplied) {
        // Opaque pixels are the same in both forms and skip the division. Fully transparent ones
        // come out as 0.
        for (int x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            out[x] = lumaOf(t, qAlpha(p) == 255 ? p : qUnpremultiply(p));
        }
    } else {
        for (int x = 0; x < width; ++x)
            out[x] = lumaOf(t, src[x]);
    }
}

// Gives a single colour the level that lumaPlane() gives a pixel of that value in a 32-bit image
// of this format.
uchar lumaIn(QImage::Format format, QRgb colour)
{
    if (format == QImage::Format_ARGB32_Premultiplied && qAlpha(colour) != 255)
        colour = qUnpremultiply(colour);
    return luma(colour);
}

// On false, hist has not been written.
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
        // The converted temporary lives until lumaRows() returns.
        lumaRows(image.convertToFormat(QImage::Format_ARGB32), plane, false, hist);
        break;
    }
    return true;
}

// Counts the part of rect that lies on the plane, or the whole plane for a null rect, and returns
// the number of pixels counted. A rect entirely outside gives 0 and a cleared histogram.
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

// n must be the sum of hist. An image of one single level yields only NaN scores and so returns 0.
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
        // a + b is the between-class variance plus a constant; the factor 1 - p[i] favours
        // sparsely filled levels. With half the pixels at 50 and half at 200, level 50 scores
        // 21250 x 0.5 = 10625 and empty level 51 scores 21250. Later levels only tie, so 51 is
        // returned.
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

// 11811 dots per metre give 299.9994, hence the rounding to 300.
int dpiOf(const QImage &image)
{
    return qRound(image.dotsPerMeterX() * 0.0254);
}

// Multiplies before dividing to keep precision: 5 mm at 300 dpi is 15000 / 254 = 59 pixels. The
// result is at least 1.
int bandWidth(int mm, int dpi)
{
    return std::max(1, mm * dpi * 10 / 254);
}

// Counts just the border and subtracts it from hist, which must be the histogram of this whole
// plane or the unsigned differences wrap round. Returns the number of interior pixels.
uint64_t interiorHistogram(const GrayPlane &plane, const Histogram hist, int band,
                           Histogram interior)
{
    const int width = plane.width();
    const int height = plane.height();
    uint64_t part[4][256] = {};
    uint64_t bandPixels = 0;
    for (int y = 0; y < height; ++y) {
        const uchar *row = plane.row(y);
        // For height 100 and band 10 these are rows 0 to 9 and 91 to 99; columns are split the
        // same way.
        if (y < band || y > height - band) {
            countLevels(row, width, part);
            bandPixels += uint64_t(width);
            continue;
        }
        const int left = std::min(band, width);
        countLevels(row, left, part);
        // Starting no earlier than left keeps narrow rows from being counted twice: width 15 with
        // band 10 gives 10 pixels on the left and 5 on the right.
        const int right = std::max(left, width - band + 1);
        countLevels(row + right, width - right, part);
        bandPixels += uint64_t(left + width - right);
    }
    Histogram inBand = {};
    mergeLevels(part, inBand);
    for (int v = 0; v < 256; ++v)
        interior[v] = hist[v] - inBand[v];
    return uint64_t(width) * uint64_t(height) - bandPixels;
}

// Counts the border as if it were white, so the total remains width x height.
void bandedHistogram(const GrayPlane &plane, const Histogram hist, int band, Histogram banded)
{
    const uint64_t inside = interiorHistogram(plane, hist, band, banded);
    banded[255] += uint64_t(plane.width()) * uint64_t(plane.height()) - inside;
}

} // namespace analysis
} // namespace vexa
