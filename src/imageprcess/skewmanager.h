// Skew detection: the angle by which a scanned page is tilted, in radians.
// Text pages are measured by the spread of dark pixels along parallel rays;
// other pages by the line of first edges seen from each side of the page.
#pragma once

#include "imagedata.h"

#include <cstdint>

class SkewManager
{
public:
    enum EdgeType : int32_t { EdgeLeft = 0, EdgeTop = 1, EdgeRight = 2, EdgeBottom = 3 };

    SkewManager() = default;
    virtual ~SkewManager();
    SkewManager(const SkewManager &) = delete;
    SkewManager &operator=(const SkewManager &) = delete;

    // The page's skew in radians into angle, by the text method or the
    // picture method (mode as ImageData::BlurToEdges). False, with angle 0,
    // when the method's own evidence does not support an angle: text whose
    // best ray score does not stand out, whose turn would leave a reading
    // that scores nearly as well more tilted, or whose rays halfway between
    // do not find the same; fewer than two sides of a picture on straight
    // lines that agree to 0.3 degree. Positive angles turn clockwise as
    // displayed.
    bool GetSkewAngle(bool isText, ImageData &data, double &angle, int mode);
    // Text method on a gray page: the best of -25..25 degrees in whole
    // degrees, refined in tenths; one ray every rowStep rows. Radians.
    // alongside, when given, is measured in the same sweeps with its own
    // rayOffset; its result is in its textAngle and scores.
    double GetTextSkewAngle(ImageData &data, int rowStep, SkewManager *alongside = nullptr);
    // Picture method for one side of an edge map, from about `samples` lines;
    // skip 2 passes over the first edge met on a line. Radians. Also sets
    // sidePoints and sideSupport.
    double GetImageSkewAngle(ImageData &data, int samples, EdgeType edge, int skip,
                             double *confidence, double *spread);
    // Score of one angle in degrees: variance of the dark-pixel counts of the rays.
    double Histogram(ImageData &data, double degrees);
    // Dark pixels along one ray from column 0 of row, step columns per row,
    // moving direction (+1 or -1) rows after each segment.
    unsigned CastRay(ImageData &data, int row, const double &step, int direction);
    // Bytes below 128 in [from, to).
    static unsigned bit_count(uchar *row, unsigned from, unsigned to);

    // How far the text method's best whole-degree score stands above the best
    // score 3 or more degrees away (0 when every score is 0).
    double TextPeak() const;
    // Whether the whole-degree turn of the refined text angle is safe: no
    // angle of the refining pass that scores nearly as well would end more
    // tilted by it.
    bool TextSharp() const;

    double textAngle = 0; // last text result, degrees
    int32_t rowStep = 0;
    // Rows the text method's first ray starts below the first row it could
    // start on: 0, or half a rowStep for the rays between.
    int32_t rayOffset = 0;
    int32_t rayCapacity = 0;
    uint32_t *rays = nullptr;
    // Scores of the text method's whole degrees, -25..25.
    double coarseScores[51] = {};
    // Scores of the refining pass, best - 1.0 .. best + 1.0 degrees in tenths.
    double fineScores[21] = {};
    int fineCentre = 0; // tenths of a degree
    // Of the last side the picture method measured: the points found, and
    // the share of them within 2 pixels of the line the side's angle comes from.
    int sidePoints = 0;
    double sideSupport = 0;
};

// x rounded to `places` decimals, halves away from zero.
double round(double x, int places);
