// The image page's Save, Save As and OCR actions.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "outputfile.h"
#include "outputname.h"
#include "regularfile.h"
#include "safefile.h"
#include "savesession.h"

#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

const char OcrLanguage[] = "chi_sim";
const char OcrTextName[] = "ocr.txt";
// Names the replace question lists at most.
const int ReplaceQuestionNames = 10;

// Creates the text file or empties it.
bool emptyOcrText(const QString &path)
{
    const int fd =
        safefile::openOwn(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The recognised text; 0, or the system's error number when it cannot be
// read.
int readOcrText(const QString &path, QByteArray &text)
{
    QFile file;
    if (path.isEmpty())
        return ENOENT;
    errno = 0;
    if (!openRegularFile(file, path))
        return errno != 0 ? errno : EIO;
    text = file.readAll();
    return file.error() == QFileDevice::NoError ? 0 : EIO;
}

// Writes the text to the file the user chose as a save does: whole or not
// at all, an older file there replaced (the dialog has asked). 0, or the
// system's error number, with failed naming the file that could not be
// written.
int writeOcrText(const QString &path, const QByteArray &text, QString &failed)
{
    vexa::SaveSession session;
    if (session.prepare(QFileInfo(path).absolutePath(), {path}))
        session.write(path, [&text](vexa::OutputFile &file) {
            return file.writeAll(text.constData(), text.size());
        });
    if (session.commit())
        return 0;
    failed = session.failedFile();
    return session.failedError();
}

} // namespace

QString MainWindow::ocrTextFile() const
{
    // In the run's own folder: no other user can have made it first, plant a
    // link at the name or read the text.
    return pageFolder && pageFolder->isValid()
               ? pageFolder->filePath(QString::fromLatin1(OcrTextName))
               : QString();
}

QString MainWindow::saveTypeExtension() const
{
    return QLatin1Char('.') + ui->cbx_saveType->currentText().toLower();
}

QString MainWindow::outputBasePath(const QDateTime &time) const
{
    return ui->txt_saveFilePath->text() + QLatin1Char('/') +
           outputname::applyRule(ui->txt_saveFlieName->text(), time);
}

void MainWindow::on_btn_widget_imageprocess_save_clicked()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString base = outputBasePath(now);
    qDebug() << "save me!" << base;
    saveDocument(base, outputname::timeText(now));
}

void MainWindow::on_btn_widget_imageprocess_saveAs_clicked()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString extension = saveTypeExtension();
    // The files to be replaced are asked about once the names the streams
    // add are known, not by the dialog for the name typed.
    const QString answer =
        QFileDialog::getSaveFileName(this, tr("save as"), outputBasePath(now) + extension,
                                     QString(), nullptr, QFileDialog::DontConfirmOverwrite);
    const QString base = outputname::saveAsBase(answer, extension);

    emit sigShowDealingDialog();
    if (base.isEmpty()) {
        emit sigHideDealingDialog();
        return;
    }
    qDebug() << "save me!" << base;
    saveDocument(base, outputname::timeText(now));
}

void MainWindow::saveDocument(const QString &base, const QString &time)
{
    const QStringList targets = imageprocess.saveTargets(base);
    QStringList replaceable;
    if (!confirmReplacing(targets, replaceable)) {
        emit sigHideDealingDialog();
        showImagePage();
        return;
    }
    emit sigShowDealingDialog();
    // Only what the user agreed to replace is replaced: a file that came to
    // another name meanwhile fails the save.
    const bool saved = imageprocess.save(base, replaceable);
    // The record names the first file written, or the first one attempted.
    const QString logged =
        saved ? imageprocess.savedFiles().value(0) : targets.value(0, base + saveTypeExtension());
    logRecord = genData(logged, time, saved ? saveSuccessText : saveFailText);
    if (saved)
        showSaveFinishDialog();
    else
        showSaveUnsuccsessDialog(
            saveFailureDetail(imageprocess.saveFailureFile(), imageprocess.saveFailureError()));
    emit sigHideDealingDialog();
    if (saved) {
        initUIData();
        return;
    }
    // Nothing of the user's work is lost: the pages stay for another try
    // (Save As elsewhere), and the failure is in the log at once.
    writeLogRecord();
    showImagePage();
}

