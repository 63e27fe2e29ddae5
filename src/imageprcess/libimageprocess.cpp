/*
 * Keeps an ordered list of scanned pages that it owns, one selected index, and the settings used
 * when pages are taken in and handed out. Raw pixels, a raw file or an image file are first turned
 * into a 32-bit image and end in appendImage(QImage *), which applies the list's colour format and
 * orientation step, builds a ScanImage and adds it only when its working files were written. Edits
 * and queries by index go through pageAt(), which turns a bad index into a null page. Images
 * handed out belong to the caller, who releases them with endImage().
 */
#include "libimageprocess.h"
#include "savesession.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace vexa
{

namespace
{

// Bytes of a raw 24-bit page of width x height pixels, or -1 when the size
// is not a page the list can hold: non-positive, or too large for the
// 32-bit image it becomes (Qt images are limited to INT_MAX bytes).
qint64 rawPageBytes(int width, int height)
{
    if (width <= 0 || height <= 0)
        return -1;
    // Widened before multiplying: 65536 x 65536 would not fit in an int. The limit works out at
    // 536870911 pixels, so 30000 x 20000 is refused, while 2480 x 3508 passes and gives 8699840 *
    // 3 = 26099520 bytes.
    const qint64 pixels = qint64(width) * height;
    if (pixels > INT_MAX / 4)
        return -1;
    return pixels * 3;
}

const char *boolText(bool on)
{
    return on ? "true" : "false";
}

} // namespace

Libimageprocess::Libimageprocess()
{
    // The members declared without an initial value get their first one here, so this has to run
    // before anything reads them.
    initConfig();
}

Libimageprocess::~Libimageprocess()
{
    qDebug("delete image process");
    while (!images.isEmpty())
        delete images.takeFirst();
}

// Resets the list's own values only: settings already passed on to pages stay with those pages.
// The selection becomes -1 even when there are pages, and the next getSelectedIndex() then moves
// it to 0.
void Libimageprocess::initConfig()
{
    selectedIndex = -1;
    imageFormat = 0;
    mediumType = 0;
    colorFormat = 0;
    paperUnit = 0;
    dpi = 200;
    paperWidth = 210;
    paperHeight = 297;
    quality = 70;
    multiColorOutColor = false;
    multiColorOutGray = false;
    multiColorOutMono = false;
    elimBorder = false;
    resetBGColor = false;
    // Gamma is counted in tenths, so 10 stands for 1.0.
    gammaAll = 10;
    medianBlur = false;
    medianBlurSize = 3;
    detectOrientation = false;
    ocrOut = false;
    ocrLang = QStringLiteral("chi_sim");
}

// ---- list and selection --------------------------------------------------

int Libimageprocess::getImageCount()
{
    qDebug() << "list size " << images.size();
    return images.size();
}

// Deletes the pages but leaves selectedIndex as it was; getSelectedIndex() brings it to -1 when it
// is next asked for.
void Libimageprocess::clearList()
{
    qDeleteAll(images);
    images.clear();
}

void Libimageprocess::removeImage(int index)
{
    qDebug("remove image at %d", index);
    if (!checkIndexValidate(index))
        return;
    delete images.takeAt(index);
    // Clamps the old selection to the shorter list. With five pages and the last one (4) selected,
    // removing any page leaves 3 selected; removing the only page gives -1.
    setSelectedIndex(selectedIndex);
    qDebug("image list size is %d, selected index is %d", images.size(), selectedIndex);
}

int Libimageprocess::moveImage(int from, int to)
{
    qDebug("move image from %d to %d", from, to);
    if (from < 0 || from >= images.size()) {
        qWarning("from index %d out of array size, move failed", from);
        return 1;
    }
    if (to < 0 || to >= images.size()) {
        qWarning("to index %d out of array size, move failed", to);
        return 2;
    }
    // The to index is the page's place after the move: moving 0 to 2 in A B C D gives B C A D. The
    // selection follows the moved page, whichever page was selected before.
    images.move(from, to);
    selectedIndex = to;
    qDebug("move success, selectedIndex change to %d", selectedIndex);
    return 0;
}

int Libimageprocess::moveImageToNext(int index)
{
    // On the last page the target equals the list size, so moveImage() returns 2 and nothing
    // changes. moveImageToPrev() ends the same way on the first page, with a target of -1.
    return moveImage(index, index + 1);
}

int Libimageprocess::moveImageToPrev(int index)
{
    return moveImage(index, index - 1);
}

bool Libimageprocess::checkIndexValidate(int index)
{
    if (index >= 0 && index < images.size()) {
        qDebug("index %d is validate", index);
        return true;
    }
    qWarning("index %d is invalidate", index);
    return false;
}

bool Libimageprocess::checkIndexInValidate(int index)
{
    return !checkIndexValidate(index);
}

int Libimageprocess::setSelectedIndex(int index)
{
    // The empty list is tested first because it has no index to clamp to. With three pages, -5
    // gives 0 and 7 gives 2.
    int value = index;
    if (images.isEmpty())
        value = -1;
    else if (value < 0)
        value = 0;
    else if (value >= images.size())
        value = images.size() - 1;
    selectedIndex = value;
    qDebug("set selected index is %d, result is %d", index, selectedIndex);
    return selectedIndex;
}

int Libimageprocess::getSelectedIndex()
{
    // Clamps again instead of returning the stored number, since clearList() and initConfig() can
    // leave one that no longer matches the list.
    return setSelectedIndex(selectedIndex);
}

int Libimageprocess::selectNextImage()
{
    qDebug("select next image");
    // Stops at the end without wrapping round: on the last page the index goes one too far and is
    // clamped back. selectPrevImage() stops at 0 in the same way.
    return setSelectedIndex(selectedIndex + 1);
}

int Libimageprocess::selectPrevImage()
{
    qDebug("select prev image");
    return setSelectedIndex(selectedIndex - 1);
}

// The single gate for access by index. The page stays owned by the list, so the pointer is good
// only until that page is removed or the list is cleared. A bad index also logs a warning.
ScanImage *Libimageprocess::pageAt(int index)
{
    return checkIndexValidate(index) ? images.at(index) : nullptr;
}

// ---- output settings -----------------------------------------------------

void Libimageprocess::setImageFormat(vexa_image_format format)
{
    qDebug("set image format %d", int(format));
    imageFormat = format;
}

void Libimageprocess::setMediumType(vexa_medium_type type)
{
    qDebug("set medium type %d", int(type));
    mediumType = type;
}

// Acts at both ends: appendImage() converts colour pages by it as they come in, and getSaveImage()
// picks the pixel format by it. Pages already in the list are not converted here.
void Libimageprocess::setColorFormat(vexa_color_format format)
{
    qDebug("set color format %d", int(format));
    colorFormat = format;
}

void Libimageprocess::setPaperUnit(vexa_paper_unit unit)
{
    qDebug("set paper unit %d", int(unit));
    paperUnit = unit;
}

int Libimageprocess::getPaperUnit()
{
    qDebug("get Paper Unit");
    return paperUnit;
}

void Libimageprocess::setDPI(unsigned value)
{
    qDebug("set dpi %u", value);
    // Values outside the range are moved to the nearest end: 50 becomes 75 and 2400 becomes 1200.
    // appendImage() hands the value to each new page, so a change does not reach the pages already
    // listed.
    dpi = qBound(75u, value, 1200u);
}

void Libimageprocess::setPaperSize(unsigned width, unsigned height)
{
    // Both sides are kept at 1 or more, so a zero size cannot be stored; a width of 300 becomes
    // 216.
    paperWidth = qBound(1u, width, 216u);
    paperHeight = qBound(1u, height, 356u);
}

void Libimageprocess::setQuality(int value)
{
    // Out-of-range values are not clamped: 101 is stored as -1, not as 100.
    quality = (value >= 0 && value <= 100) ? value : -1;
}

// The three multi-colour flags are independent: setting one leaves the other two alone, so several
// can be on together.
void Libimageprocess::setMultiColorOutColor(bool on)
{
    qDebug("set multi color out color %s", boolText(on));
    multiColorOutColor = on;
}

void Libimageprocess::setMultiColorOutGray(bool on)
{
    qDebug("set multi color out gray %s", boolText(on));
    multiColorOutGray = on;
}

void Libimageprocess::setMultiColorOutMono(bool on)
{
    qDebug("set multi color out mono %s", boolText(on));
    multiColorOutMono = on;
}

// Changes the list's flag only. Each page has a flag of its own, set through the overload that
// takes an index.
void Libimageprocess::setOCROut(bool on)
{
    qDebug("set OCR out %s", boolText(on));
    ocrOut = on;
}

void Libimageprocess::setOCRLang(const QString &lang)
{
    qDebug("set OCR lang %s", qPrintable(lang));
    ocrLang = lang;
}

void Libimageprocess::setGammaAll(int gamma)
{
    gammaAll = gamma;
    // qAsConst keeps the loop from detaching the list, which would copy its pointer array if it
    // were shared.
    for (ScanImage *page : qAsConst(images))
        if (page)
            page->setGamma(gamma);
}

// ---- list-wide page settings ---------------------------------------------

bool Libimageprocess::setElimBorder(bool on)
{
    elimBorder = on;
    for (ScanImage *page : qAsConst(images))
        if (page)
            page->setElimBorder(on);
    return !images.isEmpty();
}

bool Libimageprocess::setResetBGColor(bool on, unsigned color)
{
    resetBGColor = on;
    for (ScanImage *page : qAsConst(images))
        if (page)
            page->setResetBGColor(on, color);
    return !images.isEmpty();
}

bool Libimageprocess::setMedianBlur(bool on, int size)
{
    // Kept as well as applied, because appendImage() gives both values to every page taken in
    // later.
    medianBlur = on;
    medianBlurSize = size;
    for (ScanImage *page : qAsConst(images))
        if (page)
            page->setMedianBlur(on, size);
    return !images.isEmpty();
}

// ---- per-page edits and queries ------------------------------------------

bool Libimageprocess::setContract(int index, int contrast)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->setContract(contrast);
    // The pointer converts to bool, so the result tells whether the index named a page, not
    // whether the value changed anything. The other per-page setters that return bool work the
    // same way.
    return page;
}

