// Page classification for the skew stage.
#pragma once

#include <QtGlobal>

namespace ImageFunctions
{

// True when an 8-bit gray page (height rows of exactly width bytes) looks like
// text: between 40 % and all but one of its sampled rows (every tenth) are
// light. Blank pages and pictures are not text.
bool IsTextImage(const uchar *gray, int width, int height);

} // namespace ImageFunctions
