// The list of scanned pages behind the image page, with the output settings
// of the next scan and save, the save family and the OCR operations.
#pragma once

#include <QIODevice>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <string>

#include "policy.h"
#include "scanimage.h"

namespace vexa
{

class OutputFile;
class SaveSession;

// Not thread-safe: used from the GUI thread, and for ocr() from one OCR
// thread while the caller keeps the list unchanged.
class Libimageprocess
{
public:
    Libimageprocess();
    ~Libimageprocess();
    Libimageprocess(const Libimageprocess &) = delete;
    Libimageprocess &operator=(const Libimageprocess &) = delete;

    // Restores every output setting to its default; the pages stay.
    void initConfig();

    // List and selection.
    int getImageCount();
    void clearList();
    void removeImage(int index);
    // 0 on success, 1 for a bad from index, 2 for a bad to index.
    int moveImage(int from, int to);
    int moveImageToNext(int index);
    int moveImageToPrev(int index);
    bool checkIndexValidate(int index);
    bool checkIndexInValidate(int index);
    // Clamps to the list (-1 when empty), stores and returns the selection.
    int setSelectedIndex(int index);
    int getSelectedIndex();
    int selectNextImage();
    int selectPrevImage();

    // Output settings.
    void setImageFormat(vexa_image_format format);
    void setMediumType(vexa_medium_type type);
    void setColorFormat(vexa_color_format format);
    void setPaperUnit(vexa_paper_unit unit);
    int getPaperUnit();
    void setDPI(unsigned dpi); // clamped to 75..1200
    unsigned getDPI() const { return dpi; }
    void setPaperSize(unsigned width, unsigned height); // mm
    unsigned getPaperWidth() const { return paperWidth; }
    unsigned getPaperHeight() const { return paperHeight; }
    void setQuality(int quality); // 0..100, anything else is stored as -1 (writer default)
    int getQuality() const { return quality; }
    void setMultiColorOutColor(bool on);
    bool getMultiColorOutColor() const { return multiColorOutColor; }
    void setMultiColorOutGray(bool on);
    bool getMultiColorOutGray() const { return multiColorOutGray; }
    void setMultiColorOutMono(bool on);
    bool getMultiColorOutMono() const { return multiColorOutMono; }
    void setOCROut(bool on);
    bool getOCROut() const { return ocrOut; }
    void setOCRLang(const QString &lang);
    QString getOCRLang() const { return ocrLang; }
    void setDetectOrientation(bool on) { detectOrientation = on; }
    void setGammaAll(int gamma); // tenths; also set on every page
    int getGammeAll() const { return gammaAll; }

    // List-wide page settings: stored, then applied to every page; false
    // when there is no page.
    bool setElimBorder(bool on);
    bool setResetBGColor(bool on, unsigned color);
    bool setMedianBlur(bool on, int size);
    bool getElimBorder() const { return elimBorder; }
    bool getResetBGColor() const { return resetBGColor; }

    // Per-page edits and queries, forwarded to the page; a bad index does
    // nothing and gives false, 0 or an invalid value.
    bool setContract(int index, int contrast);
    bool setBrightness(int index, int brightness);
    bool setGamma(int index, int gamma);
    bool setFineAngle(int index, int degrees);
    bool rote90Left(int index);
    bool rote90Right(int index);
    bool setDeskew(int index, bool on);
    bool setElimBorder(int index, bool on);
    bool setResetBGColor(int index, bool on, unsigned color);
    // The rectangle is in the page's crop frame (the base file's width scale).
    void setElimBorderRect(int index, const QRect &rect);
    bool setOCROut(int index, bool on);
    int getContract(int index);
    int getBrightness(int index);
    int getGamma(int index);
    int getRightAngle(int index);
    int getFineAngle(int index);
    bool getDeskew(int index);
    bool getElimBorder(int index);
    bool getResetBGColor(int index);
    bool getOCROut(int index);
    QSize getImageSize(int index);
    QRect getElimBorderRect(int index);

    // Images handed out belong to the caller (free them with endImage).
    // Display image fitted into width x height, without the list's colour format.
    QImage *getShowImage(int index, int width, int height, vexa_color_format format);
    QImage *getShowImage(int width, int height, vexa_color_format format);
    // Full-size image for saving: 8-bit indexed for gray, 1-bit for black
    // and white (the list's colour format first, then the stream's).
    QImage *getSaveImage(int index, vexa_color_format format);
    QImage *getSaveImage(vexa_color_format format);
    void endImage(QImage *image);

    // Each append is true when the page was taken in. A page whose working
    // files cannot be written whole is not: lastPageError() then gives the
    // system's error number (0 for a page lost for another reason).
    // Takes a raw 24-bit RGB page file in and deletes it, whatever happens.
    bool appendRGBDataImage(std::string path, int width, int height);
    // Takes width x height pixels of packed 24-bit RGB in; the data stays the caller's.
    bool appendRGBDataImage(uchar *data, int width, int height);
    // Takes a 32-bit RGB image in; it may be converted and rotated in place
    // and stays the caller's.
    bool appendImage(QImage *image);
    bool appendImage(QString path);
    int lastPageError() const { return pageError; }

