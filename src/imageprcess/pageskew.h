// Skew of a whole page from its gray levels: the measured copy, the choice
// of method and the fall-back to the other method.
#pragma once

#include "imageanalysis.h"

#include <QImage>

namespace vexa
{
namespace analysis
{
struct Background;
struct Border;
struct ScanHints;
} // namespace analysis

// The resolution skew detection works at: pages are reduced by a whole
// factor to about 150 dots per inch (200 dpi and below stay as they are).
int skewFactor(int dpi);

// The page's skew in radians (positive clockwise as displayed), measured on
// a copy whose border and paper are white, reduced by skewFactor. The
// method the page's classification names goes first; when its evidence does
// not support an angle the other method is tried, and then the text method
// on the copy without its dense areas (pictures). False, with 0, when none
// finds one. text receives the classification when given; known: the
// page's background, when found before on this same page. image is the
// page in colour, plane its levels; found receives the page's background.
// Where the content tells no angle, the sheet's edges against the lid do:
// those of sheet, when given (the page's border before background reset),
// else those of the page's background. taken: the copy made of the page
// before background reset painted its paper over, used in place of one made
// of image (paper as light as the lid shows its edges only there).
bool measureSkew(const QImage &image, const GrayPlane &plane, const analysis::Histogram hist,
                 int dpi, double &radians, bool *text = nullptr,
                 const analysis::Background *known = nullptr, analysis::Background *found = nullptr,
                 const analysis::Border *sheet = nullptr,
                 const analysis::ScanHints *hints = nullptr, const GrayPlane *taken = nullptr);

} // namespace vexa
