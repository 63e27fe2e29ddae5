#include "scanimage.h"

#include "imageanalysis.h"
#include "imagehelper.h"
#include "jpegpipe.h"
#include "outputfile.h"
#include "pagebuffer.h"
#include "pagecontent.h"
#include "pagerotation.h"
#include "pageskew.h"
#include "runfolder.h"
#include "safefile.h"
#include "stagetimer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTime>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace vexa
{

namespace
{

const char *const Self = "ScanImage";

QByteArray now()
{
    return QTime::currentTime().toString("HH:mm:ss.zzz").toLocal8Bit();
}

// The pages of this run live in a folder of the run's own: no other user can
// have made it first, read the pages or plant a name in it.
const RunFolder &runFolder()
{
    static const RunFolder folder(QStringLiteral("/tmp/vexatmp"));
    return folder;
}

int drawNumber()
{
    // The toolkit's generator, never seeded: the same sequence in every run.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return qrand() % 1000;
    QT_WARNING_POP
}

// Reads a working file into pooled memory; false (and a null image) when it
// is missing or does not decode.
bool readWorkFile(const std::string &path, PageImage &page)
{
    QImageReader reader(QString::fromStdString(path));
    return readPage(reader, page);
}

// Runs a stage written for pooled pages on a caller's image.
template <typename Stage> void onCallerImage(QImage *image, Stage stage)
{
    PageImage page;
    page.image() = *image;
    stage(page);
    if (page.image().constBits() != image->constBits() || page.image().size() != image->size())
        *image = page.image().copy();
}

// The thumbnail fits 300 x 600 pixels: pages of ordinary proportions get
// it 300 wide, a thin strip gets a thin thumbnail rather than one 300 wide
// and as many times taller as the strip is thin.
QSize thumbnailSize(const QSize &page)
{
    const QSize fitted = page.scaled(300, 600, Qt::KeepAspectRatio);
    return QSize(std::max(1, fitted.width()), std::max(1, fitted.height()));
}

int remainder360(int angle)
{
    return angle % 360;
}

} // namespace

ScanImage::ScanImage()
{
    // A name is the page's once its base file exists: creating it claims the
    // name, so pages that draw the same number get names of their own.
    const RunFolder &folder = runFolder();
    for (int attempt = 0; folder.isValid() && attempt < 10000; ++attempt) {
        const std::string name =
            QFile::encodeName(
                folder.filePath(QDateTime::currentDateTime().toString("yyyyMMddHHmmss") +
                                QString("r%1").arg(drawNumber())))
                .toStdString();
        const int fd = safefile::createNew(name.c_str(), 0600);
        if (fd >= 0) {
            ::close(fd);
            fileName = name;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    // Without a name of its own the page keeps none: nothing is read or
    // written for it, and it hands out no images.
    if (fileName.empty()) {
        // Without the run's folder no name was tried: the folder is missing.
        nameError = folder.isValid() && errno != 0 ? errno : ENOENT;
        qDebug("scan image has no working file: %s", std::strerror(nameError));
        return;
    }
    // No base name ends with either suffix, so these are the page's too.
    showFileName = fileName + "show";
    handleFileName = fileName + "handle";
    qDebug("scan image temp file name %s", fileName.c_str());
    qDebug("scan image temp show file name %s", showFileName.c_str());
    qDebug("scan image temp handle file name %s", handleFileName.c_str());
}

QString ScanImage::workFolder()
{
    return runFolder().path();
}

ScanImage::~ScanImage()
{
    qDebug("delete scan image");
    for (const std::string *path : {&fileName, &showFileName, &handleFileName}) {
        if (!path->empty())
            ::unlink(path->c_str());
    }
}

void ScanImage::setImage(QImage *image, unsigned dpi, int quality)
{
    qDebug("set image %s", fileName.c_str());
    writeError = 0;
    if (!image) {
        qDebug("save image failed, because image is nullptr");
        writeError = EINVAL;
        return;
    }
    imageWidth = image->width();
    imageHeight = image->height();

    if (fileName.empty()) {
        writeError = nameError;
        return;
    }
    // Pages are the user's: their folder in /tmp must be the user's alone,
    // or whoever made it could read them or plant links at their names.
    const std::string folder = QFileInfo(QString::fromStdString(fileName)).path().toStdString();
    if (!safefile::ownFolder(folder.c_str(), 0700)) {
        writeError = errno;
        qDebug("save image path [%s] can't make: %s", folder.c_str(), std::strerror(errno));
        return;
    }

    const int dotsPerMeter = int(dpi * 39.37);
    image->setDotsPerMeterX(dotsPerMeter);
    image->setDotsPerMeterY(dotsPerMeter);

    StageClock clock;
    // What speck removal finds of the page serves the pipeline run below
    // when it left the page as it was.
    analysis::Background taken;
    QRect takenContent;
    bool specks = medianBlur && !image->isNull();
    if (specks) {
        bool changed = false;
        ImageHelper::removeSpecksFrom(image, medianBlurSize, nullptr, &taken, &takenContent,
                                      &changed);
        // Found on the page before its specks went, they serve only while
        // the page is still that page; its paper stays the paper where the
        // whitened margins leave it.
        specks = !changed;
        clock.lap("speck removal");
    }

    // The pipeline starts from the base file as written: it decodes the
    // file's bytes while they are being written.
    const QString path = QString::fromStdString(fileName);
    PageImage work;
    bool saved = false;
    bool piped = false;
    if (!image->isNull()) {
        JpegPipe pipe(*image, path, quality);
        piped = pipe.started();
        if (piped) {
            pipe.read(work);
            saved = pipe.finish();
            writeError = pipe.error();
            clock.lap("base file write");
        }
    }
    if (!piped) {
        writeError = writeImageFile(*image, path, "jpg", quality);
        saved = writeError == 0;
        clock.lap("base file write");
        if (saved)
            readWorkFile(fileName, work);
        clock.lap("base file read");
    }
    // A page whose base file is not whole is no page: the pipeline, which
    // would write two more files, is not run for it.
    if (!saved) {
        if (writeError == 0)
            writeError = EIO;
        qDebug("save image failed: %s", std::strerror(writeError));
        return;
    }
    qDebug("save image to %s ok", fileName.c_str());
    specklessPaper.reset();
    if (medianBlur && !image->isNull())
        specklessPaper = std::make_shared<analysis::Paper>(taken.paper);
    correct(work, specks ? &taken : nullptr, specks ? &takenContent : nullptr);
}

void ScanImage::preHandle()
{
    writeError = 0;
    StageClock clock;
    PageImage work;
    readWorkFile(fileName, work);
    clock.lap("base file read");
    correct(work);
}

void ScanImage::correct(PageImage &work, const analysis::Background *known, const QRect *content)
{
    StageClock clock;
    QImage *image = &work.image();

    // What speck removal found of the page as taken in serves the stages
    // after it for as long as the page is still that page: background reset
    // changes it, and so does a turn.

    // The page's gray levels travel from stage to stage while they are valid.
    analysis::PageGray gray;
    analysis::ScanHints hints;
    hints.paper = specklessPaper.get();
    // The page as scanned: its lid and the sheet's edges against it, which
    // the stages after background reset and a turn no longer see whole.
    analysis::Background scan;
    bool scanned = false;
    auto search = [&] {
        const int dpi = analysis::dpiOf(*image);
        return known ? *known
                     : analysis::findBackground(*image, gray.plane, gray.hist, dpi,
                                                analysis::bandWidth(3, dpi), nullptr, &hints);
    };
    // Skew is read off the page as scanned: paper as light as the lid
    // beside it shows the sheet's edges only before reset paints it over.
    GrayPlane taken;
    bool tookPlane = false;
    if (resetBGColor && !image->isNull()) {
        if (deskew && gray.of(*image)) {
            const int dpi = analysis::dpiOf(*image);
            scan = search();
            known = &scan;
            tookPlane = analysis::skewPlane(*image, gray.plane, gray.hist, dpi, 3, skewFactor(dpi),
                                            taken, known, nullptr, &hints);
        }
        resetOn(*image, resetColor, gray, known, &scan, &hints);
        scanned = true;
        known = nullptr;
    }
    clock.lap("background reset");
    analysis::Background measured;
    bool skewMeasured = false;
    deskewOn(*image, gray, known, &measured, &skewMeasured, scanned ? &scan.border : nullptr,
             &hints, tookPlane ? &taken : nullptr);
    clock.lap("skew detection");
    if (!scanned && skewMeasured) {
        scan = measured;
        scanned = true;
    }
    const int turn = getRoteAngle() % 360;
    if (elimBorder && turn != 0 && !scanned && !image->isNull() && gray.of(*image)) {
        scan = search();
        scanned = true;
    }
    const QSize unturned = image->size();
    analysis::Coverage covered;
    rotatePage(work, getRoteAngle(), true, &gray, &covered);
    if (turn != 0)
        known = nullptr;
    clock.lap("rotation");
    // A turn adds no edge of the scan's frame: the turned page has the lid
    // the page had (one scan has one lid), and the sheet's edges turn with
    // it; after background reset painted the lid over, those edges are all
    // that is left of it.
    const QSize turnedSize = work.image().size();
    analysis::LidModel lid = scan.lid.turned(turn, unturned, turnedSize);
    // The paper, painted over too, reads the colour now.
    analysis::Background painted = scan;
    const bool paintedOver = scanned && resetBGColor && scan.border.any;
    if (paintedOver) {
        if (turn != 0) {
            analysis::SheetEdge edges[4];
            for (int k = 0; k < 4; ++k)
                edges[k] = scan.border.edges[k].turned(turn, unturned, turnedSize);
            // An edge's line is good to a few pixels where it is drawn on
            // past its stretch of lid: a millimetre of the painted lid stays.
            const int dpi = analysis::dpiOf(*image);
            painted.border =
                analysis::borderOutside(edges, turnedSize.width(), turnedSize.height(), dpi / 25.0);
        }
        if (painted.paper.found) {
            painted.paper.level = analysis::lumaIn(image->format(), resetColor);
            painted.paper.light = painted.paper.level >= 64;
            painted.paper.sloped = false;
        }
    }
    if (scanned && turn != 0)
        hints.lid = &lid;
    elimBorderOn(work, gray, &covered, known ? content : nullptr, &hints,
                 paintedOver ? &painted : nullptr);
    manualCropOn(work);
    clock.lap("border removal");

    bool shown = false;
    if (!image->isNull()) {
        int error = writeImageFile(*image, QString::fromStdString(handleFileName), "jpg", 100);
        clock.lap("handle file write");
        if (error == 0) {
            const QImage show = image->scaled(thumbnailSize(image->size()), Qt::IgnoreAspectRatio,
                                              Qt::FastTransformation);
            error = writeImageFile(show, QString::fromStdString(showFileName), "jpg", 70);
            clock.lap("show file write");
        }
        if (writeError == 0)
            writeError = error;
        shown = error == 0;
    }
    if (shown)
        qDebug("save show image to %s ok", showFileName.c_str());
    else
        qDebug("save show image failed");
}

void ScanImage::handleResetBGColor(QImage *image, unsigned colour)
{
    analysis::PageGray gray;
    QImage none;
    resetOn(image ? *image : none, colour, gray);
}

void ScanImage::resetOn(QImage &image, unsigned colour, analysis::PageGray &gray,
                        const analysis::Background *known, analysis::Background *found,
                        const analysis::ScanHints *hints)
{
    if (!resetBGColor)
        return;
    qDebug("%s[%s] handle reset background color", now().constData(), Self);
    if (image.isNull()) {
        qDebug("skip handle reset background color");
        return;
    }
    if (checkBytesPerPixel(&image) != 4)
        image = image.convertToFormat(QImage::Format_ARGB32);
    analysis::resetBackground(image, colour, 3, gray, known, found, hints);
}

void ScanImage::handleDeskew(QImage *image)
{
    analysis::PageGray gray;
    QImage none;
    deskewOn(image ? *image : none, gray);
}

void ScanImage::deskewOn(const QImage &image, analysis::PageGray &gray,
                         const analysis::Background *known, analysis::Background *found,
                         bool *measured, const analysis::Border *sheet,
                         const analysis::ScanHints *hints, const GrayPlane *taken)
{
    if (!deskew) {
        skewAngle = 0;
        return;
    }
    qDebug("%s[%s] handle deskew: ", now().constData(), Self);
    if (image.isNull() || !gray.of(image)) {
        qDebug("skip handle deskew");
        return;
    }

    double angle = 0;
    const bool hit = measureSkew(image, gray.plane, gray.hist, analysis::dpiOf(image), angle,
                                 nullptr, known, found, sheet, hints, taken);
    if (measured)
        *measured = true;
    if (hit && std::fabs(angle) >= 0.01) {
        // The nearest whole degree. The detector works in tenths of a degree,
        // and the round trip through radians can land a hair off a tenth
        // (11 degrees comes back as 10.999999999999998): such a hair decides
        // nothing.
        const double degrees = -(angle * 180) / M_PI;
        skewAngle = int(std::lround(std::round(degrees * 1e6) / 1e6));
    } else {
        skewAngle = 0;
    }
    qDebug("skew angle %d", skewAngle);
}

void ScanImage::handleElimBorder(QImage *image)
{
    if (!elimBorder)
        return;
    if (!image) {
        qDebug("%s[%s] handle elim black border", now().constData(), Self);
        qDebug("skip handle elim black border");
        return;
    }
    onCallerImage(image, [this](PageImage &page) {
        analysis::PageGray gray;
        elimBorderOn(page, gray, nullptr);
    });
}

void ScanImage::elimBorderOn(PageImage &page, analysis::PageGray &gray,
                             const analysis::Coverage *covered, const QRect *known,
                             const analysis::ScanHints *hints, const analysis::Background *painted)
{
    if (!elimBorder)
        return;
    qDebug("%s[%s] handle elim black border", now().constData(), Self);
    QImage &image = page.image();
    if (image.isNull() || (!known && !gray.of(image))) {
        qDebug("skip handle elim black border");
        return;
    }
    const QSize baseSize = QImageReader(QString::fromStdString(fileName)).size();
    const double r = double(baseSize.width()) / image.width();
    qDebug("wait real handle");
    const int dpi = analysis::dpiOf(image);
    const QRect rect = known ? *known
                             : analysis::contentRect(image, gray.plane, gray.hist, dpi,
                                                     analysis::bandWidth(3, dpi), true, covered,
                                                     nullptr, hints, painted);
    elimBorderRect =
        QRect(int(rect.x() * r), int(rect.y() * r), int(rect.width() * r), int(rect.height() * r));
    page.crop(rect);
    gray.valid = false;
}

void ScanImage::handleManualElimBorder(QImage *image)
{
    if (!manualElimBorder || !image)
        return;
    onCallerImage(image, [this](PageImage &page) { manualCropOn(page); });
}

void ScanImage::manualCropOn(PageImage &page)
{
    QImage &image = page.image();
    if (!manualElimBorder || image.isNull() || imageWidth == 0)
        return;
    const double r = double(image.width()) / imageWidth;
    const QRect rect(int(elimBorderRect.x() * r), int(elimBorderRect.y() * r),
                     int(elimBorderRect.width() * r), int(elimBorderRect.height() * r));
    // A rectangle that holds nothing of the page would leave no page at all.
    if (!rect.intersects(image.rect())) {
        qDebug("skip crop (%d, %d, %d, %d): nothing of the page inside", rect.x(), rect.y(),
               rect.width(), rect.height());
        return;
    }
    page.crop(rect);
}

QImage *ScanImage::getSaveImage(vexa_color_format format)
{
    qDebug("get save image");
    // A handle file the last run could not write whole may still decode,
    // with part of the page missing: no page is better than that one.
    if (writeError != 0) {
        qDebug("working files not whole: %s", std::strerror(writeError));
        return nullptr;
    }
    QImage *image = new QImage(QString::fromStdString(handleFileName));
    if (image->format() != QImage::Format_RGB32) {
        qDebug("image format is %d not RGB32", int(image->format()));
        delete image;
        return nullptr;
    }
    applyTonalEdits(image, format);
    return image;
}

QImage *ScanImage::getShowImage(vexa_color_format format)
{
    const QImage show(QString::fromStdString(showFileName));
    if (show.format() != QImage::Format_RGB32) {
        qDebug("image format is %d not RGB32", int(show.format()));
        return nullptr;
    }
    const QSize size = keepAspectRatio(show.width(), show.height(), showWidth, showHeight);
    QImage *image = new QImage(show.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    applyTonalEdits(image, format);
    qDebug("generate show image in (%d, %d)", image->width(), image->height());
    return image;
}

void ScanImage::applyTonalEdits(QImage *image, vexa_color_format format) const
{
    handleContractAndBrightness(image, contrast, brightness);
    handleGamma(image, gamma);
    if (format == vexa_color_gray)
        handleGray(image, GrayWeighted, 0.3, 0.59, 0.11);
    else if (format == vexa_color_mono)
        handleMono(image, 128);
}

void ScanImage::setShowSize(int width, int height, bool)
{
    showWidth = qBound(1, width, 10000);
    showHeight = qBound(1, height, 10000);
    qDebug("set show image size in (%d, %d) result is (%d, %d)", showWidth, showHeight, showWidth,
           showHeight);
}

QSize ScanImage::keepAspectRatio(int w, int h, int maxW, int maxH)
{
    if (w == 0 || h == 0)
        return QSize(maxW, maxH);
    const int e = int(double(maxW) / w * h);
    if (maxH >= e)
        return QSize(maxW, e);
    return QSize(int(double(maxH) / h * w), maxH);
}

void ScanImage::setContract(int value)
{
    contrast = qBound(-100, value, 100);
}
void ScanImage::setBrightness(int value)
{
    brightness = qBound(-100, value, 100);
}
void ScanImage::setGamma(int value)
{
    gamma = qBound(1, value, 50);
}
void ScanImage::setOCROut(bool on)
{
    ocrOut = on;
}

void ScanImage::setRightAngle(int angle)
{
    rightAngle = remainder360(angle);
    preHandle();
}

void ScanImage::rote90Left()
{
    setRightAngle(rightAngle - 90);
}
void ScanImage::rote90Right()
{
    setRightAngle(rightAngle + 90);
}

void ScanImage::setFineAngle(int angle)
{
    fineAngle = remainder360(angle);
    preHandle();
}

void ScanImage::setDeskew(bool on)
{
    if (deskew == on)
        return;
    deskew = on;
    preHandle();
}

void ScanImage::setResetBGColor(bool on, unsigned colour)
{
    resetColor = colour;
    if (resetBGColor == on)
        return;
    resetBGColor = on;
    preHandle();
}

void ScanImage::setMedianBlur(bool on, int size)
{
    medianBlurSize = size;
    medianBlur = on;
    preHandle();
}

void ScanImage::setElimBorder(bool on)
{
    elimBorder = on;
    manualElimBorder = false;
    preHandle();
}

void ScanImage::setElimBorderRect(QRect rect)
{
    // An empty rectangle, or one beside the page, is no crop: the previous
    // one stays.
    if (rect.isEmpty() || (imageWidth > 0 && !rect.intersects(pageFrame()))) {
        qDebug("ignore crop (%d, %d, %d, %d)", rect.x(), rect.y(), rect.width(), rect.height());
        return;
    }
    elimBorderRect = rect;
    manualElimBorder = true;
    preHandle();
}

QRect ScanImage::pageFrame() const
{
    // The crop frame scales both axes by the base width: a page turned by a
    // right angle is imageHeight wide in it.
    const bool turned = std::abs(rightAngle) == 90 || std::abs(rightAngle) == 270;
    if (!turned || imageHeight == 0)
        return QRect(0, 0, imageWidth, imageHeight);
    return QRect(0, 0, imageWidth, int(double(imageWidth) * imageWidth / imageHeight));
}

int ScanImage::checkBytesPerPixel(QImage *image)
{
    if (!image)
        return 0;
    switch (image->format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        qDebug("image format[%d] is xRGB", int(image->format()));
        return 4;
    case QImage::Format_RGB888:
        qDebug("image format[%d] is RGB", int(image->format()));
        return 3;
    default:
        qDebug("image format[%d] not support by image process", int(image->format()));
        return 0;
    }
}

} // namespace vexa
