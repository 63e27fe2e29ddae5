#include "pagebackground.h"

#include "pagerows.h"

#include <QMutex>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace vexa
{
namespace analysis
{

namespace
{

// A row with its paper (levels in [lo, hi]) and what the mask marks white,
// the rest as it is; the mask is overwritten.
VECTOR_LOOPS void whiteOut(const uchar *__restrict row, int width, int lo, int hi,
                           uchar *__restrict mask)
{
    for (int x = 0; x < width; ++x) {
        const bool white = mask[x] | ((row[x] >= lo) & (row[x] <= hi));
        mask[x] = white ? uchar(255) : row[x];
    }
}

// The paper's mean colour, from every 16th row's pixels at the paper level.
QRgb paperColour(const QImage &image, const GrayPlane &plane, const Paper &paper)
{
    uint64_t r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < plane.height(); y += 16) {
        const uint32_t *px = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        const uchar *levels = plane.row(y);
        for (int x = 0; x < plane.width(); ++x) {
            if (std::abs(int(levels[x]) - paper.level) <= 1) {
                r += (px[x] >> 16) & 0xFF;
                g += (px[x] >> 8) & 0xFF;
                b += px[x] & 0xFF;
                ++n;
            }
        }
    }
    if (n == 0)
        return qRgb(paper.level, paper.level, paper.level);
    return qRgb(int(r / n), int(g / n), int(b / n));
}

// Marks the pixels of row y whose level is paper (1) or not (0).
VECTOR_LOOPS void paperRow(const uchar *__restrict levels, int width, const Paper &paper,
                           uchar *__restrict mask)
{
    if (paper.light) {
        const int least = paper.level - paper.tolerance;
        for (int x = 0; x < width; ++x)
            mask[x] = levels[x] >= least;
    } else {
        const int most = paper.level + paper.tolerance;
        for (int x = 0; x < width; ++x)
            mask[x] = levels[x] <= most;
    }
}

// Row y's stretches of the border band and of the border, as [from, to)
// column ranges: the caller handles them, the rest of the row is inside.
struct RowSpans {
    bool wholeRow = false; // the row lies in the band
    int bandLeft = 0;      // [0, bandLeft) band
    int bandRight = 0;     // [bandRight, width) band
    int borderLeft = 0;    // [bandLeft, borderLeft) border
    int borderRight = 0;   // [borderRight, bandRight) border
    bool columns = false;  // a top or bottom border may cross the row
};

RowSpans spansOf(const Background &bg, int y, int width, int height)
{
    RowSpans s;
    const int band = bg.band;
    s.wholeRow = y < band || y > height - band;
    s.bandLeft = std::min(band, width);
    s.bandRight = std::max(s.bandLeft, width - band + 1);
    s.borderLeft = s.bandLeft;
    s.borderRight = s.bandRight;
    if (bg.border.any) {
        s.borderLeft = std::clamp(bg.border.left[size_t(y)], s.bandLeft, s.bandRight);
        s.borderRight = std::clamp(width - bg.border.right[size_t(y)], s.borderLeft, s.bandRight);
        s.columns = y < bg.border.deepestTop || y >= height - bg.border.deepestBottom;
    }
    return s;
}

VECTOR_LOOPS void addColumns(const uchar *__restrict mask, int width, uint16_t *__restrict columns)
{
    for (int x = 0; x < width; ++x)
        columns[x] = uint16_t(columns[x] + mask[x]);
}

// The colour range a pixel must lie in, channel by channel, to be paper.
struct PaperColours {
    int lo[3] = {0, 0, 0};
    int hi[3] = {255, 255, 255};
};

// Paints the pixels of [from, to) that are paper (mask), in reach (open) and
// of the paper's colours; their levels become the colour's. Written without
// branches or aliasing, so it runs on vectors.
VECTOR_LOOPS void paintRow(uint32_t *__restrict px, uchar *__restrict levels,
                           const uchar *__restrict mask, const uchar *__restrict open, int from,
                           int to, const PaperColours &range, uint32_t colour, uchar colourLevel)
{
    const int rlo = range.lo[0], glo = range.lo[1], blo = range.lo[2];
    const int rhi = range.hi[0], ghi = range.hi[1], bhi = range.hi[2];
    for (int x = from; x < to; ++x) {
        const uint32_t p = px[x];
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        const bool on = (mask[x] & open[x]) & (r >= rlo) & (r <= rhi) & (g >= glo) & (g <= ghi) &
                        (b >= blo) & (b <= bhi);
        px[x] = on ? colour : p;
        levels[x] = on ? colourLevel : levels[x];
    }
}

// Tiles of about 1 mm that the paper reaches from the page's edges: a tile
// that is less than a quarter background (band, border or paper) stops the
// way, so a photograph's light parts stay out of reach while the paper
// between letters and lines is reached.
struct Reach {
    int tile = 1;
    int cols = 0;
    std::vector<uchar> reached;
    const uchar *row(int y) const { return reached.data() + size_t(y / tile) * size_t(cols); }
};

Reach reachPaper(const GrayPlane &plane, const Background &bg, int dpi)
{
    const int width = plane.width();
    const int height = plane.height();
    Reach reach;
    reach.tile = std::max(4, dpi / 25);
    const int t = reach.tile;
    reach.cols = (width + t - 1) / t;
    const int rows = (height + t - 1) / t;
    std::vector<uint32_t> open(size_t(reach.cols) * size_t(rows), 0);

    // Several passes over each pixel: worth the threads of a 32-bit page.
    forEachRowBand(rows, size_t(width) * size_t(t) * 4, [&](int first, int end) {
        std::vector<uchar> mask(static_cast<size_t>(width));
        std::vector<uchar> covered(static_cast<size_t>(width));
        std::vector<uint16_t> columns(static_cast<size_t>(width));
        for (int row = first; row < end; ++row) {
            // Each column's count over the tile's rows first, then the
            // tiles' sums: the per-pixel work stays one vector add.
            uint16_t *column = columns.data();
            std::fill(column, column + width, uint16_t(0));
            const int yEnd = std::min(height, (row + 1) * t);
            for (int y = row * t; y < yEnd; ++y) {
                uchar *m = mask.data();
                const RowSpans s = spansOf(bg, y, width, height);
                if (s.wholeRow) {
                    std::fill(m, m + width, uchar(1));
                } else {
                    paperRow(plane.row(y), width, bg.paper, m);
                    std::fill(m, m + s.borderLeft, uchar(1));
                    std::fill(m + s.borderRight, m + width, uchar(1));
                    if (s.columns) {
                        uchar *c = covered.data();
                        borderColumns(bg.border, y, s.borderLeft, s.borderRight, c);
                        for (int x = s.borderLeft; x < s.borderRight; ++x)
                            m[x] |= c[x];
                    }
                }
                addColumns(m, width, column);
            }
            uint32_t *count = open.data() + size_t(row) * size_t(reach.cols);
            for (int col = 0, x = 0; col < reach.cols; ++col) {
                uint32_t sum = 0;
                for (const int stop = std::min(width, x + t); x < stop; ++x)
                    sum += column[x];
                count[col] = sum;
            }
        }
    });

    reach.reached.assign(open.size(), 0);
    std::deque<int> todo;
    auto passable = [&](int col, int row) {
        const int w = std::min(t, width - col * t), h = std::min(t, height - row * t);
        return open[size_t(row) * size_t(reach.cols) + size_t(col)] * 4 >= uint32_t(w * h);
    };
    auto visit = [&](int col, int row) {
        const size_t at = size_t(row) * size_t(reach.cols) + size_t(col);
        if (!reach.reached[at] && passable(col, row)) {
            reach.reached[at] = 1;
            todo.push_back(int(at));
        }
    };
    const int ring = (bg.band + t - 1) / t;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < reach.cols; ++col)
            if (row < ring || col < ring || row >= rows - ring || col >= reach.cols - ring)
                visit(col, row);
    while (!todo.empty()) {
        const int at = todo.front();
        todo.pop_front();
        const int col = at % reach.cols, row = at / reach.cols;
        if (col > 0)
            visit(col - 1, row);
        if (col + 1 < reach.cols)
            visit(col + 1, row);
        if (row > 0)
            visit(col, row - 1);
        if (row + 1 < rows)
            visit(col, row + 1);
    }
    return reach;
}

} // namespace

