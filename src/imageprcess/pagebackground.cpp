#include "pagebackground.h"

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

// The per-pixel loops below are written to run on vectors; GCC's -O2 only
// vectorises loops that need no remainder handling.
#if defined(__GNUC__) && !defined(__clang__)
#define VECTOR_LOOPS __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define VECTOR_LOOPS
#endif

// The most a lid or a bed reads: a fifth of the paper's level. Real lids
// and beds scan anywhere from black to about 45 of 255.
int lidCeiling(const Paper &paper)
{
    return paper.level / 5;
}

// Levels this dark are a lid or a bed by their level alone. Between this
// and the ceiling lie the dark parts of photographs as well (26-50 on white
// paper): there a stretch is a lid only where its edge reads one level.
constexpr int NearBlack = 24;

// The page's paper is a near-black bed around a print.
bool onBlackBed(const Paper &paper)
{
    return paper.found && !paper.light && paper.level <= NearBlack;
}

// A level darker than this (relative to light paper) is part of a border:
// open lids and book edges scan near black, while the dark parts of a
// photograph seldom are.
int borderLevel(const Paper &paper)
{
    return std::min(64, paper.level / 4);
}

// Widths of near-black runs from one end of a line: a run must start at
// the edge and may be broken by light gaps of up to `gap` pixels (dust).
template <typename Level> int runFromEdge(int length, int gap, int dark, Level level)
{
    int last = -1;
    for (int i = 0; i < length; ++i) {
        if (level(i) < dark)
            last = i;
        else if (i - last > gap)
            break;
    }
    return last + 1;
}

// The inner edge of a lid along the lines [first, last] of an edge: the
// lid is near-black, uniform and straight-edged, so its runs end on one
// straight line, and a run that goes on past it continues into a dark
// picture printed to the sheet's edge. The line passes through the lower
// envelope of the runs (the minima of up to 32 pieces of the stretch):
// through at least a quarter of them, with almost none below it, and no
// steeper than 45 degrees (a steeper one is the inner edge of the lid along
// the edge across). Pieces whose every line is dark across the whole frame
// (`depth`: the bed beside a small sheet) have no inner edge and are not
// counted, so a strip on a bed has its edge whatever share of the edge it
// covers. `run` is measured from the frame's edge.
struct LidLine {
    bool found = false;
    double at = 0;    // run at line `first`
    double slope = 0; // per line
    int first = 0;
    double operator()(int i) const { return at + slope * (i - first); }
};

template <typename Run> LidLine fitLidLine(int first, int last, int tol, int depth, Run run)
{
    LidLine line;
    line.first = first;
    const int lines = last + 1 - first;
    const int pieces = std::min(32, lines);
    if (pieces < 2)
        return line;
    double xs[32], ys[32];
    for (int k = 0; k < pieces; ++k) {
        const int from = first + int(int64_t(lines) * k / pieces);
        const int to = first + int(int64_t(lines) * (k + 1) / pieces);
        int at = from, least = run(from);
        for (int i = from + 1; i < to; ++i) {
            if (run(i) < least)
                least = run(i), at = i;
        }
        xs[k] = at;
        ys[k] = least;
    }
    int edged = 0;
    for (int k = 0; k < pieces; ++k)
        edged += ys[k] < depth;
    int bestIn = 0;
    for (int a = 0; a < pieces; ++a) {
        for (int b = a + 1; b < pieces; ++b) {
            if (ys[a] >= depth || ys[b] >= depth)
                continue;
            const double slope = (ys[b] - ys[a]) / (xs[b] - xs[a]);
            if (std::fabs(slope) > 1)
                continue; // steeper than 45 degrees: the edge across
            int in = 0, below = 0;
            for (int k = 0; k < pieces; ++k) {
                const double d = ys[k] - (ys[a] + slope * (xs[k] - xs[a]));
                in += std::fabs(d) <= tol;
                below += d < -tol;
            }
            if (in > bestIn && below * 10 <= edged) {
                bestIn = in;
                line.slope = slope;
                line.at = ys[a] + slope * (first - xs[a]);
            }
        }
    }
    if (bestIn < 2 || bestIn * 4 < edged)
        return line;
    // Least squares through the pieces on the line.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 0; k < pieces; ++k) {
        if (std::fabs(ys[k] - line(int(xs[k]))) > tol)
            continue;
        const double x = xs[k] - first;
        n += 1, sx += x, sy += ys[k], sxx += x * x, sxy += x * ys[k];
    }
    const double det = n * sxx - sx * sx;
    if (n >= 2 && det > 0) {
        line.slope = (n * sxy - sx * sy) / det;
        line.at = (sy - line.slope * sx) / n;
    }
    line.found = true;
    return line;
}