    std::string convertQString(QString text);

    // Save family: writes every page in the list's output format, once per
    // output stream chosen and allowed by the list's colour format. Each
    // call is one whole: true only when every file of every stream was
    // written, and then they all replace what was at their names at once;
    // otherwise the folders stay as they were. quality is the JPEG quality
    // (save passes 100).
    bool save(QString path);
    // The same, replacing only the files listed (those the user agreed to
    // replace): a target of another name is put in place only where nothing
    // has its name, else the save fails with EEXIST.
    bool save(QString path, const QStringList &replaceable);
    // The files save(path) would write, in the order it writes them; empty
    // when there is no page.
    QStringList saveTargets(QString path);
    // The files the last save call wrote, in order; empty after a failure.
    QStringList savedFiles() const { return lastSaved; }
    // Why the last save call failed: the file it could not write and the
    // system's error number (0 when no cause is known).
    QString saveFailureFile() const { return failureFile; }
    int saveFailureError() const { return failureError; }
    bool saveImages(QString path, int quality, vexa_color_format format);
    bool saveImagesToSingleFile(QString path, const char *format, int quality,
                                vexa_color_format colorFormat);
    bool saveImagesToJPG(QString path, int quality, vexa_color_format format);
    bool saveImagesToPNG(QString path, int quality, vexa_color_format format);
    bool saveImagesToBMP(QString path, int quality, vexa_color_format format);
    bool saveImagesToTIF(QString path, int quality, vexa_color_format format);
    bool saveImagesToPDF(QString path, int quality, vexa_color_format format);
    bool saveImagesToOFD(QString path, int quality, vexa_color_format format);

    // OCR through the outside engine "vexaocr" on the search path.
    // Runs program with arguments, without a shell; standard output goes to
    // outFile (replaced or appended to) and standard error is appended to
    // errFile when they are given. 0 when it ran and exited with status 0.
    int systemsh(const QString &program, const QStringList &arguments,
                 const QString &outFile = QString(),
                 QIODevice::OpenMode outMode = QIODevice::Truncate,
                 const QString &errFile = QString());
    // True when the engine runs; version gets the first line of its version text.
    bool getOCREnable(QString &version);
    QStringList getOCRSupportLang();
    // Recognises page index into outPath, replacing or appending to it.
    bool ocr(int index, QString outPath, QString lang, bool append);
    // Recognises every page, appending the texts to path (".txt" added).
    bool saveImagesToTxt(QString path, int quality, QString lang);
    // Turns the image upright as the engine's orientation detection says.
    void correctOrientation(QImage *image);

private:
    struct Stream {
        QString suffix;
        vexa_color_format format;
    };
    // The streams save() writes, in order; one without suffix when no flag is set.
    QVector<Stream> saveStreams() const;
    // The files one stream writes at path in the list's format.
    QStringList streamTargets(const QString &path) const;
    QStringList pageFileNames(const QString &path, const QString &extension) const;
    bool saveAll(const QString &path, const QStringList &replaceable, bool limited);
    // Opens the save transaction when none is open; true when this call did.
    bool beginSave();
    // Ends a transaction this call opened: commits it when ok. Returns the
    // outcome of the whole.
    bool endSave(bool opened, bool ok);
    // Writes target through a temporary of the transaction; false, with the
    // failure noted, when write or the file failed.
    bool writeTarget(const QString &target, const std::function<bool(OutputFile &)> &write);
    ScanImage *pageAt(int index);
    // getSaveImage for pages painted by Qt's PDF engine, which takes every
    // page as 32-bit pixels: a page whose 32-bit pixels already are its gray
    // values skips the round trip through 8 bits. blackAndWhite tells that
    // the page holds black and white only.
    QImage *getPdfImage(int index, vexa_color_format format, bool *blackAndWhite);
    bool recognise(const QImage &image, int quality, const QString &lang, const QString &target,
                   bool append, const QString &errCapture);

    QList<ScanImage *> images;
    int selectedIndex;
    int imageFormat;
    int mediumType;
    int colorFormat;
    int paperUnit;
    unsigned dpi;
    unsigned paperWidth;
    unsigned paperHeight;
    int quality;
    bool multiColorOutColor;
    bool multiColorOutGray;
    bool multiColorOutMono;
    bool elimBorder;
    bool resetBGColor;
    int gammaAll;
    bool medianBlur;
    int medianBlurSize;
    bool detectOrientation;
    bool ocrOut;
    QString ocrLang;
    int pageError = 0;
    std::unique_ptr<SaveSession> session;
    QStringList lastSaved;
    QString failureFile;
    int failureError = 0;
};

} // namespace vexa
