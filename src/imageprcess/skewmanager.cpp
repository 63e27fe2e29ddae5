#include "skewmanager.h"

#include "pagebuffer.h"

#include <QMutex>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{

constexpr double Undefined = 4294967295.0;

// Evidence a skew angle needs. Text: the best whole-degree ray score at
// least this many times the best score 3 or more degrees away; no angle of
// the refining pass that scores this share of the best or more may end more
// tilted by the turn; and the rays halfway between must find an angle this
// close (half a degree: the page is turned in whole degrees). Picture: a
// side counts with this many points and this share of them on its line,
// and two such sides within this many radians (0.3 degree: a fitted side
// is good to a tenth, and sides a degree apart cannot tell which whole
// degree to turn by) of each other.
constexpr double MinTextPeak = 1.5;
constexpr double MaxTieScore = 0.97;
constexpr double MaxTextDisagreement = 0.5 * M_PI / 180;
constexpr int MinSidePoints = 8;
constexpr double MinSideSupport = 0.5;
constexpr double MaxSideDisagreement = 0.3 * M_PI / 180;

// The skew of one side from the line its points lie on, rising `lines` over
// `columns`; sign is the side's (-1 right and bottom). An upright line
// (no columns) gives 0.
double sideAngle(int sign, double lines, double columns)
{
    if (columns == 0)
        return 0;
    const double s = sign * std::atan(lines / columns);
    return s >= 0 ? 1.5707963267948966 - s : -(s + 1.5707963267948966);
}

// Dark pixels along one ray; count(row, from, to) counts them in a row.
template <typename Count>
unsigned castRay(int width, int height, int row, double step, int direction, const Count &count)
{
    if (width <= 0 || row < 0 || row >= height)
        return 0;
    double position = 0;
    unsigned start = 0;
    unsigned sum = 0;
    for (;;) {
        position += step;
        if (position > width) {
            sum += count(row, start, unsigned(width));
            break;
        }
        const unsigned stop = unsigned(std::floor(position));
        sum += count(row, start, stop);
        row += direction;
        if (position >= width || row < 0 || row >= height)
            break;
        start = stop;
    }
    return sum;
}

// Variance of the ray counts at one angle; rays has room for height + 1
// counts. The rays start offset rows below the first row they can start on.
template <typename Count>
double score(int width, int height, double degrees, int rowStep, int offset, uint32_t *rays,
             const Count &count)
{
    const double t = std::tan(degrees / 57.29577951308232);
    const int off = int(width * t);
    const int first = std::max(0, -off) + offset;
    const int end = std::min(height, height - off);
    const int n = (end - first) / rowStep;
    if (n < 0)
        return 0;
    const int rayCount = n + 1;
    const int direction = degrees >= 0 ? 1 : -1;
    const double step = (-0.05 < degrees && degrees < 0.05) ? double(width) : direction / t;

    double total = 0;
    for (int i = 0; i <= n; ++i) {
        rays[i] = castRay(width, height, first + rowStep * i, step, direction, count);
        total += rays[i];
    }
    const double mean = total / rayCount;
    double squares = 0;
    for (int i = 0; i <= n; ++i)
        squares += (rays[i] - mean) * (rays[i] - mean);
    return squares / rayCount;
}

// The rays of one angle. Every ray of an angle runs through the same column
// boundaries (the position sums the same steps), only its first row
// differs; so the segments are worked out once and then counted row by row.
struct AngleRays {
    int first = 0;                // row of ray 0
    int n = -1;                   // rays 0..n
    int direction = 1;            // rows per segment
    std::vector<unsigned> bounds; // segment k covers columns [bounds[k], bounds[k + 1])
    std::vector<uint32_t> counts;

    AngleRays(int width, int height, double degrees, int rowStep, int offset)
    {
        const double t = std::tan(degrees / 57.29577951308232);
        const int off = int(width * t);
        first = std::max(0, -off) + offset;
        const int end = std::min(height, height - off);
        n = (end - first) / rowStep;
        direction = degrees >= 0 ? 1 : -1;
        const double step = (-0.05 < degrees && degrees < 0.05) ? double(width) : direction / t;
        if (n < 0 || width <= 0)
            return;
        counts.assign(size_t(n) + 1, 0);
        // The same walk as castRay, without rows; a ray never has more
        // segments than the page has rows.
        double position = 0;
        bounds.push_back(0);
        for (int k = 0; k < height; ++k) {
            position += step;
            if (position > width) {
                bounds.push_back(unsigned(width));
                break;
            }
            bounds.push_back(unsigned(std::floor(position)));
            if (position >= width)
                break;
        }
    }

