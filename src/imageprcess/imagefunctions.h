// Page classification for the skew stage.
#pragma once

#include <QtGlobal>

namespace ImageFunctions
{

// True when an 8-bit gray page (height rows of exactly width bytes, paper
// white, at about 150 dots per inch) looks like text: most of the rows that
// hold anything cross a line of letters, that is at least a dozen short
// dark runs that carry most of the row's ink, runs that go on down into the
// next row as strokes do. Photographs (long runs), drawings (a few strokes
// per row), noise and blank pages are not text.
bool IsTextImage(const uchar *gray, int width, int height);

} // namespace ImageFunctions