bool Libimageprocess::setBrightness(int index, int brightness)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->setBrightness(brightness);
    return page;
}

bool Libimageprocess::setGamma(int index, int gamma)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->setGamma(gamma);
    return page;
}

bool Libimageprocess::setFineAngle(int index, int degrees)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->setFineAngle(degrees);
    return page;
}

bool Libimageprocess::rote90Left(int index)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->rote90Left();
    return page;
}

bool Libimageprocess::rote90Right(int index)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->rote90Right();
    return page;
}

bool Libimageprocess::setDeskew(int index, bool on)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->setDeskew(on);
    return page;
}

bool Libimageprocess::setElimBorder(int index, bool on)
{
    // Touches this page only. The list's elimBorder flag stays, so the two can differ until the
    // next list-wide call overwrites the page's value.
    ScanImage *page = pageAt(index);
    if (page)
        page->setElimBorder(on);
    return page;
}

bool Libimageprocess::setResetBGColor(int index, bool on, unsigned color)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->setResetBGColor(on, color);
    return page;
}

void Libimageprocess::setElimBorderRect(int index, const QRect &rect)
{
    // Returns nothing, so a bad index shows only as the warning from checkIndexValidate().
    if (ScanImage *page = pageAt(index))
        page->setElimBorderRect(rect);
}

