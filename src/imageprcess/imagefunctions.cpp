#include "imagefunctions.h"

#include <cstddef>

namespace ImageFunctions
{

namespace
{

// Every RowStep-th row is looked at. A run of levels below Light is a
// crossing when it holds a dark level (below 128) and is no longer than
// MaxCrossing pixels: a stroke of a letter, not a photograph's stretch.
constexpr int RowStep = 4;
constexpr int Light = 192;
constexpr int MaxCrossing = 24;
// A row through a line of text crosses many strokes, most of its ink in
// short runs.
constexpr int MinCrossings = 12;
// Percent of a text row's strokes that are dark in the next row as well
// (letters: about 80; noise: 50).
constexpr int MinContinued = 65;

} // namespace

bool IsTextImage(const uchar *gray, int width, int height)
{
    if (!gray || height <= 0 || width <= 1)
        return false;
    int contentRows = 0;
    int textRows = 0;
    int strokes = 0;   // crossings of the text rows
    int continued = 0; // of them, dark in the next row too
    for (int y = 0; y < height; y += RowStep) {
        const uchar *row = gray + size_t(y) * size_t(width);
        const uchar *next = y + 1 < height ? row + width : nullptr;
        int crossings = 0;
        int crossed = 0; // pixels of the crossings
        int other = 0;   // pixels of long or light runs
        int below = 0;
        for (int x = 0; x < width;) {
            if (row[x] >= Light) {
                ++x;
                continue;
            }
            const int start = x;
            int darkest = x;
            for (; x < width && row[x] < Light; ++x) {
                if (row[x] < row[darkest])
                    darkest = x;
            }
            const int length = x - start;
            if (row[darkest] < 128 && length <= MaxCrossing) {
                ++crossings;
                crossed += length;
                below += next && next[darkest] < 128;
            } else {
                other += length;
            }
        }
        if (crossed + other == 0)
            continue;
        ++contentRows;
        if (crossings >= MinCrossings && crossed >= other) {
            ++textRows;
            strokes += crossings;
            continued += below;
        }
    }
    // Strokes of letters reach down into the next row; noise does not.
    return textRows >= 3 && textRows * 2 >= contentRows &&
           continued * 100 >= strokes * MinContinued;
}

} // namespace ImageFunctions
