#include "pagecontent.h"

#include "pagerows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vexa
{
namespace analysis
{

namespace
{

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

// What counts as a mark: a level below the limit, or above it on dark
// paper.
struct Ink {
    bool darker = true;
    int limit = 0;
    // Under falling light the limit follows the paper's level.
    double perX = 0, perY = 0;
    int limitAt(int x, int y) const { return int(std::lround(limit + perX * x + perY * y)); }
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
                const int limit = ink.limitAt(col * c + c / 2, row * c + c / 2);
                if (ink.darker) {
                    uchar most = 255;
                    for (; x < stop; ++x)
                        most = std::min(most, e[x]);
                    cells[col] = most < limit;
                } else {
                    uchar most = 0;
                    for (; x < stop; ++x)
                        most = std::max(most, e[x]);
                    cells[col] = most > limit;
                }
            }
        }
    });
    return grid;
}

// Cells in the band along an edge across a side whose marks all read as
// the lid: after a turn the lid along that edge can be a strip thinner than
// the band, too thin to be told as border, and where a mark of the sheet
// touches it, it joins the marks. It does not reach out past the sheet's
// side, so it sets no extreme of the marks. alongRows: for the left and
// right extremes (the band along the top and bottom).
struct LidStrip {
    const GrayPlane &plane;
    const Background &bg;
    const Coverage *covered;
    const Ink &ink;
    int cell = 1;
    int dpi = 300;

    // Whether (x, y) lies within the lid's run in from the near edge across
    // of what the turn left (and the run's blurred end): along a column for
    // alongRows.
    bool onStrip(int x, int y, bool alongRows) const
    {
        const int band = bg.band;
        const int blur = std::max(2, dpi / 150);
        const int from = alongRows ? covered->colFrom[size_t(x)] : covered->rowFrom[size_t(y)];
        const int to = alongRows ? covered->colTo[size_t(x)] : covered->rowTo[size_t(y)];
        const int at = alongRows ? y : x;
        const bool nearStart = at < from + band;
        if (!nearStart && at < to - band)
            return false;
        // A strip a few pixels thin rings with JPEG's blocks beyond the lid's
        // own noise.
        const double tolerance = bg.lid.pixelTolerance + 8;
        auto lid = [&](int u) {
            const int px = alongRows ? x : u, py = alongRows ? u : y;
            return std::fabs(plane.row(py)[px] - bg.lid.level(px, py)) <= tolerance;
        };
        if (nearStart) {
            int u = from;
            while (u < at && u < from + band + blur && lid(u))
                ++u;
            return at <= u + blur;
        }
        int u = to - 1;
        while (u > at && u >= to - band - blur && lid(u))
            --u;
        return at >= u - blur;
    }
    bool operator()(int col, int row, bool alongRows) const
    {
        if (!bg.lid.found || !covered || !covered->partial())
            return false;
        const int width = plane.width(), height = plane.height();
        const int x0 = col * cell, y0 = row * cell;
        const int x1 = std::min(width, x0 + cell), y1 = std::min(height, y0 + cell);
        for (int y = y0; y < y1; ++y) {
            const uchar *levels = plane.row(y);
            for (int x = x0; x < x1; ++x) {
                const int v = levels[x];
                const bool mark = ink.darker ? v < ink.limitAt(x, y) : v > ink.limitAt(x, y);
                if (mark && !bg.border.contains(x, y) && !onStrip(x, y, alongRows))
                    return false;
            }
        }
        return true;
    }
};

