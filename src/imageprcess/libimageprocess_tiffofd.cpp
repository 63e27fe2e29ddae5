// TIFF and OFD outputs of the save family: one multi-page file per stream,
// one page image held at a time.
#include "libimageprocess.h"
#include "ofd.h"
#include "outputfile.h"
#include "savesession.h"
#include "scanimage.h"
#include "tiffhandler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace vexa
{

namespace
{

// libtiff writes through the transaction's file, which keeps the cause of a
// failed write.
tsize_t readTiff(thandle_t handle, tdata_t data, tsize_t size)
{
    return ::read(static_cast<OutputFile *>(handle)->handle(), data, size_t(size));
}

tsize_t writeTiff(thandle_t handle, tdata_t data, tsize_t size)
{
    auto *file = static_cast<OutputFile *>(handle);
    return file->writeAll(static_cast<const char *>(data), qint64(size)) ? size : -1;
}

toff_t seekTiff(thandle_t handle, toff_t offset, int whence)
{
    return toff_t(::lseek(static_cast<OutputFile *>(handle)->handle(), off_t(offset), whence));
}

int closeTiff(thandle_t)
{
    return 0; // the transaction closes the file
}

toff_t sizeTiff(thandle_t handle)
{
    return toff_t(static_cast<OutputFile *>(handle)->size());
}

int mapTiff(thandle_t, tdata_t *, toff_t *)
{
    return 0;
}

void unmapTiff(thandle_t, tdata_t, toff_t) {}

} // namespace

bool Libimageprocess::saveImagesToTIF(QString path, int /*quality*/, vexa_color_format format)
{
    if (!path.endsWith(".tif", Qt::CaseInsensitive))
        path += ".tif";
    qDebug("save images format tiff: %s", qPrintable(path));
    const bool opened = beginSave();
    if (images.isEmpty()) {
        session->fail(path, 0);
        return endSave(opened, false);
    }

    const bool ok = writeTarget(path, [&](OutputFile &file) {
        TiffHandler writer;
        writer.compression = 1; // CCITT RLE, PackBits or LZW by the page's kind
        TIFF *tiff = TIFFClientOpen(path.toUtf8().constData(), "w", &file, readTiff, writeTiff,
                                    seekTiff, closeTiff, sizeTiff, mapTiff, unmapTiff);
        if (!tiff)
            return false;
        bool written = true;
        for (int i = 0; written && i < images.size(); ++i) {
            std::unique_ptr<QImage> image(getSaveImage(i, format));
            written = image && writer.appendImageToTiff(*image, tiff, i == 0);
        }
        // The last page's directory is written by this flush; a full disk shows here.
        written = written && TIFFFlush(tiff);
        TIFFClose(tiff);
        return written;
    });
    if (ok)
        qDebug("saved image to file success: %s", qPrintable(path));
    else
        qWarning("saved image to file failed: %s", qPrintable(path));
    return endSave(opened, ok);
}

bool Libimageprocess::saveImagesToOFD(QString path, int quality, vexa_color_format format)
{
    qDebug("save images: %s ofd", qPrintable(path));
    const bool opened = beginSave();
    if (images.isEmpty()) {
        session->fail(path, 0);
        return endSave(opened, false);
    }
    if (!path.endsWith(".ofd", Qt::CaseInsensitive))
        path += ".ofd";

    class callback : public ofd::ofd_callback
    {
    public:
        void showMessage(const char *message, int code) override
        {
            // An error is sent right after the call that failed: its cause
            // is still in errno, before printing can change it.
            if (code < 0 && cause == 0)
                cause = errno;
            std::printf("(code: %d) %s\n", code, message);
        }
        int cause = 0;
        void onPosChanging(long long, long long, bool &) override {}
        void onPosChanged(long long total, long long position) override
        {
            std::printf("progress......(%d/%d)\n", int(position), int(total));
        }
    };

    // The page JPEGs and the package go into a folder of this user's own,
    // made afresh inside the run's working folder: no other user can plant
    // files or links under their names, and the next start removes what a
    // killed save left.
    const QString work = ScanImage::workFolder();
    QTemporaryDir jpegFolder((work.isEmpty() ? QDir::tempPath() : work) + "/vexaofd-XXXXXX");
    if (!jpegFolder.isValid()) {
        qWarning("saved image to file failed: %s", qPrintable(path));
        session->fail(path, errno);
        return endSave(opened, false);
    }

    ofd::ofd_docinfo info{};
    info.page_dpi = uint16_t(dpi);
    info.page_width = uint16_t(paperWidth);
    info.page_height = uint16_t(paperHeight);
    info.creator = "Tarmek-Folionix";
    info.creator_version = "1.0";
    callback progress;
    ofd::ofd_context ctx = ofd::init_context(&info, &progress);

    // A page that cannot be handed over fails the save rather than going
    // missing from a document reported as written.
    int error = 0;
    for (int i = 0; error == 0 && i < images.size(); ++i) {
        const QString jpeg = jpegFolder.filePath(QString::asprintf("ofd%d.jpg", i));
        std::unique_ptr<QImage> image(getSaveImage(i, format));
        error = image ? writeImageFile(*image, jpeg, "jpg", quality) : EIO;
        if (error == 0 && ofd::add_jpeg_image(ctx, QFile::encodeName(jpeg).constData()) != 0)
            error = EIO;
    }
    int code = -1;
    if (error != 0) {
        session->fail(path, error);
    } else {
        const int descriptor = session->temporaryFor(path);
        if (descriptor >= 0) {
            errno = 0;
            code = ofd::create_document(ctx, descriptor,
                                        QFile::encodeName(jpegFolder.path()).constData());
            // Only a cause a failed write can have: some steps fail without
            // one, and errno then holds something older.
            const int cause = progress.cause;
            const bool known = cause == ENOSPC || cause == EDQUOT || cause == EROFS ||
                               cause == EACCES || cause == EPERM || cause == EFBIG;
            if (code != 0)
                session->fail(path, known ? cause : 0);
        }
    }
    ofd::destory_context(ctx);
    jpegFolder.remove();

    if (code == 0)
        qDebug("saved image to file success: %s", qPrintable(path));
    else
        qWarning("saved image to file failed: %s", qPrintable(path));
    return endSave(opened, code == 0);
}

} // namespace vexa
