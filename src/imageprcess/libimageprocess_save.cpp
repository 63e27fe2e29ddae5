// Save family of the image list: output streams, naming and the JPG, PNG,
// BMP and PDF writers. Only one page image is held at a time.
#include "libimageprocess.h"

#include "bilevelpdf.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <memory>

namespace vexa
{

namespace
{

// Remembers whether any write reached the disk short, which a buffered
// QFile otherwise only reports for the last flush.
class CheckedFile : public QFile
{
public:
    using QFile::QFile;
    bool writeFailed() const { return failed; }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        const qint64 written = QFile::writeData(data, length);
        if (written != length)
            failed = true;
        return written;
    }

private:
    bool failed = false;
};

// Closes the file; true when everything written reached it.
bool finish(CheckedFile &file)
{
    bool ok = file.flush() && !file.writeFailed();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

bool writeImage(const QImage &image, const QString &fileName, const char *format, int quality)
{
    CheckedFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QImageWriter writer(&file, format);
    // Qt 5 reads a PNG "quality" as the inverse of the zlib level, so 100
    // would store the page uncompressed, tens of times larger; PNG is
    // lossless at any level, so it gets the writer's default compression.
    writer.setQuality(qstrcmp(format, "png") == 0 ? -1 : quality);
    const bool written = writer.write(image);
    return finish(file) && written;
}

int dotsPerMetre(unsigned dpi)
{
    return int(dpi * 39.37);
}

enum class Pixels { Colour, Gray, BlackAndWhite };

// What a 32-bit page holds; stops at the first coloured pixel.
Pixels pixelKind(const QImage &image)
{
    bool blackAndWhite = true;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x] & 0xFFFFFF;
            const uint blue = p & 0xFF;
            if (p != blue * 0x010101u)
                return Pixels::Colour;
            blackAndWhite = blackAndWhite && (blue == 0 || blue == 0xFF);
        }
    }
    return blackAndWhite ? Pixels::BlackAndWhite : Pixels::Gray;
}

// PDF points per pixel at a page's own resolution (the list's when the page
// carries none).
double pointsPerPixel(int pageDotsPerMetre, unsigned dpi)
{
    const int perMetre = pageDotsPerMetre > 0 ? pageDotsPerMetre : dotsPerMetre(dpi);
    return 72.0 / (perMetre * 0.0254);
}

void logWrite(bool ok, const QString &fileName)
{
    if (ok)
        qDebug("saved image to file success: %s", qPrintable(fileName));
    else
        qWarning("saved image to file failed: %s", qPrintable(fileName));
}

} // namespace

bool Libimageprocess::save(QString path)
{
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        return false;
    qDebug("not compass save image, because set quality before scan");

    bool result = false;
    if (multiColorOutColor || multiColorOutGray || multiColorOutMono) {
        // A list can only be written in its own colour format or a poorer one.
        const bool colorList = colorFormat == vexa_color_rgb;
        const bool grayList = colorFormat == vexa_color_gray;
        const bool monoList = colorFormat == vexa_color_mono;
        if (colorList && multiColorOutColor)
            result = saveImages(path + QStringLiteral("_color"), 100, vexa_color_rgb);
        if ((colorList || grayList) && multiColorOutGray)
            result = saveImages(path + QStringLiteral("_gray"), 100, vexa_color_gray);
        if ((colorList || grayList || monoList) && multiColorOutMono)
            result = saveImages(path + QStringLiteral("_mono"), 100, vexa_color_mono);
    } else {
        result = saveImages(path, 100, vexa_color_rgb);
    }

    if (ocrOut)
        saveImagesToTxt(path, 100, QStringLiteral("chi_sim"));
    return result;
}

bool Libimageprocess::saveImages(QString path, int quality, vexa_color_format format)
{
    qDebug("save images: %s", qPrintable(path));
    switch (imageFormat) {
    case vexa_image_jpg:
        return saveImagesToJPG(path, quality, format);
    case vexa_image_png:
        return saveImagesToPNG(path, quality, format);
    case vexa_image_bmp:
        return saveImagesToBMP(path, quality, format);
    case vexa_image_tif:
        return saveImagesToTIF(path, quality, format);
    case vexa_image_pdf:
        return saveImagesToPDF(path, quality, format);
    case vexa_image_ofd:
        return saveImagesToOFD(path, quality, format);
    default:
        return false;
    }
}

bool Libimageprocess::saveImagesToJPG(QString path, int quality, vexa_color_format format)
{
    return saveImagesToSingleFile(path, "jpg", quality, format);
}

bool Libimageprocess::saveImagesToPNG(QString path, int quality, vexa_color_format format)
{
    return saveImagesToSingleFile(path, "png", quality, format);
}

bool Libimageprocess::saveImagesToBMP(QString path, int quality, vexa_color_format format)
{
    return saveImagesToSingleFile(path, "bmp", quality, format);
}

