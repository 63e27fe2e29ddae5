// Reusable page-size memory for the correction pipeline.
//
// A page is corrected when it is taken in and after every geometric edit.
// Fresh memory is slow to touch the first time, and a page at 600 dpi is
// 140 MB, so the pipeline leases its large buffers from one process-wide pool
// instead of allocating them for every run. The pool keeps a few blocks only:
// as many as one pipeline run holds at once.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vexa
{

// A block of at least the asked size, leased from the pool and handed back on
// destruction. Contents are undefined when leased.
class PageBuffer
{
public:
    PageBuffer() = default;
    explicit PageBuffer(size_t bytes) { reset(bytes); }
    ~PageBuffer() { release(); }
    PageBuffer(PageBuffer &&other) noexcept;
    PageBuffer &operator=(PageBuffer &&other) noexcept;
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;

    // Leases a block of at least `bytes` (the previous one goes back first);
    // false when memory is exhausted.
    bool reset(size_t bytes);
    void release();
    uchar *data() const { return block; }
    size_t capacity() const { return blockSize; }

private:
    uchar *block = nullptr;
    size_t blockSize = 0;
};

// Drops every block the pool keeps (not the leased ones).
void trimPageBuffers();

// An 8-bit gray page with rows packed one after the other (no padding).
class GrayPlane
{
public:
    bool allocate(int width, int height);
    uchar *data() const { return buffer.data(); }
    uchar *row(int y) const { return buffer.data() + size_t(y) * size_t(w); }
    int width() const { return w; }
    int height() const { return h; }
    bool isNull() const { return buffer.data() == nullptr; }

private:
    PageBuffer buffer;
    int w = 0;
    int h = 0;
};

// A working image whose pixels live in pooled memory when they can.
class PageImage
{
public:
    QImage &image() { return view; }
    // Makes image() a width x height image of the format over pooled memory,
    // rows packed; contents undefined. False (null image) when out of memory.
    bool allocate(int width, int height, QImage::Format format);
    // Lets the image become the part inside rect; parts of rect outside the
    // image come out as zero bytes (black, or transparent where there is
    // alpha). Metadata (resolution) stays. A part of a pooled page is a view
    // into the same memory, with the page's row stride.
    void crop(const QRect &rect);
    // Takes over the image that `other` holds.
    void swap(PageImage &other);

private:
    bool ownsPixels() const;

    PageBuffer buffer;
    QImage view;
};

// Runs body(first, end) over row bands that together cover 0..rows-1, on a
// few threads for large pages. Bands never overlap, so a body that writes only
// its own rows needs no lock.
void forEachRowBand(int rows, size_t bytesPerRow,
                    const std::function<void(int first, int end)> &body);

} // namespace vexa
