/*
 * Lends out large aligned memory blocks and builds gray planes and colour images on them, so that
 * a block one page gives up can serve the next. PageBuffer leases a block from a process-wide pool
 * guarded by a mutex, and GrayPlane and PageImage keep their pixels in such a buffer. A
 * PageImage's QImage is only a view, so it must be dropped before its buffer changes. Separately,
 * forEachRowBand splits work on rows over threads.
 */
#include "pagebuffer.h"

#include <QMutex>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace vexa
{

namespace
{

// size is the block's rounded capacity, which may exceed what a lease asked for.
struct Block {
    uchar *data;
    size_t size;
};

// Blocks kept between leases; one pipeline run leases at most this many at once.
constexpr size_t KeptBlocks = 4;
constexpr size_t Alignment = 64;

// The kept blocks, freed when the program ends.
struct Pool {
    QMutex mutex;
    std::vector<Block> blocks;
    ~Pool()
    {
        for (const Block &block : blocks)
            std::free(block.data);
    }
};

Pool &pool()
{
    static Pool instance;
    return instance;
}

Block takeBlock(size_t bytes)
{
    // aligned_alloc wants a multiple of the alignment: 0 and 1 become 64, 65 becomes 128.
    bytes = (std::max<size_t>(bytes, 1) + Alignment - 1) / Alignment * Alignment;
    uchar *toFree = nullptr;
    {
        QMutexLocker lock(&pool().mutex);
        std::vector<Block> &blocks = pool().blocks;
        auto best = blocks.end();
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            // Best fit: the smallest block that is large enough, leaving larger ones for larger
            // requests.
            if (it->size >= bytes && (best == blocks.end() || it->size < best->size))
                best = it;
        }
        if (best != blocks.end()) {
            const Block block = *best;
            blocks.erase(best);
            return block;
        }
        // None fits: let the largest kept block go rather than keep growing.
        if (!blocks.empty()) {
            auto largest =
                std::max_element(blocks.begin(), blocks.end(),
                                 [](const Block &a, const Block &b) { return a.size < b.size; });
            toFree = largest->data;
            blocks.erase(largest);
        }
    }
    // Freed before the new allocation, so the two blocks never add up, and outside the lock, so
    // other threads don't wait.
    std::free(toFree);
    return Block{static_cast<uchar *>(std::aligned_alloc(Alignment, bytes)), bytes};
}

void giveBlock(Block block)
{
    if (!block.data)
        return;
    {
        QMutexLocker lock(&pool().mutex);
        std::vector<Block> &blocks = pool().blocks;
        if (blocks.size() < KeptBlocks) {
            blocks.push_back(block);
            return;
        }
        // Keep the larger blocks: they are the expensive ones to touch again.
        auto smallest =
            std::min_element(blocks.begin(), blocks.end(),
                             [](const Block &a, const Block &b) { return a.size < b.size; });
        // After the swap, block holds the smaller one, which is freed below.
        if (smallest->size < block.size)
            std::swap(*smallest, block);
    }
    std::free(block.data);
}

} // namespace

PageBuffer::PageBuffer(PageBuffer &&other) noexcept : block(other.block), blockSize(other.blockSize)
{
    other.block = nullptr;
    other.blockSize = 0;
}

PageBuffer &PageBuffer::operator=(PageBuffer &&other) noexcept
{
    if (this != &other) {
        // With this buffer emptied first, the swaps leave other empty and the block with one
        // owner.
        release();
        std::swap(block, other.block);
        std::swap(blockSize, other.blockSize);
    }
    return *this;
}

bool PageBuffer::reset(size_t bytes)
{
    // Giving the old block back first lets this very request reuse it; earlier contents don't
    // survive, and new ones are not cleared.
    release();
    const Block taken = takeBlock(bytes);
    block = taken.data;
    blockSize = taken.data ? taken.size : 0;
    return block != nullptr;
}

void PageBuffer::release()
{
    giveBlock(Block{block, blockSize});
    block = nullptr;
    blockSize = 0;
}

void trimPageBuffers()
{
    std::vector<Block> blocks;
    {
        QMutexLocker lock(&pool().mutex);
        // Takes only the idle blocks; leased ones return to the pool later.
        blocks.swap(pool().blocks);
    }
    for (const Block &block : blocks)
        std::free(block.data);
}

