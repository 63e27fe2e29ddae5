#include "paperunits.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <system_error>

int32_t def_vexa_papers[3][2] = {{210, 297}, {176, 250}, {209, 297}};

namespace paperunit
{

namespace
{

// The texts are settings-file values and are always written with a '.', so
// they are read and written without the locale's decimal separator.
std::string fixed(double value, int decimals)
{
    char text[256];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

// Rounded to the nearest whole number, so that a size shown in another unit
// comes back unchanged; values beyond int are held at its ends.
std::string wholeNumber(double value)
{
    long whole = 0;
    if (std::isnan(value))
        whole = 0;
    else if (value >= double(INT_MAX))
        whole = INT_MAX;
    else if (value <= double(INT_MIN))
        whole = INT_MIN;
    else
        whole = std::lround(value);
    return std::to_string(whole);
}

} // namespace

double leading_number(const std::string &text)
{
    // strtod's reading, but always with '.' as the decimal point: the texts
    // come from the settings file, whatever the desktop's locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text.c_str(), nullptr, cLocale);
}

std::string _mm_to_cm(const std::string &text)
{
    return fixed(leading_number(text) / 10, 2);
}

std::string _mm_to_inch(const std::string &text)
{
    return fixed(leading_number(text) * 0.0393701, 3);
}

std::string _cm_to_mm(const std::string &text)
{
    return wholeNumber(leading_number(text) * 10);
}

std::string _cm_to_inch(const std::string &text)
{
    return fixed(leading_number(text) * 0.3937008, 3);
}

std::string _inch_to_mm(const std::string &text)
{
    return wholeNumber(leading_number(text) * 25.4);
}

std::string _inch_to_cm(const std::string &text)
{
    return fixed(leading_number(text) * 2.54, 2);
}

std::string paper_size_text(const std::string &text, int fallback, int limit)
{
    const double value = leading_number(text);
    if (std::isnan(value) || value < 0)
        return std::to_string(fallback);
    if (value > limit)
        return std::to_string(limit);
    return text;
}

std::string unit_convert(const std::string &text, int from, int to)
{
    using Conversion = std::string (*)(const std::string &);
    static const Conversion table[3][3] = {
        {nullptr, _mm_to_cm, _mm_to_inch},
        {_cm_to_mm, nullptr, _cm_to_inch},
        {_inch_to_mm, _inch_to_cm, nullptr},
    };
    if (from < 0 || from > 2 || to < 0 || to > 2)
        return std::string();
    if (from == to)
        return text;
    return table[from][to](text);
}

} // namespace paperunit
