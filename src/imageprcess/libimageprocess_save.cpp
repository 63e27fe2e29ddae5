// Save family of the image list: output streams, naming, the transaction
// that makes a save one whole, and the JPG, PNG, BMP and PDF writers. Only
// one page image is held at a time.
#include "libimageprocess.h"

#include "bilevelpdf.h"
#include "outputfile.h"
#include "savesession.h"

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

QVector<Libimageprocess::Stream> Libimageprocess::saveStreams() const
{
    if (!multiColorOutColor && !multiColorOutGray && !multiColorOutMono)
        return {{QString(), vexa_color_rgb}};
    // A list can only be written in its own colour format or a poorer one.
    const bool colorList = colorFormat == vexa_color_rgb;
    const bool grayList = colorFormat == vexa_color_gray;
    const bool monoList = colorFormat == vexa_color_mono;
    QVector<Stream> streams;
    if (colorList && multiColorOutColor)
        streams.append({QStringLiteral("_color"), vexa_color_rgb});
    if ((colorList || grayList) && multiColorOutGray)
        streams.append({QStringLiteral("_gray"), vexa_color_gray});
    if ((colorList || grayList || monoList) && multiColorOutMono)
        streams.append({QStringLiteral("_mono"), vexa_color_mono});
    return streams;
}

QStringList Libimageprocess::pageFileNames(const QString &path, const QString &extension) const
{
    const bool hasExtension = path.endsWith(extension, Qt::CaseInsensitive);
    if (images.size() == 1)
        return {hasExtension ? path : path + extension};
    QStringList names;
    for (int i = 0; i < images.size(); ++i) {
        QString name = path;
        const QString number = QLatin1Char('_') + QString::number(i);
        if (hasExtension)
            name.insert(path.lastIndexOf(extension, -1, Qt::CaseInsensitive), number);
        else
            name += number + extension;
        names << name;
    }
    return names;
}

QStringList Libimageprocess::streamTargets(const QString &path) const
{
    if (images.isEmpty())
        return {};
    const auto document = [&path](const char *extension) {
        return path.endsWith(QLatin1String(extension), Qt::CaseInsensitive)
                   ? path
                   : path + QLatin1String(extension);
    };
    switch (imageFormat) {
    case vexa_image_jpg:
        return pageFileNames(path, QStringLiteral(".jpg"));
    case vexa_image_png:
        return pageFileNames(path, QStringLiteral(".png"));
    case vexa_image_bmp:
        return pageFileNames(path, QStringLiteral(".bmp"));
    case vexa_image_tif:
        return {document(".tif")};
    case vexa_image_pdf:
        return {document(".pdf")};
    case vexa_image_ofd:
        return {document(".ofd")};
    default:
        return {};
    }
}

QStringList Libimageprocess::saveTargets(QString path)
{
    QStringList targets;
    if (path.isEmpty())
        return targets;
    for (const Stream &stream : saveStreams())
        targets += streamTargets(path + stream.suffix);
    return targets;
}

bool Libimageprocess::beginSave()
{
    if (session)
        return false;
    session = std::make_unique<SaveSession>();
    lastSaved.clear();
    failureFile.clear();
    failureError = 0;
    return true;
}

bool Libimageprocess::endSave(bool opened, bool ok)
{
    if (!opened)
        return ok;
    ok = ok && session->commit();
    if (ok) {
        lastSaved = session->committed();
    } else {
        failureFile = session->failedFile();
        failureError = session->failedError();
    }
    session.reset(); // what was not committed goes
    return ok;
}

bool Libimageprocess::writeTarget(const QString &target,
                                  const std::function<bool(OutputFile &)> &write)
{
    return session->write(target, write);
}

bool Libimageprocess::save(QString path)
{
    return saveAll(path, {}, false);
}

bool Libimageprocess::save(QString path, const QStringList &replaceable)
{
    return saveAll(path, replaceable, true);
}

bool Libimageprocess::saveAll(const QString &path, const QStringList &replaceable, bool limited)
{
    if (path.isEmpty())
        return false;
    const bool opened = beginSave();
    if (limited)
        session->allowReplacing(replaceable);
    bool result = false;
    const QStringList targets = saveTargets(path);
    if (session->prepare(QFileInfo(path).absolutePath(), targets)) {
        qDebug("not compass save image, because set quality before scan");
        // One stream that fails fails the save: nothing is kept of it.
        const QVector<Stream> streams = saveStreams();
        result = !streams.isEmpty();
        for (const Stream &stream : streams) {
            result = saveImages(path + stream.suffix, 100, stream.format);
            if (!result)
                break;
        }
    }
    result = endSave(opened, result);

    if (ocrOut)
        saveImagesToTxt(path, 100, QStringLiteral("chi_sim"));
    return result;
}

