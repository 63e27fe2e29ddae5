// What is background on a scanned page: the paper, found as the dominant
// level of the page's histogram, and a dark border reaching in from the
// page's edges (an open lid, a book's edge). Background reset, the content
// rectangle and the skew stage's measured copy all work from these, so a
// photograph on the page is content, never background.
#pragma once

#include "imageanalysis.h"

#include <QImage>
#include <QRect>

#include <vector>

namespace vexa
{
namespace analysis
{

// The paper of a page. Light paper (the usual case) has its content darker
// than itself; dark paper lighter.
struct Paper {
    bool found = false; // one level holds enough of the page to be paper
    bool light = true;
    int level = 255;    // the paper's gray level
    int tolerance = 24; // levels this far from it (or beyond it) are paper
    // Levels that are paper.
    bool near(int v) const { return light ? v >= level - tolerance : v <= level + tolerance; }
    // Levels clearly off the paper: content.
    bool ink(int v) const { return light ? v < level - tolerance - 8 : v > level + tolerance + 8; }
};

// The paper of a page from the histogram of its levels inside the border
// band (n pixels): the most frequent level, widened by its peak's spread. Not
// found when levels near it cover less than 30 % of the page.
Paper findPaper(const Histogram interior, uint64_t n);

// A dark border reaching in from the page's edges: per row the widths that
// belong to it from the left and right edges, per column from the top and
// bottom. A border is a stretch of near-black runs wider than the band that
// reaches a corner of the frame (or covers most of the edge), near-black
// and uniform, and ends on a straight line: an open lid, or the bed around
// a small sheet. A dark picture printed to the sheet's edge is not part of
// it: past its straight edge a border goes on only outside the sheet that
// the edges across bound. Widths include a margin for the border's blurred
// inner edge where paper follows it.
struct Border {
    std::vector<int> left, right, top, bottom;
    int width = 0;
    int height = 0;
    int deepestTop = 0;    // of the top widths
    int deepestBottom = 0; // of the bottom widths
    bool any = false;
    bool contains(int x, int y) const
    {
        return any && (x < left[size_t(y)] || x >= width - right[size_t(y)] || y < top[size_t(x)] ||
                       y >= height - bottom[size_t(x)]);
    }
};

// covered: what a turn left of the page in its frame; the area it added is
// outside the page, so a border's run starts behind it. shading: the share
// of its level by which falling light dims the paper along the sheet's
// edges; a gray lid may change along its edge by as much more.
Border findBorder(const GrayPlane &plane, const Paper &paper, int dpi, int band,
                  const Coverage *covered = nullptr, double shading = 0);

// The page's levels and what is background on it, worked out once.
struct Background {
    Paper paper;
    Border border;
    int band = 1;
    // The share of its level by which light falling across the glass dims
    // the paper along an edge of the sheet (0 when not measured).
    double shading = 0;
};

// The paper inside the border band of `band` pixels and the border beside
// it. Where the page's most frequent level is not light paper, or differs
// from the light level met first from the page's edges, the latter is the
// paper: the margin beside a full-page photograph, a small sheet on a bed.
Background findBackground(const GrayPlane &plane, const Histogram hist, int dpi, int band,
                          const Coverage *covered = nullptr);

// Content rectangle of a page (inclusive edges): every mark of the page
// with a margin of 4 mm, the margin not reaching into a dark border beside
// the marks. Marks are pixels clearly off the paper (with resetBackground)
// or below the Otsu threshold of the banded page (without, or when no paper
// is found), outside the border and what a turn added (covered), in groups
// of touching half-millimetre cells; isolated specks of about 1 mm or less
// and groups wholly inside the band (the scanner's edge shadow) do not
// count. The whole page when nothing is marked.
// found receives the background the marks were told from (with
// resetBackground), for the stages after it on the same page.
QRect contentRect(const GrayPlane &plane, const Histogram hist, int dpi, int band,
                  bool resetBackground, const Coverage *covered = nullptr,
                  Background *found = nullptr);

// Background reset of a 32-bit page in place: the band of mm millimetres
// becomes opaque white, the border and the paper that is reached from the
// edges without crossing a picture take the colour. gray holds (or receives)
// the page's levels and afterwards holds the levels of the reset page.
// known: the page's background as found before, when the page is still
// the one it was found on.
void resetBackground(QImage &image, QRgb colour, int mm, PageGray &gray,
                     const Background *known = nullptr);

// The copy the skew stage measures: border and paper white, content kept,
// the band filled with the levels just inside it, reduced by `factor` in
// both directions keeping each block's darkest level. The page's levels are
// not changed.
bool skewPlane(const GrayPlane &plane, const Histogram hist, int dpi, int mm, int factor,
               GrayPlane &out, const Background *known = nullptr);

} // namespace analysis
} // namespace vexa
