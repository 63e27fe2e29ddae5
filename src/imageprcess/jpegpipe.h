// Writes a page to its JPEG file on a thread of its own while the caller
// decodes the same bytes as they come, so taking a page in waits for about
// one of the two instead of both in turn.
#pragma once

#include <QImage>
#include <QString>

#include <memory>

class QImageReader;

namespace vexa
{

class PageImage;

class JpegPipe
{
public:
    // Starts writing image to path with the JPEG quality; the image must stay
    // untouched until finish() returns.
    JpegPipe(const QImage &image, const QString &path, int quality);
    // Waits for the writer.
    ~JpegPipe();
    JpegPipe(const JpegPipe &) = delete;
    JpegPipe &operator=(const JpegPipe &) = delete;

    // False when the file could not even be opened; nothing runs then.
    bool started() const;
    // Decodes the bytes as the writer produces them into pooled memory, as
    // reading the finished file would; false (null image) when they do not
    // decode.
    bool read(PageImage &page);
    // Waits for the writer; true when every byte reached the file.
    bool finish();
    // Waits for the writer; the system's error number of what kept the file
    // from being written whole (EIO when the encoder failed), 0 when it was.
    int error();

    // What the writer's and the reader's ends share.
    struct Shared;

private:
    std::unique_ptr<Shared> shared;
};

// Reads a JPEG page from the device (or file) into pooled memory, 32 bits per
// pixel; false (and a null image) when it does not decode.
bool readPage(QImageReader &reader, PageImage &page);

} // namespace vexa
