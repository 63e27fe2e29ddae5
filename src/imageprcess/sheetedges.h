// The sheet's edges on a scan: where the lid or bed (found from the frame)
// meets the sheet. A sheet is a rectangle, so the lid meets it along
// straight lines, and every stretch of lid reaches a corner of the frame.
// Only what lies outside the sheet's edges is border; whatever lies inside
// them stays, whatever its level or colour: a printed band, a picture.
#pragma once

#include "imageanalysis.h"
#include "pagelid.h"

#include <QSizeF>

#include <vector>

namespace vexa
{
namespace analysis
{

struct Paper;

// One of the sheet's edges as a straight line on the page: the sheet lies
// where a x + b y >= c (pixel coordinates, y down).
struct SheetEdge {
    bool found = false;
    double a = 0, b = 0, c = 0;
    // The same edge on the page turned clockwise by `degrees` about the
    // centre of its frame (from), cut to a frame of the same centre (to).
    SheetEdge turned(double degrees, QSizeF from, QSizeF to) const;
};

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
    // The sheet's tilt from its edges, in radians clockwise as displayed,
    // when they agree (edgeLines: how many lines of them it rests on, 0 when
    // none).
    double tilt = 0;
    int edgeLines = 0;
    // The sheet's edges against the lid, each along its longest stretch and
    // going on across its side: left, right, top, bottom.
    SheetEdge edges[4];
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

// The border of a width x height page that lies outside the given edges of
// the sheet by `clear` pixels or more: what the lid was on a page that no
// longer shows it (painted over by background reset, then turned).
Border borderOutside(const SheetEdge (&edges)[4], int width, int height, double clear);

} // namespace analysis
} // namespace vexa
