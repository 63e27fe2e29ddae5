// A file written straight through the system's calls, so that a failed
// write keeps its cause (no space left, no permission, ...): Qt's own file
// classes only give a text for it. Used for the page working files and for
// every file a save writes.
#pragma once

#include <QIODevice>
#include <QImage>
#include <QString>

namespace vexa
{

class OutputFile : public QIODevice
{
public:
    OutputFile() = default;
    // Closes a file still open; what the close says is then lost.
    ~OutputFile() override;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens path to read and write, emptied, never through a link; a missing
    // file is created with 0666 less the umask. False, with error() set, when
    // it cannot be. For files in the user's own folders: a save writes only
    // through the descriptors its session made (attach).
    bool create(const QString &path);
    // Writes into the open file behind descriptor from its current offset,
    // through a copy of the descriptor; the caller's stays open.
    bool attach(int descriptor);
    // Closes; true when every write and the close went through.
    bool finish();
    void close() override;

    // The system's error number of the first failure, 0 while there is none.
    int error() const { return failure; }
    // Keeps the cause of a failure seen by a caller writing through
    // handle(); the first cause stays.
    void setError(int error);
    // The descriptor, for writers that take one (libtiff); -1 when closed.
    int handle() const { return fd; }
    // Writes all of data at the descriptor's offset, for writers that move
    // it themselves; false, with the cause kept, when it did not go out.
    bool writeAll(const char *data, qint64 length);

    bool isSequential() const override { return false; }
    bool seek(qint64 position) override;
    qint64 size() const override;

protected:
    qint64 readData(char *data, qint64 length) override;
    qint64 writeData(const char *data, qint64 length) override;

private:
    int fd = -1;
    int failure = 0;
};

// Writes the image to a new or emptied file at path with Qt's writer for
// the format; 0 when the whole file was written, else the system's error
// number (EIO when the writer failed without one).
int writeImageFile(const QImage &image, const QString &path, const char *format, int quality);

// Writes the image into the open file with Qt's writer for the format;
// false when the writer or a write failed.
bool writeImage(const QImage &image, OutputFile &file, const char *format, int quality);

} // namespace vexa
