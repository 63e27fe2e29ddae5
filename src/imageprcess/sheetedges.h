// The sheet's edges on a scan: where the lid or bed (found from the frame)
// meets the sheet. A sheet is a rectangle, so the lid meets it along
// straight lines, and every stretch of lid reaches a corner of the frame.
// Only what lies outside the sheet's edges is border; whatever lies inside
// them stays, whatever its level or colour: a printed band, a picture.
#pragma once

#include "imageanalysis.h"
#include "pagelid.h"

#include <vector>

namespace vexa
{
namespace analysis
{

struct Paper;

// The border of a page: per row the widths that belong to it from the left
// and right edges, per column from the top and bottom (all measured from
// the frame's edge). Widths include a small margin for the border's
// blurred inner edge where paper follows it.
struct Border {
    std::vector<int> left, right, top, bottom;
    int width = 0;
    int height = 0;
    int deepestTop = 0;    // of the top widths
    int deepestBottom = 0; // of the bottom widths
    bool any = false;
    // Every cell along the frame that lies outside the sheet's edges is of
    // the lid: the lid and the sheet it was taken for make one scan.
    bool fits = true;
    bool contains(int x, int y) const
    {
        return any && (x < left[size_t(y)] || x >= width - right[size_t(y)] || y < top[size_t(x)] ||
                       y >= height - bottom[size_t(x)]);
    }
};

// The part of the lid that lies outside the sheet, as a border. covered:
// what a turn left of the page in its frame (the area it added lies
// outside the page, and a border's run starts behind it); paper: what the
// sheet's paper reads, for the margin where paper follows the lid.
Border findBorder(const GrayPlane &plane, const Lid &lid, const Paper &paper, int dpi, int band,
                  const Coverage *covered = nullptr);

} // namespace analysis
} // namespace vexa