bool Libimageprocess::saveImages(QString path, int quality, vexa_color_format format)
{
    qDebug("save images: %s", qPrintable(path));
    const bool opened = beginSave();
    bool ok = false;
    switch (imageFormat) {
    case vexa_image_jpg:
        ok = saveImagesToJPG(path, quality, format);
        break;
    case vexa_image_png:
        ok = saveImagesToPNG(path, quality, format);
        break;
    case vexa_image_bmp:
        ok = saveImagesToBMP(path, quality, format);
        break;
    case vexa_image_tif:
        ok = saveImagesToTIF(path, quality, format);
        break;
    case vexa_image_pdf:
        ok = saveImagesToPDF(path, quality, format);
        break;
    case vexa_image_ofd:
        ok = saveImagesToOFD(path, quality, format);
        break;
    default:
        break;
    }
    return endSave(opened, ok);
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
    const bool opened = beginSave();
    if (images.isEmpty()) {
        qDebug("not image to save");
        session->fail(path, 0);
        return endSave(opened, false);
    }
    const bool single = images.size() == 1;
    const bool hasExtension = path.endsWith(extension, Qt::CaseInsensitive);
    // Qt 5 reads a PNG "quality" as the inverse of the zlib level, so 100
    // would store the page uncompressed, tens of times larger; PNG is
    // lossless at any level, so it gets the writer's default compression.
    const int writerQuality = qstrcmp(format, "png") == 0 ? -1 : quality;
    const QStringList names = pageFileNames(path, extension);

    // A page that cannot be written fails the save: the ones before it are
    // of no use without it.
    bool ok = true;
    for (int i = 0; ok && i < names.size(); ++i) {
        const std::unique_ptr<QImage> image(single ? getSaveImage(colorFormat)
                                                   : getSaveImage(i, colorFormat));
        // The pages keep the resolution they carry from their working files,
        // but for a single page named without extension.
        if (image && single && !hasExtension) {
            qDebug("set dpm");
            image->setDotsPerMeterX(dotsPerMetre(dpi));
            image->setDotsPerMeterY(dotsPerMetre(dpi));
        }
        if (image) {
            ok = writeTarget(names[i], [&](OutputFile &file) {
                return writeImage(*image, file, format, writerQuality);
            });
        } else {
            ok = false;
            session->fail(names[i], 0);
        }
        logWrite(ok, names[i]);
    }
    return endSave(opened, ok);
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
    const bool opened = beginSave();
    if (images.isEmpty()) {
        session->fail(path, 0);
        return endSave(opened, false);
    }
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");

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
    const bool ok = writeTarget(path, [&](OutputFile &file) {
        bool written = true;
        if (blackAndWhitePages) {
            BilevelPdf pdf(&file);
            for (int i = 0; i < images.size() && written; ++i) {
                const std::unique_ptr<QImage> image(getSaveImage(i, format));
                written = image && pdf.addPage(*image, pagePoints(*image));
            }
            return pdf.finish() && written;
        }
        QPdfWriter writer(&file);
        writer.setResolution(72); // painter units are points
        QPainter painter;
        for (int i = 0; i < images.size() && written; ++i) {
            bool blackAndWhite = false;
            const std::unique_ptr<QImage> image(getPdfImage(i, format, &blackAndWhite));
            if (!image)
                return false;
            const QSizeF points = pagePoints(*image);
            const QPageLayout layout(
                QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                QPageLayout::Portrait, QMarginsF());
            written = writer.setPageLayout(layout) &&
                      (i == 0 ? painter.begin(&writer) : writer.newPage());
            if (!written)
                break;
            // Black-and-white pages keep their exact pixels: JPEG would blur
            // black text on white into gray fringes, in a far larger file.
            painter.setRenderHint(QPainter::LosslessImageRendering, blackAndWhite);
            painter.drawImage(QRectF(QPointF(0, 0), points), *image);
        }
        if (painter.isActive())
            written = painter.end() && written;
        return written;
    });

    if (ok)
        qDebug("saved image to pdf success: %s", qPrintable(path));
    else
        qWarning("saved image to file failed: %s", qPrintable(path));
    return endSave(opened, ok);
}

} // namespace vexa