// Keeps an edge's runs where they form a border: a stretch of at least
// `least` lines in a row (short breaks of up to `gap` lines allowed, dust)
// whose dark runs reach beyond the band, and that reaches an end of the
// edge or belongs to an edge most of whose lines are dark. The lid beside a
// sheet, tilted or not, reaches a corner of the frame: it runs along the
// whole edge or leaves wedges in the corners. A dark picture touching the
// edge part of the way along it is no border. starts[i] is how far line i
// lies outside the page (added by a turn): the dark run begins there, and a
// line whose page starts `depth` or more in was not looked at, so the edge
// ends before it. A stretch is a lid only where it is near-black (its
// median level at most `lidMost`, taken from the outer half of its runs, as
// a dark picture printed to the sheet's edge may follow the lid inwards;
// above NearBlack only on an edge that reads one level along its length),
// uniform and ends on a straight line (fitLidLine), fitted again where the
// lid's own level ends. A run that goes on past that line is lid only as far as it
// goes on at the lid's own level for a millimetre or more (a wedge of the
// lid in a corner, the bed beyond a small sheet); otherwise it is cut back
// to the line: what lies beyond is a picture printed to the sheet's edge,
// and a run that meets a picture gets no margin. A kept run grows by the
// margin where paper follows it (level(i, k): line i's level k pixels from
// the edge; paper(v): v is paper).
template <typename Level, typename IsPaper>
bool keepEdge(std::vector<int> &runs, const std::vector<int> &starts, int band, int gap, int margin,
              int least, int depth, int lidMost, Level level, IsPaper paper)
{
    const int lines = int(runs.size());
    auto start = [&](int i) { return starts.empty() ? 0 : starts[size_t(i)]; };
    auto dark = [&](int i) { return runs[size_t(i)] - start(i); };
    auto edgeEnd = [&](int i) { return i < 0 || i >= lines || start(i) >= depth; };
    // The band holds the scanner's edge shadow; where a turn moved the
    // frame's edge inwards, the shadow lies beside what the turn added.
    // Lines in the band of the edges across are that edge's shadow.
    auto wide = [&](int i) {
        return i >= band && i < lines - band && dark(i) > (start(i) > 0 ? gap : band);
    };
    int wideLines = 0;
    for (int i = 0; i < lines; ++i)
        wideLines += wide(i);
    const bool mostlyDark = wideLines * 2 >= lines;
    // Lid pixels lie well inside the run: the blur of its edges is left out.
    const int tol = std::max(2, gap);
    // A lid is one piece: it reads one level along its whole edge. Dark gray
    // whose level changes along the edge (a storm's sky, a road) is a
    // picture printed to the sheet's edge, however even each piece of it
    // is; so is dark gray on an edge whose lid is near black. The medians of
    // the outer half of the runs in sixteen pieces of the edge.
    int edgeLo = 255, edgeHi = 0;
    {
        const int pieces = 16;
        const int step = std::max(1, lines / 512);
        for (int c = 0; c < pieces; ++c) {
            Histogram h = {};
            uint64_t n = 0;
            for (int i = c * lines / pieces; i < (c + 1) * lines / pieces; i += step) {
                const int to = start(i) + dark(i) / 2;
                if (!wide(i) || to <= start(i) + tol)
                    continue;
                const int stride = std::max(1, (to - start(i) - tol) / 16);
                for (int k = start(i) + tol; k < to; k += stride) {
                    ++h[level(i, k)];
                    ++n;
                }
            }
            if (n < 64)
                continue; // thin tips: the lid's blur
            uint64_t seen = h[0];
            int median = 0;
            while (median < 255 && seen * 2 < n)
                seen += h[++median];
            edgeLo = std::min(edgeLo, median);
            edgeHi = std::max(edgeHi, median);
        }
    }
    // Uneven light across the glass: a lid's pieces may differ this much.
    const bool oneLevel = edgeHi - edgeLo <= 6;
    int lidLevel = 0, lidSpread = 10;
    auto nearBlackAndUniform = [&](int first, int last, const LidLine &line) {
        Histogram h = {};
        uint64_t n = 0;
        const int step = std::max(1, (last + 1 - first) / 64);
        for (int i = first; i <= last; i += step) {
            // The outer half: a dark picture may follow the lid inwards.
            const int inner = std::min(runs[size_t(i)], int(line(i)));
            const int to =
                std::min(inner - tol, start(i) + std::max(0, inner - start(i)) / 2 + tol);
            const int stride = std::max(1, (to - start(i)) / 16);
            for (int k = start(i) + tol; k < to; k += stride) {
                ++h[level(i, k)];
                ++n;
            }
        }
        lidLevel = 0;
        if (n == 0)
            return true; // only thin tips: nothing but the lid's blur
        uint64_t seen = 0;
        int p10 = -1, p50 = -1, p90 = -1;
        for (int v = 0; v < 256; ++v) {
            seen += h[v];
            if (p10 < 0 && seen * 10 >= n)
                p10 = v;
            if (p50 < 0 && seen * 2 >= n)
                p50 = v;
            if (p90 < 0 && seen * 10 >= n * 9)
                p90 = v;
        }
        lidLevel = p50;
        lidSpread = std::max(6, p90 - p10 + 2);
        return p50 <= lidMost && p90 - p10 <= 24 && (p50 <= NearBlack || oneLevel);
    };
    // Where line k stops being lid past the lid's edge: a wedge of the lid
    // in a corner of the frame, or the bed beyond a small sheet, goes on at
    // the lid's level; a picture printed to the sheet's edge does not.
    auto lidEnd = [&](int k, int from, int to) {
        for (int x = from; x < to; ++x) {
            if (std::abs(level(k, x) - lidLevel) > lidSpread)
                return x;
        }
        return to;
    };
    std::vector<uchar> keep(size_t(lines), 0);
    std::vector<uchar> bare(size_t(lines), 0);
    bool any = false;
    for (int i = 0; i < lines;) {
        if (!wide(i)) {
            ++i;
            continue;
        }
        int end = i + 1, last = i;
        for (; end < lines && end - last <= gap + 1; ++end) {
            if (wide(end))
                last = end;
        }
        if (last + 1 - i >= least) {
            // The border tapers off at its ends (a tilted edge): its thin
            // tips are border too, without the margin of its blurred side.
            int first = i, tip = last;
            while (first > 0 && dark(first - 1) > 0 && !keep[size_t(first - 1)])
                --first;
            while (tip + 1 < lines && dark(tip + 1) > 0)
                ++tip;
            LidLine line =
                fitLidLine(first, tip, tol, depth, [&](int k) { return runs[size_t(k)]; });
            const bool nbu = line.found && nearBlackAndUniform(first, tip, line);
            if (nbu) {
                // The lid ends where its own level does: a dark picture
                // printed to the sheet's edge right behind it is darker than
                // paper but not the lid. Its edge is fitted again on those
                // runs.
                // A line dark across the whole frame has no edge to fit.
                std::vector<int> own(size_t(tip + 1 - first));
                for (int k = first; k <= tip; ++k) {
                    const int r = runs[size_t(k)];
                    int x = start(k), end = x;
                    for (; r < depth && x < r && x - end <= gap; ++x) {
                        if (std::abs(level(k, x) - lidLevel) <= lidSpread)
                            end = x + 1;
                    }
                    own[size_t(k - first)] = r >= depth ? r : end;
                }
                const LidLine refit = fitLidLine(first, tip, tol, depth,
                                                 [&](int k) { return own[size_t(k - first)]; });
                if (refit.found)
                    line = refit;
            }
            if (nbu && (mostlyDark || edgeEnd(first - 1) || edgeEnd(tip + 1))) {
                for (int k = first; k <= tip; ++k) {
                    const double inner = line(k);
                    int &r = runs[size_t(k)];
                    // A pixel inside the line: the line runs through the
                    // lower envelope, one line's edge may lie a pixel in.
                    const int edge = std::max(start(k), int(std::floor(inner)) - 1);
                    if (r > inner + tol) {
                        // Lid for a millimetre past the line goes on as lid;
                        // a picture's edge may be as dark for a pixel or two.
                        int end = lidEnd(k, edge, r);
                        end = end - edge >= margin ? end : edge;
                        bare[size_t(k)] = end < r;
                        r = end;
                    } else {
                        // A picture right at the lid's edge: the run went on
                        // into it as far as it is dark.
                        const int beyond = r + margin + 1;
                        bare[size_t(k)] = beyond < depth && !paper(level(k, beyond));
                        if (bare[size_t(k)])
                            r = std::min(r, edge);
                    }
                }
                std::fill(keep.begin() + first, keep.begin() + tip + 1, uchar(1));
                std::fill(keep.begin() + i, keep.begin() + last + 1, uchar(2));
                any = true;
                last = tip;
            }
        }
        i = last + 1;
    }
    for (int i = 0; i < lines; ++i) {
        const int grow = keep[size_t(i)] == 2 && !bare[size_t(i)] ? margin : 0;
        runs[size_t(i)] = keep[size_t(i)] && dark(i) > 0 ? runs[size_t(i)] + grow : 0;
    }
    return any;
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

// Keeps per column the darkest level seen (or the lightest).
template <bool Darkest>
VECTOR_LOOPS void extremeInto(const uchar *__restrict row, int from, int to,
                              uchar *__restrict extreme)
{
    for (int x = from; x < to; ++x)
        extreme[x] = Darkest ? std::min(extreme[x], row[x]) : std::max(extreme[x], row[x]);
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
                        for (int x = s.borderLeft; x < s.borderRight; ++x)
                            m[x] |= uchar(bg.border.contains(x, y));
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

// What counts as a mark: a level below the limit, or above it on dark
// paper.
struct Ink {
    bool darker = true;
    int limit = 0;
};

// Cells of about half a millimetre, marked where a pixel of the page is ink;
// pixels of the border and of what a turn added are not looked at.
struct MarkGrid {
    int cell = 1;
    int cols = 0;
    int rows = 0;
    std::vector<uchar> marked;
};

MarkGrid markCells(const GrayPlane &plane, const Background &bg, const Coverage *covered, int dpi,
                   const Ink &ink)
{
    const int width = plane.width();
    const int height = plane.height();
    MarkGrid grid;
    grid.cell = std::max(1, dpi / 50);
    const int c = grid.cell;
    grid.cols = (width + c - 1) / c;
    grid.rows = (height + c - 1) / c;
    grid.marked.assign(size_t(grid.cols) * size_t(grid.rows), 0);
    const bool turned = covered && covered->partial();
    const Border &border = bg.border;
    const uchar neutral = ink.darker ? 255 : 0;
    // Every pixel is looked at; a cell's extreme level decides it.
    forEachRowBand(grid.rows, size_t(width) * size_t(c), [&](int first, int end) {
        std::vector<uchar> extreme(static_cast<size_t>(width));
        for (int row = first; row < end; ++row) {
            uchar *e = extreme.data();
            std::memset(e, neutral, size_t(width));
            const int yEnd = std::min(height, (row + 1) * c);
            for (int y = row * c; y < yEnd; ++y) {
                int from = 0, to = width;
                bool columns = false;
                if (border.any) {
                    from = std::min(width, border.left[size_t(y)]);
                    to = std::max(from, width - border.right[size_t(y)]);
                    columns = y < border.deepestTop || y >= height - border.deepestBottom;
                }
                if (turned) {
                    from = std::max(from, covered->rowFrom[size_t(y)]);
                    to = std::max(from, std::min(to, covered->rowTo[size_t(y)]));
                }
                const uchar *levels = plane.row(y);
                if (columns) {
                    for (int x = from; x < to; ++x) {
                        if (!border.contains(x, y))
                            e[x] =
                                ink.darker ? std::min(e[x], levels[x]) : std::max(e[x], levels[x]);
                    }
                } else if (ink.darker) {
                    extremeInto<true>(levels, from, to, e);
                } else {
                    extremeInto<false>(levels, from, to, e);
                }
            }
            uchar *cells = grid.marked.data() + size_t(row) * size_t(grid.cols);
            for (int col = 0, x = 0; col < grid.cols; ++col) {
                const int stop = std::min(width, x + c);
                if (ink.darker) {
                    uchar most = 255;
                    for (; x < stop; ++x)
                        most = std::min(most, e[x]);
                    cells[col] = most < ink.limit;
                } else {
                    uchar most = 0;
                    for (; x < stop; ++x)
                        most = std::max(most, e[x]);
                    cells[col] = most > ink.limit;
                }
            }
        }
    });
    return grid;
}

// The box of the marks in pixels: the marked cells in groups of touching
// cells, without isolated specks (groups no more than about 1 mm across) and
// without groups that lie wholly in the border band of `band` pixels (the
// scanner's edge shadow); a group reaching out of the band counts whole.
// False when no group counts. Only the groups that hold a side's outermost
// cell are traced, each until it is known to count: that is a few small
// groups instead of every letter of the page.
bool markedBox(MarkGrid &grid, int dpi, int band, int width, int height, QRect &box)
{
    const int cols = grid.cols, rows = grid.rows, c = grid.cell;
    const int speck = (std::max(1, dpi / 25) + c - 1) / c + 1; // cells, 1 mm and a straddle
    auto interior = [&](int col, int row) {
        return !inBand(col * c + c / 2, row * c + c / 2, width, height, band);
    };
    std::vector<uchar> &marked = grid.marked;
    std::vector<int> group, todo;
    std::vector<uchar> seen(marked.size(), 0);
    // Whether the group of the cell counts; a group that does not is
    // unmarked, so the next outermost cell can be looked at.
    auto counts = [&](int start) {
        int c0 = cols, r0 = rows, c1 = -1, r1 = -1;
        bool inside = false;
        group.clear();
        todo.assign(1, start);
        seen[size_t(start)] = 1;
        while (!todo.empty()) {
            const int at = todo.back();
            todo.pop_back();
            group.push_back(at);
            const int col = at % cols, row = at / cols;
            c0 = std::min(c0, col), c1 = std::max(c1, col);
            r0 = std::min(r0, row), r1 = std::max(r1, row);
            inside = inside || interior(col, row);
            if (inside && (c1 - c0 + 1 > speck || r1 - r0 + 1 > speck))
                break;
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r) {
                for (int k = std::max(0, col - 1); k <= std::min(cols - 1, col + 1); ++k) {
                    const size_t next = size_t(r) * size_t(cols) + size_t(k);
                    if (marked[next] && !seen[next]) {
                        seen[next] = 1;
                        todo.push_back(int(next));
                    }
                }
            }
        }
        for (const int at : todo)
            group.push_back(at);
        const bool real = inside && (c1 - c0 + 1 > speck || r1 - r0 + 1 > speck);
        for (const int at : group) {
            seen[size_t(at)] = 0;
            if (!real)
                marked[size_t(at)] = 0;
        }
        return real;
    };
    // The outermost marked cell on one side, scanning lines across it.
    auto outermost = [&](bool byColumn, bool fromEnd) -> int {
        const int lines = byColumn ? cols : rows, along = byColumn ? rows : cols;
        for (int i = 0; i < lines; ++i) {
            const int line = fromEnd ? lines - 1 - i : i;
            for (int j = 0; j < along; ++j) {
                const int at = byColumn ? j * cols + line : line * cols + j;
                if (marked[size_t(at)] && counts(at))
                    return line;
            }
        }
        return -1;
    };
    const int minCol = outermost(true, false);
    if (minCol < 0)
        return false;
    const int maxCol = outermost(true, true);
    const int minRow = outermost(false, false);
    const int maxRow = outermost(false, true);
    box = QRect(QPoint(minCol * c, minRow * c), QPoint(std::min(width, (maxCol + 1) * c) - 1,
                                                       std::min(height, (maxRow + 1) * c) - 1));
    return true;
}

// A print on a black bed whose parts along one of its edges are as dark as
// the bed leaves no marks there, but it still reads a few levels lighter
// than the bed right at its straight edge: averaged along a line parallel
// to that edge over the print's marked stretch (hundreds of pixels), that
// step stands far above the bed's noise, which averages to about a tenth
// of a level. The lines lie at the slope of the edge whose step is
// sharpest (a print's four edges are square to one another), and the box
// of the marks grows out to where each edge's first step from the page's
// edge lies, at the ends of the print's stretch. No step: the marks' side
// stays.
struct PrintEdge {
    bool found = false;
    int at = 0;       // distance from the page's edge at the middle of the stretch
    double sharp = 0; // the step's height
};

QRect printOnBed(const GrayPlane &plane, const Coverage *covered, int dpi, int band,
                 const QRect &marks)
{
    const int width = plane.width();
    const int height = plane.height();
    const bool turned = covered && covered->partial();
    const int w = std::max(4, dpi / 25);     // 1 mm of bed before the step
    const int vstep = std::max(1, dpi / 50); // lines looked at along the edge
    const double rise = 1.5;                 // levels; the bed's line means vary by about 0.1
    // Level at distance u from side k's edge, v along it; -1 off the page.
    auto level = [&](int k, int u, int v) {
        int x = 0, y = 0;
        switch (k) {
        case 0:
            x = u, y = v;
            break;
        case 1:
            x = width - 1 - u, y = v;
            break;
        case 2:
            x = v, y = u;
            break;
        default:
            x = v, y = height - 1 - u;
            break;
        }
        if (x < 0 || y < 0 || x >= width || y >= height)
            return -1;
        if (turned && (x < covered->rowFrom[size_t(y)] || x >= covered->rowTo[size_t(y)]))
            return -1;
        return int(plane.row(y)[x]);
    };
    const int depth[4] = {marks.left(), width - 1 - marks.right(), marks.top(),
                          height - 1 - marks.bottom()};
    const int lo[4] = {marks.top(), marks.top(), marks.left(), marks.left()};
    const int hi[4] = {marks.bottom(), marks.bottom(), marks.right(), marks.right()};
    auto edgeAt = [&](int k, double t) {
        PrintEdge e;
        // The marks' side is the edge's outermost point: at the middle of
        // the stretch a tilted edge lies further in.
        const int mid = (lo[k] + hi[k]) / 2;
        const int across = k < 2 ? width : height;
        const int end =
            std::min(across, depth[k] + int(std::fabs(t) * (hi[k] - lo[k]) / 2) + 2 * w);
        if (depth[k] - band < 3 * w)
            return e;
        std::vector<double> sum(size_t(end), 0), n(size_t(end), 0);
        for (int v = lo[k]; v <= hi[k]; v += vstep) {
            const double shift = t * (v - mid);
            for (int u = band; u < end; ++u) {
                const int l = level(k, int(std::lround(u + shift)), v);
                if (l >= 0)
                    sum[size_t(u)] += l, n[size_t(u)] += 1;
            }
        }
        auto mean = [&](int from, int to) {
            double s = 0, c = 0;
            for (int u = from; u < to; ++u)
                s += sum[size_t(u)], c += n[size_t(u)];
            return c > 0 ? s / c : -1.0;
        };
        for (int u = band + 2 * w; u + 4 <= end; ++u) {
            const double bed = mean(u - 2 * w, u - w);
            const double step = mean(u, u + 4) - bed;
            if (bed >= 0 && step > rise) {
                e.found = true;
                e.at = u;
                // The steepest rise just past it: sharpest where the line
                // lies along the edge.
                for (int d = u; d + 2 < std::min(end, u + 2 * w); ++d)
                    e.sharp = std::max(e.sharp, mean(d + 2, d + 3) - mean(d - 2, d - 1));
                break;
            }
        }
        return e;
    };
    // The slope of the sharpest edge, as lines run along the left edge.
    const double sign[4] = {1, -1, -1, 1};
    double slope = 0, sharpest = 0;
    for (int k = 0; k < 4; ++k) {
        for (double t = -0.18; t <= 0.18 + 1e-9; t += 0.005) {
            const PrintEdge e = edgeAt(k, t);
            if (e.found && e.sharp > sharpest)
                sharpest = e.sharp, slope = sign[k] * t;
        }
    }
    QRect box = marks;
    if (sharpest == 0)
        return box;
    PrintEdge edges[4];
    for (int k = 0; k < 4; ++k)
        edges[k] = edgeAt(k, sign[k] * slope);
    // Each edge's line at the ends of the print's stretch along it; twice,
    // as the stretch grows with the edges across.
    for (int pass = 0; pass < 2; ++pass) {
        QRect next = box;
        for (int k = 0; k < 4; ++k) {
            if (!edges[k].found)
                continue;
            const int mid = (lo[k] + hi[k]) / 2;
            const double t = sign[k] * slope;
            const int a = k < 2 ? box.top() : box.left();
            const int b = k < 2 ? box.bottom() : box.right();
            const int u =
                int(std::floor(std::min(edges[k].at + t * (a - mid), edges[k].at + t * (b - mid))));
            switch (k) {
            case 0:
                next.setLeft(std::clamp(u, 0, next.left()));
                break;
            case 1:
                next.setRight(std::clamp(width - 1 - u, next.right(), width - 1));
                break;
            case 2:
                next.setTop(std::clamp(u, 0, next.top()));
                break;
            default:
                next.setBottom(std::clamp(height - 1 - u, next.bottom(), height - 1));
                break;
            }
        }
        box = next;
    }
    return box;
}

} // namespace