bool GrayPlane::allocate(int width, int height)
{
    w = std::max(width, 0);
    h = std::max(height, 0);
    // An empty plane still succeeds, since a request for 0 bytes gets a block.
    if (!buffer.reset(size_t(w) * size_t(h))) {
        w = h = 0;
        return false;
    }
    return true;
}

bool PageImage::allocate(int width, int height, QImage::Format format)
{
    view = QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rows are padded to 32 bits, as QImage expects: 33 pixels of 1 bit take 8 bytes.
    const size_t bytesPerLine = (size_t(width) * size_t(depth) + 31) / 32 * 4;
    if (width <= 0 || height <= 0 || bytesPerLine > size_t(INT32_MAX) ||
        !buffer.reset(bytesPerLine * size_t(height)))
        return false;
    view = QImage(buffer.data(), width, height, int(bytesPerLine), format);
    return true;
}

bool PageImage::ownsPixels() const
{
    // The view may have come to point at memory of its own, as after the copy in crop; constBits
    // looks without detaching it.
    const uchar *bits = view.constBits();
    return bits && bits >= buffer.data() && bits < buffer.data() + buffer.capacity();
}

void PageImage::crop(const QRect &rect)
{
    if (view.isNull())
        return;
    const int dotsX = view.dotsPerMeterX();
    const int dotsY = view.dotsPerMeterY();
    const QImage::Format format = view.format();
    const int depth = view.depth();
    if (rect.isEmpty()) {
        view = QImage();
        return;
    }

    const bool inside = view.rect().contains(rect) && depth % 8 == 0;
    if (inside && ownsPixels()) {
        // A view into the same block: the rows keep their stride, nothing moves.
        uchar *bits = view.bits() + size_t(rect.y()) * size_t(view.bytesPerLine()) +
                      size_t(rect.x()) * size_t(depth / 8);
        view = QImage(bits, rect.width(), rect.height(), view.bytesPerLine(), format);
    } else if (inside || depth % 8 != 0) {
        // Pixels narrower than a byte can't start a view mid-byte. QImage's copy carries the
        // resolution along, hence the early return.
        view = view.copy(rect);
        return;
    } else {
        PageImage part;
        if (!part.allocate(rect.width(), rect.height(), format)) {
            view = QImage();
            return;
        }
        QImage &out = part.image();
        // With rect.x() at -5, source column 0 lands in column 5. Without overlap, common is empty
        // (top 0, bottom -1) and each row stays zero.
        const QRect common = rect.intersected(view.rect());
        const size_t pixelBytes = size_t(depth / 8);
        for (int y = 0; y < out.height(); ++y) {
            uchar *line = out.scanLine(y);
            std::memset(line, 0, size_t(out.bytesPerLine()));
            const int sy = y + rect.y();
            if (sy < common.top() || sy > common.bottom())
                continue;
            std::memcpy(line + size_t(common.x() - rect.x()) * pixelBytes,
                        view.constScanLine(sy) + size_t(common.x()) * pixelBytes,
                        size_t(common.width()) * pixelBytes);
        }
        swap(part);
    }
    view.setDotsPerMeterX(dotsX);
    view.setDotsPerMeterY(dotsY);
}

void PageImage::swap(PageImage &other)
{
    std::swap(buffer, other.buffer);
    std::swap(view, other.view);
}

// Bands run at the same time, so body must not write shared data unguarded; the call returns once
// all are done.
void forEachRowBand(int rows, size_t bytesPerRow,
                    const std::function<void(int first, int end)> &body)
{
    if (rows <= 0)
        return;
    // Small pages are not worth a thread; large ones use up to four.
    constexpr size_t BytesPerThread = size_t(4) << 20;
    const size_t total = size_t(rows) * bytesPerRow;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // 10 MiB of work gives two bands, given two cores and rows.
    const int bands = int(std::min<size_t>(
        {size_t(4), size_t(cores), size_t(rows), std::max<size_t>(1, total / BytesPerThread)}));
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(bands - 1));
    const int per = (rows + bands - 1) / bands;
    for (int band = 1; band < bands; ++band) {
        const int first = band * per;
        const int end = std::min(rows, first + per);
        // Rounding up can use the rows early: 9 rows in 4 bands make 3 each, and the last band is
        // empty.
        if (first < end)
            threads.emplace_back(body, first, end);
    }
    body(0, std::min(rows, per));
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace vexa
