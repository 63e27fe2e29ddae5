#include "skewmanager.h"

#include "pagebuffer.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double Undefined = 4294967295.0;

// Dark pixels of one ray; rays is the caller's buffer of at least height entries.
unsigned castRay(const ImageData &data, int row, double step, int direction)
{
    const int width = data.width;
    if (width <= 0 || row < 0 || row >= data.height)
        return 0;
    const size_t stride = size_t(width) * size_t(std::max(1, int(data.bytesPerPixel)));
    double position = 0;
    unsigned start = 0;
    unsigned sum = 0;
    for (;;) {
        position += step;
        uchar *line = data.data + size_t(row) * stride;
        if (position > width) {
            sum += SkewManager::bit_count(line, start, unsigned(width));
            break;
        }
        const unsigned stop = unsigned(std::floor(position));
        sum += SkewManager::bit_count(line, start, stop);
        row += direction;
        if (position >= width || row < 0 || row >= data.height)
            break;
        start = stop;
    }
    return sum;
}

double score(const ImageData &data, double degrees, int rowStep, uint32_t *rays)
{
    const int width = data.width;
    const int height = data.height;
    const double t = std::tan(degrees / 57.29577951308232);
    const int off = int(width * t);
    const int first = std::max(0, -off);
    const int end = std::min(height, height - off);
    const int n = (end - first) / rowStep;
    const int count = n + 1;
    const int direction = degrees >= 0 ? 1 : -1;
    const double step = (-0.05 < degrees && degrees < 0.05) ? double(width) : direction / t;

    double total = 0;
    for (int i = 0; i <= n; ++i) {
        rays[i] = castRay(data, first + rowStep * i, step, direction);
        total += rays[i];
    }
    const double mean = total / count;
    double squares = 0;
    for (int i = 0; i <= n; ++i)
        squares += (rays[i] - mean) * (rays[i] - mean);
    return squares / count;
}

} // namespace

double round(double x, int places)
{
    const double scale = std::pow(10.0, places + 1);
    const double shifted = x >= 0 ? (x * scale + 5) / 10 : (x * scale - 5) / 10;
    return std::trunc(shifted) / std::pow(10.0, places);
}

SkewManager::~SkewManager() { delete[] rays; }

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
    return castRay(data, row, step, direction);
}

double SkewManager::Histogram(ImageData &data, double degrees)
{
    if (rayCapacity < data.height) {
        delete[] rays;
        rays = new uint32_t[size_t(std::max(1, data.height))];
        rayCapacity = data.height;
    }
    return score(data, degrees, std::max(1, int(rowStep)), rays);
}

double SkewManager::GetTextSkewAngle(ImageData &data, int rowStep)
{
    this->rowStep = rowStep;
    const int step = std::max(1, rowStep);
    double bestScore = 0;
    int best = 0; // tenths of a degree

    // The scores of one pass do not depend on each other, so they are
    // computed side by side and then compared in order.
    auto pass = [&](int half, int tenths) {
        const int centre = best;
        const int count = 2 * half + 1;
        std::vector<double> scores(static_cast<size_t>(count));
        const size_t work = size_t(std::max(0, data.width)) * size_t(std::max(0, data.height)) /
                            size_t(step);
        vexa::forEachRowBand(count, work, [&](int first, int end) {
            std::vector<uint32_t> own(size_t(std::max(1, data.height)) + 1);
            for (int i = first; i < end; ++i)
                scores[size_t(i)] = score(data, ((i - half) * tenths + centre) / 10.0, step, own.data());
        });
        for (int i = 0; i < count; ++i) {
            if (scores[size_t(i)] > bestScore) {
                bestScore = scores[size_t(i)];
                best = (i - half) * tenths + centre;
            }
        }
    };
    if (data.data && data.width > 0 && data.height > 0) {
        pass(25, 10);
        pass(10, 1);
    }
    textAngle = best / 10.0;
    return textAngle * M_PI / 180;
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
            const double angle =
                points[b].x == points[a].x
                    ? 1.570796326562066
                    : std::fabs(std::atan((points[b].y - points[a].y) / (points[b].x - points[a].x)));
            if (std::fabs(angle - std::fabs(std::atan(points[a].slope))) < 0.0349) {
                ++points[a].votes;
                ++points[b].votes;
                maxVotes = std::max(maxVotes, points[a].votes);
            }
        }
    }

    double result = 0;
    double distance = 0;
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
            if (dx != 0) {
                const double s = sign * std::atan(dy / dx);
                result = s >= 0 ? 1.5707963267948966 - s : -(s + 1.5707963267948966);
            }
            distance = std::fabs(dy);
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
    if (isText) {
        angle = GetTextSkewAngle(data, 10);
        return true;
    }
    if (!data.BlurToEdges(mode))
        return false;

    double angles[4], confidence[4], spread[4];
    auto measure = [&](int skip, auto dropped) {
        int kept = 0;
        for (int side = 0; side < 4; ++side) {
            angles[side] = GetImageSkewAngle(data, 50, EdgeType(side), skip, &confidence[side],
                                             &spread[side]);
            if (dropped(confidence[side]))
                angles[side] = confidence[side] = spread[side] = 0;
            else
                ++kept;
        }
        return kept;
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

    if (measure(2, [](double c) { return c < 0.2999; }) >= 2) {
        angle = angles[choose()];
        return true;
    }
    measure(1, [](double c) { return c <= 0.39; });
    angle = angles[choose()];
    return true;
}
