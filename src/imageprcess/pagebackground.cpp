#include "pagebackground.h"

#include <QMutex>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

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

// Width of the near-black run from one end of a row of levels, read from
// `first` towards higher addresses (Step 1) or lower: a run must start at
// the edge and may be broken by light gaps of up to `gap` pixels (dust).
// Stretches of 32 dark pixels are passed at once.
template <int Step> int darkRun(const uchar *first, int length, int gap, int dark)
{
    int last = -1;
    for (int i = 0; i < length;) {
        if (i + 32 <= length) {
            const uchar *p = Step > 0 ? first + i : first - i - 31;
            uchar lightest = 0;
            for (int k = 0; k < 32; ++k)
                lightest = std::max(lightest, p[k]);
            if (lightest < dark) {
                last = i + 31;
                i += 32;
                continue;
            }
        }
        if (first[Step * i] < dark)
            last = i;
        else if (i - last > gap)
            break;
        ++i;
    }
    return last + 1;
}

// Keeps per column the darkest level seen (or the lightest).
template <bool Darkest>
VECTOR_LOOPS void extremeInto(const uchar *__restrict row, int from, int to,
                              uchar *__restrict extreme)
{
    for (int x = from; x < to; ++x)
        extreme[x] = Darkest ? std::min(extreme[x], row[x]) : std::max(extreme[x], row[x]);
}

VECTOR_LOOPS void addInto(const uint32_t *__restrict values, int from, int to,
                          uint32_t *__restrict sums)
{
    for (int u = from; u < to; ++u)
        sums[u] += values[u];
}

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

// Marks the columns [from, to) of row y that the border's top or bottom
// part covers (1) or not (0).
VECTOR_LOOPS void borderColumns(const Border &border, int y, int from, int to,
                                uchar *__restrict mask)
{
    const int *__restrict top = border.top.data();
    const int *__restrict bottom = border.bottom.data();
    const int below = border.height - y; // y >= height - bottom[x]
    for (int x = from; x < to; ++x)
        mask[x] = uchar((y < top[x]) | (bottom[x] >= below));
}

// extremeInto for the pixels of [from, to) that are not masked.
template <bool Darkest>
VECTOR_LOOPS void extremeOutside(const uchar *__restrict row, const uchar *__restrict mask,
                                 int from, int to, uchar *__restrict extreme)
{
    for (int x = from; x < to; ++x) {
        const uchar e = Darkest ? std::min(extreme[x], row[x]) : std::max(extreme[x], row[x]);
        extreme[x] = mask[x] ? extreme[x] : e;
    }
}

// A line of levels from a page's edge inwards: a row read either way, or a
// column read down or up.
struct Line {
    const uchar *first = nullptr;
    ptrdiff_t step = 1;
    uchar operator[](int k) const { return first[step * k]; }
    // The 32 levels from k on, in memory order, where they lie side by side.
    const uchar *chunk(int k) const { return step > 0 ? first + k : first - k - 31; }
    bool contiguous() const { return step == 1 || step == -1; }
};

// Whether the 32 levels from p on all lie in [lo, hi].
inline bool chunkWithin(const uchar *p, int lo, int hi)
{
    uchar least = 255, most = 0;
    for (int k = 0; k < 32; ++k) {
        least = std::min(least, p[k]);
        most = std::max(most, p[k]);
    }
    return least >= lo && most <= hi;
}

// The first k in [from, to) whose level lies outside [lo, hi]; to when none.
int firstOutside(const Line &line, int from, int to, int lo, int hi)
{
    int k = from;
    if (line.contiguous()) {
        while (k + 32 <= to && chunkWithin(line.chunk(k), lo, hi))
            k += 32;
    }
    for (; k < to; ++k) {
        if (line[k] < lo || line[k] > hi)
            return k;
    }
    return to;
}

