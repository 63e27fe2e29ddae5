// Small fixtures shared by the image list, OCR and save tests.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "libimageprocess.h"

namespace fixtures
{

// Folder of the OCR engine stand-in that runs tesseract.
inline QString realEngineDir()
{
    return QStringLiteral(VEXA_BINARY_DIR "/sim/ocr");
}

// Sets PATH for the life of the object: the given folder first, then the
// system folders (for /bin/sh, cat and tesseract).
class SearchPath
{
public:
    explicit SearchPath(const QString &first) : saved(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(first) + ":/usr/local/bin:/usr/bin:/bin");
    }
    ~SearchPath() { qputenv("PATH", saved); }

private:
    const QByteArray saved;
};

// Writes an executable shell script.
inline bool writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// A white 32-bit page with paragraphs of text drawn from the top left.
inline QImage textPage(const QSize &size, const QStringList &paragraphs, int pixelSize,
                       const QString &family = QStringLiteral("DejaVu Serif"))
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(family);
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const int margin = qMin(size.width(), size.height()) / 12;
    QRect box(margin, margin, size.width() - 2 * margin, size.height() - margin);
    for (const QString &paragraph : paragraphs) {
        QRect used;
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, paragraph, &used);
        box.setTop(used.bottom() + pixelSize);
    }
    return page;
}

// A few paragraphs of plain English: enough text for orientation detection.
inline QStringList englishParagraphs()
{
    return {QStringLiteral(
                "The scanner takes each sheet from the feeder and hands the page to the "
                "application, which corrects the background, the skew and the borders before "
                "the user reviews the result on the screen."),
            QStringLiteral(
                "Every page can be turned, cropped and brightened. The changes are kept with "
                "the page and applied again whenever the document is written as a picture, a "
                "portable document or a text file."),
            QStringLiteral(
                "When the orientation of a page is wrong, the recognition engine reports the "
                "angle that restores it, and the page is turned before it joins the list of "
                "scanned pages in the order they arrived."),
            QStringLiteral(
                "Saving writes one file for each page or one document holding all of them, in "
                "colour, in shades of gray or in black and white, as the chosen policy asks.")};
}

// Counts pixels whose channels differ from the expected colour by more than
// the tolerance (JPEG working files are lossy).
inline int pixelsOff(const QImage &image, const QRect &area, QRgb expected, int tolerance)
{
    int off = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAbs(qRed(p) - qRed(expected)) > tolerance ||
                qAbs(qGreen(p) - qGreen(expected)) > tolerance ||
                qAbs(qBlue(p) - qBlue(expected)) > tolerance)
                ++off;
        }
    return off;
}

// Pages of noise: no writer squeezes them into a few kilobytes.
inline void addNoisePages(vexa::Libimageprocess &list, int count, quint32 seed)
{
    QRandomGenerator random(seed);
    for (int i = 0; i < count; ++i) {
        QImage page(240, 200, QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                page.setPixel(x, y, random.generate() | 0xFF000000u);
        list.appendImage(&page);
    }
}

// A page of three areas: light paper, a dark band of the given blue shade on
// the left third and a red block in the middle.
inline QImage samplePage(const QSize &size, int shade)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(qRgb(240, 230, 220));
    QPainter painter(&page);
    painter.fillRect(0, 0, size.width() / 3, size.height(), qRgb(20, 20, shade));
    painter.fillRect(size.width() / 3, size.height() / 4, size.width() / 3, size.height() / 2,
                     qRgb(200, 40, 40));
    return page;
}

// Takes a sample page of each size into the list, each of its own shade.
inline void addSamplePages(vexa::Libimageprocess &list, const QList<QSize> &sizes)
{
    for (int i = 0; i < sizes.size(); ++i) {
        QImage page = samplePage(sizes[i], 60 + 40 * i);
        list.appendImage(&page);
    }
}

} // namespace fixtures
