// The lid or the bed of a scan, found from the scan's frame. Wherever the
// sheet does not cover the glass the scan shows the lid (or the bed around a
// small sheet): it reaches the frame, and it is one surface, of one colour
// close to gray and one level, which changes only smoothly where the light
// falls off across the glass. A band or a picture printed to the sheet's
// edge differs from it in level, in colour or in texture, however dark it
// is. A white lid looks like paper and is no lid here: nothing of it is
// told from the sheet.
#pragma once

#include "imageanalysis.h"

#include <QImage>
#include <QSize>

#include <memory>
#include <vector>

namespace vexa
{
namespace analysis
{

// Cells of about a millimetre, each with what its pixels read on average.
struct CellStats {
    float level = 0;     // mean gray level
    float spread = 0;    // standard deviation of the gray levels
    float redGreen = 0;  // mean red - green
    float blueGreen = 0; // mean blue - green
    bool inside = false; // most of the cell lies on the page (not added by a turn)
};

// What a lid reads: its level, colour and texture.
struct LidModel {
    bool found = false;
    // Its level at pixel (x, y): light falling off across the glass changes
    // it along a plane.
    double at = 0, perX = 0, perY = 0;
    double redGreen = 0, blueGreen = 0;
    // Cell means this far off its level, or its colour, are not the lid;
    // nor are single pixels this far off its level, nor cells whose levels
    // spread more than evenMost.
    double tolerance = 0, colourTolerance = 0, pixelTolerance = 0, evenMost = 0;

    double level(double x, double y) const { return at + perX * x + perY * y; }
    // The same lid on the page turned clockwise by `degrees` about the centre
    // of its frame (from), cut to a frame of the same centre (to).
    LidModel turned(double degrees, QSize from, QSize to) const;
};

struct Lid : LidModel {
    int cell = 1; // pixels
    int cols = 0, rows = 0;
    // Per cell: 1 where the lid is, reached from the frame through cells of
    // its level, colour and texture.
    std::vector<uchar> cells;
    // Per cell, as read by the flood: those of the lid and of the cells
    // beside it (all of them once the flood read many).
    std::shared_ptr<const std::vector<CellStats>> stats;
    // The cells along the frame the lid was looked for in (indices).
    std::shared_ptr<const std::vector<int>> ring;

    bool cellIsLid(int col, int row) const
    {
        return col >= 0 && row >= 0 && col < cols && row < rows &&
               cells[size_t(row) * size_t(cols) + size_t(col)] != 0;
    }
    bool isLid(int x, int y) const { return found && cellIsLid(x / cell, y / cell); }
    const CellStats &statsAt(int col, int row) const
    {
        return (*stats)[size_t(row) * size_t(cols) + size_t(col)];
    }
};

// What may be the lid of a page, from its frame: the cells just inside the
// band of `band` pixels (the scanner's edge shadow) along the four edges, or
// along the edges of what a turn left of the page (covered), that are dark,
// grayish and even, by the levels they share, those along most of the frame
// first (at most three). One scan has one lid; which of them it is, if any,
// only the sheet's edges tell (sheetedges). image is the page in colour
// (32-bit), plane its gray levels. only: the lid as found on the page
// before a turn, if it was looked for: one scan has one lid, and a turn adds
// no edge of the scan's frame (a band printed at the sheet's edge may reach
// the edge of what the turn left, where beside it the scan showed the lid).
std::vector<Lid> findLids(const QImage &image, const GrayPlane &plane, int dpi, int band,
                          const Coverage *covered = nullptr, const LidModel *only = nullptr);

} // namespace analysis
} // namespace vexa