bool Libimageprocess::saveImagesToSingleFile(QString path, const char *format, int quality,
                                             vexa_color_format colorFormat)
{
    const QString extension = QLatin1Char('.') + QLatin1String(format);
    qDebug("save images format %s: %s", format, qPrintable(path));
    if (images.isEmpty()) {
        qDebug("not image to save");
        return false;
    }
    const bool hasExtension = path.endsWith(extension, Qt::CaseInsensitive);

    if (images.size() == 1) {
        const std::unique_ptr<QImage> image(getSaveImage(colorFormat));
        QString fileName = path;
        if (image && !hasExtension) {
            qDebug("set dpm");
            image->setDotsPerMeterX(dotsPerMetre(dpi));
            image->setDotsPerMeterY(dotsPerMetre(dpi));
        }
        if (!hasExtension)
            fileName += extension;
        const bool ok = image && writeImage(*image, fileName, format, quality);
        logWrite(ok, fileName);
        return ok;
    }

    bool ok = false;
    for (int i = 0; i < images.size(); ++i) {
        QString fileName = path;
        const QString number = QLatin1Char('_') + QString::number(i);
        if (hasExtension)
            fileName.insert(path.lastIndexOf(extension, -1, Qt::CaseInsensitive), number);
        else
            fileName += number + extension;
        // The pages keep the resolution they carry from their working files.
        const std::unique_ptr<QImage> image(getSaveImage(i, colorFormat));
        ok = image && writeImage(*image, fileName, format, quality);
        logWrite(ok, fileName);
    }
    return ok;
}

QImage *Libimageprocess::getPdfImage(int index, vexa_color_format format, bool *blackAndWhite)
{
    *blackAndWhite = false;
    if (colorFormat != vexa_color_gray && format != vexa_color_gray)
        return getSaveImage(index, format);

    ScanImage *page = pageAt(index);
    QImage *image = page ? page->getSaveImage(format) : nullptr;
    if (!image || image->depth() != 32)
        return image;
    // The 8-bit image of a gray page holds exactly these pixel values.
    const Pixels kind = pixelKind(*image);
    if (kind == Pixels::Colour)
        *image = image->convertToFormat(QImage::Format_Indexed8);
    *blackAndWhite = kind == Pixels::BlackAndWhite || image->colorCount() == 2;
    return image;
}

bool Libimageprocess::saveImagesToPDF(QString path, int /*quality*/, vexa_color_format format)
{
    qDebug("save images format pdf: %s", qPrintable(path));
    if (images.isEmpty())
        return false;
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");

    CheckedFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("saved image to file failed: %s", qPrintable(path));
        return false;
    }

    // Pages are sized in points from their own resolution, so each prints at
    // the paper size it was scanned from; the images keep their pixels.
    const auto pagePoints = [this](const QImage &image) {
        return QSizeF(image.width() * pointsPerPixel(image.dotsPerMeterX(), dpi),
                      image.height() * pointsPerPixel(image.dotsPerMeterY(), dpi));
    };
    // Pages that come out black and white (the stream's or the page's own
    // conversion; a gray list wins only on its own stream) are stored as
    // 1-bit Group 4 images, which Qt's engine cannot write.
    const bool blackAndWhitePages =
        format == vexa_color_mono || (colorFormat == vexa_color_mono && format != vexa_color_gray);
    bool ok = true;
    if (blackAndWhitePages) {
        BilevelPdf pdf(&file);
        for (int i = 0; i < images.size() && ok; ++i) {
            const std::unique_ptr<QImage> image(getSaveImage(i, format));
            ok = image && pdf.addPage(*image, pagePoints(*image));
        }
        ok = pdf.finish() && ok;
    } else {
        QPdfWriter writer(&file);
        writer.setResolution(72); // painter units are points
        QPainter painter;
        for (int i = 0; i < images.size() && ok; ++i) {
            bool blackAndWhite = false;
            const std::unique_ptr<QImage> image(getPdfImage(i, format, &blackAndWhite));
            if (!image) {
                ok = false;
                break;
            }
            const QSizeF points = pagePoints(*image);
            const QPageLayout layout(
                QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                QPageLayout::Portrait, QMarginsF());
            if (!writer.setPageLayout(layout)) {
                ok = false;
                break;
            }
            if (i == 0)
                ok = painter.begin(&writer);
            else
                ok = writer.newPage();
            if (!ok)
                break;
            // Black-and-white pages keep their exact pixels: JPEG would blur
            // black text on white into gray fringes, in a far larger file.
            painter.setRenderHint(QPainter::LosslessImageRendering, blackAndWhite);
            painter.drawImage(QRectF(QPointF(0, 0), points), *image);
        }
        if (painter.isActive())
            ok = painter.end() && ok;
    }
    ok = finish(file) && ok;

    if (!ok) {
        // A half-written document is of no use to anyone.
        file.remove();
        qWarning("saved image to file failed: %s", qPrintable(path));
        return false;
    }
    qDebug("saved image to pdf success: %s", qPrintable(path));
    return true;
}

} // namespace vexa
