// What is background on a scanned page: the lid or bed around the sheet,
// found from the scan's frame (pagelid), the part of it outside the sheet's
// edges (sheetedges), and the sheet's paper (pagepaper). Background reset
// and the skew stage's measured copy work from these, and so does the
// content rectangle (pagecontent), so a band or a photograph printed on
// the sheet is content, never background.
#pragma once

#include "imageanalysis.h"
#include "pagepaper.h"
#include "sheetedges.h"

#include <QImage>

namespace vexa
{
namespace analysis
{

// The page's levels and what is background on it, worked out once.
struct Background {
    Paper paper;
    Border border;
    LidModel lid; // the lid or bed along the frame, found or not
    int band = 1;
    // The share of its level by which light falling across the glass dims
    // the paper along an edge of the sheet (0 when not measured).
    double shading = 0;
};

// What is known of the scan a page comes from, for a search on the page
// as a later stage has it: the lid as found before a turn (one scan has one
// lid), and the paper as found before speck removal whitened it where it
// lay outside the content (it is the same paper where it is left).
struct ScanHints {
    const LidModel *lid = nullptr;
    const Paper *paper = nullptr;
};

// The lid along the frame and its part outside the sheet, and the paper
// inside the border band of `band` pixels. Where the page's most frequent
// level beside the lid is not light paper, or differs from the light level
// met first from the page's edges past the lid, the latter is the paper:
// the margin beside a full-page photograph, a small sheet on a bed. image
// is the page in colour, plane its levels, hist their histogram.
Background findBackground(const QImage &image, const GrayPlane &plane, const Histogram hist,
                          int dpi, int band, const Coverage *covered = nullptr,
                          const ScanHints *hints = nullptr);

// Background reset of a 32-bit page in place: the band of mm millimetres
// becomes opaque white, the border and the paper that is reached from the
// edges without crossing a picture take the colour. gray holds (or receives)
// the page's levels and afterwards holds the levels of the reset page.
// known: the page's background as found before, when the page is still
// the one it was found on; found receives the background it worked from.
void resetBackground(QImage &image, QRgb colour, int mm, PageGray &gray,
                     const Background *known = nullptr, Background *found = nullptr,
                     const ScanHints *hints = nullptr);

// The copy the skew stage measures: border and paper white, content kept,
// the band filled with the levels just inside it, reduced by `factor` in
// both directions keeping each block's darkest level. The page's levels are
// not changed. image is the page in colour. found receives the background
// the copy was made from.
bool skewPlane(const QImage &image, const GrayPlane &plane, const Histogram hist, int dpi, int mm,
               int factor, GrayPlane &out, const Background *known = nullptr,
               Background *found = nullptr, const ScanHints *hints = nullptr);

} // namespace analysis
} // namespace vexa
