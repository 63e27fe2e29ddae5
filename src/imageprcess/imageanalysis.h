// Gray-plane building blocks of the page analysis. The analysis in
// ImageHelper works on copies of a page that only ever matter through their
// gray levels, so the pipeline keeps those copies as 8-bit planes instead of
// 32-bit images: same results, a quarter of the memory traffic.
#pragma once

#include "pagebuffer.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vexa
{
namespace analysis
{

// Gray level of a pixel: trunc(R x 0.212671 + G x 0.71516 + B x 0.072169),
// exact (a pixel with R = G = B = v has level v).
uchar luma(QRgb pixel);

using Histogram = uint64_t[256];

// Gray levels of every pixel of a 32-bit or other image (other formats are
// read as their ARGB32 conversion), and their histogram when asked. False
// when memory is short or the image is null.
bool lumaPlane(const QImage &image, GrayPlane &plane, Histogram *hist = nullptr);

// Adds the levels of count bytes to four interleaved counters, which keeps
// runs of equal levels from waiting on each other; mergeLevels adds them up.
void countLevels(const uchar *levels, int count, uint64_t (&part)[4][256]);
void mergeLevels(const uint64_t (&part)[4][256], Histogram hist);

// Gray levels of one row of 32-bit pixels.
void lumaRow(const uint32_t *pixels, int width, bool premultiplied, uchar *levels);

// Gray level of a colour as lumaPlane reads it in an image of the format.
uchar lumaIn(QImage::Format format, QRgb colour);

// The gray levels of the working page as it is now, kept between pipeline
// stages so that each stage does not read the page again to learn them.
struct PageGray {
    GrayPlane plane;
    Histogram hist;
    bool valid = false;
    // Makes the levels valid for the image (reads it unless they are).
    bool of(const QImage &image)
    {
        if (!valid)
            valid = lumaPlane(image, plane, &hist);
        return valid;
    }
};

// The part of its frame that a turned page covers: per row the columns
// [rowFrom, rowTo), per column the rows [colFrom, colTo); a row or column
// the page misses has from >= to. What lies outside was added by the turn.
// Empty: the page covers all of its frame.
struct Coverage {
    std::vector<int> rowFrom, rowTo, colFrom, colTo;
    bool partial() const { return !rowFrom.empty(); }
};

// Histogram of the plane over rect (inclusive edges; the whole plane when
// null); returns the number of pixels counted.
uint64_t histogram(const GrayPlane &plane, const QRect *rect, Histogram hist);

// Valley-emphasis Otsu threshold of a histogram of n pixels; mean receives
// the mean level. 0 when no level separates anything.
uchar otsuThreshold(const Histogram hist, uint64_t n, uchar &mean);

// Dots per inch of an image: round(dots per metre x 0.0254).
int dpiOf(const QImage &image);

// Width of the border band of mm millimetres, at least one pixel.
int bandWidth(int mm, int dpi);

inline bool inBand(int x, int y, int width, int height, int band)
{
    return x < band || y < band || x > width - band || y > height - band;
}

// Grid detection of the content rectangle: a 3 mm cell is content when a
// pixel on its diagonal is black; isolated cells are dropped. Returns false
// (no rectangle) when no cell survives.
template <typename IsBlack>
bool detectGridRect(int width, int height, int dpi, IsBlack isBlack, QRect &rect)
{
    if (width <= 0 || height <= 0)
        return false;
    // Pages have at least 75 dpi; a cell of at least one pixel keeps tiny
    // resolutions from dividing by zero.
    const int c = std::max(1, int(unsigned(dpi * 30) / 254u));
    const int cols = (width + c - 1) / c;
    const int rows = (height + c - 1) / c;
    std::vector<uchar> grid(size_t(cols) * size_t(rows), 0);
    for (int row = 0; row < rows; ++row) {
        const int y0 = row * c;
        for (int col = 0; col < cols; ++col) {
            const int x0 = col * c;
            const int last = std::min({c - 1, width - 1 - x0, height - 1 - y0});
            for (int k = 0; k <= last; ++k) {
                if (isBlack(x0 + k, y0 + k)) {
                    grid[size_t(row) * size_t(cols) + size_t(col)] = 1;
                    break;
                }
            }
        }
    }

    // One pass in row order that sees its own earlier drops.
    bool found = false;
    int minCol = 0, minRow = 0, maxCol = 0, maxRow = 0;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            uchar &cell = grid[size_t(row) * size_t(cols) + size_t(col)];
            if (!cell)
                continue;
            int marked = 0;
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r)
                for (int k = std::max(0, col - 1); k <= std::min(cols - 1, col + 1); ++k)
                    marked += grid[size_t(r) * size_t(cols) + size_t(k)];
            if (marked < 4) {
                cell = 0;
                continue;
            }
            if (!found) {
                minCol = maxCol = col;
                minRow = maxRow = row;
                found = true;
            } else {
                minCol = std::min(minCol, col);
                maxCol = std::max(maxCol, col);
                minRow = std::min(minRow, row);
                maxRow = std::max(maxRow, row);
            }
        }
    }
    if (!found)
        return false;

    int left = std::max(0, minCol * c - c);
    int top = std::max(0, minRow * c - c);
    const int endCol = maxCol + 1 >= cols ? maxCol : maxCol + 1;
    const int endRow = maxRow + 1 >= rows ? maxRow : maxRow + 1;
    int right = endCol * c + c;
    int bottom = endRow * c + c;
    right = right >= width ? width - 1 : right;
    bottom = bottom >= height ? height - 1 : bottom;
    left = left >= width ? width - 1 : left;
    top = top >= height ? height - 1 : top;
    rect = QRect(QPoint(left, top), QPoint(right, bottom));
    return true;
}

// Histogram of the plane without its border band of `band` pixels; returns
// the number of pixels counted.
uint64_t interiorHistogram(const GrayPlane &plane, const Histogram hist, int band,
                           Histogram interior);

// Histogram of the plane as it is with its border band painted white.
void bandedHistogram(const GrayPlane &plane, const Histogram hist, int band, Histogram banded);

} // namespace analysis
} // namespace vexa
