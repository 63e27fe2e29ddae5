// One scanned page: three JPEG working files in the run's folder
// /tmp/vexatmp-XXXXXX, the page's edit settings and its correction pipeline.
#pragma once

#include "policy.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace vexa
{

class PageImage;
class GrayPlane;
namespace analysis
{
struct PageGray;
struct Coverage;
struct Background;
struct LidModel;
struct Border;
struct Paper;
struct ScanHints;
} // namespace analysis

// Kind of gray conversion of ScanImage::handleGray.
enum GrayType : int32_t { GrayMax = 0, GrayAverage = 1, GrayWeighted = 2 };

// Limits a channel value to 0..255.
inline int clamp(int value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

class ScanImage
{
public:
    // Claims the three working-file names by creating the base file, empty.
    // Without a name of its own (no working folder) the page stores nothing
    // and getFileName() is empty.
    ScanImage();
    // Removes the three working files (missing ones are no error).
    ~ScanImage();
    ScanImage(const ScanImage &) = delete;
    ScanImage &operator=(const ScanImage &) = delete;
    // This run's folder of working files, made on first use, when the user's
    // leftovers of ended runs are removed; empty when it cannot be made.
    static QString workFolder();

    // Stores the page as taken in: the image receives the resolution (dots
    // per metre from dpi) and, when speck removal is on, the speck removal, in
    // place; it is written to the base file with the JPEG quality (-1 = the
    // writer's default) and the pipeline runs. The caller keeps the image.
    void setImage(QImage *image, unsigned dpi, int quality);
    // The correction pipeline: base file -> background reset -> skew ->
    // rotation -> border removal -> manual crop -> handle and show files.
    void preHandle();

    // Full-size page with contrast, brightness, gamma and the colour mode
    // applied; a new image the caller deletes, or null when the handle file
    // is missing, not RGB32, or was not written whole by the last run.
    QImage *getSaveImage(vexa_color_format format);
    // The thumbnail fitted into the show box with the same edits; owned by
    // the caller, null like getSaveImage.
    QImage *getShowImage(vexa_color_format format);
    // Box that display images must fit, each side clamped to 1..10000.
    void setShowSize(int width, int height, bool keepRatio);
    // Largest size of w x h proportions within maxW x maxH (maxW x maxH when
    // w or h is 0).
    static QSize keepAspectRatio(int w, int h, int maxW, int maxH);

    // Tonal edits (percent, gamma in tenths); applied when images are handed out.
    void setContract(int value);
    void setBrightness(int value);
    void setGamma(int value);
    void setOCROut(bool on);
    // Geometric edits in degrees, clockwise; they rerun the pipeline.
    void setRightAngle(int angle);
    void rote90Left();
    void rote90Right();
    void setFineAngle(int angle);
    void setDeskew(bool on);
    void setResetBGColor(bool on, unsigned colour);
    void setMedianBlur(bool on, int size);
    void setElimBorder(bool on);
    // Manual crop in the frame of the base file's width (see getElimBorderRect).
    // An empty rectangle, or one that holds nothing of the page, is ignored.
    void setElimBorderRect(QRect rect);

    QSize getImageSize() const { return QSize(imageWidth, imageHeight); }
    // The crop rectangle, scaled to the base file's width.
    QRect getElimBorderRect() const { return elimBorderRect; }
    int getContrast() const { return contrast; }
    int getBrightness() const { return brightness; }
    int getGamma() const { return gamma; }
    int getRightAngle() const { return rightAngle; }
    int getSkewAngle() const { return skewAngle; }
    int getFineAngle() const { return fineAngle; }
    // rightAngle + skewAngle + fineAngle, degrees clockwise.
    int getRoteAngle() const { return rightAngle + skewAngle + fineAngle; }
    bool getDeskew() const { return deskew; }
    bool getElimBorder() const { return elimBorder || manualElimBorder; }
    bool getOCROut() const { return ocrOut; }
    bool getResetBGColor() const { return resetBGColor; }
    std::string getFileName() const { return fileName; }
    // The system's error number that kept a working file of the last
    // setImage or pipeline run from being written whole; 0 when all were.
    int getWriteError() const { return writeError; }

    // 4 for the 32-bit formats, 3 for RGB888, 0 otherwise (and for null).
    static int checkBytesPerPixel(QImage *image);

    // Pixel operations, in place; each skips (with a diagnostic line) what
    // it cannot handle.
    // Gamma in tenths, 1..50 (10 = unchanged).
    static void handleGamma(QImage *image, int gamma);
    // Contrast and brightness in percent around the channel means.
    static void handleContractAndBrightness(QImage *image, int contrast, int brightness);
    // The weights are used by GrayWeighted only.
    static void handleGray(QImage *image, GrayType type, double rw, double gw, double bw);
    // Black and white: a gray value above gate is white.
    static void handleMono(QImage *image, int gate);
    // Turns by whole degrees, clockwise as displayed; keepSize keeps the page's
    // frame (exchanged for turns near 90 and 270) cut from the turned centre.
    static void handleRote(QImage *image, int angle, bool keepSize);

    // Pipeline stages on the working image; a stage that is off leaves it as is.
    void handleResetBGColor(QImage *image, unsigned colour);
    void handleDeskew(QImage *image);
    void handleElimBorder(QImage *image);
    void handleManualElimBorder(QImage *image);

private:
    // The pipeline after the base file was read into the working page;
    // known, content: what speck removal found of the page as taken in,
    // when it ran in this same setImage.
    void correct(PageImage &work, const analysis::Background *known = nullptr,
                 const QRect *content = nullptr);
    // The stages on the pooled working page and its gray levels.
    // known: the page's background, when found on the page as it is now.
    void resetOn(QImage &image, unsigned colour, analysis::PageGray &gray,
                 const analysis::Background *known = nullptr, analysis::Background *found = nullptr,
                 const analysis::ScanHints *hints = nullptr);
    // found receives the page's background when the skew was measured;
    // sheet: the page's border as found before background reset.
    void deskewOn(const QImage &image, analysis::PageGray &gray,
                  const analysis::Background *known = nullptr,
                  analysis::Background *found = nullptr, bool *measured = nullptr,
                  const analysis::Border *sheet = nullptr,
                  const analysis::ScanHints *hints = nullptr, const GrayPlane *taken = nullptr);
    // covered: the part of the frame the page covers after its turn; known:
    // the page's content rectangle, when found on the page as it is now;
    // hints: what is known of the scan; painted: the page's background as
    // found before background reset painted it over.
    void elimBorderOn(PageImage &page, analysis::PageGray &gray, const analysis::Coverage *covered,
                      const QRect *known = nullptr, const analysis::ScanHints *hints = nullptr,
                      const analysis::Background *painted = nullptr);
    void manualCropOn(PageImage &page);
    // The page as turned by its right angle, in the crop rectangle's frame.
    QRect pageFrame() const;
    // Contrast and brightness, gamma, then the colour mode, in place.
    void applyTonalEdits(QImage *image, vexa_color_format format) const;

    std::string fileName;
    std::string showFileName;
    std::string handleFileName;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t showWidth = 0;
    int32_t showHeight = 0;
    int32_t contrast = 0;
    int32_t brightness = 0;
    int32_t gamma = 10;
    int32_t rightAngle = 0;
    int32_t skewAngle = 0;
    int32_t fineAngle = 0;
    QRect elimBorderRect;
    bool deskew = false;
    bool elimBorder = false;
    bool manualElimBorder = false;
    bool resetBGColor = false;
    bool medianBlur = false;
    bool ocrOut = false;
    int32_t medianBlurSize = 3;
    uint32_t resetColor = 0xFFFFFFFF;
    int writeError = 0;
    int nameError = 0; // why the page got no name; it then stores nothing
    // The page's paper as found before speck removal made its margins white
    // (null without speck removal): it is the same paper where it is left,
    // which the base file no longer shows at its edges.
    std::shared_ptr<const analysis::Paper> specklessPaper;
};

} // namespace vexa