Paper findPaper(const Histogram interior, uint64_t n)
{
    Paper paper;
    if (n == 0)
        return paper;
    uint64_t smooth[256];
    for (int v = 0; v < 256; ++v) {
        smooth[v] = 0;
        for (int k = std::max(0, v - 2); k <= std::min(255, v + 2); ++k)
            smooth[v] += interior[k];
    }
    int mode = 255;
    for (int v = 254; v >= 0; --v) {
        if (smooth[v] > smooth[mode])
            mode = v;
    }
    paper.level = mode;
    paper.light = mode >= 64;
    // The peak's spread toward the content side, down to 1/25 of its height.
    int edge = mode;
    const int step = paper.light ? -1 : 1;
    while (edge + step >= 0 && edge + step <= 255 && smooth[edge + step] * 25 >= smooth[mode])
        edge += step;
    paper.tolerance = std::clamp(std::abs(mode - edge) + 8, 24, 64);
    uint64_t near = 0;
    for (int v = 0; v < 256; ++v)
        near += paper.near(v) ? interior[v] : 0;
    paper.found = near * 10 >= n * 3;
    return paper;
}

Border findBorder(const GrayPlane &plane, const Paper &paper, int dpi, int band,
                  const Coverage *covered)
{
    Border border;
    const int width = plane.width();
    const int height = plane.height();
    border.width = width;
    border.height = height;
    border.left.assign(size_t(height), 0);
    border.right.assign(size_t(height), 0);
    border.top.assign(size_t(width), 0);
    border.bottom.assign(size_t(width), 0);
    if (!paper.found || !paper.light || width <= 0 || height <= 0)
        return border;
    const int dark = borderLevel(paper);
    const int gap = std::max(2, dpi / 50);         // 0.5 mm
    const int margin = std::max(1, dpi / 25);      // 1 mm
    const int least = std::max(2, dpi * 30 / 254); // 3 mm
    // The bed around a small sheet can reach across most of the frame.
    const int acrossX = width, acrossY = height;
    const bool turned = covered && covered->partial();

    // Where each line's page starts, seen from each edge: what a turn added
    // lies outside, and a border's run starts behind it.
    std::vector<int> fromLeft, fromRight, fromTop, fromBottom;
    if (turned) {
        fromLeft = covered->rowFrom;
        fromTop = covered->colFrom;
        fromRight.resize(size_t(height));
        fromBottom.resize(size_t(width));
        for (int y = 0; y < height; ++y) {
            const bool none = covered->rowFrom[size_t(y)] >= covered->rowTo[size_t(y)];
            fromLeft[size_t(y)] = none ? width : fromLeft[size_t(y)];
            fromRight[size_t(y)] = none ? width : width - covered->rowTo[size_t(y)];
        }
        for (int x = 0; x < width; ++x) {
            const bool none = covered->colFrom[size_t(x)] >= covered->colTo[size_t(x)];
            fromTop[size_t(x)] = none ? height : fromTop[size_t(x)];
            fromBottom[size_t(x)] = none ? height : height - covered->colTo[size_t(x)];
        }
    }

    for (int y = 0; y < height; ++y) {
        const uchar *row = plane.row(y);
        const int l = turned ? fromLeft[size_t(y)] : 0;
        const int r = turned ? fromRight[size_t(y)] : 0;
        if (l < acrossX)
            border.left[size_t(y)] =
                l + runFromEdge(acrossX - l, gap, dark, [&](int i) { return row[l + i]; });
        if (r < acrossX)
            border.right[size_t(y)] = r + runFromEdge(acrossX - r, gap, dark, [&](int i) {
                                          return row[width - 1 - r - i];
                                      });
    }
    // Columns row by row, looking only at those whose run is still open.
    auto columns = [&](std::vector<int> &runs, const std::vector<int> &from, bool fromTop) {
        std::vector<int> last(size_t(width), -1);
        std::vector<int> open;
        open.reserve(size_t(width));
        for (int x = 0; x < width; ++x) {
            const int start = from.empty() ? 0 : from[size_t(x)];
            last[size_t(x)] = start - 1;
            if (start < acrossY)
                open.push_back(x);
        }
        for (int i = 0; i < acrossY && !open.empty(); ++i) {
            const uchar *row = plane.row(fromTop ? i : height - 1 - i);
            size_t kept = 0;
            for (const int x : open) {
                if (!from.empty() && i < from[size_t(x)]) {
                    open[kept++] = x;
                    continue;
                }
                if (row[x] < dark)
                    last[size_t(x)] = i;
                if (i - last[size_t(x)] <= gap)
                    open[kept++] = x;
            }
            open.resize(kept);
        }
        for (int x = 0; x < width; ++x)
            runs[size_t(x)] = std::max(0, last[size_t(x)] + 1);
    };
    columns(border.top, fromTop, true);
    columns(border.bottom, fromBottom, false);
    // A run that reaches the page's far end, where a turn's added area
    // begins, is dark across the whole line.
    auto across = [](std::vector<int> &runs, const std::vector<int> &near,
                     const std::vector<int> &far, int length) {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (near[i] < length && runs[i] >= length - far[i])
                runs[i] = length;
        }
    };
    if (turned) {
        across(border.left, fromLeft, fromRight, width);
        across(border.right, fromRight, fromLeft, width);
        across(border.top, fromTop, fromBottom, height);
        across(border.bottom, fromBottom, fromTop, height);
    }

    auto isPaper = [&](int v) { return paper.near(v); };
    auto at = [&](int x, int y) {
        return int(plane.row(std::clamp(y, 0, height - 1))[std::clamp(x, 0, width - 1)]);
    };
    bool any = false;
    any |= keepEdge(
        border.left, fromLeft, band, gap, margin, least, acrossX, lidCeiling(paper),
        [&](int y, int k) { return at(k, y); }, isPaper);
    any |= keepEdge(
        border.right, fromRight, band, gap, margin, least, acrossX, lidCeiling(paper),
        [&](int y, int k) { return at(width - 1 - k, y); }, isPaper);
    any |= keepEdge(
        border.top, fromTop, band, gap, margin, least, acrossY, lidCeiling(paper),
        [&](int x, int k) { return at(x, k); }, isPaper);
    any |= keepEdge(
        border.bottom, fromBottom, band, gap, margin, least, acrossY, lidCeiling(paper),
        [&](int x, int k) { return at(x, height - 1 - k); }, isPaper);
    border.any = any;
    border.deepestTop = *std::max_element(border.top.begin(), border.top.end());
    border.deepestBottom = *std::max_element(border.bottom.begin(), border.bottom.end());
    return border;
}

