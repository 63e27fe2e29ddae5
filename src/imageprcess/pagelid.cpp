#include "pagelid.h"

#include "pagerows.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace vexa
{
namespace analysis
{

namespace
{

// The lightest a lid or a bed reads: beds of gray felt or plastic scan up
// to about 80 of 255, and paper well above.
constexpr int LidMost = 120;
// How far from gray a lid's colour may be, per channel difference.
constexpr double Grayish = 10;
// A lid is even: its cells' levels spread about as much as the sensor's
// noise, far less than a picture's.
constexpr double EvenMost = 8;

struct Sums {
    uint32_t n = 0, level = 0;
    uint64_t squares = 0;
    int64_t redGreen = 0, blueGreen = 0;
};

// The part of row y on the page: what a turn added lies outside it.
inline void rowSpan(const Coverage *covered, int y, int width, int &from, int &to)
{
    if (covered && covered->partial()) {
        from = std::max(0, covered->rowFrom[size_t(y)]);
        to = std::min(width, covered->rowTo[size_t(y)]);
    } else {
        from = 0;
        to = width;
    }
}

// A cell's row of pixels sums in 32 bits (a row of 65536 pixels would).
VECTOR_LOOPS void addPixels(const QImage &image, const GrayPlane &plane, int y, int from, int to,
                            Sums &s)
{
    const uchar *__restrict levels = plane.row(y);
    const uint32_t *__restrict px = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
    uint32_t level = 0, squares = 0;
    int32_t rg = 0, bg = 0;
    for (int x = from; x < to; ++x) {
        const uint32_t v = levels[x];
        level += v;
        squares += v * v;
        const int32_t r = int32_t((px[x] >> 16) & 0xFF), g = int32_t((px[x] >> 8) & 0xFF),
                      b = int32_t(px[x] & 0xFF);
        rg += r - g;
        bg += b - g;
    }
    s.n += uint32_t(std::max(0, to - from));
    s.level += level;
    s.squares += squares;
    s.redGreen += rg;
    s.blueGreen += bg;
}

CellStats finish(const Sums &s, int cellArea)
{
    CellStats c;
    c.inside = s.n * 4 >= uint32_t(cellArea) * 3;
    if (s.n == 0)
        return c;
    const double n = s.n;
    c.level = float(s.level / n);
    c.spread = float(std::sqrt(std::max(0.0, double(s.squares) / n - c.level * double(c.level))));
    c.redGreen = float(double(s.redGreen) / n);
    c.blueGreen = float(double(s.blueGreen) / n);
    return c;
}

struct Grid {
    const QImage &image;
    const GrayPlane &plane;
    const Coverage *covered;
    int cell, cols, rows, width, height;

    CellStats one(int col, int row) const
    {
        Sums s;
        const int x0 = col * cell, x1 = std::min(width, x0 + cell);
        const int y0 = row * cell, y1 = std::min(height, y0 + cell);
        for (int y = y0; y < y1; ++y) {
            int from, to;
            rowSpan(covered, y, width, from, to);
            from = std::max(from, x0);
            to = std::min(to, x1);
            if (from < to)
                addPixels(image, plane, y, from, to, s);
        }
        return finish(s, (x1 - x0) * (y1 - y0));
    }

    void all(std::vector<CellStats> &out) const
    {
        out.assign(size_t(cols) * size_t(rows), CellStats());
        forEachRowBand(rows, size_t(width) * size_t(cell) * 5, [&](int first, int end) {
            std::vector<Sums> sums(static_cast<size_t>(cols));
            for (int row = first; row < end; ++row) {
                std::fill(sums.begin(), sums.end(), Sums());
                const int y0 = row * cell, y1 = std::min(height, y0 + cell);
                for (int y = y0; y < y1; ++y) {
                    int from, to;
                    rowSpan(covered, y, width, from, to);
                    for (int col = from / cell; col < cols && col * cell < to; ++col)
                        addPixels(image, plane, y, std::max(from, col * cell),
                                  std::min(to, (col + 1) * cell), sums[size_t(col)]);
                }
                for (int col = 0; col < cols; ++col) {
                    const int w = std::min(width, (col + 1) * cell) - col * cell;
                    out[size_t(row) * size_t(cols) + size_t(col)] =
                        finish(sums[size_t(col)], w * (y1 - y0));
                }
            }
        });
    }
};

struct RingCell {
    int col, row;
    CellStats stats;
    double x, y; // its centre
};

// The cells just inside the band along the page's four edges (or what a
// turn left of them), each once.
std::vector<RingCell> ringOf(const Grid &grid, int band)
{
    const int c = grid.cell;
    std::vector<uchar> taken(size_t(grid.cols) * size_t(grid.rows), 0);
    std::vector<RingCell> ring;
    auto add = [&](int col, int row) {
        if (col < 0 || row < 0 || col >= grid.cols || row >= grid.rows)
            return;
        uchar &t = taken[size_t(row) * size_t(grid.cols) + size_t(col)];
        if (t)
            return;
        t = 1;
        const int x1 = std::min(grid.width, (col + 1) * c),
                  y1 = std::min(grid.height, (row + 1) * c);
        ring.push_back({col, row, grid.one(col, row), (col * c + x1) / 2.0, (row * c + y1) / 2.0});
    };
    const bool turned = grid.covered && grid.covered->partial();
    for (int row = 0; row < grid.rows; ++row) {
        const int y = std::min(grid.height - 1, row * c + c / 2);
        int from = 0, to = grid.width;
        if (turned) {
            from = grid.covered->rowFrom[size_t(y)];
            to = grid.covered->rowTo[size_t(y)];
        }
        if (to - from < 2 * (band + c))
            continue;
        add((from + band + c - 1) / c, row);
        add((to - band) / c - 1, row);
    }
    for (int col = 0; col < grid.cols; ++col) {
        const int x = std::min(grid.width - 1, col * c + c / 2);
        int from = 0, to = grid.height;
        if (turned) {
            from = grid.covered->colFrom[size_t(x)];
            to = grid.covered->colTo[size_t(x)];
        }
        if (to - from < 2 * (band + c))
            continue;
        add(col, (from + band + c - 1) / c);
        add(col, (to - band) / c - 1);
    }
    return ring;
}

struct Plane {
    double at = 0, perX = 0, perY = 0;
    double operator()(double x, double y) const { return at + perX * x + perY * y; }
};

// Least squares through the cells' levels; a direction the cells hardly
// spread along keeps no slope.
Plane fitPlane(const std::vector<const RingCell *> &cells, int width, int height)
{
    Plane p;
    if (cells.empty())
        return p;
    double n = 0, mx = 0, my = 0, mv = 0;
    double xmin = 1e18, xmax = -1e18, ymin = 1e18, ymax = -1e18;
    for (const RingCell *c : cells) {
        n += 1, mx += c->x, my += c->y, mv += c->stats.level;
        xmin = std::min(xmin, c->x), xmax = std::max(xmax, c->x);
        ymin = std::min(ymin, c->y), ymax = std::max(ymax, c->y);
    }
    mx /= n, my /= n, mv /= n;
    const bool alongX = xmax - xmin >= width / 4.0, alongY = ymax - ymin >= height / 4.0;
    double sxx = 0, syy = 0, sxy = 0, sxv = 0, syv = 0;
    for (const RingCell *c : cells) {
        const double dx = c->x - mx, dy = c->y - my, dv = c->stats.level - mv;
        sxx += dx * dx, syy += dy * dy, sxy += dx * dy, sxv += dx * dv, syv += dy * dv;
    }
    if (alongX && alongY) {
        const double det = sxx * syy - sxy * sxy;
        if (det > 0) {
            p.perX = (sxv * syy - syv * sxy) / det;
            p.perY = (syv * sxx - sxv * sxy) / det;
        }
    } else if (alongX && sxx > 0) {
        p.perX = sxv / sxx;
    } else if (alongY && syy > 0) {
        p.perY = syv / syy;
    }
    // Light falls off by at most a sixth of a level across the glass (40 of
    // 255): a steeper plane would take a band of another level for the lid
    // under falling light.
    const double most = mv / 6 + 0.3;
    p.perX = std::clamp(p.perX, -most / width, most / width);
    p.perY = std::clamp(p.perY, -most / height, most / height);
    p.at = mv - p.perX * mx - p.perY * my;
    return p;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + long(mid), values.end());
    return values[mid];
}

// The ring cells of one level, the one most of the remaining cells share,
// with what the lid reads fitted to them; they leave `remaining`. Empty when
// too few share a level.
std::vector<const RingCell *> cluster(std::vector<const RingCell *> &remaining, int width,
                                      int height, int least, LidModel &lid)
{
    int counts[LidMost + 1] = {};
    for (const RingCell *c : remaining)
        ++counts[int(c->stats.level)];
    int mode = 0, best = -1;
    for (int v = 0; v <= LidMost; ++v) {
        int around = 0;
        for (int k = std::max(0, v - 1); k <= std::min(LidMost, v + 1); ++k)
            around += counts[k];
        if (around > best)
            best = around, mode = v;
    }
    std::vector<const RingCell *> on;
    for (const RingCell *c : remaining)
        if (std::fabs(c->stats.level - mode) <= 2)
            on.push_back(c);
    if (int(on.size()) < least)
        return {};
    // The noise of the lid's cells, from those at the level itself.
    Plane level = fitPlane(on, width, height);
    std::vector<double> off;
    for (const RingCell *c : on)
        off.push_back(std::fabs(c->stats.level - level(c->x, c->y)));
    const double tolerance = std::clamp(3 * 1.4826 * median(off) + 1.5, 3.0, 5.0);
    // Grown along the frame and refitted: light falling off across the
    // glass tilts the plane, and cells of another level stay out.
    for (int pass = 0; pass < 8 && int(on.size()) >= least; ++pass) {
        level = fitPlane(on, width, height);
        std::vector<const RingCell *> next;
        for (const RingCell *c : remaining)
            if (std::fabs(c->stats.level - level(c->x, c->y)) <= tolerance)
                next.push_back(c);
        const bool same = next == on;
        on.swap(next);
        if (same)
            break;
    }
    if (int(on.size()) < least)
        return {};
    std::vector<const RingCell *> rest;
    for (const RingCell *c : remaining)
        if (std::find(on.begin(), on.end(), c) == on.end())
            rest.push_back(c);
    remaining.swap(rest);

    std::vector<double> rg, bg, spreads;
    for (const RingCell *c : on) {
        rg.push_back(c->stats.redGreen);
        bg.push_back(c->stats.blueGreen);
        spreads.push_back(c->stats.spread);
    }
    lid.redGreen = median(rg);
    lid.blueGreen = median(bg);
    std::vector<double> colourOff;
    for (const RingCell *c : on)
        colourOff.push_back(std::max(std::fabs(c->stats.redGreen - lid.redGreen),
                                     std::fabs(c->stats.blueGreen - lid.blueGreen)));
    lid.colourTolerance = std::clamp(3 * 1.4826 * median(colourOff) + 2, 3.0, 8.0);
    lid.tolerance = tolerance;
    lid.at = level.at, lid.perX = level.perX, lid.perY = level.perY;
    lid.evenMost = std::max(4.0, 2 * median(spreads) + 1);
    lid.pixelTolerance = 4 * median(spreads) + lid.tolerance;
    lid.found = true;
    return on;
}

} // namespace

LidModel LidModel::turned(double degrees, QSize from, QSize to) const
{
    // The turned page's pixel p' comes from c + R^-1 (p' - c'), so the
    // level's gradient turns with the page.
    LidModel m = *this;
    const double a = degrees * M_PI / 180, cs = std::cos(a), sn = std::sin(a);
    m.perX = perX * cs - perY * sn;
    m.perY = perX * sn + perY * cs;
    m.at = level(from.width() / 2.0, from.height() / 2.0) - m.perX * to.width() / 2.0 -
           m.perY * to.height() / 2.0;
    return m;
}

std::vector<Lid> findLids(const QImage &image, const GrayPlane &plane, int dpi, int band,
                          const Coverage *covered, const LidModel *only)
{
    std::vector<Lid> lids;
    if (only && !only->found)
        return lids;
    const int width = plane.width(), height = plane.height();
    if (width <= 0 || height <= 0 || image.width() != width || image.height() != height ||
        (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
         image.format() != QImage::Format_ARGB32_Premultiplied))
        return lids;
    const int cell = std::max(3, dpi / 25);
    const int cols = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
    const Grid grid{image, plane, covered, cell, cols, rows, width, height};

    const std::vector<RingCell> ring = ringOf(grid, band);
    std::vector<const RingCell *> remaining;
    for (const RingCell &c : ring) {
        const CellStats &s = c.stats;
        if (s.inside && s.level <= LidMost && std::fabs(s.redGreen) <= Grayish &&
            std::fabs(s.blueGreen) <= Grayish && s.spread <= EvenMost)
            remaining.push_back(&c);
    }
    const int least = 4;
    std::shared_ptr<std::vector<CellStats>> stats;
    std::shared_ptr<std::vector<int>> ringCells;
    // A cell's statistics when the flood first asks for them: a lid strip
    // along one edge asks for few, and once a bed asks for many, the rest
    // are read at once on every core.
    std::vector<uchar> read;
    size_t readCount = 0;
    bool readAll = false;
    auto statsOf = [&](int col, int row) -> const CellStats & {
        const size_t at = size_t(row) * size_t(cols) + size_t(col);
        if (!readAll && !read[at]) {
            (*stats)[at] = grid.one(col, row);
            read[at] = 1;
            if (++readCount * 8 > stats->size()) {
                grid.all(*stats);
                readAll = true;
            }
        }
        return (*stats)[at];
    };
    while (int(remaining.size()) >= least && lids.size() < 3) {
        Lid lid;
        lid.cell = cell, lid.cols = cols, lid.rows = rows;
        std::vector<const RingCell *> on;
        if (only) {
            static_cast<LidModel &>(lid) = *only;
            for (const RingCell *c : remaining)
                if (std::fabs(c->stats.level - lid.level(c->x, c->y)) <= lid.tolerance)
                    on.push_back(c);
            if (int(on.size()) < least)
                break;
            remaining.clear();
        } else {
            on = cluster(remaining, width, height, least, lid);
            if (on.empty())
                break;
        }
        if (!stats) {
            stats = std::make_shared<std::vector<CellStats>>(size_t(cols) * size_t(rows));
            read.assign(stats->size(), 0);
            ringCells = std::make_shared<std::vector<int>>();
            for (const RingCell &c : ring)
                ringCells->push_back(c.row * cols + c.col);
        }
        lid.stats = stats;
        lid.ring = ringCells;
        // The lid reaches in from the frame through cells of its level,
        // colour and texture.
        lid.cells.assign(stats->size(), 0);
        auto isLid = [&](int col, int row) {
            const CellStats &s = statsOf(col, row);
            const double x = (col + 0.5) * cell, y = (row + 0.5) * cell;
            return s.inside && std::fabs(s.level - lid.level(x, y)) <= lid.tolerance &&
                   std::fabs(s.redGreen - lid.redGreen) <= lid.colourTolerance &&
                   std::fabs(s.blueGreen - lid.blueGreen) <= lid.colourTolerance &&
                   s.spread <= lid.evenMost;
        };
        std::deque<int> todo;
        for (const RingCell *c : on) {
            const size_t at = size_t(c->row) * size_t(cols) + size_t(c->col);
            if (!lid.cells[at] && isLid(c->col, c->row)) {
                lid.cells[at] = 1;
                todo.push_back(int(at));
            }
        }
        while (!todo.empty()) {
            const int at = todo.front();
            todo.pop_front();
            const int col = at % cols, row = at / cols;
            const int next[4][2] = {{col - 1, row}, {col + 1, row}, {col, row - 1}, {col, row + 1}};
            for (const auto &n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= cols || n[1] >= rows)
                    continue;
                const size_t k = size_t(n[1]) * size_t(cols) + size_t(n[0]);
                if (!lid.cells[k] && isLid(n[0], n[1])) {
                    lid.cells[k] = 1;
                    todo.push_back(int(k));
                }
            }
        }
        lid.found = true;
        lids.push_back(std::move(lid));
    }
    return lids;
}

} // namespace analysis
} // namespace vexa
