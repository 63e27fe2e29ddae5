// A gray page buffer for skew detection and its Canny edge map.
#pragma once

#include "pagebuffer.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

class ImageData
{
public:
    ImageData() = default;
    virtual ~ImageData();
    ImageData(const ImageData &) = delete;
    ImageData &operator=(const ImageData &) = delete;

    // Takes the caller's buffer (rows of exactly width pixels, no padding)
    // without copying or owning it; false for a null buffer.
    bool Load(uchar *buffer, unsigned width, unsigned height, int bytesPerPixel);
    // Frees the data when it is owned.
    void Cleanup();
    // Owned, uninitialised data of width x height pixels; 1 bit per pixel
    // packs rows to whole bytes.
    bool AllocDataSpace(unsigned width, unsigned height, unsigned bitsPerPixel);
    // width x height x bytesPerPixel.
    size_t GetSize() const;
    // A new ImageData with its own copy of the bytes; the caller deletes it.
    ImageData *Clone() const;
    // Pixel (x, y) of a buffer in this image's layout.
    uchar *getpixel(uchar *buffer, int x, int y) const;
    // Copies three bytes from source to pixel (x, y) of buffer.
    void putpixel(uchar *buffer, int x, int y, const uchar *source) const;

    // Replaces the data by its edge map (0 on an edge, 255 elsewhere). Mode 0:
    // Canny over the whole page; mode 1: upper and lower halves separately.
    // True at once when the edge map exists, false without data or for any
    // other mode.
    bool BlurToEdges(int mode);
    // Colour-distance edge map of the first three bytes of each pixel.
    void BlurToEdgesRobust();

    int32_t width = 0;
    int32_t height = 0;
    uchar *data = nullptr;
    uchar *edges = nullptr;
    bool ownsData = false;
    int32_t bytesPerPixel = 0;

private:
    // Owned data lives in pooled memory: edge maps are page-sized.
    vexa::PageBuffer owned;
};