bool Libimageprocess::setOCROut(int index, bool on)
{
    ScanImage *page = pageAt(index);
    if (page)
        page->setOCROut(on);
    return page;
}

int Libimageprocess::getContract(int index)
{
    ScanImage *page = pageAt(index);
    // A 0 can also come from a bad index. Callers that must tell the two apart have to check the
    // index first; the other numeric getters share this.
    return page ? page->getContrast() : 0;
}

int Libimageprocess::getBrightness(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getBrightness() : 0;
}

int Libimageprocess::getGamma(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getGamma() : 0;
}

int Libimageprocess::getRightAngle(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getRightAngle() : 0;
}

int Libimageprocess::getFineAngle(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getFineAngle() : 0;
}

bool Libimageprocess::getDeskew(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getDeskew() : false;
}

bool Libimageprocess::getElimBorder(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getElimBorder() : false;
}

bool Libimageprocess::getResetBGColor(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getResetBGColor() : false;
}

bool Libimageprocess::getOCROut(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getOCROut() : false;
}

QSize Libimageprocess::getImageSize(int index)
{
    ScanImage *page = pageAt(index);
    // QSize(-1, -1) fails isValid(), so unlike the numeric getters this one lets a caller
    // recognise a bad index.
    return page ? page->getImageSize() : QSize(-1, -1);
}

