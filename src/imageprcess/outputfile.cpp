/*
 * Puts a Qt device over a raw file descriptor, so that image writers and direct callers share one
 * write path and the first errno of a failure is kept. A file is opened by path or by duplicating
 * a descriptor, written, then finished; the outcome is known only after that close.
 */
#include "outputfile.h"

#include <QFile>
#include <QImageWriter>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa
{

OutputFile::~OutputFile()
{
    close();
}

bool OutputFile::create(const QString &path)
{
    close();
    failure = 0;
    // An existing file is emptied, but a symbolic link as the last path component makes the open
    // fail.
    fd = ::open(QFile::encodeName(path).constData(),
                O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure = errno;
        return false;
    }
    return open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

bool OutputFile::attach(int descriptor)
{
    close();
    failure = 0;
    // Closing this duplicate leaves the caller's descriptor open, though both share one file
    // offset.
    fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        failure = errno;
        return false;
    }
    return open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

bool OutputFile::finish()
{
    close();
    return failure == 0;
}

void OutputFile::close()
{
    if (fd < 0)
        return;
    QIODevice::close();
    // A close that fails may be the first word of a write that did not land.
    if (::close(fd) != 0 && errno != EINTR)
        setError(errno);
    fd = -1;
}

void OutputFile::setError(int error)
{
    // Later errors don't replace the first; a cause of 0 becomes EIO, so a failure never reads as
    // success.
    if (failure == 0)
        failure = error != 0 ? error : EIO;
}

bool OutputFile::seek(qint64 position)
{
    if (fd < 0 || ::lseek(fd, off_t(position), SEEK_SET) < 0)
        return false;
    return QIODevice::seek(position);
}

qint64 OutputFile::size() const
{
    struct stat info;
    return fd >= 0 && ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
}

qint64 OutputFile::readData(char *data, qint64 length)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size_t(length));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
    }
}

qint64 OutputFile::writeData(const char *data, qint64 length)
{
    return writeAll(data, length) ? length : -1;
}

bool OutputFile::writeAll(const char *data, qint64 length)
{
    // After a failure nothing more goes out: the file is lost anyway.
    if (failure != 0)
        return false;
    qint64 done = 0;
    while (done < length) {
        // A short write goes on from where it stopped: if 4 of 10 bytes went out, the next call
        // sends 6 from data + 4.
        const ssize_t n = ::write(fd, data + done, size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(n < 0 ? errno : EIO);
            return false;
        }
        done += n;
    }
    return true;
}

bool writeImage(const QImage &image, OutputFile &file, const char *format, int quality)
{
    QImageWriter writer(&file, format);
    writer.setQuality(quality);
    const bool written = writer.write(image);
    // Matters when the encoder fails without a failed write; an errno already recorded stays.
    if (!written)
        file.setError(0);
    return written && file.error() == 0;
}

int writeImageFile(const QImage &image, const QString &path, const char *format, int quality)
{
    OutputFile file;
    if (file.create(path))
        writeImage(image, file, format, quality);
    // Must come before error() is read, since closing can still record a failure.
    file.finish();
    return file.error();
}

} // namespace vexa
