// OCR operations of the image list: the outside engine "vexaocr" runs as a
// separate process, exchanging page images and results through files.
#include "libimageprocess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTransform>

#include <memory>

namespace vexa
{

namespace
{

const QString ocrEngine = QStringLiteral("vexaocr");
const QString copyTool = QStringLiteral("cat");

// The page image and the output base the engine writes its results next
// to: in a folder of the user's own, made fresh, since in the shared
// temporary folder anyone could plant a link or a file at the result's name
// (and so overwrite a file of the user's, read the page's text, or choose
// it). The results hold the user's page text: they go with the folder.
class EngineFolder
{
public:
    EngineFolder() : folder(QDir::tempPath() + QStringLiteral("/vexaocr-XXXXXX")) {}
    bool isValid() const { return folder.isValid(); }
    QString page() const { return folder.filePath(QStringLiteral("page.jpg")); }
    QString base() const { return folder.filePath(QStringLiteral("base")); }

private:
    QTemporaryDir folder;
};

// Reads a capture file that a child process wrote.
QByteArray captured(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The first line of a version text, up to a NUL byte, line end included.
QString firstLine(QFile &file)
{
    file.seek(0);
    QByteArray line = file.readLine();
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    return QString::fromLatin1(line);
}

} // namespace

int Libimageprocess::systemsh(const QString &program, const QStringList &arguments,
                              const QString &outFile, QIODevice::OpenMode outMode,
                              const QString &errFile)
{
    qDebug("sh: %s", qPrintable((QStringList(program) + arguments).join(QLatin1Char(' '))));

    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(outFile.isEmpty() ? QProcess::nullDevice() : outFile,
                                  outMode & QIODevice::Append ? QIODevice::Append
                                                              : QIODevice::Truncate);
    process.setStandardErrorFile(errFile.isEmpty() ? QProcess::nullDevice() : errFile,
                                 QIODevice::Append);
    process.start(program, arguments, QIODevice::NotOpen);

    int result = -1;
    if (process.waitForStarted(-1) && process.waitForFinished(-1) &&
        process.exitStatus() == QProcess::NormalExit)
        result = process.exitCode();
    qDebug("result: %d", result);
    return result;
}

bool Libimageprocess::getOCREnable(QString &version)
{
    QTemporaryFile out;
    if (!out.open() || systemsh(ocrEngine, {QStringLiteral("-v")}, out.fileName()) != 0) {
        qDebug("unsupport ocr");
        return false;
    }
    version = firstLine(out);
    qDebug("ocr version: %s", qPrintable(version));
    return true;
}

QStringList Libimageprocess::getOCRSupportLang()
{
    QStringList langs;
    QString scratch;
    if (!getOCREnable(scratch))
        return langs;

    QTemporaryFile out;
    if (!out.open() || systemsh(ocrEngine, {QStringLiteral("--list-langs")}, out.fileName()) != 0)
        return langs;
    out.seek(0);
    bool header = true;
    for (;;) {
        QByteArray line = out.readLine(512);
        if (line.isEmpty())
            break;
        if (header) {
            header = false;
            continue;
        }
        line.replace("\n", "");
        langs.append(QString::fromLocal8Bit(line));
    }
    return langs;
}

bool Libimageprocess::recognise(const QImage &image, int jpegQuality, const QString &lang,
                                const QString &target, bool append, const QString &errCapture)
{
    QTemporaryFile out;
    const EngineFolder work;
    if (!out.open() || !work.isValid()) {
        qWarning("can not create the files for ocr");
        return false;
    }
    if (!image.save(work.page(), "JPG", jpegQuality)) {
        qDebug("save [%s] failed", qPrintable(work.page()));
        return false;
    }

    const QString base = work.base();
    if (systemsh(ocrEngine, {work.page(), base, QStringLiteral("-l"), lang}, out.fileName(),
                 QIODevice::Truncate, errCapture) != 0) {
        qDebug() << "ocr failed:" << captured(errCapture);
        return false;
    }
    if (systemsh(copyTool, {base + QStringLiteral(".txt")}, target,
                 append ? QIODevice::Append : QIODevice::Truncate, errCapture) != 0) {
        qDebug() << "copy ocr text failed:" << captured(errCapture);
        return false;
    }
    qDebug("append ocr content to %s", qPrintable(target));
    return true;
}

bool Libimageprocess::ocr(int index, QString outPath, QString lang, bool append)
{
    ScanImage *page = pageAt(index);
    if (!page)
        return false;
    QTemporaryFile err;
    if (!err.open())
        return false;
    const std::unique_ptr<QImage> image(page->getSaveImage(vexa_color_rgb));
    if (!image)
        return false;
    return recognise(*image, 100, lang, outPath, append, err.fileName());
}

bool Libimageprocess::saveImagesToTxt(QString path, int jpegQuality, QString lang)
{
    qDebug("save images: %s ocr to text", qPrintable(path));
    if (images.isEmpty())
        return false;
    if (!path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
        path += QStringLiteral(".txt");

    QTemporaryFile out;
    QTemporaryFile err;
    if (!out.open() || !err.open() ||
        systemsh(ocrEngine, {QStringLiteral("-v")}, out.fileName()) != 0) {
        qDebug("system unsuport ocr");
        return false;
    }
    qDebug("ocr version: %s", qPrintable(firstLine(out)));
    out.close();

    // Single pages that fail are only logged; the target is only appended to.
    for (int i = 0; i < images.size(); ++i) {
        const std::unique_ptr<QImage> image(getSaveImage(i, vexa_color_rgb));
        if (image)
            recognise(*image, jpegQuality, lang, path, true, err.fileName());
    }
    return true;
}

void Libimageprocess::correctOrientation(QImage *image)
{
    qDebug("correct image orientation");
    if (!image)
        return;

    QTemporaryFile out;
    QTemporaryFile err;
    if (!out.open() || !err.open() ||
        systemsh(ocrEngine, {QStringLiteral("-v")}, out.fileName()) != 0) {
        qDebug("system unsuport ocr");
        return;
    }
    qDebug("ocr version: %s", qPrintable(firstLine(out)));
    out.close();

    const EngineFolder work;
    if (!work.isValid())
        return;
    // Orientation needs no fine detail; a small file keeps the probe quick.
    if (!image->save(work.page(), "JPG", 50)) {
        qDebug("save [%s] failed", qPrintable(work.page()));
        return;
    }

    const QString base = work.base();
    if (systemsh(ocrEngine,
                 {work.page(), base, QStringLiteral("--psm"), QStringLiteral("0"),
                  QStringLiteral("-l"), QStringLiteral("osd")},
                 out.fileName(), QIODevice::Truncate, err.fileName()) != 0) {
        qDebug() << "detect orientation failed:" << captured(err.fileName());
        return;
    }

    qDebug("detect rotate");
    int angle = 0;
    QFile osdFile(base + QStringLiteral(".osd"));
    if (osdFile.open(QIODevice::ReadOnly)) {
        for (;;) {
            QByteArray line = osdFile.readLine(1024);
            if (line.isEmpty())
                break;
            qDebug("osd file content: %s", line.constData());
            if (line.startsWith("Rotate:")) {
                line.replace("Rotate: ", "");
                angle = line.trimmed().toInt(); // 0 when it is not a number
                break;
            }
        }
        osdFile.close();
    }
    if (angle == 0)
        return;

    qDebug("need rotate %d degress to correct orientation", angle);
    QTransform turn;
    turn.rotate(angle);
    *image = image->transformed(turn, Qt::FastTransformation);
    // Only a turn by other than right angles leaves an alpha channel behind.
    if (image->format() != QImage::Format_RGB32)
        *image = image->convertToFormat(QImage::Format_RGB32);
}

} // namespace vexa
