/*
 * Turns a page held in memory into an edge map that takes its place. Load borrows a caller's
 * buffer and AllocDataSpace makes an owned one; either edge method then reads data, builds its map
 * in a separate block and installs that. A set edges pointer makes both edge methods return at
 * once, so a new page has to come in through Load or AllocDataSpace, which clear it.
 */
#include "imagedata.h"

#include "canny.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

[[noreturn]] void outOfMemory(const char *line)
{
    std::fputs(line, stderr);
    std::exit(1);
}

} // namespace

ImageData::~ImageData()
{
    Cleanup();
}

bool ImageData::Load(uchar *buffer, unsigned width, unsigned height, int bytesPerPixel)
{
    // Tested before Cleanup, so a refused buffer leaves the current data in place.
    if (!buffer)
        return false;
    Cleanup();
    this->width = int32_t(width);
    this->height = int32_t(height);
    this->bytesPerPixel = bytesPerPixel;
    data = buffer;
    edges = nullptr;
    return true;
}

void ImageData::Cleanup()
{
    // Borrowed data is only forgotten, since its buffer belongs to the caller. The dimensions
    // stay, and the edge methods rely on that when they call this before installing their map.
    if (ownsData)
        owned.release();
    ownsData = false;
    data = nullptr;
    edges = nullptr;
}

bool ImageData::AllocDataSpace(unsigned width, unsigned height, unsigned bitsPerPixel)
{
    // One-bit rows round up to whole bytes: 10 pixels take 2.
    const size_t bytes = bitsPerPixel == 1 ? size_t(height) * ((size_t(width) + 7) / 8)
                                           : size_t(height) * (bitsPerPixel / 8) * size_t(width);
    // Obtained before Cleanup, so a failed allocation leaves the old image as it was.
    vexa::PageBuffer block;
    if (!block.reset(bytes))
        return false;
    Cleanup();
    owned = std::move(block);
    data = owned.data();
    ownsData = true;
    this->width = int32_t(width);
    this->height = int32_t(height);
    bytesPerPixel = int32_t(bitsPerPixel / 8);
    return true;
}

size_t ImageData::GetSize() const
{
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0)
        return 0;
    return size_t(width) * size_t(height) * size_t(bytesPerPixel);
}

ImageData *ImageData::Clone() const
{
    ImageData *copy = new ImageData;
    // One-bit data has bytesPerPixel 0, for which GetSize gives 0, so owned data is measured by
    // its block. If the allocation fails, the copy has the dimensions but null data.
    const size_t size = ownsData ? owned.capacity() : GetSize();
    if (data && copy->owned.reset(size)) {
        std::memcpy(copy->owned.data(), data, size);
        copy->data = copy->owned.data();
        copy->ownsData = true;
        copy->edges = edges ? copy->data : nullptr;
    }
    copy->width = width;
    copy->height = height;
    copy->bytesPerPixel = bytesPerPixel;
    return copy;
}

uchar *ImageData::getpixel(uchar *buffer, int x, int y) const
{
    return buffer + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytesPerPixel);
}

void ImageData::putpixel(uchar *buffer, int x, int y, const uchar *source) const
{
    std::memcpy(getpixel(buffer, x, y), source, 3);
}

bool ImageData::BlurToEdges(int mode)
{
    if (edges)
        return true;
    if (!data || width <= 0 || height <= 0)
        return false;
    if (mode != 0 && mode != 1) {
        edges = data;
        return false;
    }
    const size_t size = size_t(width) * size_t(height);
    vexa::PageBuffer map;
    if (!map.reset(size))
        outOfMemory("Error allocating the edge image.\n");
    if (mode == 0) {
        vexa::cannyEdges(data, height, width, 0.1f, 0.87f, map.data());
    } else {
        // An odd row goes to the lower half: 101 rows split into 50 and 51.
        const int upper = height / 2;
        vexa::cannyEdges(data, upper, width, 0.1f, 0.9f, map.data());
        vexa::cannyEdges(data + size_t(upper) * size_t(width), height - upper, width, 0.1f, 0.9f,
                         map.data() + size_t(upper) * size_t(width));
    }
    // data may point into owned, so the old block can go only after cannyEdges has read it.
    Cleanup();
    owned = std::move(map);
    data = edges = owned.data();
    ownsData = true;
    bytesPerPixel = 1;
    return true;
}

void ImageData::BlurToEdgesRobust()
{
    if (edges || !data || width <= 0 || height <= 0)
        return;
    vexa::PageBuffer map;
    const size_t size = GetSize();
    if (!map.reset(size))
        outOfMemory("Error allocating the edge image.\n");
    uchar *out = map.data();
    // The last row and column have no right or lower neighbour: no edge.
    std::memset(out, 255, size);
    // Pixels narrower than three bytes compare the bytes they have.
    const int channels = std::min(3, std::max(1, int(bytesPerPixel)));
    // Compares squared distances, which needs no root. The limit is 7225: three channels differing
    // by 50 give 7500, an edge, while 49 each give 7203, none.
    auto far = [channels](const uchar *a, const uchar *b) {
        int sum = 0;
        for (int i = 0; i < channels; ++i)
            sum += (a[i] - b[i]) * (a[i] - b[i]);
        return sum >= 85 * 85;
    };
    for (int y = 0; y < height - 1; ++y) {
        for (int x = 0; x < width - 1; ++x) {
            const uchar *p = getpixel(data, x, y);
            const bool edge = far(p, getpixel(data, x + 1, y)) || far(p, getpixel(data, x, y + 1));
            out[size_t(y) * size_t(width) + size_t(x)] = edge ? 0 : 255;
        }
    }
    Cleanup();
    owned = std::move(map);
    data = edges = owned.data();
    ownsData = true;
}
