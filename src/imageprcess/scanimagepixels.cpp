// Per-pixel edits of a page: gamma, contrast and brightness, gray, black and
// white, and rotation.
#include "scanimage.h"

#include "pagebuffer.h"
#include "pagerotation.h"

#include <QTime>

#include <cmath>

namespace vexa
{

namespace
{

// Returns the text by value, so a caller's now().constData() stays valid just until the end of the
// statement that uses it; keeping the pointer longer would leave it dangling.
QByteArray now()
{
    return QTime::currentTime().toString("HH:mm:ss.zzz").toLocal8Bit();
}

const char *const Self = "ScanImage";

// Applies f to the blue, green and red bytes (offsets 0, 1, 2) of every pixel.
template <typename PixelFunction>
void forEachPixel(QImage *image, int bytesPerPixel, PixelFunction f)
{
    const int width = image->width();
    uchar *bits = image->bits(); // detaches once, before the threads start
    // Rows can be padded, so the step between them is taken from the image: five 3-byte pixels
    // fill 15 bytes, but QImage aligns the row to 16.
    const qsizetype stride = image->bytesPerLine();
    // Bands may run at the same time, so f must write to nothing but its own pixel. The callers
    // fill their tables beforehand and then just read them.
    forEachRowBand(image->height(), size_t(width) * size_t(bytesPerPixel), [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uchar *p = bits + y * stride;
            for (int x = 0; x < width; ++x, p += bytesPerPixel)
                f(p);
        }
    });
}

} // namespace

void ScanImage::handleGamma(QImage *image, int gamma)
{
    qDebug("%s[%s] handle gamma[%d]", now().constData(), Self, gamma);
    if (!image) {
        qDebug("skip handle gamma, because image is nullptr");
        return;
    }
    // Gamma 10 gives the exponent 1, which maps each level to itself, so the image is left without
    // being detached or rewritten.
    if (gamma == 10) {
        qDebug("skip handle gamma, because gamma value is %d", gamma);
        return;
    }
    const int bytes = checkBytesPerPixel(image);
    if (bytes < 3) {
        qDebug("skip handle gamma, because image not format xRGB.");
        return;
    }
    uchar table[256];
    for (int i = 0; i < 256; ++i) {
        // The 0.5 rounds to the nearest level. With gamma 20 the exponent is 1/2, and level 64
        // becomes 128; levels 0 and 255 stay where they are.
        const int v = int(std::pow(i / 255.0, 1.0 / (gamma * 0.1)) * 255.0 + 0.5);
        table[i] = v > 254 ? 255 : uchar(v);
    }
    forEachPixel(image, bytes, [&](uchar *p) {
        p[0] = table[p[0]];
        p[1] = table[p[1]];
        p[2] = table[p[2]];
    });
}

// Works in two passes: the first finds each channel's mean, the second maps the pixels through a
// table per channel. The means must be complete before any pixel changes, as the tables pivot on
// them.
void ScanImage::handleContractAndBrightness(QImage *image, int contrast, int brightness)
{
    qDebug("%s[%s] handle contract[%d] & brightness[%d]", now().constData(), Self, contrast,
           brightness);
    if (!image) {
        qDebug("skip handle contract & brightness, because image is nullptr");
        return;
    }
    if (contrast == 0 && brightness == 0) {
        qDebug("skip handle contract & brightness");
        return;
    }
    const int bytes = checkBytesPerPixel(image);
    if (bytes < 3) {
        qDebug("skip handle contract & brightness, because image not format xRGB.");
        return;
    }

    // Channel sums are whole numbers well below 2^53: exact in double in any order.
    const int width = image->width();
    const int height = image->height();
    double sums[3] = {0, 0, 0};
    for (int y = 0; y < height; ++y) {
        const uchar *p = image->constScanLine(y);
        uint64_t row[3] = {0, 0, 0};
        for (int x = 0; x < width; ++x, p += bytes) {
            row[0] += p[0];
            row[1] += p[1];
            row[2] += p[2];
        }
        for (int c = 0; c < 3; ++c)
            sums[c] += double(row[c]);
    }
    // Multiplied as doubles, because width times height could overflow an int. An image without
    // pixels gets means of 0 instead of a division by zero.
    const double n = double(width) * double(height);
    int mean[3];
    for (int c = 0; c < 3; ++c)
        mean[c] = n > 0 ? int(sums[c] / n) : 0;
    qDebug("rgb means:(%d, %d, %d)", mean[2], mean[1], mean[0]);

    const double cf = contrast * 0.01 + 1.0;
    const double bf = brightness * 0.01 + 1.0;
    uchar table[3][256];
    // Contrast stretches a level's distance from the mean, while brightness moves the mean itself.
    // With mean 100 and both settings at 50, base is 150: level 140 becomes 60 + 150 = 210, and
    // level 180 reaches 270 and is clamped to 255. A channel whose mean is 0 gets no lift from
    // brightness, since its base stays 0.
    for (int c = 0; c < 3; ++c) {
        const int base = int(mean[c] * bf);
        for (int v = 0; v < 256; ++v)
            table[c][v] = uchar(clamp(int((v - mean[c]) * cf) + base));
    }
    forEachPixel(image, bytes, [&](uchar *p) {
        p[0] = table[0][p[0]];
        p[1] = table[1][p[1]];
        p[2] = table[2][p[2]];
    });
}