// The paper of a sheet that covers too little of the page to be its most
// frequent level (a photograph printed to a few millimetres of the sheet's
// edges, a small sheet on a black bed): the levels met first from the
// page's edges past the band, past a near-black lid or bed and its blurred
// edge. Found when they are met from at least a quarter of the edges'
// lines, are light and most of them are one level, and when that level is
// as even as paper is: a sheet's paper runs along all of its edges at one
// level, so on every edge from which the sheet is met most of the levels
// lie close to it. A photograph's light parts (a sky, a blurred
// background) touch some of its edges only, and vary along them.
Paper paperAtEdges(const GrayPlane &plane, int dpi, int band)
{
    const int width = plane.width();
    const int height = plane.height();
    const int gap = std::max(2, dpi / 50);  // 0.5 mm
    const int skip = std::max(2, dpi / 25); // 1 mm
    const int dark = 64;
    const int step = std::max(1, dpi / 25);
    Histogram h = {};
    Histogram sides[4] = {};
    uint64_t n = 0, looked = 0;
    // From the band on: what a turn added lies in it.
    auto sample = [&](Histogram &side, int length, auto level) {
        ++looked;
        const int run =
            runFromEdge(length - band, gap, dark, [&](int i) { return level(band + i); });
        const int at = band + (run > 0 ? run + skip : 0);
        if (at < length / 2) {
            ++h[level(at)];
            ++side[level(at)];
            ++n;
        }
    };
    for (int y = band; y < height - band; y += step) {
        const uchar *row = plane.row(y);
        sample(sides[0], width, [&](int i) { return row[i]; });
        sample(sides[1], width, [&](int i) { return row[width - 1 - i]; });
    }
    for (int x = band; x < width - band; x += step) {
        sample(sides[2], height, [&](int i) { return plane.row(i)[x]; });
        sample(sides[3], height, [&](int i) { return plane.row(height - 1 - i)[x]; });
    }
    Paper paper = findPaper(h, n);
    uint64_t near = 0;
    for (int v = 0; v < 256; ++v)
        near += paper.near(v) ? h[v] : 0;
    // A light patch on a dark page is no sheet: the sheet is met from a
    // good part of the edges.
    paper.found =
        paper.found && paper.light && paper.level >= 128 && near * 2 >= n && n * 4 >= looked;
    // Even: on each edge that meets the sheet along 10 mm or more, at least
    // half of the levels within the sensor's noise of the paper's.
    const int even = 12;
    const uint64_t least = uint64_t(std::max(2, 10 * dpi / 25 / step));
    for (const Histogram &side : sides) {
        uint64_t met = 0, level = 0;
        for (int v = 0; v < 256; ++v) {
            met += side[v];
            level += std::abs(v - paper.level) <= even ? side[v] : 0;
        }
        if (met >= least && level * 2 < met)
            paper.found = false;
    }
    return paper;
}

