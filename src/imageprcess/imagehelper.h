// Page analysis: gray threshold, binarisation, border band, background reset,
// content rectangle and speck removal. Lengths are in millimetres and become
// pixels through the image's own resolution.
#pragma once

#include <QImage>
#include <QRect>

#include <vector>

namespace vexa
{
namespace analysis
{
struct Background;
} // namespace analysis
} // namespace vexa

namespace ImageHelper
{

// Wrapper around one image. Its member operations need an image; called on an
// empty wrapper they stop the program (a programming error).
class CUIImage
{
public:
    // Wraps the caller's image without owning it.
    explicit CUIImage(QImage *image);
    // Owns a fresh copy of the source's image, with the resolution set again
    // from its dots per inch.
    CUIImage(const CUIImage &source);
    CUIImage &operator=(const CUIImage &) = delete;
    virtual ~CUIImage();
    // Deletes the image when owned; the wrapper is then empty.
    void Destory();

    // Valley-emphasis Otsu threshold of the whole image; mean receives the
    // mean gray level.
    uchar OTSU_threshold(uchar &mean);
    // The same over rect (inclusive edges; the whole image when null).
    uchar OTSU_threshold_ex(uchar &mean, QRect *rect);
    // Gray level below threshold -> black, else white; alpha kept.
    bool Gray2Value(uchar threshold);
    // New 8-bit gray image of the gray levels, owned by the caller.
    QImage *To8bppGrayImage();
    // Binarises and whitens the background with the colour.
    bool ResetBackcolor(QRgb colour);
    // Appends the content rectangle found on a 3 mm grid, if any.
    void DetectRects(std::vector<QRect> &rects);
    // Largest rectangle DetectRects finds, or the whole image.
    QRect DetectMaxRect();
    // Speck removal outside the content rectangle: rect when given, else the
    // one Image_DetectMaxRect finds with background reset. size is the speck
    // size in units of 0.2 mm.
    bool ImageMedianBlurEx(int size, QRect *rect);
    bool DocumentMedianBlurEx(int size, QRect *rect);

    QImage *image = nullptr;
    bool ownsImage = false;
};

// Paints a band of mm millimetres along the four edges with the colour (all
// four bytes). False without an image.
bool Image_Fillborder(QImage *image, int mm, QRgb colour);

// Background reset of a page in place: a white border band of mm
// millimetres, the background in the colour, the foreground untouched.
void Image_ResetBackcolor(QImage *image, QRgb colour, int mm);

// Content rectangle of a page (inclusive edges), optionally after background
// normalisation; the image is not changed. Null rectangle without an image.
QRect Image_DetectMaxRect(QImage *image, bool resetBackground);

// Speck removal as ImageMedianBlurEx does it (outside rect, or outside the
// content rectangle it finds when rect is null, the lid left alone),
// handing out what it found of the page as taken in: its background and
// content rectangle (either may be null), and whether it changed a pixel
// (may be null). Unchanged, the page is the one they were found on, and the
// stages after it need not find them again.
bool removeSpecksFrom(QImage *image, int size, const QRect *rect,
                      vexa::analysis::Background *background, QRect *content, bool *changed);

} // namespace ImageHelper