void ScanImage::handleGray(QImage *image, GrayType type, double rw, double gw, double bw)
{
    qDebug("%s[%s] handle Gray: type[%d], rw[%f], gw[%f], bw[%f]", now().constData(), Self,
           int(type), rw, gw, bw);
    if (!image) {
        qDebug("skip handle gray, because image nullptr");
        return;
    }
    const int bytes = checkBytesPerPixel(image);
    if (bytes < 3) {
        qDebug("skip handle gray, because image not format xRGB.");
        return;
    }
    switch (type) {
    case GrayMax:
        forEachPixel(image, bytes,
                     [](uchar *p) { p[0] = p[1] = p[2] = std::max(p[0], std::max(p[1], p[2])); });
        break;
    // The bytes are added as ints, so the sum of up to 765 doesn't wrap; the division rounds down.
    case GrayAverage:
        forEachPixel(image, bytes,
                     [](uchar *p) { p[0] = p[1] = p[2] = uchar((p[0] + p[1] + p[2]) / 3); });
        break;
    case GrayWeighted: {
        // The same products in the same order as R x rw + G x gw + B x bw.
        double red[256], green[256], blue[256];
        for (int v = 0; v < 256; ++v) {
            red[v] = v * rw;
            green[v] = v * gw;
            blue[v] = v * bw;
        }
        forEachPixel(image, bytes, [&](uchar *p) {
            // The fraction is dropped: 124.5 is stored as 124.
            const double g = red[p[2]] + green[p[1]] + blue[p[0]];
            // Clamp before the conversion so huge weights cannot overflow it.
            p[0] = p[1] = p[2] = uchar(g <= 0 ? 0 : (g >= 255 ? 255 : int(g)));
        });
        break;
    }
    // An unknown type leaves the pixels as they are.
    default:
        break;
    }
}

void ScanImage::handleMono(QImage *image, int gate)
{
    qDebug("%s[%s] handle mono: gateValue[%d]", now().constData(), Self, gate);
    if (!image)
        return;
    const int bytes = checkBytesPerPixel(image);
    if (bytes < 3) {
        qDebug("skip handle mono, because image not format xRGB.");
        return;
    }
    // A page whose three channels already agree everywhere skips the weighted conversion, so its
    // own levels are compared with the gate. The first coloured pixel ends both loops.
    bool gray = true;
    for (int y = 0; y < image->height() && gray; ++y) {
        const uchar *p = image->constScanLine(y);
        for (int x = 0; x < image->width(); ++x, p += bytes) {
            if (p[0] != p[1] || p[1] != p[2]) {
                gray = false;
                break;
            }
        }
    }
    if (!gray)
        handleGray(image, GrayWeighted, 0.3, 0.59, 0.11);
    // The comparison is strict: with gate 128, level 128 turns black and 129 white. A gate of 255
    // or more makes the whole page black, a negative one all white.
    forEachPixel(image, bytes, [gate](uchar *p) { p[0] = p[1] = p[2] = p[0] > gate ? 255 : 0; });
}

void ScanImage::handleRote(QImage *image, int angle, bool keepSize)
{
    if (!image) {
        qDebug("%s handle rote %d", "[ScanImage]", angle);
        return;
    }
    PageImage page;
    // This assignment shares the pixels instead of copying them. Comparing the buffers through
    // constBits() after the turn shows whether the page got new pixels; bits() would detach the
    // shared image and make them differ every time.
    page.image() = *image;
    rotatePage(page, angle, keepSize);
    // The turned page lives in pooled memory until it is copied out.
    if (page.image().constBits() != image->constBits())
        *image = page.image().copy();
}

} // namespace vexa
