// Rotation of a working page in pooled memory.
#pragma once

#include "pagebuffer.h"

namespace vexa {

// Turns the page by whole degrees, clockwise as displayed, exactly as the
// toolkit's image transform does (nearest neighbour, transparent where the
// page does not reach). keepSize cuts the page's frame (exchanged for turns
// near 90 and 270 degrees) from the centre of the turned page. Pixels left
// transparent become opaque white. Prints the rotation's diagnostic lines.
void rotatePage(PageImage &page, int angle, bool keepSize);

} // namespace vexa
