/*
 * Turns a gray page into a map of thin edges. cannyEdges() has smoothAndSuppress() work through
 * the page in bands of rows, each band blurring, differentiating and thinning with its own small
 * row rings, and writing magnitudes and possible edges to two page-sized arrays. Once the bands
 * are done, apply_hysteresis() picks thresholds from the magnitudes of the whole page and
 * follow_edges() grows chains across band borders. The caller's edge array serves as the
 * suppression map first and as the result afterwards.
 */
#include "canny.h"

#include "pagebuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Sigma is 10, so the kernel reaches 2.5 sigma to each side, where a tap has fallen to about 4
// percent of the middle one.
constexpr int Center = 25;
constexpr int Taps = 2 * Center + 1;
constexpr uchar NoEdge = 255;
constexpr uchar PossibleEdge = 128;
constexpr uchar Edge = 0;

[[noreturn]] void outOfMemory(const char *line)
{
    std::fputs(line, stderr);
    std::exit(1);
}

// Gaussian taps divided by their total. Rounding can leave their new sum slightly off 1, so that
// sum is kept as the divisor for pixels with every tap on the page.
struct Kernel {
    float tap[Taps];
    float sum; // of all taps, added in order
    Kernel()
    {
        float total = 0;
        for (int i = -Center; i <= Center; ++i) {
            const float fx = float(std::pow(2.71828, -0.5 * i * i / 100.0) / 25.066282731988807);
            tap[i + Center] = fx;
            total += fx;
        }
        for (float &t : tap)
            t /= total;
        // Added in the same order as onePixel() adds its weights, which makes the lanes' divisor
        // identical to the one a single interior pixel would get.
        sum = 0;
        for (float t : tap)
            sum += t;
    }
};

// The local static is built once even when several threads arrive together, and is only read
// afterwards.
const Kernel &kernel()
{
    static const Kernel instance;
    return instance;
}

// Eight lanes of floats. Every lane is one pixel and adds its taps in the
// same order as the one-pixel loop, so results are bit-identical to it.
typedef float Lanes __attribute__((vector_size(32)));

// Unaligned loads and stores of eight lanes, written out in place: a function
// taking or returning the vector type would change the calling convention.
#define LOAD_LANES(v, p) std::memcpy(&(v), (p), sizeof(Lanes))
#define STORE_LANES(p, v) std::memcpy((p), &(v), sizeof(Lanes))

// One row of the horizontal pass; line holds the row as floats.
__attribute__((target_clones("avx2", "default"))) void blurAlongRow(const float *line, float *out,
                                                                    int cols, const Kernel &k)
{
    // Taps off the row are left out and the result is divided by the weight of the rest, so
    // borders do not darken. Column 0 of a wide row uses 26 of the 51 taps.
    auto onePixel = [&](int c) {
        float dot = 0, sum = 0;
        for (int i = -Center; i <= Center; ++i) {
            if (c + i >= 0 && c + i < cols) {
                dot += line[c + i] * k.tap[i + Center];
                sum += k.tap[i + Center];
            }
        }
        out[c] = dot / sum;
    };
    const int first = std::min(Center, cols);
    // With 100 columns, 25 to 74 have all taps inside. Blocks of eight cover 25 to 72, and
    // onePixel() does 0 to 24 and 73 to 99. Rows of 50 columns or fewer get no blocks.
    const int end = std::max(first, cols - Center); // columns with every tap inside
    for (int c = 0; c < first; ++c)
        onePixel(c);
    int c = first;
    for (; c + 8 <= end; c += 8) {
        Lanes dot = {};
        for (int i = 0; i < Taps; ++i) {
            Lanes v;
            LOAD_LANES(v, line + c - Center + i);
            dot += v * k.tap[i];
        }
        const Lanes value = dot / k.sum;
        STORE_LANES(out + c, value);
    }
    for (; c < cols; ++c)
        onePixel(c);
}

// One row of the vertical pass into 16-bit smoothed values: rows[i] is the
// horizontal-pass row of tap i, or null where the tap falls off the page.
__attribute__((target_clones("avx2", "default"))) void
blurAcrossRows(const float *const *rows, int cols, const Kernel &k, float *dot, short *out)
{
    // Works tap by tap along whole rows, so dot collects the partial sums of all columns; the
    // caller supplies it as scratch space of cols floats.
    std::fill(dot, dot + cols, 0.0f);
    float sum = 0;
    for (int i = 0; i < Taps; ++i) {
        const float *line = rows[i];
        if (!line)
            continue;
        const float tap = k.tap[i];
        int c = 0;
        for (; c + 8 <= cols; c += 8) {
            Lanes acc, v;
            LOAD_LANES(acc, dot + c);
            LOAD_LANES(v, line + c);
            acc += v * tap;
            STORE_LANES(dot + c, acc);
        }
        for (; c < cols; ++c)
            dot[c] += line[c] * tap;
        sum += tap;
    }
    const double boostedSum = sum;
    // The factor 90 keeps fractions of a gray level in the integer result. The largest value, 255
    // x 90 = 22950, fits a short, and so does the difference of two such values.
    for (int c = 0; c < cols; ++c)
        out[c] = short(double(dot[c]) * 90.0 / boostedSum + 0.5);
}

