#include "pageskew.h"

#include "imagedata.h"
#include "imagefunctions.h"
#include "pagebackground.h"
#include "skewmanager.h"

#include <cstring>
#include <vector>

namespace vexa
{

namespace
{

// The least length of the sheet's edges against the lid, in millimetres,
// that tells the sheet's tilt.
constexpr int SheetEdgeLeast = 30;

// The copy with its dense areas made white: areas at least 1 cm across of
// tiles of about 1.4 mm that are 40 % dark or more, and the tiles beside
// them. Pictures send the text method's rays through the same dark whatever
// their angle and flatten its peak; without them the lines of a page's text
// stand out again.
bool withoutDenseAreas(const GrayPlane &copy, int dpi, GrayPlane &out)
{
    const int width = copy.width(), height = copy.height();
    if (!out.allocate(width, height))
        return false;
    std::memcpy(out.data(), copy.data(), size_t(width) * size_t(height));
    const int t = std::max(4, dpi * 14 / 254);
    const int cols = (width + t - 1) / t, rows = (height + t - 1) / t;
    std::vector<uchar> dense(size_t(cols) * size_t(rows), 0);
    for (int row = 0; row < rows; ++row) {
        const int yEnd = std::min(height, (row + 1) * t);
        for (int col = 0; col < cols; ++col) {
            const int xEnd = std::min(width, (col + 1) * t);
            int dark = 0;
            for (int y = row * t; y < yEnd; ++y) {
                const uchar *line = copy.row(y);
                for (int x = col * t; x < xEnd; ++x)
                    dark += line[x] < 128;
            }
            dense[size_t(row) * size_t(cols) + size_t(col)] =
                dark * 10 >= (yEnd - row * t) * (xEnd - col * t) * 4;
        }
    }
    // Only areas of picture size count: a bold title's strokes are dense
    // too, and without them the rest of the title is a few scraps whose
    // angle is anybody's guess.
    const int least = std::max(2, (dpi * 10 / 254 + t - 1) / t); // 1 cm in tiles
    std::vector<size_t> stack;
    for (size_t start = 0; start < dense.size(); ++start) {
        if (dense[start] != 1)
            continue;
        // One area of dense tiles (touching at sides or corners), marked 2
        // while it is gathered.
        std::vector<size_t> area;
        int left = cols, right = -1, top = rows, bottom = -1;
        dense[start] = 2;
        stack.assign(1, start);
        while (!stack.empty()) {
            const size_t at = stack.back();
            stack.pop_back();
            area.push_back(at);
            const int row = int(at / size_t(cols)), col = int(at % size_t(cols));
            left = std::min(left, col), right = std::max(right, col);
            top = std::min(top, row), bottom = std::max(bottom, row);
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r)
                for (int k = std::max(0, col - 1); k <= std::min(cols - 1, col + 1); ++k) {
                    const size_t next = size_t(r) * size_t(cols) + size_t(k);
                    if (dense[next] == 1) {
                        dense[next] = 2;
                        stack.push_back(next);
                    }
                }
        }
        const bool picture = right - left + 1 >= least && bottom - top + 1 >= least;
        for (size_t at : area)
            dense[at] = picture ? 3 : 4;
    }
    for (uchar &tile : dense)
        tile = tile == 3;
    bool any = false;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            bool near = false;
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r)
                for (int k = std::max(0, col - 1); k <= std::min(cols - 1, col + 1); ++k)
                    near = near || dense[size_t(r) * size_t(cols) + size_t(k)];
            if (!near)
                continue;
            any = true;
            const int xEnd = std::min(width, (col + 1) * t);
            for (int y = row * t; y < std::min(height, (row + 1) * t); ++y)
                std::memset(out.row(y) + col * t, 255, size_t(xEnd - col * t));
        }
    }
    return any;
}

} // namespace

int skewFactor(int dpi)
{
    return std::max(1, dpi / 150);
}

bool measureSkew(const QImage &image, const GrayPlane &plane, const analysis::Histogram hist,
                 int dpi, double &radians, bool *text, const analysis::Background *known,
                 analysis::Background *found, const analysis::Border *sheet,
                 const analysis::ScanHints *hints, const GrayPlane *taken)
{
    radians = 0;
    GrayPlane made;
    analysis::Background background;
    if (!found)
        found = &background;
    if (taken) {
        if (known)
            *found = *known;
    } else if (!analysis::skewPlane(image, plane, hist, dpi, 3, skewFactor(dpi), made, known, found,
                                    hints)) {
        return false;
    }
    const GrayPlane &copy = taken ? *taken : made;
    const bool isText = ImageFunctions::IsTextImage(copy.data(), copy.width(), copy.height());
    if (text)
        *text = isText;

    // Each method on its own ImageData: edge extraction replaces the data it
    // holds, the copy itself stays as it is.
    auto by = [&](bool textMethod, const GrayPlane &plane) {
        ImageData data;
        data.Load(plane.data(), unsigned(plane.width()), unsigned(plane.height()), 1);
        SkewManager manager;
        return manager.GetSkewAngle(textMethod, data, radians, 0);
    };
    if (by(isText, copy) || by(!isText, copy))
        return true;
    // Text beside pictures: the text method once more without them, with
    // the same evidence asked of it.
    GrayPlane lines;
    if (withoutDenseAreas(copy, dpi / skewFactor(dpi), lines) && by(true, lines))
        return true;
    // Where the content tells nothing, the sheet's own edges against the lid
    // do: long and straight, whatever is printed on it.
    const analysis::Border &edges = sheet ? *sheet : found->border;
    if (edges.edgeLines >= SheetEdgeLeast * dpi / 25) {
        radians = edges.tilt;
        return true;
    }
    return false;
}

} // namespace vexa
