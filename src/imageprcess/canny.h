// Canny edge detection for skew detection: Gaussian smoothing (sigma 10),
// derivatives, non-maximum suppression and hysteresis.
//
// Arrays are row-major, rows x cols. Edge maps use 0 for an edge, 128 for a
// possible edge (during extraction) and 255 elsewhere.
#pragma once

#include <QtGlobal>

// Marks each pixel 128 (possible edge) or 255 from the gradient; the first
// and last row and column are 0, and so are rows and columns beyond rows - 3
// and cols - 3.
void non_max_supp(short *magnitude, short *dx, short *dy, int rows, int cols, uchar *result);

// Turns possible edges into edges (0) from a high threshold found in the
// magnitude histogram (fraction thigh of the possible edges lie below it)
// and follows them down to tlow x high; everything else becomes 255. edge may
// be the same array as nms.
void apply_hysteresis(short *magnitude, uchar *nms, int rows, int cols, float tlow, float thigh,
                      uchar *edge);

// Extends one chain of edges from the pixel: the first neighbour (right,
// upper right, up, ... lower right) that is a possible edge above low becomes
// an edge and the chain goes on from there.
void follow_edges(uchar *edgePixel, short *magnitudePixel, short low, int cols);

namespace vexa
{

// Edge map of a gray buffer of rows x cols bytes into edge (rows x cols
// bytes), with hysteresis thresholds tlow and thigh. Ends the program when
// working memory cannot be had, as edge extraction always has.
void cannyEdges(const uchar *gray, int rows, int cols, float tlow, float thigh, uchar *edge);

} // namespace vexa