Background findBackground(const GrayPlane &plane, const Histogram hist, int dpi, int band,
                          const Coverage *covered)
{
    Background bg;
    bg.band = band;
    Histogram interior;
    const uint64_t n = interiorHistogram(plane, hist, bg.band, interior);
    bg.paper = findPaper(interior, n);
    // A page's most frequent level is a picture's or a bed's where the sheet
    // covers little of it; the light paper met from the edges is the sheet.
    const Paper edges = paperAtEdges(plane, dpi, band);
    if (edges.found && (!bg.paper.found || !bg.paper.light ||
                        std::abs(edges.level - bg.paper.level) > bg.paper.tolerance))
        bg.paper = edges;
    // A near-black level that fills most of the page is no paper but the bed
    // around a sheet whose paper the edges do not show (a photograph printed
    // to its edges): the bed is a border like a lid, and the sheet is the
    // content beside it.
    Paper bed;
    bed.found = true;
    bed.tolerance = -1; // nothing beside the bed is paper: no margin into the sheet
    const bool onBed = onBlackBed(bg.paper);
    bg.border = findBorder(plane, onBed ? bed : bg.paper, dpi, bg.band, covered);
    return bg;
}

QRect contentRect(const GrayPlane &plane, const Histogram hist, int dpi, int band,
                  bool resetBackground, const Coverage *covered)
{
    const int width = plane.width();
    const int height = plane.height();
    const QRect whole(0, 0, width, height);
    if (width <= 0 || height <= 0)
        return whole;
    Background bg;
    bg.band = band;
    if (resetBackground)
        bg = findBackground(plane, hist, dpi, band, covered);
    Ink ink;
    if (bg.paper.found) {
        ink.darker = bg.paper.light;
        ink.limit = bg.paper.light ? bg.paper.level - bg.paper.tolerance - 8
                                   : bg.paper.level + bg.paper.tolerance + 8;
    } else {
        // No paper to tell content from: the threshold of the banded page.
        Histogram banded;
        bandedHistogram(plane, hist, band, banded);
        uchar mean = 0;
        ink.limit = otsuThreshold(banded, uint64_t(width) * uint64_t(height), mean);
    }
    MarkGrid grid = markCells(plane, bg, covered, dpi, ink);
    QRect marks;
    if (!markedBox(grid, dpi, band, width, height, marks))
        return whole; // a page without content keeps all of itself
    // The sides of a print that only its edge shows end on that edge: no
    // margin of bed.
    const QRect print = onBlackBed(bg.paper) ? printOnBed(plane, covered, dpi, band, marks) : marks;

    // A margin of 4 mm around the marks, but never into a border beside
    // them: the lid goes, a mark never does.
    const int margin = dpi * 40 / 254;
    int left = std::max(0, marks.left() - margin);
    int top = std::max(0, marks.top() - margin);
    int right = std::min(width - 1, marks.right() + margin);
    int bottom = std::min(height - 1, marks.bottom() + margin);
    if (bg.border.any) {
        auto deepest = [](const std::vector<int> &runs, int from, int to) {
            return *std::max_element(runs.begin() + from, runs.begin() + to + 1);
        };
        top = std::max(top, std::min(marks.top(), deepest(bg.border.top, left, right)));
        bottom = std::min(
            bottom, std::max(marks.bottom(), height - 1 - deepest(bg.border.bottom, left, right)));
        left = std::max(left, std::min(marks.left(), deepest(bg.border.left, top, bottom)));
        right = std::min(
            right, std::max(marks.right(), width - 1 - deepest(bg.border.right, top, bottom)));
    }
    left = print.left() < marks.left() ? print.left() : left;
    top = print.top() < marks.top() ? print.top() : top;
    right = print.right() > marks.right() ? print.right() : right;
    bottom = print.bottom() > marks.bottom() ? print.bottom() : bottom;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void resetBackground(QImage &image, QRgb colour, int mm, PageGray &gray)
{
    if (!gray.of(image))
        return;
    const int dpi = dpiOf(image);
    const Background bg = findBackground(gray.plane, gray.hist, dpi, bandWidth(mm, dpi));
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
                    for (int x = s.borderLeft; x < s.borderRight; ++x)
                        if (bg.border.contains(x, y))
                            paint(x);
                }
            }
            countLevels(g, width, part);
        }
        QMutexLocker lock(&merge);
        mergeLevels(part, gray.hist);
    });
}

bool skewPlane(const GrayPlane &plane, const Histogram hist, int dpi, int mm, int factor,
               GrayPlane &out)
{
    const int width = plane.width();
    const int height = plane.height();
    const int f = std::max(1, factor);
    const int outWidth = (width + f - 1) / f;
    const int outHeight = (height + f - 1) / f;
    if (width <= 0 || height <= 0 || !out.allocate(outWidth, outHeight))
        return false;
    const Background bg = findBackground(plane, hist, dpi, bandWidth(mm, dpi));
    uchar map[256];
    for (int v = 0; v < 256; ++v)
        map[v] = bg.paper.found && bg.paper.near(v) ? 255 : uchar(v);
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
                    for (int x = 0; x < width; ++x)
                        v[x] = bg.border.contains(x, from) ? 255 : map[row[x]];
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
