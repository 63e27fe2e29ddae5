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

    auto byText = [&]() {
        ImageData data;
        data.Load(copy.data(), unsigned(copy.width()), unsigned(copy.height()), 1);
        SkewManager manager;
        return manager.GetSkewAngle(true, data, radians, 0);
    };
    auto byEdges = [&]() {
        ImageData data;
        data.Load(copy.data(), unsigned(copy.width()), unsigned(copy.height()), 1);
        SkewManager manager;
        return manager.GetSkewAngle(false, data, radians, 0);
    };
    return isText ? (byText() || byEdges()) : (byEdges() || byText());
}

} // namespace vexa
