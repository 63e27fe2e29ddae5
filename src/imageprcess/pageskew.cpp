#include "pageskew.h"

#include "imagedata.h"
#include "imagefunctions.h"
#include "pagebackground.h"
#include "skewmanager.h"

namespace vexa
{

int skewFactor(int dpi)
{
    return std::max(1, dpi / 150);
}

bool measureSkew(const GrayPlane &plane, const analysis::Histogram hist, int dpi, double &radians,
                 bool *text)
{
    radians = 0;
    GrayPlane copy;
    if (!analysis::skewPlane(plane, hist, dpi, 3, skewFactor(dpi), copy))
        return false;
    const bool isText = ImageFunctions::IsTextImage(copy.data(), copy.width(), copy.height());
    if (text)
        *text = isText;

    // Each method on its own ImageData: edge extraction replaces the data it
    // holds, the copy itself stays as it is.
    auto by = [&](bool textMethod) {
        ImageData data;
        data.Load(copy.data(), unsigned(copy.width()), unsigned(copy.height()), 1);
        SkewManager manager;
        return manager.GetSkewAngle(textMethod, data, radians, 0);
    };
    return by(isText) || by(!isText);
}

} // namespace vexa