// Suppression of one pixel from its 3 x 3 magnitudes (up = row above) and
// gradient; 128 when it is a ridge of the magnitude.
inline uchar suppress(const short *up, const short *mid, const short *down, int x, short gx,
                      short gy)
{
    const short m = mid[x];
    // Also keeps the divisions below from dividing by zero.
    if (m == 0)
        return NoEdge;
    const float xperp = -gx / float(m);
    const float yperp = gy / float(m);
    const int n = up[x], s = down[x], e = mid[x + 1], w = mid[x - 1];
    const int ne = up[x + 1], nw = up[x - 1], se = down[x + 1], sw = down[x - 1];
    // The gradient's sector selects the two neighbours on each side between which the magnitude is
    // interpolated. mag1 looks against the gradient and mag2 along it; each is negative when this
    // pixel exceeds the interpolated value. For gx = m = 10, gy = 0 and w = 6, mag1 is (10 - 6) x
    // -1 = -4.
    float mag1, mag2;
    if (gx >= 0) {
        if (gy >= 0) {
            if (gx >= gy) {
                mag1 = (m - w) * xperp + (nw - w) * yperp;
                mag2 = (m - e) * xperp + (se - e) * yperp;
            } else {
                mag1 = (n - nw) * xperp + (n - m) * yperp;
                mag2 = (s - se) * xperp + (s - m) * yperp;
            }
        } else {
            if (gx >= -gy) {
                mag1 = (m - w) * xperp + (w - sw) * yperp;
                mag2 = (m - e) * xperp + (e - ne) * yperp;
            } else {
                mag1 = (s - sw) * xperp + (m - s) * yperp;
                mag2 = (n - ne) * xperp + (m - n) * yperp;
            }
        }
    } else {
        if (gy >= 0) {
            if (-gx >= gy) {
                mag1 = (e - m) * xperp + (ne - e) * yperp;
                mag2 = (w - m) * xperp + (sw - w) * yperp;
            } else {
                mag1 = (ne - n) * xperp + (n - m) * yperp;
                mag2 = (sw - s) * xperp + (s - m) * yperp;
            }
        } else {
            if (-gx > -gy) {
                mag1 = (e - m) * xperp + (e - se) * yperp;
                mag2 = (w - m) * xperp + (w - nw) * yperp;
            } else {
                mag1 = (se - s) * xperp + (m - s) * yperp;
                mag2 = (nw - n) * xperp + (m - n) * yperp;
            }
        }
    }
    // A tie disqualifies only on the side the gradient points to. Magnitudes 6 10 10 6 with the
    // gradient to the right drop the first 10 and keep the second, so a plateau two pixels wide
    // yields one edge pixel.
    if (mag1 > 0 || mag2 > 0 || mag2 == 0)
        return NoEdge;
    return PossibleEdge;
}

// Both derivatives reach at most 22950, so the magnitude stays below 32457 and fits a short. A
// larger smoothing factor would break this.
inline short magnitudeOf(short gx, short gy)
{
    const float squares = float(gx * gx) + float(gy * gy);
    return short(0.5 + std::sqrt(double(squares)));
}

// Derivatives of one row of the smoothed image; a single column or row has
// no neighbours and no gradient.
void derivativesOfRow(const short *above, const short *row, const short *below, int cols, short *dx,
                      short *dy)
{
    if (cols == 1) {
        dx[0] = 0;
    } else {
        // Border columns take the difference to their one neighbour; inner ones span two pixels
        // and are not halved.
        dx[0] = short(row[1] - row[0]);
        for (int c = 1; c < cols - 1; ++c)
            dx[c] = short(row[c + 1] - row[c - 1]);
        dx[cols - 1] = short(row[cols - 1] - row[cols - 2]);
    }
    for (int c = 0; c < cols; ++c)
        dy[c] = short(below[c] - above[c]);
}

