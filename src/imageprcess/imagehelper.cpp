/*
 * Binarises pages, resets their background, finds their content rectangle and clears specks
 * outside it. Most operations first read the page into a gray plane, take a threshold or rectangle
 * from that, and then write to the 32-bit pixels, so a page in another format is converted before
 * it is written. CUIImage wraps a single image for these steps, while the free functions take the
 * image directly and tolerate a null one. Pixel sizes follow from the image's resolution, which
 * therefore has to be set beforehand.
 */
#include "imagehelper.h"

#include "imageanalysis.h"
#include "pagecontent.h"

#include <QDebug>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

using namespace vexa;
using namespace vexa::analysis;

namespace ImageHelper
{

namespace
{

// These formats hold a pixel as one 0xAARRGGBB word, which is what the casts of scanLine to
// uint32_t count on. Other formats, even those of four bytes with another channel order, have to
// be converted.
bool is32Bit(const QImage &image)
{
    const QImage::Format f = image.format();
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
           f == QImage::Format_ARGB32_Premultiplied;
}

// Operations that write pixels work on 32-bit pages; anything else is
// converted in place first.
void ensure32Bit(QImage *image)
{
    if (!is32Bit(*image))
        *image = image->convertToFormat(QImage::Format_ARGB32);
}

void setDpi(QImage &image, int dpi)
{
    // Truncation survives the way back through dpiOf: 150 dpi gives 5905 dots per metre, and 5905
    // x 0.0254 = 149.99 rounds to 150.
    const int dotsPerMeter = int(dpi * 39.37);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
}

// Speck removal outside content: cells of M x M pixels with too few dark
// pixels become opaque white, but for those of the lid (border): the lid
// goes with border removal, and its cells along the sheet's edge, part lid
// and part sheet, would leave a white seam along the sheet that hides its
// edge. True when a pixel changed.
bool removeSpecks(QImage &image, const GrayPlane &gray, const Histogram hist, int size,
                  const QRect &content, const Border *border)
{
    const int width = image.width();
    const int height = image.height();
    const int dpi = dpiOf(image);
    // Cell side in pixels for a size in units of 0.2 mm: size 5 at 300 dpi gives 3000 / 254 = 11.
    // Negative sizes count as 0, and m is at least 1 so that the divisions below work.
    const unsigned cell = unsigned(std::max(0, size)) * 2u * unsigned(std::max(0, dpi)) / 254u;
    const int m = std::max(1, int(cell));
    const int cols = (width + m - 1) / m;
    const int rows = (height + m - 1) / m;

    uchar mean = 0;
    const int t = otsuThreshold(hist, uint64_t(width) * uint64_t(height), mean);

    // 32-bit counters: a cell holds up to M^2 pixels.
    std::vector<uint32_t> counts(size_t(cols) * size_t(rows), 0);
    // Bands consist of whole cell rows and each cell row has its own counters, so no two bands
    // write to the same one. The second argument is the number of pixels in a cell row.
    forEachRowBand(rows, size_t(width) * size_t(m), [&](int first, int end) {
        for (int row = first; row < end; ++row) {
            uint32_t *count = counts.data() + size_t(row) * size_t(cols);
            const int yEnd = std::min(height, (row + 1) * m);
            for (int y = row * m; y < yEnd; ++y) {
                const uchar *g = gray.row(y);
                for (int col = 0; col < cols; ++col) {
                    const int xEnd = std::min(width, (col + 1) * m);
                    uint32_t dark = 0;
                    for (int x = col * m; x < xEnd; ++x)
                        dark += g[x] < t;
                    count[col] += dark;
                }
            }
        }
    });

    // Content edges are moved to the cell grid: with m = 11, columns 25 to 100 become 22 to 109,
    // and cells starting at 22 up to 99 are left alone. A null rectangle ends before it starts and
    // protects no cell.
    const int x1 = (content.left() / m) * m;
    const int y1 = (content.top() / m) * m;
    const int x2 = ((m - 1 + content.right()) / m) * m - 1;
    const int y2 = ((m - 1 + content.bottom()) / m) * m - 1;
    // A cell stays when its dark pixels would fill a square of 0.8 m: for m = 11, root is 8 and 64
    // of 121 pixels are needed. Cells cut off by the page edge need the same count. With m = 1
    // needed is 0, so nothing is cleared.
    const int root = (8 * m) / 10;
    const uint64_t needed = uint64_t(root) * uint64_t(root);
    // The border holds a depth per row for left and right and per column for top and bottom. A
    // cell counts as lid as soon as one of its rows or columns reaches into that depth, even if
    // the rest of it is sheet.
    auto onBorder = [&](int x0, int y0, int xEnd, int yEnd) {
        if (!border || !border->any)
            return false;
        for (int y = y0; y < yEnd; ++y)
            if (x0 < border->left[size_t(y)] || xEnd > width - border->right[size_t(y)])
                return true;
        for (int x = x0; x < xEnd; ++x)
            if (y0 < border->top[size_t(x)] || yEnd > height - border->bottom[size_t(x)])
                return true;
        return false;
    };

    bool changed = false;
    for (int row = 0; row < rows; ++row) {
        const int y0 = row * m;
        for (int col = 0; col < cols; ++col) {
            const int x0 = col * m;
            if (x0 >= x1 && x0 <= x2 && y0 >= y1 && y0 <= y2)
                continue;
            if (counts[size_t(row) * size_t(cols) + size_t(col)] >= needed)
                continue;
            const int xEnd = std::min(width, x0 + m);
            const int yEnd = std::min(height, y0 + m);
            if (onBorder(x0, y0, xEnd, yEnd))
                continue;
            for (int y = y0; y < yEnd; ++y) {
                uint32_t *px = reinterpret_cast<uint32_t *>(image.scanLine(y));
                // Has to look before the fill overwrites the pixels. Once a change is known the
                // search is skipped, but the filling goes on.
                changed = changed || std::any_of(px + x0, px + xEnd,
                                                 [](uint32_t p) { return p != 0xFFFFFFFFu; });
                std::fill(px + x0, px + xEnd, 0xFFFFFFFFu);
            }
        }
    }
    return changed;
}

bool speckRemoval(QImage *image, int size, const QRect *rect)
{
    return removeSpecksFrom(image, size, rect, nullptr, nullptr, nullptr);
}

} // namespace

// Converts first, since removeSpecks writes 32-bit words. The result is true even for a null image
// or when the gray plane can't be had; in those cases background, content and changed are not
// written, so callers should set them beforehand.
bool removeSpecksFrom(QImage *image, int size, const QRect *rect, Background *background,
                      QRect *content, bool *changed)
{
    if (!image || image->isNull())
        return true;
    ensure32Bit(image);
    GrayPlane gray;
    Histogram hist;
    if (!lumaPlane(*image, gray, &hist))
        return true;
    const int dpi = dpiOf(*image);
    Background page;
    // A given rect skips the page analysis: page then stays as constructed, is handed out like
    // that, and no lid is spared.
    const QRect found =
        rect ? *rect
             : contentRect(*image, gray, hist, dpi, bandWidth(3, dpi), true, nullptr, &page);
    if (background)
        *background = page;
    if (content)
        *content = found;
    const bool any = removeSpecks(*image, gray, hist, size, found, rect ? nullptr : &page.border);
    if (changed)
        *changed = any;
    return true;
}

CUIImage::CUIImage(QImage *image) : image(image), ownsImage(false) {}

CUIImage::CUIImage(const CUIImage &source) : image(nullptr), ownsImage(true)
{
    if (source.image) {
        image = new QImage(source.image->copy());
        setDpi(*image, dpiOf(*source.image));
    }
}

CUIImage::~CUIImage()
{
    if (ownsImage)
        delete image;
}

// Leaves a null pointer marked as owned, so a second call or the destructor deletes null, which
// does nothing. A borrowed image is only let go.
void CUIImage::Destory()
{
    if (ownsImage)
        delete image;
    image = nullptr;
    ownsImage = true;
}

uchar CUIImage::OTSU_threshold(uchar &mean)
{
    return OTSU_threshold_ex(mean, nullptr);
}

uchar CUIImage::OTSU_threshold_ex(uchar &mean, QRect *rect)
{
    assert(image && !image->isNull() && "CUIImage::OTSU_threshold_ex needs an image");
    GrayPlane gray;
    // On this path mean is not written, which is why ResetBackcolor sets its own to 0 first.
    if (!lumaPlane(*image, gray))
        return 0;
    Histogram hist;
    const uint64_t n = histogram(gray, rect, hist);
    return otsuThreshold(hist, n, mean);
}

bool CUIImage::Gray2Value(uchar threshold)
{
    assert(image && !image->isNull() && "CUIImage::Gray2Value needs an image");
    ensure32Bit(image);
    const bool premultiplied = image->format() == QImage::Format_ARGB32_Premultiplied;
    for (int y = 0; y < image->height(); ++y) {
        uint32_t *px = reinterpret_cast<uint32_t *>(image->scanLine(y));
        for (int x = 0; x < image->width(); ++x) {
            const uint32_t p = px[x];
            // Premultiplied colours are darkened by their alpha, so the true colour is restored
            // before its level is taken. Opaque pixels are the same either way and skip that step.
            const uchar level = luma(premultiplied && qAlpha(p) != 255 ? qUnpremultiply(p) : p);
            px[x] = (p & 0xFF000000u) | (level < threshold ? 0u : 0x00FFFFFFu);
        }
    }
    return true;
}

QImage *CUIImage::To8bppGrayImage()
{
    assert(image && !image->isNull() && "CUIImage::To8bppGrayImage needs an image");
    GrayPlane gray;
    if (!lumaPlane(*image, gray))
        return nullptr;
    QImage *result = new QImage(image->width(), image->height(), QImage::Format_Indexed8);
    // The palette maps each index to the opaque gray of that level, 0x80 to 0xFF808080, so the
    // plane's bytes can serve as indices. Rows are copied one by one because QImage pads its scan
    // lines.
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u + uint32_t(i) * 0x010101u;
    result->setColorTable(table);
    for (int y = 0; y < result->height(); ++y)
        std::memcpy(result->scanLine(y), gray.row(y), size_t(gray.width()));
    setDpi(*result, dpiOf(*image));
    return result;
}

bool CUIImage::ResetBackcolor(QRgb colour)
{
    assert(image && !image->isNull() && "CUIImage::ResetBackcolor needs an image");
    uchar mean = 0;
    const int t0 = OTSU_threshold(mean);
    const int m = mean;
    // The binarising threshold follows the distance d between mean and Otsu threshold. With t0 =
    // 120 and m = 200, t is 80; with t0 = 200 and m = 210, 2 x 10 is raised to 35; with t0 = 240
    // and m = 100, d is 140 and t becomes 186. A t0 above 245 is used unchanged.
    int t = t0;
    if (t0 <= 245) {
        const int d = std::abs(m - t0);
        if (d <= 19)
            t = std::max(35, 2 * d);
        else if (d <= 128)
            t = std::max(35, d);
        else {
            const int e = d + d / 3;
            t = t0 > e ? e : std::max(35, t0);
        }
    }
    Gray2Value(uchar(t));
    for (int y = 0; y < image->height(); ++y) {
        uint32_t *px = reinterpret_cast<uint32_t *>(image->scanLine(y));
        for (int x = 0; x < image->width(); ++x) {
            const int level = luma(px[x]);
            // The levels are now 0 or 255 only, so for t0 of 128 or more exactly the white pixels
            // take the colour.
            if (t0 < 128 ? level <= m : level >= t0)
                px[x] = colour;
        }
    }
    return true;
}

void CUIImage::DetectRects(std::vector<QRect> &rects)
{
    assert(image && !image->isNull() && "CUIImage::DetectRects needs an image");
    GrayPlane gray;
    Histogram hist;
    if (!lumaPlane(*image, gray, &hist))
        return;
    uchar mean = 0;
    // The threshold covers the whole plane, whereas detectGridRect tests just the cell diagonals
    // against it. At most one rectangle is appended, and entries already in rects stay.
    const int t = otsuThreshold(hist, uint64_t(gray.width()) * uint64_t(gray.height()), mean);
    QRect rect;
    if (detectGridRect(
            gray.width(), gray.height(), dpiOf(*image),
            [&](int x, int y) { return gray.row(y)[x] < t; }, rect))
        rects.push_back(rect);
}

QRect CUIImage::DetectMaxRect()
{
    assert(image && !image->isNull() && "CUIImage::DetectMaxRect needs an image");
    std::vector<QRect> rects;
    DetectRects(rects);
    if (rects.empty())
        return QRect(0, 0, image->width(), image->height());
    QRect largest = rects.front();
    for (const QRect &rect : rects) {
        // Areas are compared in 64 bits, as the product of two int sides can overflow. On a tie
        // the earlier rectangle wins.
        if (qint64(rect.width()) * rect.height() > qint64(largest.width()) * largest.height())
            largest = rect;
    }
    return largest;
}

bool CUIImage::ImageMedianBlurEx(int size, QRect *rect)
{
    assert(image && !image->isNull() && "CUIImage::ImageMedianBlurEx needs an image");
    return speckRemoval(image, size, rect);
}

bool CUIImage::DocumentMedianBlurEx(int size, QRect *rect)
{
    assert(image && !image->isNull() && "CUIImage::DocumentMedianBlurEx needs an image");
    return speckRemoval(image, size, rect);
}

bool Image_Fillborder(QImage *image, int mm, QRgb colour)
{
    if (!image || image->isNull())
        return false;
    ensure32Bit(image);
    const int width = image->width();
    const int height = image->height();
    const int band = bandWidth(mm, dpiOf(*image));
    for (int y = 0; y < height; ++y) {
        uint32_t *px = reinterpret_cast<uint32_t *>(image->scanLine(y));
        // Follows the same limits as inBand: with height 100 and band 5, rows 0 to 4 and 96 to 99
        // are painted.
        if (y < band || y > height - band) {
            std::fill(px, px + width, colour);
            continue;
        }
        // On a page narrower than the band, min keeps the fill inside the row, and max below keeps
        // the right side from starting within the left one.
        std::fill(px, px + std::min(band, width), colour);
        for (int x = std::max(band, width - band + 1); x < width; ++x)
            px[x] = colour;
    }
    return true;
}

void Image_ResetBackcolor(QImage *image, QRgb colour, int mm)
{
    if (!image || image->isNull()) {
        qDebug("call Image_ResetBackcolor() failed! invalid image! ");
        return;
    }
    ensure32Bit(image);
    // A fresh PageGray is not valid, so levels of an earlier page can't be taken for this one's.
    PageGray gray;
    resetBackground(*image, colour, mm, gray);
}

QRect Image_DetectMaxRect(QImage *image, bool resetBackground)
{
    if (!image || image->isNull())
        return QRect();
    GrayPlane gray;
    Histogram hist;
    if (!lumaPlane(*image, gray, &hist))
        return QRect();
    const int dpi = dpiOf(*image);
    // Uses the 3 mm band that removeSpecksFrom uses too. There is no conversion to 32 bits here,
    // because that would replace the caller's image.
    return contentRect(*image, gray, hist, dpi, bandWidth(3, dpi), resetBackground);
}

} // namespace ImageHelper