Background findBackground(const QImage &image, const GrayPlane &plane, const Histogram hist,
                          int dpi, int band, const Coverage *covered, const ScanHints *hints)
{
    Background bg;
    bg.band = band;
    Histogram interior;
    const uint64_t n = interiorHistogram(plane, hist, bg.band, interior);
    // The lid is the one whose part outside the sheet is all there is
    // between the sheet and the frame; with none, nothing is lid.
    const Paper *known = hints && hints->paper && hints->paper->found ? hints->paper : nullptr;
    for (const Lid &lid :
         findLids(image, plane, dpi, band, covered, hints ? hints->lid : nullptr)) {
        Background on;
        on.band = band;
        on.lid = lid;
        // A sheet on a bed shows its paper along its edges, or has none (a
        // photograph printed to its edges): all of it is content then.
        on.paper = known ? *known : paperAtEdges(plane, lid, dpi, band, covered, &on.shading);
        on.border = findBorder(plane, lid, on.paper, dpi, band, covered);
        if (on.border.any && on.border.fits)
            return on;
    }
    bg.paper = findPaper(interior, n);
    // A page's most frequent level is a picture's where the sheet covers
    // little of it; the light paper met from the edges is the sheet's.
    // Where the two agree, the edges' levels tell the paper's spread: the
    // page's histogram may hold a print's levels next to the paper's.
    const Paper edges = paperAtEdges(plane, Lid(), dpi, band, covered, &bg.shading);
    if (edges.found)
        bg.paper = edges;
    if (known)
        bg.paper = *known;
    bg.border = findBorder(plane, Lid(), bg.paper, dpi, band, covered);
    return bg;
}

