// The content of a scanned page: what is printed inside the sheet's edges,
// as the rectangle border removal keeps.
#pragma once

#include "pagebackground.h"

#include <QImage>
#include <QRect>

namespace vexa
{
namespace analysis
{

// Content rectangle of a page (inclusive edges): every mark of the page
// with a margin of 4 mm, the margin not reaching into the lid beside the
// marks. Marks are pixels clearly off the paper (with resetBackground; on a
// sheet without paper, such as a photograph printed to its edges on a bed,
// everything inside the sheet's edges) or below the Otsu threshold of the
// banded page (without, or when neither paper nor a lid is found), outside
// the lid and what a turn added (covered), in groups of touching
// half-millimetre cells; isolated specks of about 1 mm or less and groups
// wholly inside the band (the scanner's edge shadow) do not count. The
// whole page when nothing is marked. found receives the background the
// marks were told from (with resetBackground), for the stages after it on
// the same page. image is the page in colour, plane its levels; hints:
// what is known of the scan; given: the page's background as it was before
// background reset painted the lid and the paper over, which the page no
// longer shows.
QRect contentRect(const QImage &image, const GrayPlane &plane, const Histogram hist, int dpi,
                  int band, bool resetBackground, const Coverage *covered = nullptr,
                  Background *found = nullptr, const ScanHints *hints = nullptr,
                  const Background *given = nullptr);

} // namespace analysis
} // namespace vexa
