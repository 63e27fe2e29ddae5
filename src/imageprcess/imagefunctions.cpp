#include "imagefunctions.h"

#include <cstddef>

namespace ImageFunctions
{

bool IsTextImage(const uchar *gray, int width, int height)
{
    if (!gray || height <= 0)
        return false;
    int sampled = 0;
    int light = 0;
    for (int y = 0; y < height; y += 10) {
        ++sampled;
        if (width <= 1)
            continue;
        const uchar *row = gray + size_t(y) * size_t(width);
        int pairs = 0;
        for (int x = 0; x + 1 < width; ++x)
            pairs += row[x] >= 221 && row[x + 1] >= 221;
        if (double(pairs) / width > 0.85)
            ++light;
    }
    if (sampled == 1)
        return false;
    const double ratio = double(light) / (sampled - 1);
    return ratio >= 0.4 && ratio <= 1.0;
}

} // namespace ImageFunctions
