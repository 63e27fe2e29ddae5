// The paper of a scanned sheet: the level most of the sheet shows where
// nothing is printed, found from the page's histogram beside the lid, or
// from the levels met first from the page's edges past the lid where the
// sheet covers too little of the page for that.
#pragma once

#include "imageanalysis.h"
#include "pagelid.h"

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
    // Where light falls off across the glass, the paper's level at (x, y)
    // is at + perX x + perY y; level is its typical one.
    bool sloped = false;
    double at = 255, perX = 0, perY = 0;
    double levelAt(double x, double y) const { return sloped ? at + perX * x + perY * y : level; }
    // Levels that are paper.
    bool near(int v) const { return light ? v >= level - tolerance : v <= level + tolerance; }
    // Levels clearly off the paper: content.
    bool ink(int v) const { return light ? v < level - tolerance - 8 : v > level + tolerance + 8; }
};

// The paper of a page from the histogram of its levels inside the border
// band (n pixels): the most frequent level, widened by its peak's spread. Not
// found when levels near it cover less than 30 % of the page.
Paper findPaper(const Histogram interior, uint64_t n);

// The paper of a sheet that covers too little of the page to be its most
// frequent level (a photograph printed to a few millimetres of the sheet's
// edges, a small sheet on a bed): the levels met first from the page's
// edges past the band and past the lid (or a near-black border). shading
// receives the largest share of its level by which the paper's trend falls
// along an edge.
Paper paperAtEdges(const GrayPlane &plane, const Lid &lid, int dpi, int band,
                   const Coverage *covered, double *shading);

} // namespace analysis
} // namespace vexa
