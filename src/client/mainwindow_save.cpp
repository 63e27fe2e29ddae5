// The image page's Save, Save As and OCR actions.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "outputname.h"
#include "regularfile.h"
#include "safefile.h"

#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace
{

const char OcrLanguage[] = "chi_sim";
const char OcrTextName[] = "ocr.txt";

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

bool readOcrText(const QString &path, QByteArray &text)
{
    QFile file;
    if (path.isEmpty() || !openRegularFile(file, path))
        return false;
    text = file.readAll();
    return file.error() == QFileDevice::NoError;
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
    const QString time = outputname::timeText(now);
    const QString base = outputBasePath(now);
    const QString loggedName = base + saveTypeExtension();
    qDebug() << "save me!" << base;

    emit sigShowDealingDialog();
    const bool saved = imageprocess.save(base);
    logRecord = genData(loggedName, time, saved ? saveSuccessText : saveFailText);
    if (saved)
        showSaveFinishDialog();
    else
        showSaveUnsuccsessDialog();
    emit sigHideDealingDialog();
    initUIData();
}

void MainWindow::on_btn_widget_imageprocess_saveAs_clicked()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString time = outputname::timeText(now);
    const QString extension = saveTypeExtension();
    const QString answer =
        QFileDialog::getSaveFileName(this, tr("save as"), outputBasePath(now) + extension);
    const QString base = outputname::saveAsBase(answer, extension);

    emit sigShowDealingDialog();
    if (base.isEmpty()) {
        emit sigHideDealingDialog();
        return;
    }
    qDebug() << "save me!" << base;
    const bool saved = imageprocess.save(base);
    logRecord = genData(base, time, saved ? saveSuccessText : saveFailText);
    if (saved)
        showSaveFinishDialog();
    else
        showSaveUnsuccsessDialog();
    emit sigHideDealingDialog();
    initUIData();
    ui->widget_imageProcess->hide();
    ui->widget_mainFrame->show();
}

void MainWindow::showSaveFinishDialog()
{
    QMessageBox::information(this, tr("Save Finish"), tr("save Finished"), QMessageBox::Ok);
}

void MainWindow::showSaveUnsuccsessDialog()
{
    QMessageBox::warning(this, errorTitle, tr("save unFinished"), QMessageBox::Ok);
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
    // the text replaces it; a failed write is reported rather than lost.
    QByteArray text;
    QSaveFile target(answer);
    if (!readOcrText(ocrTextFile(), text) || !target.open(QIODevice::WriteOnly) ||
        target.write(text) != text.size() || !target.commit()) {
        qWarning() << "OCR text not copied to" << answer;
        showSaveUnsuccsessDialog();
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