// The whole chain from gray rows to suppression for the rows first..end-1,
// through rings of rows so memory stays a few rows per band. Writes the
// magnitude and the suppression result of its own rows only.
void smoothAndSuppress(const uchar *gray, int rows, int cols, int first, int end, short *magnitude,
                       uchar *nms)
{
    const Kernel &k = kernel();
    const size_t width = size_t(cols);
    std::vector<float> line(width), dot(width);
    std::vector<float> blurred(width * Taps); // horizontal pass, ring of 51 rows
    std::vector<short> smooth(width * 4);     // smoothed rows, ring of 4
    std::vector<short> gx(width * 3), gy(width * 3), mag(width * 3); // ring of 3

    // A row lives in slot y modulo the ring size until a later row takes the slot. Blurring row y
    // + 25 overwrites row y - 26, which smoothing row y no longer needs.
    auto blurredRow = [&](int y) { return blurred.data() + size_t(y % Taps) * width; };
    auto smoothRow = [&](int y) { return smooth.data() + size_t(y % 4) * width; };
    auto ringRow = [&](std::vector<short> &ring, int y) {
        return ring.data() + size_t(y % 3) * width;
    };

    // Suppression of row first needs the gradient one row above, that the smoothed row above it,
    // and that 25 blurred rows more. For first = 100 the counters start at 73, 98 and 99.
    int nextBlurred = std::max(0, first - 2 - Center);
    int nextSmooth = std::max(0, first - 2);
    int nextGradient = std::max(0, first - 1);

    // The counters only move forward, so rows have to be asked for in rising order; a row already
    // overwritten is not made again.
    auto ensureSmooth = [&](int upTo) {
        for (; nextSmooth <= upTo; ++nextSmooth) {
            const int needed = std::min(rows - 1, nextSmooth + Center);
            for (; nextBlurred <= needed; ++nextBlurred) {
                const uchar *src = gray + size_t(nextBlurred) * width;
                for (int c = 0; c < cols; ++c)
                    line[size_t(c)] = float(src[c]);
                blurAlongRow(line.data(), blurredRow(nextBlurred), cols, k);
            }
            const float *taps[Taps];
            for (int i = 0; i < Taps; ++i) {
                const int y = nextSmooth + i - Center;
                taps[i] = y >= 0 && y < rows ? blurredRow(y) : nullptr;
            }
            blurAcrossRows(taps, cols, k, dot.data(), smoothRow(nextSmooth));
        }
    };
    auto ensureGradient = [&](int upTo) {
        for (; nextGradient <= upTo; ++nextGradient) {
            const int y = nextGradient;
            ensureSmooth(std::min(rows - 1, y + 1));
            const short *row = smoothRow(y);
            // At the top and bottom the row stands in for its missing neighbour, giving a
            // one-sided difference, or 0 on a page of one row.
            const short *above = y > 0 ? smoothRow(y - 1) : row;
            const short *below = y < rows - 1 ? smoothRow(y + 1) : row;
            short *dxRow = ringRow(gx, y), *dyRow = ringRow(gy, y), *mRow = ringRow(mag, y);
            derivativesOfRow(above, row, below, cols, dxRow, dyRow);
            for (int c = 0; c < cols; ++c)
                mRow[c] = magnitudeOf(dxRow[c], dyRow[c]);
        }
    };

    // Rows next to the band are recomputed here rather than taken from the neighbouring band, so
    // bands need no order among themselves. A band reads gray up to 27 rows beyond its own, so nms
    // must not overlap gray.
    for (int y = first; y < end; ++y) {
        ensureGradient(std::min(rows - 1, y + 1));
        short *mRow = ringRow(mag, y);
        std::memcpy(magnitude + size_t(y) * width, mRow, width * sizeof(short));
        uchar *out = nms + size_t(y) * width;
        // The 0 left in the margins has the same value as Edge but means no result;
        // apply_hysteresis() turns it into NoEdge.
        std::memset(out, 0, width);
        if (y < 1 || y > rows - 3)
            continue;
        const short *up = ringRow(mag, y - 1), *down = ringRow(mag, y + 1);
        const short *dxRow = ringRow(gx, y), *dyRow = ringRow(gy, y);
        for (int x = 1; x <= cols - 3; ++x)
            out[x] = suppress(up, mRow, down, x, dxRow[x], dyRow[x]);
    }
}

} // namespace