    // Adds the segments that lie in row r, from its running dark counts.
    void addRow(int r, int height, int rowStep, const uint32_t *dark, uint32_t *into) const
    {
        const int segments = int(bounds.size()) - 1;
        if (n < 0 || segments <= 0)
            return;
        // Ray i starts on row first + rowStep * i; its segment k lies on row
        // start + direction * k.
        int lo, hi;
        if (direction > 0) {
            lo = r - first - segments + 1;
            hi = r - first;
        } else {
            lo = r - first;
            hi = r - first + segments - 1;
        }
        if (hi < 0)
            return;
        lo = lo <= 0 ? 0 : (lo + rowStep - 1) / rowStep;
        hi = std::min(n, hi / rowStep);
        // A ray that starts below the last row counts nothing at all.
        hi = std::min(hi, (height - 1 - first) / rowStep);
        for (int i = lo; i <= hi; ++i) {
            const int k = direction > 0 ? r - (first + rowStep * i) : first + rowStep * i - r;
            into[i] += dark[bounds[size_t(k) + 1]] - dark[bounds[size_t(k)]];
        }
    }

    double variance() const
    {
        if (n < 0)
            return 0;
        const int rayCount = n + 1;
        double total = 0;
        for (int i = 0; i <= n; ++i)
            total += counts[size_t(i)];
        const double mean = total / rayCount;
        double squares = 0;
        for (int i = 0; i <= n; ++i)
            squares += (counts[size_t(i)] - mean) * (counts[size_t(i)] - mean);
        return squares / rayCount;
    }
};

// Scores of several angles, each with its rays' offset, in one sweep over
// the rows of a one-byte page: each row's running dark count is made once
// and serves every ray that crosses the row. Gives exactly Histogram's scores.
std::vector<double> scoreAngles(const ImageData &data, const std::vector<double> &angles,
                                const std::vector<int> &offsets, int rowStep)
{
    const int width = data.width;
    const int height = data.height;
    std::vector<AngleRays> plans;
    plans.reserve(angles.size());
    for (size_t a = 0; a < angles.size(); ++a)
        plans.emplace_back(width, height, angles[a], rowStep, offsets[a]);

    QMutex merge;
    size_t work = 0;
    for (const AngleRays &plan : plans)
        work += plan.bounds.size() * size_t(std::max(0, plan.n + 1)) * 2;
    vexa::forEachRowBand(
        height, work / size_t(std::max(1, height)) + size_t(width), [&](int firstRow, int endRow) {
            std::vector<std::vector<uint32_t>> own(plans.size());
            for (size_t a = 0; a < plans.size(); ++a)
                own[a].assign(plans[a].counts.size(), 0);
            std::vector<uint32_t> dark(size_t(width) + 1);
            for (int r = firstRow; r < endRow; ++r) {
                const uchar *row = data.data + size_t(r) * size_t(width);
                uint32_t running = 0;
                dark[0] = 0;
                for (int x = 0; x < width; ++x) {
                    running += row[x] < 128;
                    dark[size_t(x) + 1] = running;
                }
                for (size_t a = 0; a < plans.size(); ++a)
                    plans[a].addRow(r, height, rowStep, dark.data(), own[a].data());
            }
            QMutexLocker lock(&merge);
            for (size_t a = 0; a < plans.size(); ++a) {
                for (size_t i = 0; i < own[a].size(); ++i)
                    plans[a].counts[i] += own[a][i];
            }
        });

    std::vector<double> scores;
    scores.reserve(plans.size());
    for (const AngleRays &plan : plans)
        scores.push_back(plan.variance());
    return scores;
}

} // namespace

double round(double x, int places)
{
    const double scale = std::pow(10.0, places + 1);
    const double shifted = x >= 0 ? (x * scale + 5) / 10 : (x * scale - 5) / 10;
    return std::trunc(shifted) / std::pow(10.0, places);
}

SkewManager::~SkewManager()
{
    delete[] rays;
}

unsigned SkewManager::bit_count(uchar *row, unsigned from, unsigned to)
{
    unsigned dark = 0;
    unsigned x = from;
    // Eight bytes at a time: a byte is dark when its top bit is clear.
    for (; x + 8 <= to; x += 8) {
        uint64_t word;
        std::memcpy(&word, row + x, 8);
        const uint64_t tops = (~word & 0x8080808080808080ull) >> 7;
        dark += unsigned((tops * 0x0101010101010101ull) >> 56);
    }
    for (; x < to; ++x)
        dark += row[x] < 128;
    return dark;
}