QRect Libimageprocess::getElimBorderRect(int index)
{
    ScanImage *page = pageAt(index);
    return page ? page->getElimBorderRect() : QRect();
}

// ---- images handed out ---------------------------------------------------

QImage *Libimageprocess::getShowImage(int index, int width, int height, vexa_color_format format)
{
    ScanImage *page = pageAt(index);
    if (!page) {
        qWarning("index validate return nullptr");
        return nullptr;
    }
    // The size is stored in the page before the image is asked for, so the order of these two
    // calls matters. It also stays set on the page after this call.
    page->setShowSize(width, height, true);
    return page->getShowImage(format);
}

QImage *Libimageprocess::getShowImage(int width, int height, vexa_color_format format)
{
    // With an empty list the selection is -1, which the indexed overload answers with a null
    // pointer.
    return getShowImage(getSelectedIndex(), width, height, format);
}

QImage *Libimageprocess::getSaveImage(int index, vexa_color_format format)
{
    ScanImage *page = pageAt(index);
    if (!page)
        return nullptr;
    // This image is already the caller's, so it can be converted in place. Gray is tested first
    // for both settings: a gray list with a black-and-white stream gives Indexed8, and so does a
    // black-and-white list with a gray stream. Mono also covers gray pages that appendImage() let
    // through without a threshold.
    QImage *image = page->getSaveImage(format);
    if (!image)
        return nullptr;
    // The list's own gray format wins over a black-and-white stream.
    if (colorFormat == vexa_color_gray || format == vexa_color_gray)
        *image = image->convertToFormat(QImage::Format_Indexed8);
    else if (colorFormat == vexa_color_mono || format == vexa_color_mono)
        *image = image->convertToFormat(QImage::Format_Mono);
    return image;
}

QImage *Libimageprocess::getSaveImage(vexa_color_format format)
{
    return getSaveImage(getSelectedIndex(), format);
}

void Libimageprocess::endImage(QImage *image)
{
    if (!image)
        return;
    // The pointer comes in by value, so the caller's own copy still holds the old address and must
    // not be used again.
    delete image;
    qDebug("delete image and reset pointer to nullptr");
}

// ---- taking pages in -----------------------------------------------------

bool Libimageprocess::appendRGBDataImage(std::string path, int width, int height)
{
    qDebug("append RGB Data image: %s", path.c_str());
    // Cleared at the start of every append, so that lastPageError() never reports the failure of
    // an earlier page.
    pageError = 0;
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.exists()) {
        qDebug("file not exists");
        return false;
    }

    const qint64 expected = rawPageBytes(width, height);
    if (expected < 0) {
        // Nothing is allocated for a size that cannot be a page; the caller
        // still relies on the raw file being gone.
        qWarning("page size %d x %d can not be taken in, page dropped", width, height);
        file.remove();
        return false;
    }
    // The nothrow form turns a failed allocation into a null pointer, so the raw file can still be
    // deleted and ENOMEM reported instead of an exception leaving the function.
    std::unique_ptr<uchar[]> buffer(new (std::nothrow) uchar[size_t(expected)]);
    if (!buffer) {
        qWarning("no memory for a page of %d x %d, page dropped", width, height);
        file.remove();
        pageError = ENOMEM;
        return false;
    }

    qint64 got = 0;
    if (file.open(QIODevice::ReadOnly)) {
        // One read may return less than was asked for, so reading goes on until the page is full
        // or the file ends. Bytes beyond the expected size are ignored. A 100 x 100 page needs
        // 30000 bytes; a file of 24000 leaves the last 20 rows to the memset below.
        while (got < expected) {
            const qint64 n =
                file.read(reinterpret_cast<char *>(buffer.get()) + got, expected - got);
            if (n <= 0)
                break;
            got += n;
        }
        file.close();
    }
    // A short file leaves the rest of the page black.
    std::memset(buffer.get() + got, 0, size_t(expected - got));
    qDebug() << "read size " << got << "size" << expected;
    // The pixels are in memory by now, so the file can go before the page is built; it is gone
    // even if the append below fails.
    file.remove();

    return appendRGBDataImage(buffer.get(), width, height);
}

