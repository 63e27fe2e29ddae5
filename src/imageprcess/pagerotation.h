// Rotation of a working page in pooled memory.
#pragma once

#include "pagebuffer.h"

namespace vexa
{

namespace analysis
{
struct PageGray;
struct Coverage;
} // namespace analysis

// Turns the page by whole degrees, clockwise as displayed, exactly as the
// toolkit's image transform does (nearest neighbour, transparent where the
// page does not reach). keepSize cuts the page's frame (exchanged for turns
// near 90 and 270 degrees) from the centre of the turned page. Pixels left
// transparent become opaque white. Prints the rotation's diagnostic lines.
// When gray is given and the page turns, it receives the turned page's levels;
// covered receives the part of the frame the turned page covers.
void rotatePage(PageImage &page, int angle, bool keepSize, analysis::PageGray *gray = nullptr,
                analysis::Coverage *covered = nullptr);

} // namespace vexa