unsigned SkewManager::CastRay(ImageData &data, int row, const double &step, int direction)
{
    if (!data.data)
        return 0;
    const size_t stride =
        size_t(std::max(0, int(data.width))) * size_t(std::max(1, int(data.bytesPerPixel)));
    return castRay(data.width, data.height, row, step, direction,
                   [&](int y, unsigned from, unsigned to) {
                       return bit_count(data.data + size_t(y) * stride, from, to);
                   });
}

double SkewManager::Histogram(ImageData &data, double degrees)
{
    if (rayCapacity < data.height) {
        delete[] rays;
        // One more than the height: with one ray per row the last ray starts
        // on the row after the last.
        rays = new uint32_t[size_t(std::max(1, data.height)) + 1];
        rayCapacity = data.height;
    }
    if (!data.data)
        return 0;
    const size_t stride =
        size_t(std::max(0, int(data.width))) * size_t(std::max(1, int(data.bytesPerPixel)));
    return score(data.width, data.height, degrees, std::max(1, int(rowStep)),
                 std::max(0, int(rayOffset)), rays, [&](int y, unsigned from, unsigned to) {
                     return bit_count(data.data + size_t(y) * stride, from, to);
                 });
}

double SkewManager::GetTextSkewAngle(ImageData &data, int rowStep, SkewManager *alongside)
{
    SkewManager *const managers[2] = {this, alongside};
    const int count = alongside ? 2 : 1;
    const int step = std::max(1, rowStep);
    double bestScore[2] = {0, 0};
    int best[2] = {0, 0}; // tenths of a degree
    for (int m = 0; m < count; ++m) {
        SkewManager &manager = *managers[m];
        manager.rowStep = rowStep;
        std::fill(std::begin(manager.coarseScores), std::end(manager.coarseScores), 0.0);
        std::fill(std::begin(manager.fineScores), std::end(manager.fineScores), 0.0);
        manager.fineCentre = 0;
    }

    // Pass 1 in whole degrees around 0, pass 2 in tenths around its result;
    // the first of equal scores wins. Both managers' rays in the same sweep.
    auto pass = [&](int half, int tenths) {
        const size_t span = size_t(2 * half + 1);
        std::vector<double> angles;
        std::vector<int> offsets;
        for (int m = 0; m < count; ++m) {
            for (int i = -half; i <= half; ++i) {
                angles.push_back((i * tenths + best[m]) / 10.0);
                offsets.push_back(std::max(0, int(managers[m]->rayOffset)));
            }
        }
        std::vector<double> scores;
        if (data.bytesPerPixel == 1) {
            scores = scoreAngles(data, angles, offsets, step);
        } else {
            for (size_t k = 0; k < angles.size(); ++k)
                scores.push_back(managers[k / span]->Histogram(data, angles[k]));
        }
        for (int m = 0; m < count; ++m) {
            SkewManager &manager = *managers[m];
            const double *own = scores.data() + size_t(m) * span;
            const int centre = best[m];
            for (size_t i = 0; i < span; ++i) {
                if (tenths == 10)
                    manager.coarseScores[i] = own[i];
                else
                    manager.fineScores[i] = own[i];
            }
            if (tenths == 1)
                manager.fineCentre = centre;
            for (size_t i = 0; i < span; ++i) {
                if (own[i] > bestScore[m]) {
                    bestScore[m] = own[i];
                    best[m] = (int(i) - half) * tenths + centre;
                }
            }
        }
    };
    if (data.data && data.width > 0 && data.height > 0) {
        pass(25, 10);
        pass(10, 1);
    }
    for (int m = 0; m < count; ++m)
        managers[m]->textAngle = best[m] / 10.0;
    return textAngle * M_PI / 180;
}

double SkewManager::TextPeak() const
{
    // The first of equal scores wins.
    const int best = int(std::max_element(std::begin(coarseScores), std::end(coarseScores)) -
                         std::begin(coarseScores));
    if (coarseScores[best] <= 0)
        return 0;
    double away = 0;
    for (int i = 0; i < 51; ++i) {
        if (std::abs(i - best) >= 3)
            away = std::max(away, coarseScores[i]);
    }
    return away > 0 ? coarseScores[best] / away : 1e9;
}

