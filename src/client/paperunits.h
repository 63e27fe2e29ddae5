// Paper sizes of the advanced page and the conversions between the units in
// which it shows them. No widgets: the scan road reads the table as well.
#pragma once

#include <cstdint>
#include <string>

// {width, height} in whole millimetres, indexed like the paper-size combo:
// A4, B5 and the custom size. Only the custom entry changes, on the GUI thread.
extern int32_t def_vexa_papers[3][2];

namespace paperunit
{

// What the scanner takes, in millimetres: the width, the length on the
// flatbed and through the document feeder.
constexpr int MaxWidthMm = 216;
constexpr int FlatbedHeightMm = 297;
constexpr int FeederHeightMm = 356;

// Each reads the text's leading decimal number as strtod does (0 when there
// is none) and formats the converted value; millimetre results are rounded
// to whole numbers, so that a size converted there and back is unchanged.
std::string _mm_to_cm(const std::string &text);   // "%.02f"
std::string _mm_to_inch(const std::string &text); // "%.03f"
std::string _cm_to_mm(const std::string &text);   // "%d"
std::string _cm_to_inch(const std::string &text); // "%.03f"
std::string _inch_to_mm(const std::string &text); // "%d"
std::string _inch_to_cm(const std::string &text); // "%.02f"

// Units as vexa_paper_unit (0 mm, 1 cm, 2 inch). The same unit gives the text
// back unchanged; a unit outside 0..2 on either side gives the empty text.
std::string unit_convert(const std::string &text, int from, int to);

// A paper size in millimetres as the settings file holds it, kept within the
// scanner: the text itself when its number lies in 0..limit, limit above
// that, fallback when it is negative or not a number.
std::string paper_size_text(const std::string &text, int fallback, int limit);

// The leading decimal number of a text, 0 when there is none.
double leading_number(const std::string &text);

} // namespace paperunit