// From `from`, the end of the levels in [lo, hi] broken by no more than gap
// others, looked at up to `to`.
int withinRun(const Line &line, int from, int to, int gap, int lo, int hi)
{
    int end = from;
    for (int k = from; k < to && k - end <= gap;) {
        if (line.contiguous() && k + 32 <= to && chunkWithin(line.chunk(k), lo, hi)) {
            k += 32;
            end = k;
            continue;
        }
        if (line[k] >= lo && line[k] <= hi)
            end = k + 1;
        ++k;
    }
    return end;
}

// Scans of many lines at once: for line i of [0, n), from[i] up to to[i],
// with gap >= 0 withinRun, otherwise firstOutside; the results go to out.
// Rows are scanned one by one; columns, which lie a row apart in memory,
// in blocks of 512 side by side, 64 rows at a time: a column whose levels in
// those rows all lie in [lo, hi] passes them at once.
struct LineScan {
    const GrayPlane *plane = nullptr;
    int side = 0; // 0 left, 1 right, 2 top, 3 bottom
    Line line(int i) const
    {
        const GrayPlane &p = *plane;
        switch (side) {
        case 0:
            return Line{p.row(i), 1};
        case 1:
            return Line{p.row(i) + p.width() - 1, -1};
        case 2:
            return Line{p.row(0) + i, ptrdiff_t(p.width())};
        default:
            return Line{p.row(p.height() - 1) + i, -ptrdiff_t(p.width())};
        }
    }
    void operator()(int first, int n, const int *from, const int *to, int lo, int hi, int gap,
                    int *out) const
    {
        if (side < 2) {
            for (int i = 0; i < n; ++i)
                out[i] = gap >= 0 ? withinRun(line(first + i), from[i], to[i], gap, lo, hi)
                                  : firstOutside(line(first + i), from[i], to[i], lo, hi);
            return;
        }
        const GrayPlane &p = *plane;
        const int block = 512, tile = 64;
        for (int b = 0; b < n; b += block) {
            const int m = std::min(block, n - b);
            const int x0 = first + b;
            int at[block];
            bool done[block];
            int open = 0, start = std::numeric_limits<int>::max(), stop = 0;
            for (int c = 0; c < m; ++c) {
                at[c] = from[b + c];
                out[b + c] = gap >= 0 ? from[b + c] : to[b + c];
                done[c] = from[b + c] >= to[b + c];
                open += !done[c];
                if (!done[c])
                    start = std::min(start, from[b + c]), stop = std::max(stop, to[b + c]);
            }
            uchar least[block], most[block];
            for (int k0 = open > 0 ? start / tile * tile : stop; open > 0 && k0 < stop;
                 k0 += tile) {
                const int k1 = std::min(stop, k0 + tile);
                // Only the columns from the first open one to the last.
                int c0 = 0, c1 = m;
                while (done[c0])
                    ++c0;
                while (done[c1 - 1])
                    --c1;
                std::fill(least + c0, least + c1, uchar(255));
                std::fill(most + c0, most + c1, uchar(0));
                for (int k = k0; k < k1; ++k) {
                    const uchar *row = (side == 2 ? p.row(k) : p.row(p.height() - 1 - k)) + x0;
                    extremeInto<true>(row, c0, c1, least);
                    extremeInto<false>(row, c0, c1, most);
                }
                for (int c = c0; c < c1; ++c) {
                    if (done[c] || at[c] >= k1)
                        continue;
                    const int end = std::min(k1, to[b + c]);
                    if (at[c] <= k0 && end == k1 && least[c] >= lo && most[c] <= hi) {
                        at[c] = k1;
                        if (gap >= 0)
                            out[b + c] = k1;
                    } else {
                        const Line l = line(x0 + c);
                        int k = std::max(at[c], k0);
                        for (; k < end; ++k) {
                            const bool within = l[k] >= lo && l[k] <= hi;
                            if (gap >= 0) {
                                if (k - out[b + c] > gap)
                                    break;
                                if (within)
                                    out[b + c] = k + 1;
                            } else if (!within) {
                                out[b + c] = k;
                                break;
                            }
                        }
                        at[c] = k;
                        if (k < end)
                            done[c] = true;
                    }
                    if (!done[c] && at[c] >= to[b + c])
                        done[c] = true;
                    if (!done[c] && gap >= 0 && at[c] - out[b + c] > gap)
                        done[c] = true;
                    open -= done[c];
                }
            }
        }
    }
};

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