void resetBackground(QImage &image, QRgb colour, int mm, PageGray &gray, const Background *known,
                     Background *found, const ScanHints *hints)
{
    if (!gray.of(image))
        return;
    const int dpi = dpiOf(image);
    const Background bg = known ? *known
                                : findBackground(image, gray.plane, gray.hist, dpi,
                                                 bandWidth(mm, dpi), nullptr, hints);
    if (found)
        *found = bg;
    const int width = image.width();
    const int height = image.height();
    const uchar colourLevel = lumaIn(image.format(), colour);

    Reach reach;
    const bool paper = bg.paper.found;
    bool near[256];
    PaperColours range;
    if (paper) {
        reach = reachPaper(gray.plane, bg, dpi);
        for (int v = 0; v < 256; ++v)
            near[v] = bg.paper.near(v);
        // Each channel near the paper's own, so a coloured mark as light as
        // the paper (a highlighter) is not taken for it.
        const QRgb c = paperColour(image, gray.plane, bg.paper);
        const int channels[3] = {qRed(c), qGreen(c), qBlue(c)};
        for (int i = 0; i < 3; ++i) {
            if (bg.paper.light)
                range.lo[i] = std::max(0, channels[i] - bg.paper.tolerance - 8);
            else
                range.hi[i] = std::min(255, channels[i] + bg.paper.tolerance + 8);
        }
    } else {
        std::fill(std::begin(near), std::end(near), false);
    }
    auto paperColoured = [&](uint32_t p) {
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        return r >= range.lo[0] && r <= range.hi[0] && g >= range.lo[1] && g <= range.hi[1] &&
               b >= range.lo[2] && b <= range.hi[2];
    };

    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    std::memset(gray.hist, 0, sizeof(Histogram));
    QMutex merge;
    // Paints the page and works out its new levels in the same pass.
    forEachRowBand(height, size_t(width) * 4, [&](int first, int end) {
        uint64_t part[4][256] = {};
        std::vector<uchar> mask(static_cast<size_t>(width));
        std::vector<uchar> open(static_cast<size_t>(width));
        std::vector<uchar> covered(static_cast<size_t>(width));
        int openRow = -1;
        for (int y = first; y < end; ++y) {
            uint32_t *px = reinterpret_cast<uint32_t *>(bits + y * stride);
            uchar *g = gray.plane.row(y);
            uchar *m = mask.data();
            if (paper)
                paperRow(g, width, bg.paper, m);
            else
                std::memset(m, 0, size_t(width));
            auto paint = [&](int x) {
                px[x] = colour;
                g[x] = colourLevel;
            };
            // The band: paper in it takes the colour, anything else is white.
            auto band = [&](int from, int to) {
                for (int x = from; x < to; ++x) {
                    if (m[x] && paperColoured(px[x])) {
                        paint(x);
                    } else {
                        px[x] = 0xFFFFFFFFu;
                        g[x] = 255;
                    }
                }
            };
            const RowSpans s = spansOf(bg, y, width, height);
            if (s.wholeRow) {
                band(0, width);
            } else {
                band(0, s.bandLeft);
                band(s.bandRight, width);
                for (int x = s.bandLeft; x < s.borderLeft; ++x)
                    paint(x);
                for (int x = s.borderRight; x < s.bandRight; ++x)
                    paint(x);
                if (paper) {
                    // The reached tiles of this tile row, column by column.
                    const int tileRow = y / reach.tile;
                    if (tileRow != openRow) {
                        const uchar *reached = reach.row(y);
                        for (int col = 0; col < reach.cols; ++col) {
                            const int x = col * reach.tile;
                            std::fill(open.begin() + x,
                                      open.begin() + std::min(width, x + reach.tile), reached[col]);
                        }
                        openRow = tileRow;
                    }
                    paintRow(px, g, m, open.data(), s.borderLeft, s.borderRight, range, colour,
                             colourLevel);
                }
                if (s.columns) {
                    const uchar *c = covered.data();
                    borderColumns(bg.border, y, s.borderLeft, s.borderRight, covered.data());
                    for (int x = s.borderLeft; x < s.borderRight; ++x)
                        if (c[x])
                            paint(x);
                }
            }
            countLevels(g, width, part);
        }
        QMutexLocker lock(&merge);
        mergeLevels(part, gray.hist);
    });
}