bool SkewManager::TextSharp() const
{
    const int best = int(std::max_element(std::begin(fineScores), std::end(fineScores)) -
                         std::begin(fineScores));
    if (fineScores[best] <= 0)
        return false;
    // In tenths of a degree: the whole-degree turn of the best angle, then
    // every angle that scores nearly as well, as the page's tilt, must not
    // end more tilted by it.
    const int turn = 10 * int(std::lround((fineCentre + best - 10) / 10.0));
    for (int i = 0; i < 21; ++i) {
        const int tilt = fineCentre + i - 10;
        if (fineScores[i] >= MaxTieScore * fineScores[best] &&
            std::abs(tilt - turn) > std::abs(tilt))
            return false;
    }
    return true;
}

double SkewManager::GetImageSkewAngle(ImageData &data, int samples, EdgeType edge, int skip,
                                      double *confidence, double *spread)
{
    const int width = data.width;
    const int height = data.height;
    int lines = 0, length = 0, sign = 1;
    switch (edge) {
    case EdgeLeft:
        lines = height, length = width;
        break;
    case EdgeTop:
        lines = width, length = height;
        break;
    case EdgeRight:
        lines = height, length = width, sign = -1;
        break;
    case EdgeBottom:
        lines = width, length = height, sign = -1;
        break;
    }
    auto pixel = [&](int u, int k) -> uchar {
        switch (edge) {
        case EdgeLeft:
            return data.data[size_t(height - 1 - u) * size_t(width) + size_t(k)];
        case EdgeTop:
            return data.data[size_t(k) * size_t(width) + size_t(u)];
        case EdgeRight:
            return data.data[size_t(height - 1 - u) * size_t(width) + size_t(width - 1 - k)];
        default:
            return data.data[size_t(height - 1 - k) * size_t(width) + size_t(u)];
        }
    };

    struct Point {
        double x = Undefined, y = Undefined, slope = Undefined, roundedSlope = Undefined;
        int votes = -1;
    };
    std::vector<Point> points;
    const int step = samples > 0 ? lines / samples : 0;
    if (data.data && step > 0 && step < lines) {
        points.reserve(size_t(2 * samples));
        for (int u = step; u < lines; u += step) {
            bool passedOver = skip != 2;
            for (int k = 0; k < length; ++k) {
                if (pixel(u, k) != 0)
                    continue;
                if (!passedOver) {
                    passedOver = true;
                    k += 3; // with the loop's step, 4 pixels on
                    continue;
                }
                Point point;
                point.x = k;
                point.y = u;
                points.push_back(point);
                break;
            }
        }
    }

    int rising = 0, falling = 0, upright = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        Point &p = points[i];
        p.votes = 0;
        if (i == 0) {
            p.slope = p.roundedSlope = 0;
            continue;
        }
        const Point &previous = points[i - 1];
        if (p.x == previous.x) {
            p.slope = p.roundedSlope = Undefined;
            ++upright;
        } else {
            p.slope = (p.y - previous.y) / (p.x - previous.x);
            p.roundedSlope = round(p.slope, 1);
            if (p.slope < 0)
                ++falling;
            else
                ++rising;
        }
    }

    int maxVotes = 0;
    for (size_t a = 0; a < points.size(); ++a) {
        for (size_t b = a + 1; b < points.size(); ++b) {
            if (points[a].roundedSlope != points[b].roundedSlope)
                continue;
            const double angle = points[b].x == points[a].x
                                     ? 1.570796326562066
                                     : std::fabs(std::atan((points[b].y - points[a].y) /
                                                           (points[b].x - points[a].x)));
            if (std::fabs(angle - std::fabs(std::atan(points[a].slope))) < 0.0349) {
                ++points[a].votes;
                ++points[b].votes;
                maxVotes = std::max(maxVotes, points[a].votes);
            }
        }
    }

    double result = 0;
    double distance = 0;
    sidePoints = int(points.size());
    sideSupport = 0;
    if (points.size() >= 2) {
        const Point *firstBest = nullptr;
        const Point *lastBest = nullptr;
        for (size_t i = 1; i < points.size(); ++i) {
            if (points[i].votes != maxVotes)
                continue;
            if (!firstBest)
                firstBest = &points[i];
            else
                lastBest = &points[i];
        }
        // A single best point has no partner to draw a line with: no angle.
        if (firstBest && lastBest) {
            const double dx = lastBest->x - firstBest->x;
            const double dy = lastBest->y - firstBest->y;
            result = sideAngle(sign, dy, dx);
            distance = std::fabs(dy);
            // The share of the side's points on that line: a real straight
            // edge, not a chance pair on a ragged outline.
            const double length = std::hypot(dx, dy);
            int on = 0;
            double sy = 0, sx = 0, syy = 0, sxy = 0;
            for (const Point &p : points) {
                const double off = std::fabs(dx * (p.y - firstBest->y) - dy * (p.x - firstBest->x));
                if (length > 0 && off <= 2 * length) {
                    ++on;
                    sy += p.y, sx += p.x, syy += p.y * p.y, sxy += p.x * p.y;
                }
            }
            sideSupport = double(on) / double(points.size());
            // Two points one pixel apart on a coarse edge map give the
            // angle to a degree at best; the line through all the points on
            // it gives it to a tenth.
            const double det = on * syy - sy * sy;
            if (on >= 3 && det > 0) {
                const double slope = (on * sxy - sx * sy) / det; // columns per line
                result = sideAngle(sign, 1, slope);
            }
        }
    }

    if (rising > falling)
        rising += upright;
    else
        falling += upright;
    const int total = int(points.size()) - 1;
    // A side with fewer than two points has no evidence at all.
    const double sure = total > 0 ? std::fabs(double(rising) / total - double(falling) / total) : 0;
    if (confidence)
        *confidence = sure;
    if (spread)
        *spread = distance;
    return result;
}