// Applies suppress() to complete planes instead of rings. With fewer than 4 rows or columns the
// result is all 0.
void non_max_supp(short *magnitude, short *dx, short *dy, int rows, int cols, uchar *result)
{
    std::memset(result, 0, size_t(rows) * size_t(cols));
    for (int y = 1; y <= rows - 3; ++y) {
        const short *mid = magnitude + size_t(y) * size_t(cols);
        const short *gx = dx + size_t(y) * size_t(cols);
        const short *gy = dy + size_t(y) * size_t(cols);
        uchar *out = result + size_t(y) * size_t(cols);
        for (int x = 1; x <= cols - 3; ++x)
            out[x] = suppress(mid - cols, mid, mid + cols, x, gx[x], gy[x]);
    }
}

// Follows a single path without going back to other branches. It ends because each step uses up a
// possible edge. There is no bounds check: the caller must have cleared the outer frame of the
// map, as apply_hysteresis() does.
void follow_edges(uchar *edgePixel, short *magnitudePixel, short low, int cols)
{
    const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    for (;;) {
        bool moved = false;
        for (int i = 0; i < 8; ++i) {
            // dy counts upwards while rows are stored downwards, hence the minus: with 100
            // columns, upper right is -100 + 1 = -99.
            const ptrdiff_t offset = -ptrdiff_t(dy[i]) * cols + dx[i];
            if (edgePixel[offset] == PossibleEdge && magnitudePixel[offset] > low) {
                edgePixel += offset;
                magnitudePixel += offset;
                *edgePixel = Edge;
                moved = true;
                break;
            }
        }
        if (!moved)
            return;
    }
}

void apply_hysteresis(short *magnitude, uchar *nms, int rows, int cols, float tlow, float thigh,
                      uchar *edge)
{
    const size_t count = size_t(rows) * size_t(cols);
    // Each element is read before it is written, which is what lets nms and edge be one array.
    for (size_t i = 0; i < count; ++i)
        edge[i] = nms[i] == PossibleEdge ? PossibleEdge : NoEdge;
    // This frame stops follow_edges() from stepping off the page, so it has to be in place before
    // the first chain.
    for (int y = 0; y < rows; ++y) {
        edge[size_t(y) * size_t(cols)] = NoEdge;
        edge[size_t(y) * size_t(cols) + size_t(cols - 1)] = NoEdge;
    }
    std::memset(edge, NoEdge, size_t(cols));
    std::memset(edge + size_t(rows - 1) * size_t(cols), NoEdge, size_t(cols));

    std::vector<int64_t> hist(32768, 0);
    for (size_t i = 0; i < count; ++i) {
        if (edge[i] == PossibleEdge && magnitude[i] >= 0)
            ++hist[size_t(magnitude[i])];
    }
    int64_t possible = 0;
    int maxMag = 0;
    for (int r = 1; r < 32768; ++r) {
        if (hist[size_t(r)] != 0)
            maxMag = r;
        possible += hist[size_t(r)];
    }
    // With 1000 possible edges and thigh 0.8, the threshold is the first magnitude at which the
    // running count reaches 800.
    const int64_t highCount = int64_t(double(float(possible) * thigh) + 0.5);
    int r = 1;
    int64_t running = hist[1];
    // Stopping at maxMag - 1 keeps the threshold from climbing beyond the magnitudes present.
    // Without possible edges it stays 1 and no chain starts.
    while (r < maxMag - 1 && running < highCount) {
        ++r;
        running += hist[size_t(r)];
    }
    const int high = r;
    // For high = 200 and tlow = 0.5 this is 100. Chains need more than low, whereas seeds may
    // equal high.
    const short low = short(double(float(high) * tlow) + 0.5);

    // Pixels already reached by an earlier chain are Edge by now and do not start another one.
    for (size_t i = 0; i < count; ++i) {
        if (edge[i] == PossibleEdge && magnitude[i] >= high) {
            edge[i] = Edge;
            follow_edges(edge + i, magnitude + i, low, cols);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (edge[i] != Edge)
            edge[i] = NoEdge;
    }
}

namespace vexa
{

// gray and edge must be separate arrays. An empty size returns with edge untouched.
void cannyEdges(const uchar *gray, int rows, int cols, float tlow, float thigh, uchar *edge)
{
    if (rows <= 0 || cols <= 0)
        return;
    PageBuffer magnitude;
    if (!magnitude.reset(size_t(rows) * size_t(cols) * sizeof(short)))
        outOfMemory("Error allocating the magnitude image.\n");
    short *mag = reinterpret_cast<short *>(magnitude.data());
    forEachRowBand(rows, size_t(cols) * 16, [&](int first, int end) {
        smoothAndSuppress(gray, rows, cols, first, end, mag, edge);
    });
    // Has to wait for all bands, as both the histogram and the chains span the page.
    apply_hysteresis(mag, edge, rows, cols, tlow, thigh, edge);
}

} // namespace vexa