bool skewPlane(const QImage &image, const GrayPlane &plane, const Histogram hist, int dpi, int mm,
               int factor, GrayPlane &out, const Background *known, Background *found,
               const ScanHints *hints)
{
    const int width = plane.width();
    const int height = plane.height();
    const int f = std::max(1, factor);
    const int outWidth = (width + f - 1) / f;
    const int outHeight = (height + f - 1) / f;
    if (width <= 0 || height <= 0 || !out.allocate(outWidth, outHeight))
        return false;
    const Background bg =
        known ? *known
              : findBackground(image, plane, hist, dpi, bandWidth(mm, dpi), nullptr, hints);
    if (found)
        *found = bg;
    // The levels that are paper, [lo, hi] (none when lo > hi), become white.
    int lo = 1, hi = 0;
    if (bg.paper.found) {
        lo = bg.paper.light ? bg.paper.level - bg.paper.tolerance : 0;
        hi = bg.paper.light ? 255 : bg.paper.level + bg.paper.tolerance;
    }
    uchar map[256];
    for (int v = 0; v < 256; ++v)
        map[v] = v >= lo && v <= hi ? 255 : uchar(v);
    const int band = bg.band;

    // Paper becomes white and darker levels stay, so for light paper the
    // darkest level of a block can be taken first and mapped after; dark
    // paper and a border need each pixel mapped first.
    const bool minFirst = !bg.border.any && (!bg.paper.found || bg.paper.light);
    // The band takes the levels just inside it rather than white: a white
    // frame around a page whose background is not white would be a straight
    // upright edge of its own.
    const int top = std::min(band, height - 1), bottom = std::max(top, height - band);
    const int left = std::min(band, width - 1), right = std::max(left, width - band);
    forEachRowBand(outHeight, size_t(width) * size_t(f), [&](int first, int end) {
        std::vector<uchar> darkest(static_cast<size_t>(width));
        std::vector<uchar> mapped(static_cast<size_t>(width));
        for (int oy = first; oy < end; ++oy) {
            uchar *m = darkest.data();
            std::memset(m, 255, size_t(width));
            const int yEnd = std::min(height, (oy + 1) * f);
            for (int y = oy * f; y < yEnd; ++y) {
                const int from = std::clamp(y, top, bottom);
                const uchar *row = plane.row(from);
                if (!minFirst) {
                    uchar *v = mapped.data();
                    if (bg.border.any) {
                        borderColumns(bg.border, from, 0, width, v);
                        const int l = std::min(width, bg.border.left[size_t(from)]);
                        const int r = std::max(l, width - bg.border.right[size_t(from)]);
                        std::fill(v, v + l, uchar(1));
                        std::fill(v + r, v + width, uchar(1));
                    } else {
                        std::memset(v, 0, size_t(width));
                    }
                    whiteOut(row, width, lo, hi, v);
                    row = v;
                }
                extremeInto<true>(row, left, right + 1, m);
            }
            std::memset(m, m[left], size_t(left));
            if (right + 1 < width)
                std::memset(m + right + 1, m[right], size_t(width - right - 1));
            uchar *o = out.row(oy);
            int x = 0;
            for (int ox = 0; ox < outWidth; ++ox) {
                uchar least = 255;
                for (const int stop = std::min(width, x + f); x < stop; ++x)
                    least = std::min(least, m[x]);
                o[ox] = minFirst ? map[least] : least;
            }
        }
    });
    return true;
}

} // namespace analysis
} // namespace vexa