// What keepEdge found along one edge, per line: the lid's inner edge (its
// distance from the frame's edge; -infinity where no lid was kept) and, for
// a run that goes on past that edge at the lid's level, where the run ends
// without what lies past it (-1 for any other run).
struct EdgeLines {
    std::vector<double> inner;
    std::vector<int> cut;
    explicit EdgeLines(int lines)
        : inner(size_t(lines), -std::numeric_limits<double>::infinity()), cut(size_t(lines), -1)
    {
    }
};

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
template <typename IsPaper>
bool keepEdge(std::vector<int> &runs, const std::vector<int> &starts, int band, int gap, int margin,
              int least, int depth, int lidMost, double shading, const LineScan &scan,
              IsPaper paper, EdgeLines &fitted)
{
    auto level = [&](int i, int k) { return int(scan.line(i)[k]); };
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
    // Light that falls across the glass dims the lid as much as the paper.
    const bool oneLevel = edgeHi - edgeLo <= 6 + shading * edgeHi;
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
                const int n = tip + 1 - first;
                std::vector<int> from(static_cast<size_t>(n), 0), to(static_cast<size_t>(n), 0);
                std::vector<int> own(static_cast<size_t>(n));
                for (int k = first; k <= tip; ++k) {
                    if (runs[size_t(k)] < depth) {
                        from[size_t(k - first)] = start(k);
                        to[size_t(k - first)] = runs[size_t(k)];
                    }
                }
                scan(first, n, from.data(), to.data(), lidLevel - lidSpread, lidLevel + lidSpread,
                     gap, own.data());
                for (int k = first; k <= tip; ++k) {
                    if (runs[size_t(k)] >= depth)
                        own[size_t(k - first)] = runs[size_t(k)];
                }
                const LidLine refit = fitLidLine(first, tip, tol, depth,
                                                 [&](int k) { return own[size_t(k - first)]; });
                if (refit.found)
                    line = refit;
            }
            if (nbu && (mostlyDark || edgeEnd(first - 1) || edgeEnd(tip + 1))) {
                // Where each line stops being lid past the lid's edge: a
                // wedge of the lid in a corner of the frame, or the bed
                // beyond a small sheet, goes on at the lid's level; a
                // picture printed to the sheet's edge does not.
                const int n = tip + 1 - first;
                std::vector<int> edges(static_cast<size_t>(n)), ends(static_cast<size_t>(n));
                std::vector<int> past(static_cast<size_t>(n));
                for (int k = first; k <= tip; ++k) {
                    const double inner = line(k);
                    const int r = runs[size_t(k)];
                    // A pixel inside the line: the line runs through the
                    // lower envelope, one line's edge may lie a pixel in.
                    const int edge = std::max(start(k), int(std::floor(inner)) - 1);
                    edges[size_t(k - first)] = edge;
                    past[size_t(k - first)] = r > inner + tol ? r : edge;
                }
                scan(first, n, edges.data(), past.data(), lidLevel - lidSpread,
                     lidLevel + lidSpread, -1, ends.data());
                for (int k = first; k <= tip; ++k) {
                    const double inner = line(k);
                    int &r = runs[size_t(k)];
                    const int edge = edges[size_t(k - first)];
                    fitted.inner[size_t(k)] = inner;
                    if (r > inner + tol) {
                        // Lid for a millimetre past the line goes on as lid;
                        // a picture's edge may be as dark for a pixel or two.
                        int end = ends[size_t(k - first)];
                        end = end - edge >= margin ? end : edge;
                        bare[size_t(k)] = end < r;
                        r = end;
                        if (end > edge)
                            fitted.cut[size_t(k)] = edge;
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
        std::vector<uchar> mask(static_cast<size_t>(width));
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
                    borderColumns(border, y, from, to, mask.data());
                    if (ink.darker)
                        extremeOutside<true>(levels, mask.data(), from, to, e);
                    else
                        extremeOutside<false>(levels, mask.data(), from, to, e);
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
    const double steepest = 0.18;            // slopes searched, per line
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
    auto endOf = [&](int k, double t) {
        const int across = k < 2 ? width : height;
        return std::min(across, depth[k] + int(std::fabs(t) * (hi[k] - lo[k]) / 2) + 2 * w);
    };
    // Each side's lines read once, from the page's edge to past the marks'
    // side by the farthest a searched slope shifts them: every slope's sums
    // then add up rows of these strips. A strip's value is the level plus
    // OnPage where the position lies on the page, so one sum counts both
    // (far fewer than 4096 lines: the level sums stay below OnPage).
    constexpr uint32_t OnPage = 1u << 20;
    struct Strip {
        int lines = 0, length = 0, shift = 0, mid = 0;
        std::vector<uint32_t> values;
    } strips[4];
    for (int k = 0; k < 4; ++k) {
        Strip &s = strips[k];
        if (depth[k] - band < 3 * w)
            continue;
        s.mid = (lo[k] + hi[k]) / 2;
        s.shift = int(std::ceil(steepest * (hi[k] - lo[k] + 2) / 2)) + 2;
        s.lines = (hi[k] - lo[k]) / vstep + 1;
        s.length = endOf(k, steepest + 1e-9) + 2 * s.shift;
        s.values.assign(size_t(s.lines) * size_t(s.length), 0);
        for (int j = 0; j < s.lines; ++j) {
            const int v = lo[k] + j * vstep;
            uint32_t *values = s.values.data() + size_t(j) * size_t(s.length);
            for (int i = 0; i < s.length; ++i) {
                const int l = level(k, i - s.shift, v);
                values[i] = l >= 0 ? OnPage + uint32_t(l) : 0;
            }
        }
    }
    // Sums along the lines at slope t, and the first step up from the bed.
    std::vector<int64_t> sum, n;
    std::vector<uint32_t> total;
    auto edgeAt = [&](int k, double t) {
        PrintEdge e;
        const Strip &s = strips[k];
        if (s.lines == 0)
            return e;
        // The marks' side is the edge's outermost point: at the middle of
        // the stretch a tilted edge lies further in.
        const int end = endOf(k, t);
        total.assign(size_t(end), 0);
        for (int j = 0; j < s.lines; ++j) {
            const int v = lo[k] + j * vstep;
            const int from = int(std::lround(band + t * (v - s.mid))) - band + s.shift;
            addInto(s.values.data() + size_t(j) * size_t(s.length) + from, band, end, total.data());
        }
        // Prefix sums: a stretch's mean in two look-ups.
        sum.assign(size_t(end) + 1, 0);
        n.assign(size_t(end) + 1, 0);
        for (int u = 0; u < end; ++u) {
            sum[size_t(u) + 1] = sum[size_t(u)] + (total[size_t(u)] & (OnPage - 1));
            n[size_t(u) + 1] = n[size_t(u)] + (total[size_t(u)] >> 20);
        }
        auto mean = [&](int from, int to) {
            const int64_t c = n[size_t(to)] - n[size_t(from)];
            return c > 0 ? double(sum[size_t(to)] - sum[size_t(from)]) / double(c) : -1.0;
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
    // The slope of the sharpest edge, as lines run along the left edge. A
    // side's sharpness rises steeply towards its edge's slope from well
    // apart: every fourth slope first, then from each side's best the
    // neighbouring slopes, as long as they are sharper.
    std::vector<double> slopes;
    for (double t = -steepest; t <= steepest + 1e-9; t += 0.005)
        slopes.push_back(t);
    const int count = int(slopes.size());
    const double sign[4] = {1, -1, -1, 1};
    double slope = 0, sharpest = 0;
    for (int k = 0; k < 4; ++k) {
        std::vector<double> seen(size_t(count), -1);
        auto sharpAt = [&](int i) {
            if (seen[size_t(i)] < 0) {
                const PrintEdge e = edgeAt(k, slopes[size_t(i)]);
                seen[size_t(i)] = e.found ? e.sharp : 0;
            }
            return seen[size_t(i)];
        };
        int best = -1;
        for (int i = 0; i < count; i += 4) {
            if (sharpAt(i) > (best < 0 ? 0 : sharpAt(best)))
                best = i;
        }
        if (best < 0)
            continue;
        for (int dir : {-1, 1}) {
            while (best + dir >= 0 && best + dir < count && sharpAt(best + dir) > sharpAt(best))
                best += dir;
        }
        if (sharpAt(best) > sharpest)
            sharpest = sharpAt(best), slope = sign[k] * slopes[size_t(best)];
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
                  const Coverage *covered, double shading)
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
            border.left[size_t(y)] = l + darkRun<1>(row + l, acrossX - l, gap, dark);
        if (r < acrossX)
            border.right[size_t(y)] = r + darkRun<-1>(row + width - 1 - r, acrossX - r, gap, dark);
    }
    // Columns in blocks of 512, in tiles of 64 rows: a column whose levels in
    // a tile are all dark goes on through it at once, the others are
    // followed pixel by pixel, each only until its run has ended.
    auto columns = [&](std::vector<int> &runs, const std::vector<int> &from, bool fromTop) {
        const int block = 512, tile = 64;
        uchar lightest[block];
        int last[block];
        bool open[block];
        for (int x0 = 0; x0 < width; x0 += block) {
            const int n = std::min(block, width - x0);
            int blockOpen = 0;
            for (int c = 0; c < n; ++c) {
                const int start = from.empty() ? 0 : from[size_t(x0 + c)];
                last[c] = start - 1;
                open[c] = start < acrossY;
                blockOpen += open[c];
            }
            for (int i0 = 0; i0 < acrossY && blockOpen > 0; i0 += tile) {
                const int i1 = std::min(acrossY, i0 + tile);
                // Only the columns from the first open one to the last.
                int c0 = 0, c1 = n;
                while (!open[c0])
                    ++c0;
                while (!open[c1 - 1])
                    --c1;
                std::fill(lightest + c0, lightest + c1, uchar(0));
                for (int i = i0; i < i1; ++i)
                    extremeInto<false>(plane.row(fromTop ? i : height - 1 - i) + x0, c0, c1,
                                       lightest);
                for (int c = c0; c < c1; ++c) {
                    if (!open[c])
                        continue;
                    const int start = from.empty() ? 0 : from[size_t(x0 + c)];
                    if (start <= i0 && lightest[c] < dark) {
                        last[c] = i1 - 1;
                        continue;
                    }
                    for (int i = std::max(i0, start); i < i1; ++i) {
                        if (plane.row(fromTop ? i : height - 1 - i)[x0 + c] < dark) {
                            last[c] = i;
                        } else if (i - last[c] > gap) {
                            open[c] = false;
                            --blockOpen;
                            break;
                        }
                    }
                }
            }
            for (int c = 0; c < n; ++c)
                runs[size_t(x0 + c)] = std::max(0, last[c] + 1);
        }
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
    bool any = false;
    EdgeLines lines[4] = {EdgeLines(height), EdgeLines(height), EdgeLines(width), EdgeLines(width)};
    any |= keepEdge(border.left, fromLeft, band, gap, margin, least, acrossX, lidCeiling(paper),
                    shading, LineScan{&plane, 0}, isPaper, lines[0]);
    any |= keepEdge(border.right, fromRight, band, gap, margin, least, acrossX, lidCeiling(paper),
                    shading, LineScan{&plane, 1}, isPaper, lines[1]);
    any |= keepEdge(border.top, fromTop, band, gap, margin, least, acrossY, lidCeiling(paper),
                    shading, LineScan{&plane, 2}, isPaper, lines[2]);
    any |= keepEdge(border.bottom, fromBottom, band, gap, margin, least, acrossY, lidCeiling(paper),
                    shading, LineScan{&plane, 3}, isPaper, lines[3]);
    // A run that goes on past its lid's edge at the lid's level is a wedge of
    // the lid along an edge across (or the bed beyond a small sheet) only
    // outside the sheet as those two edges bound it: where it lies on the
    // sheet's side of both, it has run into a dark picture printed to the
    // sheet's edge, and it stops at its own lid's edge, the picture kept.
    // An edge across without a lid there bounds the sheet at the band (a
    // wedge thinner than that is no lid of its own), behind what a turn
    // added.
    auto bound = [&](int side, size_t i) {
        const double none = -std::numeric_limits<double>::infinity();
        if (lines[side].inner[i] != none)
            return lines[side].inner[i];
        const std::vector<int> &from = side == 0   ? fromLeft
                                       : side == 1 ? fromRight
                                       : side == 2 ? fromTop
                                                   : fromBottom;
        return double((from.empty() ? 0 : from[i]) + band);
    };
    std::vector<int> *edgeRuns[4] = {&border.left, &border.right, &border.top, &border.bottom};
    for (int k = 0; k < 4; ++k) {
        // A run along a row is bounded by the top and bottom edges, one
        // along a column by the left and right: per position along the
        // run, how far the sheet lies from either end of the line across.
        const bool rows = k < 2;
        const int near = rows ? 2 : 0, far = rows ? 3 : 1;
        const int across = rows ? width : height, length = rows ? height : width;
        std::vector<double> nearBound(static_cast<size_t>(across));
        std::vector<double> farBound(static_cast<size_t>(across));
        double nearest = length, farthest = length;
        for (int u = 0; u < across; ++u) {
            nearBound[size_t(u)] = bound(near, size_t(u));
            farBound[size_t(u)] = bound(far, size_t(u));
            nearest = std::min(nearest, nearBound[size_t(u)]);
            farthest = std::min(farthest, farBound[size_t(u)]);
        }
        std::vector<int> &runs = *edgeRuns[k];
        for (size_t i = 0; i < runs.size(); ++i) {
            const int cut = lines[k].cut[i];
            const int along = int(i);
            // A line before the sheet's nearest edge across or past its
            // farthest meets no sheet: the bed around it.
            if (cut < 0 || along <= nearest || along >= length - 1 - farthest)
                continue;
            auto inside = [&](int u) {
                const size_t at = size_t(k == 0 || k == 2 ? u : across - 1 - u);
                return along > nearBound[at] && along < length - 1 - farBound[at];
            };
            // In steps of half a millimetre, then back to the first pixel.
            const int end = std::min(runs[i], across); // a run may have grown past the frame
            int u = cut;
            while (u < end && !inside(u))
                u = std::min(end, u + gap);
            if (u < end) {
                for (int back = std::max(cut, u - gap + 1); back < u; ++back) {
                    if (inside(back)) {
                        u = back;
                        break;
                    }
                }
                runs[i] = u;
            }
        }
    }
    border.any = any;
    border.deepestTop = *std::max_element(border.top.begin(), border.top.end());
    border.deepestBottom = *std::max_element(border.bottom.begin(), border.bottom.end());
    return border;
}

// The level of paper along one edge of a sheet: a straight trend, fitted
// to the levels met at positions along the edge and refitted on the levels
// near it, so that a line of text or a mark touching the edge does not
// pull it. Light falls smoothly across the glass (a book's page near the
// spine, a sheet that does not lie flat), so the paper's level along an
// edge changes, but little within a few millimetres.
struct EdgeTrend {
    double at = 0, slope = 0; // level at position 0, change per position
    double level(double position) const { return at + slope * position; }
};

EdgeTrend fitTrend(const std::vector<std::pair<int, int>> &samples, const Paper &paper, int near)
{
    // From the paper's level, on the levels that may be paper at all.
    EdgeTrend trend;
    trend.at = paper.level;
    double limit = paper.tolerance + near;
    for (int pass = 0; pass < 3; ++pass) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const auto &[position, level] : samples) {
            if (std::fabs(level - trend.level(position)) > limit)
                continue;
            n += 1, sx += position, sy += level, sxx += double(position) * position,
                sxy += double(position) * level;
        }
        if (n < 2)
            break;
        const double det = n * sxx - sx * sx;
        trend.slope = det > 0 ? (n * sxy - sx * sy) / det : 0;
        trend.at = (sy - trend.slope * sx) / n;
        limit = std::max(double(near), limit / 2);
    }
    return trend;
}

// The paper of a sheet that covers too little of the page to be its most
// frequent level (a photograph printed to a few millimetres of the sheet's
// edges, a small sheet on a black bed): the levels met first from the
// page's edges past the band, past a near-black lid or bed and its blurred
// edge. Found when they are met from at least a quarter of the edges'
// lines, are light and most of them are one level, and when they are as
// even as paper is: on every edge from which the sheet is met along 10 mm or
// more, at least half of the levels lie within the sensor's noise of a
// straight trend along the edge that stays light, and the trend changes no
// more than light falling across the glass changes paper. A photograph's
// light parts (a sky, a blurred background) touch some of its edges only,
// and vary along them more than that. shading receives the largest share of
// its level by which the paper's trend falls along an edge.
Paper paperAtEdges(const GrayPlane &plane, int dpi, int band, const Coverage *covered,
                   double *shading)
{
    const int width = plane.width();
    const int height = plane.height();
    const int gap = std::max(2, dpi / 50);  // 0.5 mm
    const int skip = std::max(2, dpi / 25); // 1 mm
    const int dark = 64;
    const int step = std::max(1, dpi / 25);
    Histogram h = {};
    std::vector<std::pair<int, int>> sides[4]; // position along the edge, level
    uint64_t n = 0, looked = 0;
    // From the band on, or from where the page starts behind what a turn
    // added; run: the dark run from there.
    const bool turned = covered && covered->partial();
    auto sample = [&](std::vector<std::pair<int, int>> &side, int position, int length, int from,
                      int run, auto level) {
        const int at = from + (run > 0 ? run + skip : 0);
        if (at < length / 2) {
            ++h[level(at)];
            side.emplace_back(position, level(at));
            ++n;
        }
    };
    for (int y = band; y < height - band; y += step) {
        const uchar *row = plane.row(y);
        const size_t i = size_t(y);
        const int left = std::max(band, turned ? covered->rowFrom[i] : 0);
        const int right = std::max(band, turned ? width - covered->rowTo[i] : 0);
        looked += 2;
        if (left < width / 2)
            sample(sides[0], y, width, left, darkRun<1>(row + left, width - left, gap, dark),
                   [&](int k) { return row[k]; });
        if (right < width / 2)
            sample(sides[1], y, width, right,
                   darkRun<-1>(row + width - 1 - right, width - right, gap, dark),
                   [&](int k) { return row[width - 1 - k]; });
    }
    // The columns' runs all at once, row by row, so the rows are read in
    // order rather than a pixel a row apart.
    std::vector<int> xs, from[2], last[2];
    for (int x = band; x < width - band; x += step) {
        const size_t i = size_t(x);
        xs.push_back(x);
        from[0].push_back(std::max(band, turned ? covered->colFrom[i] : 0));
        from[1].push_back(std::max(band, turned ? height - covered->colTo[i] : 0));
        looked += 2;
    }
    for (int down = 0; down < 2; ++down) {
        std::vector<int> open;
        last[down].resize(xs.size());
        int first = height;
        for (size_t j = 0; j < xs.size(); ++j) {
            last[down][j] = from[down][j] - 1;
            if (from[down][j] < height / 2) {
                open.push_back(int(j));
                first = std::min(first, from[down][j]);
            }
        }
        for (int k = first; k < height && !open.empty(); ++k) {
            const uchar *row = plane.row(down == 0 ? k : height - 1 - k);
            size_t kept = 0;
            for (const int j : open) {
                if (k >= from[down][size_t(j)]) {
                    if (row[xs[size_t(j)]] < dark)
                        last[down][size_t(j)] = k;
                    else if (k - last[down][size_t(j)] > gap)
                        continue;
                }
                open[kept++] = j;
            }
            open.resize(kept);
        }
        for (size_t j = 0; j < xs.size(); ++j) {
            const int x = xs[j], start = from[down][j];
            if (start < height / 2)
                sample(sides[2 + down], x, height, start, last[down][j] + 1 - start,
                       [&](int k) { return plane.row(down == 0 ? k : height - 1 - k)[x]; });
        }
    }
    Paper paper = findPaper(h, n);
    uint64_t near = 0;
    for (int v = 0; v < 256; ++v)
        near += paper.near(v) ? h[v] : 0;
    // A light patch on a dark page is no sheet: the sheet is met from a
    // good part of the edges.
    paper.found =
        paper.found && paper.light && paper.level >= 128 && near * 2 >= n && n * 4 >= looked;
    // Even along each edge that meets the sheet along 10 mm or more.
    const int even = 12;
    // Light that falls off by a sixth (40 of 255 levels) from one end of the
    // glass to the other.
    const double falls = 1.0 / 6;
    const size_t least = size_t(std::max(2, 10 * dpi / 25 / step));
    double shade = 0;
    for (const auto &side : sides) {
        if (side.size() < least)
            continue;
        const EdgeTrend trend = fitTrend(side, paper, even);
        const double a = trend.level(side.front().first), b = trend.level(side.back().first);
        const double lo = std::min(a, b), hi = std::max(a, b);
        size_t level = 0;
        for (const auto &[position, v] : side)
            level += std::fabs(v - trend.level(position)) <= even;
        if (level * 2 < side.size() || lo < paper.level - paper.tolerance || hi - lo > hi * falls)
            paper.found = false;
        shade = std::max(shade, hi > 0 ? (hi - lo) / hi : 0);
    }
    if (shading)
        *shading = paper.found ? shade : 0;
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
    const Paper edges = paperAtEdges(plane, dpi, band, covered, &bg.shading);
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
    bg.border = findBorder(plane, onBed ? bed : bg.paper, dpi, bg.band, covered, bg.shading);
    return bg;
}

QRect contentRect(const GrayPlane &plane, const Histogram hist, int dpi, int band,
                  bool resetBackground, const Coverage *covered, Background *found)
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
    if (found)
        *found = bg;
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

void resetBackground(QImage &image, QRgb colour, int mm, PageGray &gray, const Background *known)
{
    if (!gray.of(image))
        return;
    const int dpi = dpiOf(image);
    const Background bg =
        known ? *known : findBackground(gray.plane, gray.hist, dpi, bandWidth(mm, dpi));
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

bool skewPlane(const GrayPlane &plane, const Histogram hist, int dpi, int mm, int factor,
               GrayPlane &out, const Background *known)
{
    const int width = plane.width();
    const int height = plane.height();
    const int f = std::max(1, factor);
    const int outWidth = (width + f - 1) / f;
    const int outHeight = (height + f - 1) / f;
    if (width <= 0 || height <= 0 || !out.allocate(outWidth, outHeight))
        return false;
    const Background bg = known ? *known : findBackground(plane, hist, dpi, bandWidth(mm, dpi));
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