// The box of the marks in pixels: the marked cells in groups of touching
// cells, without isolated specks (groups no more than about 1 mm across) and
// without groups that lie wholly in the border band of `band` pixels (the
// scanner's edge shadow, along what a turn left of the frame); a group
// reaching out of the band counts whole.
// False when no group counts. Only the groups that hold a side's outermost
// cell are traced, each until it is known to count: that is a few small
// groups instead of every letter of the page.
bool markedBox(MarkGrid &grid, int dpi, int band, int width, int height, const Coverage *covered,
               const LidStrip &strip, QRect &box, bool (&strips)[4])
{
    const int cols = grid.cols, rows = grid.rows, c = grid.cell;
    const int speck = (std::max(1, dpi / 25) + c - 1) / c + 1; // cells, 1 mm and a straddle
    // After a turn the band lies along what the turn left of the frame.
    const bool turned = covered && covered->partial();
    auto interior = [&](int col, int row) {
        const int x = std::min(width - 1, col * c + c / 2),
                  y = std::min(height - 1, row * c + c / 2);
        if (inBand(x, y, width, height, band))
            return false;
        return !turned ||
               (x >= covered->rowFrom[size_t(y)] + band && x < covered->rowTo[size_t(y)] - band &&
                y >= covered->colFrom[size_t(x)] + band && y < covered->colTo[size_t(x)] - band);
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
    // A mark crossing the band across reaches no farther out inside it than
    // its steepest tilt allows (and a cell); a strip of lid along that band
    // goes on past the marks, and the first cell that is not of it counts.
    const int reach = (band * 2 / 7 + c) / c + 1;
    auto outermost = [&](bool byColumn, bool fromEnd, bool &skipped) -> int {
        const int lines = byColumn ? cols : rows, along = byColumn ? rows : cols;
        int first = -1; // the outermost line of strip cells
        skipped = false;
        for (int i = 0; i < lines; ++i) {
            const int line = fromEnd ? lines - 1 - i : i;
            for (int j = 0; j < along; ++j) {
                const int at = byColumn ? j * cols + line : line * cols + j;
                if (!marked[size_t(at)] || !counts(at))
                    continue;
                if (!strip(byColumn ? line : j, byColumn ? j : line, byColumn)) {
                    skipped = first >= 0 && std::abs(line - first) > reach;
                    return first >= 0 && !skipped ? first : line;
                }
                if (first < 0)
                    first = line;
            }
        }
        return first;
    };
    const int minCol = outermost(true, false, strips[0]);
    if (minCol < 0)
        return false;
    const int maxCol = outermost(true, true, strips[1]);
    const int minRow = outermost(false, false, strips[2]);
    const int maxRow = outermost(false, true, strips[3]);
    box = QRect(QPoint(minCol * c, minRow * c), QPoint(std::min(width, (maxCol + 1) * c) - 1,
                                                       std::min(height, (maxRow + 1) * c) - 1));
    return true;
}

// The box of the marked cells brought in to the marks' own pixels: on each
// side, the outermost pixel that is a mark in the outermost marked cells.
// A cell on the lid's edge holds a pixel or two of lid, which are no mark.
QRect markedPixels(const GrayPlane &plane, const Background &bg, const Coverage *covered,
                   const MarkGrid &grid, const Ink &ink, const LidStrip &strip,
                   const bool (&strips)[4], const QRect &box)
{
    const int width = plane.width(), height = plane.height(), c = grid.cell;
    const bool turned = covered && covered->partial();
    auto mark = [&](int x, int y) {
        if (bg.border.contains(x, y))
            return false;
        if (turned && (x < covered->rowFrom[size_t(y)] || x >= covered->rowTo[size_t(y)]))
            return false;
        const int v = plane.row(y)[x];
        return ink.darker ? v < ink.limitAt(x, y) : v > ink.limitAt(x, y);
    };
    auto cellMarked = [&](int col, int row) {
        return grid.marked[size_t(row) * size_t(grid.cols) + size_t(col)] != 0;
    };
    int left = box.right(), right = box.left(), top = box.bottom(), bottom = box.top();
    const int c0 = box.left() / c, c1 = box.right() / c, r0 = box.top() / c, r1 = box.bottom() / c;
    for (int row = r0; row <= r1; ++row) {
        for (const int col : {c0, c1}) {
            if (!cellMarked(col, row) || (strips[col == c0 ? 0 : 1] && strip(col, row, true)))
                continue;
            for (int y = row * c; y < std::min(height, (row + 1) * c); ++y)
                for (int x = col * c; x < std::min(width, (col + 1) * c); ++x)
                    if (mark(x, y))
                        left = std::min(left, x), right = std::max(right, x);
        }
    }
    for (int col = c0; col <= c1; ++col) {
        for (const int row : {r0, r1}) {
            if (!cellMarked(col, row) || (strips[row == r0 ? 2 : 3] && strip(col, row, false)))
                continue;
            for (int y = row * c; y < std::min(height, (row + 1) * c); ++y)
                for (int x = col * c; x < std::min(width, (col + 1) * c); ++x)
                    if (mark(x, y))
                        top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    // A side whose cells hold no such pixel (a mark in the border's blur)
    // keeps its cells' edge; the others keep a pixel or two beside the
    // marks, as light as the paper but part of them (a blurred edge).
    const int slack = std::max(1, c / 3);
    if (left > right)
        left = box.left(), right = box.right();
    if (top > bottom)
        top = box.top(), bottom = box.bottom();
    return QRect(
        QPoint(std::max(box.left(), left - slack), std::max(box.top(), top - slack)),
        QPoint(std::min(box.right(), right + slack), std::min(box.bottom(), bottom + slack)));
}

} // namespace

QRect contentRect(const QImage &image, const GrayPlane &plane, const Histogram hist, int dpi,
                  int band, bool resetBackground, const Coverage *covered, Background *found,
                  const ScanHints *hints, const Background *given)
{
    const int width = plane.width();
    const int height = plane.height();
    const QRect whole(0, 0, width, height);
    if (width <= 0 || height <= 0)
        return whole;
    Background bg;
    bg.band = band;
    if (given)
        bg = *given;
    else if (resetBackground)
        bg = findBackground(image, plane, hist, dpi, band, covered, hints);
    if (found)
        *found = bg;
    Ink ink;
    if (bg.lid.found && !bg.paper.found) {
        // A sheet without paper on a bed: all of it is content (a cell the
        // border covers whole reads the neutral 255).
        ink.limit = 255;
    } else if (!bg.lid.found && bg.paper.found && !bg.paper.light) {
        // A dark level along the frame that no lid was told from: the whole
        // page stays, as a lid not shown to be one.
        return whole;
    } else if (bg.paper.found) {
        ink.darker = bg.paper.light;
        ink.limit = bg.paper.light ? bg.paper.level - bg.paper.tolerance - 8
                                   : bg.paper.level + bg.paper.tolerance + 8;
        // The paper's own spread, once falling light no longer adds to it.
        if (bg.paper.sloped && bg.paper.light) {
            ink.limit = int(std::lround(bg.paper.at)) - 24 - 8;
            ink.perX = bg.paper.perX;
            ink.perY = bg.paper.perY;
        }
    } else {
        // No paper to tell content from: the threshold of the banded page.
        Histogram banded;
        bandedHistogram(plane, hist, band, banded);
        uchar mean = 0;
        ink.limit = otsuThreshold(banded, uint64_t(width) * uint64_t(height), mean);
    }
    MarkGrid grid = markCells(plane, bg, covered, dpi, ink);
    const LidStrip strip{plane, bg, covered, ink, grid.cell, dpi};
    QRect marks;
    bool strips[4] = {false, false, false, false};
    if (!markedBox(grid, dpi, band, width, height, covered, strip, marks, strips))
        return whole; // a page without content keeps all of itself
    marks = markedPixels(plane, bg, covered, grid, ink, strip, strips, marks);

    // A margin of 4 mm around the marks, but never into a border beside
    // them: the lid goes, a mark never does. How deep the border reaches is
    // looked at beside the marks, 2 mm in from their ends: at the corners
    // the lid along the edge across may reach the whole way.
    const int margin = dpi * 40 / 254;
    int left = std::max(0, marks.left() - margin);
    int top = std::max(0, marks.top() - margin);
    int right = std::min(width - 1, marks.right() + margin);
    int bottom = std::min(height - 1, marks.bottom() + margin);
    int deep[4] = {0, 0, 0, 0}; // left, top, right, bottom
    if (bg.border.any) {
        const int in = dpi * 20 / 254;
        auto deepest = [in](const std::vector<int> &runs, int from, int to) {
            if (to - from > 2 * in)
                from += in, to -= in;
            return *std::max_element(runs.begin() + from, runs.begin() + to + 1);
        };
        deep[0] = deepest(bg.border.left, marks.top(), marks.bottom());
        deep[1] = deepest(bg.border.top, marks.left(), marks.right());
        deep[2] = deepest(bg.border.right, marks.top(), marks.bottom());
        deep[3] = deepest(bg.border.bottom, marks.left(), marks.right());
        left = std::max(left, std::min(marks.left(), deep[0]));
        top = std::max(top, std::min(marks.top(), deep[1]));
        right = std::min(right, std::max(marks.right(), width - 1 - deep[2]));
        bottom = std::min(bottom, std::max(marks.bottom(), height - 1 - deep[3]));
    }
    // Marks that reach the band, where no lid is, go on into it: the sheet
    // goes on to the frame (background reset paints the band white).
    const int reach = band + 2 * grid.cell;
    if (marks.left() <= reach && deep[0] <= band)
        left = 0;
    if (marks.top() <= reach && deep[1] <= band)
        top = 0;
    if (marks.right() >= width - 1 - reach && deep[2] <= band)
        right = width - 1;
    if (marks.bottom() >= height - 1 - reach && deep[3] <= band)
        bottom = height - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace analysis
} // namespace vexa