bool MainWindow::confirmReplacing(const QStringList &targets, QStringList &replaceable)
{
    QStringList existing;
    for (const QString &target : targets) {
        const QFileInfo info(target);
        if (info.isFile() || info.isSymLink())
            existing << target;
    }
    // A Yes covers these; a name that was free now is not to be replaced.
    replaceable = existing;
    if (existing.isEmpty())
        return true;
    QMessageBox question(QMessageBox::Question, tr("tip"),
                         tr("These files already exist. Replace them?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    // A long series (a JPG job of many pages) would make a box taller than
    // the screen, and a long path one wider (a path does not wrap), with
    // Yes and No out of reach: a few names, each kept to part of the
    // screen's width, then the count of the rest.
    const int widest = screen()->availableGeometry().width() / 2;
    const QFontMetrics metrics(question.font());
    QStringList named;
    for (const QString &name : existing.mid(0, ReplaceQuestionNames))
        named << metrics.elidedText(name, Qt::ElideMiddle, widest);
    if (existing.size() > named.size())
        named << tr("and %1 more").arg(existing.size() - named.size());
    question.setInformativeText(named.join(QLatin1Char('\n')));
    question.setDefaultButton(QMessageBox::No);
    return question.exec() == QMessageBox::Yes;
}

void MainWindow::showSaveFinishDialog()
{
    QMessageBox::information(this, tr("Save Finish"), tr("save Finished"), QMessageBox::Ok);
}

void MainWindow::showSaveUnsuccsessDialog(const QString &detail)
{
    QMessageBox box(QMessageBox::Warning, errorTitle, tr("save unFinished"), QMessageBox::Ok, this);
    box.setInformativeText(detail);
    box.exec();
}

QString MainWindow::saveFailureDetail(const QString &file, int error) const
{
    const QFileInfo there(file);
    const QString reason = error == EEXIST && (there.isFile() || there.isSymLink())
                               ? tr("another file took that name while saving")
                               : failureReason(error);
    return file.isEmpty() ? reason : tr("Could not write %1: %2").arg(file, reason);
}

QString MainWindow::failureReason(int error) const
{
    switch (error) {
    case 0:
        return tr("the file could not be written whole");
    case ENOSPC:
    case EDQUOT:
        return tr("no space left on the disk");
    case EACCES:
    case EPERM:
        return tr("no permission to write there");
    case EROFS:
        return tr("the disk is read-only");
    case EISDIR:
        return tr("a folder has that name");
    case EEXIST:
        return tr("something other than a file has that name");
    case ENOTDIR:
        return tr("a file has the name of a folder on the way");
    case ENOENT:
        return tr("the folder does not exist");
    case ENAMETOOLONG:
        return tr("the name is too long");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

void MainWindow::on_pb_ocr_clicked()
{
    // One request at a time: the button can still be reached from the
    // keyboard under the cover panel.
    if (ocrThread && ocrThread->isRunning())
        return;
    genDealingDialog();
    ui->cover_widget->show();
    if (currentPageIndex == -1) {
        ui->cover_widget->hide();
        return;
    }
    emit sigShowDealingDialog();
    // The pages must not change while the OCR thread reads them; the panel
    // stops the mouse, this stops the keyboard and programmatic clicks.
    ui->widget_imageProcess->setEnabled(false);

    ocrThread = new QThread(this);
    ocrTimer = new QTimer;
    ocrTimer->setSingleShot(true);
    ocrTimer->setInterval(0);
    ocrTimer->moveToThread(ocrThread);
    connect(ocrThread, &QThread::started, ocrTimer, QOverload<>::of(&QTimer::start));
    connect(ocrTimer, &QTimer::timeout, this, &MainWindow::genOCRFile, Qt::DirectConnection);
    // Runs on the GUI thread after the thread's last act, so wait() returns
    // at once and nothing is deleted while the thread runs. A thread that
    // stopOcr() has already ended and deleted is left alone.
    connect(ocrThread, &QThread::finished, this,
            [this, thread = QPointer<QThread>(ocrThread), timer = QPointer<QTimer>(ocrTimer)] {
                if (!thread)
                    return;
                thread->wait();
                if (ocrThread == thread) {
                    ocrThread = nullptr;
                    ocrTimer = nullptr;
                }
                delete timer.data();
                delete thread.data();
            });
    ocrThread->start(QThread::InheritPriority);
}

void MainWindow::genOCRFile()
{
    qDebug() << "genOCRFile";
    bool recognised = false;
    const QString text = ocrTextFile();
    if (!text.isEmpty() && emptyOcrText(text))
        recognised =
            imageprocess.ocr(currentPageIndex, text, QString::fromLatin1(OcrLanguage), false);
    qDebug() << "set OCR success:" << (recognised ? "true" : "false");
    emit genOCRFinished();
    QThread::currentThread()->quit();
}

void MainWindow::saveOcr()
{
    emit sigHideDealingDialog();
    ui->widget_imageProcess->setEnabled(true);
    const QString proposed = outputBasePath(QDateTime::currentDateTime()) + QStringLiteral(".txt");
    const QString answer = QFileDialog::getSaveFileName(this, tr("save as"), proposed);
    if (answer.isEmpty())
        return;
    // The dialog has already asked before returning an existing name, so
    // the text replaces it; a failed write is reported, naming the file and
    // the cause, rather than lost.
    QByteArray text;
    QString failed = answer;
    int error = readOcrText(ocrTextFile(), text);
    if (error == 0) {
        failed.clear();
        error = writeOcrText(answer, text, failed);
    }
    if (error != 0 || !failed.isEmpty()) {
        qWarning() << "OCR text not copied to" << answer;
        showSaveUnsuccsessDialog(saveFailureDetail(failed, error));
    }
}

void MainWindow::stopOcr()
{
    if (!ocrThread)
        return;
    ocrThread->quit();
    ocrThread->wait();
    delete ocrTimer;
    delete ocrThread;
    ocrTimer = nullptr;
    ocrThread = nullptr;
}