bool Libimageprocess::appendRGBDataImage(uchar *data, int width, int height)
{
    qDebug() << "appendImage with data:" << width << height;
    pageError = 0;
    if (!data)
        return false;
    if (rawPageBytes(width, height) < 0) {
        qWarning("page size %d x %d can not be taken in, page dropped", width, height);
        return false;
    }
    // Wraps the caller's bytes without copying them. The row length is given because QImage
    // otherwise expects rows padded to 4 bytes: 101 pixels take 303 bytes here, not 304, and every
    // row would start further off. The size check above also keeps width * 3 within an int.
    const QImage raw(data, width, height, width * 3, QImage::Format_RGB888);
    qDebug("convert RGB888 to RGB32");
    // The change of format makes a new image with its own pixels, so nothing refers to data once
    // this call returns.
    QImage image = raw.convertToFormat(QImage::Format_RGB32);
    return appendImage(&image);
}

bool Libimageprocess::appendImage(QImage *image)
{
    pageError = 0;
    if (!image) {
        qWarning("image is null");
        return false;
    }
    qDebug() << "appendImage width QImage: " << image->size();

    // Pages whose pixels are all gray already are kept as they are.
    if (colorFormat == vexa_color_gray && !image->isGrayscale())
        ScanImage::handleGray(image, GrayWeighted, 0.3, 0.59, 0.11);
    else if (colorFormat == vexa_color_mono && !image->isGrayscale())
        ScanImage::handleMono(image, 128);

    // Done before the page is created, so that setImage() receives pixels that are already
    // upright.
    if (detectOrientation)
        correctOrientation(image);

    auto *page = new ScanImage;
    page->setMedianBlur(medianBlur, medianBlurSize);
    page->setImage(image, dpi, quality);
    // A page without whole working files would show and save as nothing.
    if (page->getWriteError() != 0) {
        // Copied out first, because the page holding the number is deleted just below. The list
        // and the selection have not been touched yet, so a failed page leaves both as they were.
        pageError = page->getWriteError();
        qWarning("page not taken in, its working files could not be written: %s",
                 std::strerror(pageError));
        delete page;
        return false;
    }
    // From here the list owns the page and deletes it. The new page becomes the selected one: with
    // three pages already present it gets index 3.
    images.append(page);
    selectedIndex = images.size() - 1;
    qDebug("image list size is %d, selected index is %d", images.size(), selectedIndex);
    return true;
}

bool Libimageprocess::appendImage(QString path)
{
    qDebug() << "appendImage with file:" << path;
    pageError = 0;
    QImage image(path);
    // A missing file and one that does not decode both end here, with pageError still 0 because no
    // system error number is known.
    if (image.isNull()) {
        qWarning("can not read image %s", qPrintable(path));
        return false;
    }
    // Pages expect 32-bit RGB whatever the file holds.
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    // Any conversion or rotation done in place affects this local image only, not the file at
    // path.
    return appendImage(&image);
}

std::string Libimageprocess::convertQString(QString text)
{
    // Uses the locale's 8-bit encoding, so characters which that encoding lacks do not survive.
    return text.toLocal8Bit().toStdString();
}

} // namespace vexa
