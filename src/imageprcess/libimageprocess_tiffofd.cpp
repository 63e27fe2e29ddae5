// TIFF and OFD outputs of the save family: one multi-page file per stream,
// one page image held at a time.
#include "libimageprocess.h"
#include "ofd.h"
#include "tiffhandler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace vexa
{

namespace
{

// True when the whole JPEG reached the file, the last buffered bytes included.
bool writeJpeg(const QImage &image, const QString &path, int quality)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QImageWriter writer(&file, "jpg");
    writer.setQuality(quality);
    const bool written = writer.write(image) && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

} // namespace

bool Libimageprocess::saveImagesToTIF(QString path, int /*quality*/, vexa_color_format format)
{
    if (!path.endsWith(".tif", Qt::CaseInsensitive))
        path += ".tif";
    qDebug("save images format tiff: %s", qPrintable(path));

    TiffHandler writer;
    writer.compression = 1; // CCITT RLE, PackBits or LZW by the page's kind
    TIFF *tiff = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tiff)
        return false;
    bool ok = !images.isEmpty();
    for (int i = 0; ok && i < images.size(); ++i) {
        std::unique_ptr<QImage> image(getSaveImage(i, format));
        ok = image && writer.appendImageToTiff(*image, tiff, i == 0);
    }
    // The last page's directory is written by this flush; a full disk shows here.
    ok = ok && TIFFFlush(tiff);
    TIFFClose(tiff);
    if (ok)
        qDebug("saved image to file success: %s", qPrintable(path));
    else
        qWarning("saved image to file failed: %s", qPrintable(path));
    return ok;
}

bool Libimageprocess::saveImagesToOFD(QString path, int quality, vexa_color_format format)
{
    qDebug("save images: %s ofd", qPrintable(path));
    if (images.isEmpty())
        return false;
    if (!path.endsWith(".ofd", Qt::CaseInsensitive))
        path += ".ofd";

    class callback : public ofd::ofd_callback
    {
    public:
        void showMessage(const char *message, int code) override
        {
            std::printf("(code: %d) %s\n", code, message);
        }
        void onPosChanging(long long, long long, bool &) override {}
        void onPosChanged(long long total, long long position) override
        {
            std::printf("progress......(%d/%d)\n", int(position), int(total));
        }
    };

    // The page JPEGs go into a folder of this user's own, made afresh, so no
    // other user can plant files or links under their names.
    QTemporaryDir jpegFolder(QDir::tempPath() + "/vexaofd-XXXXXX");
    if (!jpegFolder.isValid()) {
        qWarning("saved image to file failed: %s", qPrintable(path));
        return false;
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
    bool pagesOk = true;
    for (int i = 0; pagesOk && i < images.size(); ++i) {
        const QString jpeg = jpegFolder.filePath(QString::asprintf("ofd%d.jpg", i));
        std::unique_ptr<QImage> image(getSaveImage(i, format));
        pagesOk = image && writeJpeg(*image, jpeg, quality) &&
                  ofd::add_jpeg_image(ctx, QFile::encodeName(jpeg).constData()) == 0;
    }
    const int code = pagesOk ? ofd::create_document(ctx, path.toUtf8().constData()) : -1;
    ofd::destory_context(ctx);
    jpegFolder.remove();

    if (code == 0)
        qDebug("saved image to file success: %s", qPrintable(path));
    else
        qWarning("saved image to file failed: %s", qPrintable(path));
    return code == 0;
}

} // namespace vexa
