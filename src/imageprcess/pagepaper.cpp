#include "pagepaper.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vexa
{
namespace analysis
{

namespace
{

// The most the levels of paper change over five pixels, as a median: the
// sensor's noise and a JPEG's blocks; a photograph's grain changes them more.
constexpr int SmoothMost = 12;

// The least paper reads where the light is full.
constexpr int PaperLeast = 225;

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
// The paper of a sheet that covers too little of the page to be its most
// frequent level (a photograph printed to a few millimetres of the sheet's
// edges, a small sheet on a bed): the levels met first from the page's
// edges past the band, past the lid or a near-black border and its blurred
// edge. Found when they are met from at least a quarter of the edges'
// lines, are light and most of them are one level, and when they are as
// even as paper is: on every edge from which the sheet is met along 10 mm or
// more, at least half of the levels lie within the sensor's noise of a
// straight trend along the edge that stays light, and the trend changes no
// more than light falling across the glass changes paper. A photograph's
// light parts (a sky, a blurred background) touch some of its edges only,
// and vary along them more than that. shading receives the largest share of
// its level by which the paper's trend falls along an edge.
Paper paperAtEdges(const GrayPlane &plane, const Lid &lid, int dpi, int band,
                   const Coverage *covered, double *shading)
{
    const int width = plane.width();
    const int height = plane.height();
    const int gap = std::max(2, dpi / 50);  // 0.5 mm
    const int skip = std::max(2, dpi / 25); // 1 mm
    const int dark = 64;
    const int step = std::max(1, dpi / 25);
    Histogram h = {};
    std::vector<std::pair<int, int>> sides[4]; // position along the edge, level
    std::vector<int> depths[4];                // and how far in from the edge
    uint64_t n = 0, looked = 0;
    // From the band on, or from where the page starts behind what a turn
    // added; run: the dark run from there.
    const bool turned = covered && covered->partial();
    // How far the lid's cells reach from (x, y) in steps of (dx, dy).
    auto lidRun = [&](int x, int y, int dx, int dy) {
        int run = 0;
        while (x >= 0 && y >= 0 && x < width && y < height && lid.isLid(x, y)) {
            x += dx * lid.cell, y += dy * lid.cell;
            run += lid.cell;
        }
        return run;
    };
    // How much the levels change over the few pixels from each sample on:
    // paper's by the sensor's noise, a photograph's by its grain as well.
    std::vector<int> grain;
    auto sample = [&](std::vector<std::pair<int, int>> &side, int position, int length, int from,
                      int run, auto level) {
        const int at = from + (run > 0 ? run + skip : 0);
        if (at < length / 2) {
            ++h[level(at)];
            side.emplace_back(position, level(at));
            depths[&side - sides].push_back(at);
            ++n;
            int lo = 255, hi = 0;
            for (int k = at; k < at + 5; ++k)
                lo = std::min(lo, int(level(k))), hi = std::max(hi, int(level(k)));
            grain.push_back(hi - lo);
        }
    };
    for (int y = band; y < height - band; y += step) {
        const uchar *row = plane.row(y);
        const size_t i = size_t(y);
        const int left = std::max(band, turned ? covered->rowFrom[i] : 0);
        const int right = std::max(band, turned ? width - covered->rowTo[i] : 0);
        looked += 2;
        if (left < width / 2)
            sample(sides[0], y, width, left,
                   std::max(darkRun<1>(row + left, width - left, gap, dark), lidRun(left, y, 1, 0)),
                   [&](int k) { return row[k]; });
        if (right < width / 2)
            sample(sides[1], y, width, right,
                   std::max(darkRun<-1>(row + width - 1 - right, width - right, gap, dark),
                            lidRun(width - 1 - right, y, -1, 0)),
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
                sample(sides[2 + down], x, height, start,
                       std::max(last[down][j] + 1 - start,
                                lidRun(x, down == 0 ? start : height - 1 - start, 0,
                                       down == 0 ? 1 : -1)),
                       [&](int k) { return plane.row(down == 0 ? k : height - 1 - k)[x]; });
        }
    }
    Paper paper = findPaper(h, n);
    if (!grain.empty()) {
        std::nth_element(grain.begin(), grain.begin() + long(grain.size() / 2), grain.end());
        paper.found = paper.found && grain[grain.size() / 2] <= SmoothMost;
    }
    uint64_t near = 0;
    for (int v = 0; v < 256; ++v)
        near += paper.near(v) ? h[v] : 0;
    // A light patch on a dark page is no sheet: the sheet is met from a
    // good part of the edges.
    paper.found =
        paper.found && paper.light && paper.level >= 128 && near * 2 >= n && n * 4 >= looked;
    // Even along each edge that meets the sheet along 10 mm or more.
    const int evenWithin = 12;
    // Light that falls off by a sixth (40 of 255 levels) from one end of the
    // glass to the other.
    const double falls = 1.0 / 6;
    const size_t least = size_t(std::max(2, 10 * dpi / 25 / step));
    double shade = 0, lightest = 0;
    int even = 0, uneven = 0;
    // The paper's level over the page, from the levels on the edges' trends.
    double n0 = 0, sx = 0, sy = 0, sv = 0, sxx = 0, syy = 0, sxy = 0, sxv = 0, syv = 0;
    for (int k = 0; k < 4; ++k) {
        const auto &side = sides[k];
        if (side.size() < least)
            continue;
        const EdgeTrend trend = fitTrend(side, paper, evenWithin);
        const double a = trend.level(side.front().first), b = trend.level(side.back().first);
        const double lo = std::min(a, b), hi = std::max(a, b);
        size_t level = 0;
        for (const auto &[position, v] : side)
            level += std::fabs(v - trend.level(position)) <= evenWithin;
        // A picture printed along one edge is no paper there.
        if (level * 2 < side.size() || lo < paper.level - paper.tolerance || hi - lo > hi * falls) {
            ++uneven;
            continue;
        }
        ++even;
        shade = std::max(shade, hi > 0 ? (hi - lo) / hi : 0);
        lightest = std::max(lightest, hi);
        for (size_t j = 0; j < side.size(); ++j) {
            const auto &[position, v] = side[j];
            if (std::fabs(v - trend.level(position)) > evenWithin)
                continue;
            const int d = depths[k][j];
            const double x = k == 0 ? d : k == 1 ? width - 1 - d : position;
            const double y = k < 2 ? position : k == 2 ? d : height - 1 - d;
            n0 += 1, sx += x, sy += y, sv += v, sxx += x * x, syy += y * y, sxy += x * y,
                sxv += x * v, syv += y * v;
        }
    }
    if (n0 >= 3) {
        const double mx = sx / n0, my = sy / n0, mv = sv / n0;
        const double cxx = sxx / n0 - mx * mx, cyy = syy / n0 - my * my, cxy = sxy / n0 - mx * my;
        const double cxv = sxv / n0 - mx * mv, cyv = syv / n0 - my * mv;
        const double det = cxx * cyy - cxy * cxy;
        if (det > 1e-9 * (cxx * cyy + 1)) {
            paper.perX = (cxv * cyy - cyv * cxy) / det;
            paper.perY = (cyv * cxx - cxv * cxy) / det;
        } else if (cxx > cyy && cxx > 0) {
            paper.perX = cxv / cxx;
        } else if (cyy > 0) {
            paper.perY = cyv / cyy;
        }
        // Light falls off by at most a sixth of the paper's level.
        const double most = mv * falls;
        paper.perX = std::clamp(paper.perX, -most / width, most / width);
        paper.perY = std::clamp(paper.perY, -most / height, most / height);
        paper.at = mv - paper.perX * mx - paper.perY * my;
        paper.sloped = true;
    }
    // The sheet's paper shows along all of its edges but one at least.
    if (uneven > 1 || even < 2)
        paper.found = false;
    // Paper is near white where the light is full, tinted or not; a print
    // as light and even along its edges as paper but darker than that (a
    // photograph of a pale surface) has no paper.
    paper.found = paper.found && lightest >= PaperLeast;
    if (shading)
        *shading = paper.found ? shade : 0;
    return paper;
}
} // namespace analysis
} // namespace vexa
