// Per-row loops that the page analysis units share. They are written to run
// on vectors; GCC's -O2 only vectorises loops that need no remainder
// handling.
#pragma once

#include "sheetedges.h"

#include <QtGlobal>

#include <algorithm>

#if defined(__GNUC__) && !defined(__clang__)
#define VECTOR_LOOPS __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define VECTOR_LOOPS
#endif

namespace vexa
{
namespace analysis
{

// Keeps per column the darkest level seen (or the lightest).
template <bool Darkest>
inline VECTOR_LOOPS void extremeInto(const uchar *__restrict row, int from, int to,
                                     uchar *__restrict extreme)
{
    for (int x = from; x < to; ++x)
        extreme[x] = Darkest ? std::min(extreme[x], row[x]) : std::max(extreme[x], row[x]);
}
// Marks the columns [from, to) of row y that the border's top or bottom
// part covers (1) or not (0).
inline VECTOR_LOOPS void borderColumns(const Border &border, int y, int from, int to,
                                       uchar *__restrict mask)
{
    const int *__restrict top = border.top.data();
    const int *__restrict bottom = border.bottom.data();
    const int below = border.height - y; // y >= height - bottom[x]
    for (int x = from; x < to; ++x)
        mask[x] = uchar((y < top[x]) | (bottom[x] >= below));
}
} // namespace analysis
} // namespace vexa