bool SkewManager::GetSkewAngle(bool isText, ImageData &data, double &angle, int mode)
{
    angle = 0;
    if (isText) {
        // The rays halfway between are measured in the same sweeps.
        SkewManager between;
        between.rayOffset = 5;
        const double found = GetTextSkewAngle(data, 10, &between);
        // Text lines make one angle's rays stand far above all others; a
        // picture's scores change smoothly with the angle.
        if (TextPeak() < MinTextPeak)
            return false;
        // An angle that scores nearly as well must not end more tilted by
        // the turn: a page of a few short lines scores alike over a degree.
        if (!TextSharp())
            return false;
        // There a few rays cross a few lines, and where exactly they cross
        // them can also raise a wrong angle above the rest: the rays halfway
        // between must show the same peak at the same angle.
        const double again = between.textAngle * M_PI / 180;
        if (between.TextPeak() < MinTextPeak || std::fabs(again - found) > MaxTextDisagreement)
            return false;
        angle = found;
        return true;
    }
    if (!data.BlurToEdges(mode))
        return false;

    double angles[4], confidence[4], spread[4], support[4];
    int points[4];
    auto measure = [&](int skip, double least) {
        for (int side = 0; side < 4; ++side) {
            angles[side] =
                GetImageSkewAngle(data, 50, EdgeType(side), skip, &confidence[side], &spread[side]);
            support[side] = sideSupport;
            points[side] = sidePoints;
            if (confidence[side] < least)
                angles[side] = confidence[side] = spread[side] = support[side] = 0;
        }
    };
    auto choose = [&]() -> int {
        if (confidence[EdgeLeft] >= 0.4999 && confidence[EdgeRight] >= 0.4999)
            return spread[EdgeLeft] > spread[EdgeRight] ? EdgeLeft : EdgeRight;
        int best = EdgeLeft;
        for (int side : {EdgeTop, EdgeRight, EdgeBottom}) {
            if (confidence[side] >= 0.6999 && confidence[best] >= 0.6999) {
                if (spread[side] > spread[best])
                    best = side;
            } else if (confidence[side] > confidence[best]) {
                best = side;
            }
        }
        return best;
    };
    // Only sides whose points lie on a straight line count, and only when
    // another such side agrees with them: a picture's frame has four
    // straight sides at one angle, a drawing's outline has none.
    auto agreeing = [&]() {
        bool straight[4];
        for (int side = 0; side < 4; ++side)
            straight[side] = confidence[side] > 0 && points[side] >= MinSidePoints &&
                             support[side] >= MinSideSupport;
        int kept = 0;
        for (int side = 0; side < 4; ++side) {
            bool partner = false;
            for (int other = 0; other < 4; ++other)
                partner |= other != side && straight[side] && straight[other] &&
                           std::fabs(angles[side] - angles[other]) <= MaxSideDisagreement;
            if (partner)
                ++kept;
            else
                angles[side] = confidence[side] = spread[side] = 0;
        }
        return kept;
    };

    // Passing over the first edge met first, then taking it.
    measure(2, 0.2999);
    if (agreeing() < 2) {
        measure(1, 0.3901);
        if (agreeing() < 2)
            return false;
    }
    angle = angles[choose()];
    return true;
}
