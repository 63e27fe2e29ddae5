#include "sheetedges.h"

#include "pagepaper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vexa
{
namespace analysis
{

namespace
{

// The steepest a sheet's edge runs against the frame's, as a slope: 16
// degrees.
constexpr double SteepestEdge = 0.287;

// One of the page's four edges, its lines read from the frame inwards: rows
// from the left (0) or right (1), columns from the top (2) or bottom (3).
struct Side {
    const GrayPlane *plane = nullptr;
    int k = 0;
    int lines() const { return k < 2 ? plane->height() : plane->width(); }
    int length() const { return k < 2 ? plane->width() : plane->height(); }
    // The pixel of line i u pixels from the frame's edge.
    void pixel(int i, int u, int &x, int &y) const
    {
        x = k == 0 ? u : k == 1 ? plane->width() - 1 - u : i;
        y = k < 2 ? i : k == 2 ? u : plane->height() - 1 - u;
    }
    // The lid's level there.
    double lidLevel(const Lid &lid, int i, int u) const
    {
        int x, y;
        pixel(i, u, x, y);
        return lid.level(x, y);
    }
    // Line i's level u pixels from the frame's edge.
    int level(int i, int u) const
    {
        const GrayPlane &p = *plane;
        switch (k) {
        case 0:
            return p.row(i)[u];
        case 1:
            return p.row(i)[p.width() - 1 - u];
        case 2:
            return p.row(u)[i];
        default:
            return p.row(p.height() - 1 - u)[i];
        }
    }
};

// How far the lid reaches along each line of a side: from where the line's
// page starts, through the lid's cells that follow one another (those of
// the band too), and on pixel by pixel through the next cell while the
// levels read as lid. A line whose lid reaches the far side of the page (the
// bed beside a small sheet) is lid across its whole length; a line whose
// first cell is no lid has none.
std::vector<int> lidRuns(const Lid &lid, const Side &side, int band, const std::vector<int> &near,
                         const std::vector<int> &far)
{
    const int lines = side.lines(), length = side.length(), c = lid.cell;
    const int cellsAlong = side.k < 2 ? lid.cols : lid.rows;
    std::vector<int> runs(static_cast<size_t>(lines), 0);
    for (int i = 0; i < lines; ++i) {
        const int start = near.empty() ? 0 : near[size_t(i)];
        const int stop = length - (far.empty() ? 0 : far[size_t(i)]);
        if (stop - start < 2 * (band + c))
            continue;
        // Cells counted from this side; cell n spans [n c, (n + 1) c) from
        // the frame's edge on the left and top, and ends at the frame's edge
        // counted from the right and bottom.
        auto isLid = [&](int n) {
            const int along = side.k == 0 || side.k == 2 ? n : cellsAlong - 1 - n;
            return side.k < 2 ? lid.cellIsLid(along, i / c) : lid.cellIsLid(i / c, along);
        };
        auto endOf = [&](int n) {
            // Pixels from this side's frame edge to the far end of cell n.
            return side.k == 0 || side.k == 2 ? (n + 1) * c : length - (cellsAlong - 1 - n) * c;
        };
        // The first cell wholly on the page.
        int n = 0;
        while (n < cellsAlong && endOf(n) - c < start)
            ++n;
        int end = start;
        while (n < cellsAlong && isLid(n))
            end = std::min(length, endOf(n++));
        if (end == start)
            continue;
        // A lid that goes on to where the page ends, or to what a turn added
        // there, is lid across the line.
        auto offPage = [&](int m) {
            if (m >= cellsAlong)
                return true;
            const int along = side.k == 0 || side.k == 2 ? m : cellsAlong - 1 - m;
            return side.k < 2 ? !lid.statsAt(along, i / c).inside
                              : !lid.statsAt(i / c, along).inside;
        };
        if (end >= stop - band - c || (end > stop / 2 && offPage(n))) {
            runs[size_t(i)] = length;
            continue;
        }
        const int to = std::min(stop, end + c);
        while (end < to) {
            if (std::fabs(side.level(i, end) - side.lidLevel(lid, i, end)) > lid.pixelTolerance)
                break;
            ++end;
        }
        runs[size_t(i)] = end;
    }
    return runs;
}

// The straight line where the lid meets the sheet along the lines [first,
// last] of an edge: through the lower envelope of the runs (the minima of
// up to 32 pieces of the stretch), through at least a quarter of them, with
// almost none below it, and no steeper than 45 degrees (a steeper one is
// the edge across). A run that goes on past it runs into a corner's wedge,
// the bed beyond a small sheet, or a picture as dark as the lid. Pieces
// whose every line is lid across the whole frame (`depth`: the bed beside a
// small sheet) have no edge and are not counted, so a strip on a bed has its
// edge whatever share of the edge it covers. `run` is measured from the
// frame's edge.
struct LidLine {
    bool found = false;
    double at = 0;    // run at line `first`
    double slope = 0; // per line
    int first = 0;
    double operator()(int i) const { return at + slope * (i - first); }
};

// What keepEdge found along one edge, per line: the sheet's edge (its
// distance from the frame's edge; -infinity where no lid was kept) and, for
// a run of lid that goes on past that edge, where it would end at the edge
// (-1 for any other run); and the edge of its longest stretch, which goes
// on across the whole side.
struct EdgeLines {
    std::vector<double> inner;
    std::vector<int> cut;
    LidLine longest;
    int longestLines = 0;
    // The edge of its longest stretch of any length.
    LidLine best;
    int bestLines = 0;
    explicit EdgeLines(int lines)
        : inner(size_t(lines), -std::numeric_limits<double>::infinity()), cut(size_t(lines), -1)
    {
    }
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
            if (in > bestIn && below <= std::max(2, edged / 10)) {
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

// Where exactly the lid meets the sheet, given the line through its cells:
// the levels across the line, averaged along it, step from the lid's level
// to what lies beyond, and the edge lies where they are halfway between.
// The step stands out of the noise even where it is a few levels (a band
// printed as dark as the bed but not as dark). Returns the shift of the
// line in pixels; 0 where nothing beyond differs from the lid.
struct Step {
    bool seen = false; // something beyond differs from the lid
    double shift = 0;  // pixels
    double middle = 0; // the level halfway between the lid and beyond
    double sign = 1;   // +1 where it is lighter beyond
};

Step settleEdge(const Side &side, const std::vector<int> &runs, const std::vector<int> &starts,
                int first, int last, const LidLine &line, int c, int depth)
{
    Step step;
    // Offsets across the line in quarter pixels, read between pixels.
    const int quarters = 4, reach = 2 * c * quarters, beyond = 3 * c * quarters;
    std::vector<double> sum(size_t(reach + beyond), 0);
    std::vector<int> count(size_t(reach + beyond), 0);
    const int length = side.length();
    const int every = std::max(1, (last + 1 - first) / 512);
    for (int i = first; i <= last; i += every) {
        const double at = line(i);
        if (runs[size_t(i)] >= depth || std::fabs(runs[size_t(i)] - at) > c + 1)
            continue;
        const int start = starts.empty() ? 0 : starts[size_t(i)];
        for (int d = -reach; d < beyond; ++d) {
            // Pixel u covers [u, u + 1) and reads its level at u + 0.5.
            const double x = at + double(d) / quarters - 0.5;
            const int u = int(std::floor(x));
            if (u < start || u + 1 >= length)
                continue;
            const double t = x - u;
            sum[size_t(d + reach)] += side.level(i, u) * (1 - t) + side.level(i, u + 1) * t;
            ++count[size_t(d + reach)];
        }
    }
    auto mean = [&](int from, int to) {
        double s = 0;
        int n = 0;
        for (int d = from; d < to; ++d)
            s += sum[size_t(d + reach)], n += count[size_t(d + reach)];
        return n > 0 ? s / n : -1.0;
    };
    const double lidLevel = mean(-reach, -reach / 2), past = mean(2 * beyond / 3, beyond);
    if (lidLevel < 0 || past < 0 || std::fabs(past - lidLevel) < 3)
        return step;
    step.middle = (lidLevel + past) / 2;
    step.sign = past > lidLevel ? 1 : -1;
    const double other = lidLevel - step.sign * std::max(3.0, std::fabs(past - lidLevel) / 2);
    // The lid's cells end within a cell of the line: a crossing farther on
    // is some other step (a picture's own edge beyond a dark border).
    for (int d = -c * quarters; d + 1 < std::min(beyond, 2 * c * quarters); ++d) {
        const int a = d + reach;
        if (count[size_t(a)] == 0 || count[size_t(a + 1)] == 0)
            continue;
        const double p = sum[size_t(a)] / count[size_t(a)];
        const double q = sum[size_t(a + 1)] / count[size_t(a + 1)];
        if ((q - step.middle) * step.sign > 0 && (p - step.middle) * step.sign <= 0) {
            step.seen = true;
            step.shift = (d + (step.middle - p) / (q - p)) / quarters;
            break;
        }
        // A step the other way comes first: the sheet begins there, with a
        // strip of its own between the lid and the level farther in.
        if ((q - other) * step.sign < 0 && (p - other) * step.sign >= 0) {
            step.seen = true;
            step.middle = other;
            step.sign = -step.sign;
            step.shift = (d + (other - p) / (q - p)) / quarters;
            break;
        }
    }
    return step;
}

// The line's slope from each line's own crossing of the step's middle level
// near it (levels of three pixels averaged): a line through cells of a
// millimetre can be off by a pixel or two over a long edge. Fitted by least
// squares, then again without the crossings far off it (a mark at the
// sheet's edge, noise where the step is small).
LidLine alignEdge(const Side &side, const std::vector<int> &runs, const std::vector<int> &starts,
                  int first, int last, const LidLine &line, const Step &step, int c, int depth)
{
    std::vector<std::pair<double, double>> points;
    const int length = side.length();
    const int every = std::max(1, (last + 1 - first) / 1024);
    for (int i = first; i <= last; i += every) {
        const double at = line(i) + step.shift;
        if (runs[size_t(i)] >= depth || std::fabs(runs[size_t(i)] - line(i)) > c + 1)
            continue;
        const int start = starts.empty() ? 0 : starts[size_t(i)];
        const int from = std::max(start + 1, int(at) - c), to = std::min(length - 2, int(at) + c);
        auto smooth = [&](int u) {
            return (side.level(i, u - 1) + side.level(i, u) + side.level(i, u + 1)) / 3.0;
        };
        double prev = from > start ? smooth(from) : 0;
        for (int u = from + 1; u < to; ++u) {
            const double v = smooth(u);
            if ((v - step.middle) * step.sign > 0 && (prev - step.middle) * step.sign <= 0) {
                // Pixel u - 1 reads at u - 0.5, pixel u at u + 0.5.
                points.emplace_back(i, u - 0.5 + (step.middle - prev) / (v - prev));
                break;
            }
            prev = v;
        }
    }
    LidLine fitted = line;
    fitted.at += step.shift;
    double limit = c;
    for (int pass = 0; pass < 3; ++pass) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const auto &[i, e] : points) {
            if (std::fabs(e - fitted(int(i))) > limit)
                continue;
            const double x = i - first;
            n += 1, sx += x, sy += e, sxx += x * x, sxy += x * e;
        }
        const double det = n * sxx - sx * sx;
        if (n < 16 || det <= 0)
            break;
        fitted.slope = (n * sxy - sx * sy) / det;
        fitted.at = (sy - fitted.slope * sx) / n;
        limit = std::max(1.5, limit / 3);
    }
    return fitted;
}

// Keeps an edge's runs of lid where they lie outside the sheet: stretches
// of at least `least` lines in a row (breaks of up to `gap` lines allowed)
// whose runs reach past the band, that reach an end of the edge or belong
// to an edge most of whose lines are lid (a stretch of lid touching the
// frame part of the way along an edge cannot lie outside a rectangular
// sheet), and that meet the sheet along a straight line. A run is set to
// that line, or, where it goes on past it, left to the edges across to
// bound (a corner's wedge, the bed beyond a small sheet, or a picture as
// dark as the lid). A run gains `margin` where paper follows it: the
// blurred edge goes with the lid. starts[i] is where line i's page starts
// (behind what a turn added); `depth` marks a run across the whole line.
template <typename IsPaper>
bool keepEdge(std::vector<int> &runs, const std::vector<int> &starts, int band, int gap, int margin,
              int least, int depth, const Lid &lid, const Side &side, IsPaper paper,
              EdgeLines &fitted)
{
    const int lines = int(runs.size());
    const int c = lid.cell;
    // The edge's own blur, and a pixel of a jagged edge after a turn.
    const int blur = std::max(3, margin / 3);
    auto start = [&](int i) { return starts.empty() ? 0 : starts[size_t(i)]; };
    auto dark = [&](int i) { return runs[size_t(i)] - start(i); };
    // A stretch reaches the end of the edge where it comes within the band
    // and a cell of it, or of where the page's lines end.
    auto edgeEnd = [&](int i) {
        return i < band + c || i >= lines - band - c || start(i) >= depth ||
               (i > 0 && start(i - 1) >= depth) || (i + 1 < lines && start(i + 1) >= depth);
    };
    auto wide = [&](int i) { return dark(i) > band; };
    int wideLines = 0;
    for (int i = 0; i < lines; ++i)
        wideLines += wide(i);
    const bool mostlyLid = wideLines * 2 >= lines;
    std::vector<uchar> keep(size_t(lines), 0);
    // Line k's run set to the sheet's edge: the pixel the edge crosses stays
    // with the sheet, and so does half a pixel before it (the edge is found
    // to about that); a run of lid that goes on past the edge is left to the
    // edges across.
    auto settle = [&](int k, const LidLine &edge) {
        const double e = edge(k);
        fitted.inner[size_t(k)] = e;
        const int r = int(std::floor(e - 0.5));
        if (runs[size_t(k)] > e + c + 1) {
            fitted.cut[size_t(k)] = std::max(start(k), r);
        } else {
            // The blurred edge goes with the lid where paper follows it all
            // the way: a line of a table a hair inside the sheet stays.
            int kept = std::max(start(k), r);
            bool follows = r > start(k) && kept + margin < side.length();
            for (int u = kept + blur; follows && u <= kept + margin; ++u)
                follows = paper(side.level(k, u));
            if (follows)
                kept += margin;
            runs[size_t(k)] = kept;
        }
        keep[size_t(k)] = 1;
    };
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
        const int first = i;
        i = last + 1;
        if (last + 1 - first < least)
            continue;
        if (!mostlyLid && !edgeEnd(first) && !edgeEnd(last))
            continue;
        const LidLine line =
            fitLidLine(first, last, c, depth, [&](int k) { return runs[size_t(k)]; });
        // A sheet's edge lies within some 16 degrees of the frame's; a
        // steeper line is the edge across, seen in a corner's wedge, and the
        // lid there is that edge's.
        if (!line.found || std::fabs(line.slope) > SteepestEdge)
            continue;
        // Where the lid's level steps to what lies beyond, along the line.
        LidLine edge = line;
        const Step step = settleEdge(side, runs, starts, first, last, line, c, depth);
        if (step.seen) {
            edge = alignEdge(side, runs, starts, first, last, line, step, c, depth);
            edge.at += settleEdge(side, runs, starts, first, last, edge, c, depth).shift;
        }
        auto edgeAt = [&](int k) { return edge(k); };
        for (int k = first; k <= last; ++k)
            settle(k, edge);
        if (last + 1 - first > fitted.bestLines) {
            fitted.best = edge;
            fitted.best.found = true;
            fitted.bestLines = last + 1 - first;
        }
        // A line along a fifth of the side or more is taken to go on across
        // it.
        if (last + 1 - first > fitted.longestLines && std::fabs(edge.slope) <= SteepestEdge &&
            (last + 1 - first) * 5 >= lines) {
            fitted.longest = edge;
            fitted.longest.found = true;
            fitted.longestLines = last + 1 - first;
        }
        // The stretch tapers off towards its ends (a tilted edge): its thin
        // tips lie within the band or its first cell, and are lid where
        // their pixels read as lid.
        auto tip = [&](int k) {
            const double e = edgeAt(k);
            if (k < 0 || k >= lines || keep[size_t(k)] || e <= start(k) + 1)
                return false;
            const int u = (start(k) + int(e)) / 2;
            if (u >= side.length() ||
                std::fabs(side.level(k, u) - side.lidLevel(lid, k, u)) > lid.pixelTolerance)
                return false;
            runs[size_t(k)] = 0;
            settle(k, edge);
            return true;
        };
        for (int k = first - 1; tip(k); --k) {
        }
        for (int k = last + 1; tip(k); ++k) {
        }
        any = true;
    }
    // Whatever lies before the sheet's edge is outside the sheet: along a
    // long edge the lid ends on it also where it is thinner than the band
    // (the tips of a wedge after a turn).
    if (fitted.longest.found) {
        for (int k = 0; k < lines; ++k) {
            if (!keep[size_t(k)] && fitted.longest(k) > start(k)) {
                runs[size_t(k)] = 0;
                settle(k, fitted.longest);
            }
        }
    }
    for (int k = 0; k < lines; ++k) {
        if (!keep[size_t(k)])
            runs[size_t(k)] = 0;
    }
    return any;
}

} // namespace

Border findBorder(const GrayPlane &plane, const Lid &lid, const Paper &paper, int dpi, int band,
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
    if (!lid.found || width <= 0 || height <= 0)
        return border;
    const int gap = std::max(2, dpi / 50);         // 0.5 mm
    const int margin = std::max(2, dpi / 25);      // 1 mm
    const int least = std::max(2, dpi * 30 / 254); // 3 mm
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
    const std::vector<int> *starts[4] = {&fromLeft, &fromRight, &fromTop, &fromBottom};
    const std::vector<int> *ends[4] = {&fromRight, &fromLeft, &fromBottom, &fromTop};
    std::vector<int> *edgeRuns[4] = {&border.left, &border.right, &border.top, &border.bottom};
    auto isPaper = [&](int v) { return paper.found && paper.near(v); };
    bool any = false;
    EdgeLines lines[4] = {EdgeLines(height), EdgeLines(height), EdgeLines(width), EdgeLines(width)};
    for (int k = 0; k < 4; ++k) {
        const Side side{&plane, k};
        *edgeRuns[k] = lidRuns(lid, side, band, *starts[k], *ends[k]);
        any |= keepEdge(*edgeRuns[k], *starts[k], band, gap, margin, least, side.length(), lid,
                        side, isPaper, lines[k]);
    }
    // What lies between the frame and the sheet's edges is the lid: where
    // cells along the frame outside the edges are not of it (a white lid
    // beside the sheet, a lid of another level), the sheet was not found
    // from the lid but from something printed on it.
    {
        const int c = lid.cell;
        int outside = 0, other = 0;
        for (const int at : *lid.ring) {
            const int col = at % lid.cols, row = at / lid.cols;
            const int x = std::min(width - 1, col * c + c / 2);
            const int y = std::min(height - 1, row * c + c / 2);
            // Each side's edge goes on past its stretch of lid: the sheet
            // is a rectangle.
            auto before = [&](int k, int along, int depth) {
                return lines[k].longest.found && depth < lines[k].longest(along) - c;
            };
            const bool out = before(0, y, x) || before(1, y, width - 1 - x) || before(2, x, y) ||
                             before(3, x, height - 1 - y);
            if (!out)
                continue;
            ++outside;
            other += !lid.cells[size_t(at)];
        }
        border.fits = other <= std::max(2, outside / 20);
    }
    // The sheet's tilt from its edges' lines: a clockwise turn moves the
    // left edge's far end in, the top edge's far end down. Edges that
    // disagree by more than half a degree (one of them not the sheet's)
    // tell nothing.
    {
        const double sign[4] = {-1, 1, 1, -1};
        double sum = 0, lo = 1e9, hi = -1e9;
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            if (!lines[k].longest.found)
                continue;
            const double a = sign[k] * std::atan(lines[k].longest.slope);
            sum += a * lines[k].longestLines;
            n += lines[k].longestLines;
            lo = std::min(lo, a), hi = std::max(hi, a);
        }
        if (n > 0 && hi - lo <= 0.5 * M_PI / 180) {
            border.tilt = sum / n;
            border.edgeLines = n;
        }
        // A lid shows the sheet's edge along most of a side, or two of its
        // edges at the same tilt: a dark picture touching the frame near a
        // corner has one edge of its own there, at any angle.
        bool along = false;
        int sides = 0;
        double least = 1e9, most = -1e9;
        for (int k = 0; k < 4; ++k) {
            if (!lines[k].best.found)
                continue;
            along |= lines[k].bestLines * 2 >= int(lines[k].inner.size());
            const double a = sign[k] * std::atan(lines[k].best.slope);
            least = std::min(least, a), most = std::max(most, a);
            ++sides;
        }
        if (!along && (sides < 2 || most - least > M_PI / 180))
            border.fits = false;
        // The edges as lines on the page: the sheet lies past each.
        for (int k = 0; k < 4; ++k) {
            const LidLine &l = lines[k].longest;
            if (!l.found)
                continue;
            // Run r(i) = at + slope (i - first) from the side's frame edge.
            const double c0 = l.at - l.slope * l.first;
            SheetEdge &e = border.edges[k];
            e.found = true;
            switch (k) {
            case 0: // x >= r(y)
                e.a = 1, e.b = -l.slope, e.c = c0;
                break;
            case 1: // width - x >= r(y)
                e.a = -1, e.b = -l.slope, e.c = c0 - width;
                break;
            case 2: // y >= r(x)
                e.a = -l.slope, e.b = 1, e.c = c0;
                break;
            default: // height - y >= r(x)
                e.a = -l.slope, e.b = -1, e.c = c0 - height;
                break;
            }
        }
    }
    // A run that goes on past its edge is a wedge of the lid along an edge
    // across (or the bed beyond a small sheet) only outside the sheet as
    // those two edges bound it: where it lies on the sheet's side of both,
    // it has run into a picture as dark as the lid, and it stops at its own
    // edge, the picture kept. An edge across without a lid there bounds the
    // sheet at the band (a wedge thinner than that is no lid of its own),
    // behind what a turn added.
    auto bound = [&](int side, size_t i) {
        const double none = -std::numeric_limits<double>::infinity();
        if (lines[side].inner[i] != none)
            return lines[side].inner[i];
        const std::vector<int> &from = *starts[side];
        return double((from.empty() ? 0 : from[i]) + band);
    };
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
            const int end = std::min(runs[i], across);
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

SheetEdge SheetEdge::turned(double degrees, QSizeF from, QSizeF to) const
{
    // The turned page's point p' comes from p = m + R^-1 (p' - m') (m, m'
    // the frames' centres), so n . p >= c becomes (R n) . p' >= c - n . m +
    // (R n) . m'.
    SheetEdge e = *this;
    const double t = degrees * M_PI / 180, cs = std::cos(t), sn = std::sin(t);
    e.a = a * cs - b * sn;
    e.b = a * sn + b * cs;
    e.c = c - (a * from.width() / 2 + b * from.height() / 2) +
          (e.a * to.width() / 2 + e.b * to.height() / 2);
    return e;
}

Border borderOutside(const SheetEdge (&edges)[4], int width, int height, double clear)
{
    Border border;
    border.width = width;
    border.height = height;
    border.left.assign(size_t(height), 0);
    border.right.assign(size_t(height), 0);
    border.top.assign(size_t(width), 0);
    border.bottom.assign(size_t(width), 0);
    for (const SheetEdge &e : edges) {
        if (!e.found)
            continue;
        border.any = true;
        // Each edge bounds the side its normal faces away from; the pixels
        // whose centres lie half a pixel and `clear` or more outside it are
        // border.
        const bool alongRows = std::fabs(e.a) >= std::fabs(e.b);
        const double norm = std::hypot(e.a, e.b) * (1 + 2 * clear);
        // Along rows p = a, q = b; along columns the other way round. Pixel
        // i of the other axis reads at i + 0.5.
        auto bound = [&](double p, double q, std::vector<int> &nearSide, std::vector<int> &farSide,
                         int limit) {
            for (size_t i = 0; i < nearSide.size(); ++i) {
                const double at = (e.c - 0.5 * norm - q * (double(i) + 0.5)) / p - 0.5;
                if (p > 0)
                    nearSide[i] = std::max(nearSide[i], std::clamp(int(std::ceil(at)), 0, limit));
                else
                    farSide[i] =
                        std::max(farSide[i], std::clamp(limit - 1 - int(std::floor(at)), 0, limit));
            }
        };
        if (alongRows)
            bound(e.a, e.b, border.left, border.right, width);
        else
            bound(e.b, e.a, border.top, border.bottom, height);
    }
    border.deepestTop = *std::max_element(border.top.begin(), border.top.end());
    border.deepestBottom = *std::max_element(border.bottom.begin(), border.bottom.end());
    return border;
}

} // namespace analysis
} // namespace vexa
