#include "jpegpipe.h"

#include "outputfile.h"
#include "pagebuffer.h"
#include "scanimage.h"

#include <QIODevice>
#include <QImageReader>
#include <QImageWriter>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace vexa
{

struct JpegPipe::Shared {
    std::mutex mutex;
    std::condition_variable grown;
    // Blocks written and not yet read, oldest first; only the lag between
    // the two threads is held in memory.
    std::deque<QByteArray> blocks;
    bool closed = false; // the writer has ended, well or not
    bool written = false;
    OutputFile file;
    std::thread writer;
};

namespace
{

// The writer's end: every block goes to the file first, then to the reader.
class Inlet : public QIODevice
{
public:
    explicit Inlet(JpegPipe::Shared &shared) : shared(shared) { open(WriteOnly | Unbuffered); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        if (shared.file.write(data, length) != length)
            return -1;
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.blocks.emplace_back(data, int(length));
        shared.grown.notify_one();
        return length;
    }

private:
    JpegPipe::Shared &shared;
};

// The reader's end: blocks until the writer has produced more or ended.
class Outlet : public QIODevice
{
public:
    explicit Outlet(JpegPipe::Shared &shared) : shared(shared) { open(ReadOnly | Unbuffered); }
    bool isSequential() const override { return true; }

protected:
    qint64 writeData(const char *, qint64) override { return -1; }
    qint64 readData(char *data, qint64 length) override
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.grown.wait(lock, [this] { return !shared.blocks.empty() || shared.closed; });
        qint64 n = 0;
        while (n < length && !shared.blocks.empty()) {
            const QByteArray &block = shared.blocks.front();
            const qint64 part = qMin<qint64>(length - n, block.size() - consumed);
            std::memcpy(data + n, block.constData() + consumed, size_t(part));
            n += part;
            consumed += part;
            if (consumed == block.size()) {
                shared.blocks.pop_front();
                consumed = 0;
            }
        }
        return n;
    }

private:
    JpegPipe::Shared &shared;
    qint64 consumed = 0; // of the oldest block
};

} // namespace

JpegPipe::JpegPipe(const QImage &image, const QString &path, int quality) : shared(new Shared)
{
    if (!shared->file.create(path))
        return;
    Shared &s = *shared;
    s.writer = std::thread([&s, &image, quality] {
        bool written = false;
        {
            Inlet inlet(s);
            QImageWriter writer(&inlet, "jpg");
            writer.setQuality(qBound(-1, quality, 100));
            written = writer.write(image);
        }
        if (!written)
            s.file.setError(0);
        written = s.file.finish() && written;
        std::lock_guard<std::mutex> lock(s.mutex);
        s.written = written;
        s.closed = true;
        s.grown.notify_one();
    });
}

JpegPipe::~JpegPipe()
{
    finish();
}

bool JpegPipe::started() const
{
    return shared->writer.joinable();
}

bool JpegPipe::read(PageImage &page)
{
    Outlet outlet(*shared);
    QImageReader reader(&outlet, "jpg");
    // Guessing the format would have the toolkit's plugins peek at the bytes
    // while it holds the lock the writer needs to start: ask for JPEG only.
    reader.setAutoDetectImageFormat(false);
    return readPage(reader, page);
}

bool JpegPipe::finish()
{
    if (shared->writer.joinable())
        shared->writer.join();
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->written;
}

int JpegPipe::error()
{
    finish();
    return shared->file.error();
}

bool readPage(QImageReader &reader, PageImage &page)
{
    const QSize size = reader.size();
    // JPEG pages decode to RGB32: the decoder fills a buffer of that size
    // and format in place.
    if (size.isValid())
        page.allocate(size.width(), size.height(), QImage::Format_RGB32);
    if (!reader.read(&page.image())) {
        page.image() = QImage();
        return false;
    }
    // The stages paint 32-bit pixels; a gray file comes back as 8-bit.
    if (ScanImage::checkBytesPerPixel(&page.image()) != 4)
        page.image() = page.image().convertToFormat(QImage::Format_RGB32);
    return true;
}

} // namespace vexa
