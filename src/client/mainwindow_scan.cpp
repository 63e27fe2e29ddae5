// The scan job road: the Scan button, the job's settings, the preview scan,
// page intake, the job's end, the cover panel over the window, scan errors
// and the scan-log record of the job.
#include "mainwindow.h"

#include "bgwidget.h"
#include "painting_widget.h"
#include "paperunits.h"
#include "ui_mainwindow.h"
#include "vexacombobox.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace
{

// The raw page files are vexascane_0.rgb, ... in a folder of this run's own.
const char *const PageFileName = "vexascane";
const char *const PreviewBackground = ":/new/resource/preview_bg.png";
const int MaxPolicyName = 10;
// The preview zone's drawing area in pixels.
const int ZoneWidth = 268;
const int ZoneHeight = 371;
// Longer than any thread's last step after it has reported its job's end.
const unsigned long EndingJobWaitMs = 5000;

bool isMultiPageType(int saveTypeIndex)
{
    return saveTypeIndex == vexa_image_tif || saveTypeIndex == vexa_image_pdf ||
           saveTypeIndex == vexa_image_ofd;
}

} // namespace

// ---- Scan button and job settings ----

void MainWindow::on_pb_scan_clicked()
{
    if (jobHoldsWindow())
        return;
    if (!previewZone->paintingWidget->isHidden())
        setParperSize();

    if (addingPolicy) {
        qDebug() << "addingPolicy is true do addingPolicy";
        addPolicyFromForm();
        return;
    }

    qDebug() << "addingPolicy is false do scan";
    // Until the print service's list has named a scanner there is nothing to
    // scan with: said, and nothing started, disabled or recorded.
    const vexa::scanner_ptr scanner =
        ui->cbx_scanners->count() == 0
            ? vexa::scanner_ptr()
            : profile.get_scanner(toLocalstdString(ui->cbx_scanners->currentText()).c_str());
    if (!scanner) {
        QMessageBox::information(this, tr("no avilable scanner"), tr("please try again later"),
                                 QMessageBox::Ok);
        return;
    }
    logRecord = genData(QString(), scanlog::timeNow(), tr("scanned,has not saved"));
    startedJobRecord = true;
    pageNumber = 1;
    setScannerChoiceEnabled(false);
    addingPolicy = false;
    // The next start recalls this as "Last configuration (default)".
    auto last = std::make_shared<vexa::policy>();
    toPolicy(last);
    scanner->set_lastpolicy(last);

    // Contrast, brightness and background mean nothing on black and white.
    const bool tonal = last->color != vexa_color_mono;
    for (QWidget *control :
         {static_cast<QWidget *>(ui->constractSlider), static_cast<QWidget *>(ui->constractSpinBox),
          static_cast<QWidget *>(ui->lightnessSlider), static_cast<QWidget *>(ui->lightnessSpinBox),
          static_cast<QWidget *>(ui->pb_changeBGAll),
          static_cast<QWidget *>(ui->changeBgColorCheck)})
        control->setEnabled(tonal);

    imageprocess.clearList();
    genSettingInfo();
    scan();
}

void MainWindow::addPolicyFromForm()
{
    const QString name = policyCombo->currentText().trimmed();
    if (name.isEmpty()) {
        QMessageBox::warning(this, errorTitle, tr("policy name is empty!"), QMessageBox::Ok);
        return;
    }
    if (name.length() > MaxPolicyName) {
        QMessageBox::warning(this, errorTitle, tr("too long to save policy name,max lenght is 10"),
                             QMessageBox::Ok);
        return;
    }
    const vexa::scanner_ptr scanner =
        profile.get_scanner(toLocalstdString(ui->cbx_scanners->currentText().trimmed()).c_str());
    if (!scanner) {
        QMessageBox::warning(this, errorTitle, tr("invalid scanner"), QMessageBox::Ok);
        return;
    }
    const std::string key = toLocalstdString(name);
    if (scanner->get_policy(key.c_str())) {
        QMessageBox::warning(this, errorTitle, tr("invalid policy name! Policy is already exists"),
                             QMessageBox::Ok);
        return;
    }

    auto added = std::make_shared<vexa::policy>();
    toPolicy(added);
    // Stored as checked: blanks around the typed name would slip past the
    // length and duplicate checks.
    added->name = key;
    qDebug() << "i:" << scanner->policys.size();
    scanner->policys.push_back(added);
    qDebug() << "add succsess";
    policyCombo->policy_add(name);
    policyCombo->setEditable(false);
    policyCombo->setCurrentIndex(0);
    ui->pb_scan->setText(tr("Scan"));
    addingPolicy = false;
}

void MainWindow::genSettingInfo()
{
    vexa::policy_ptr policy = getLastPolicy();
    if (!policy) // a scanner read from the settings without a last policy
        policy = vexa::scanner::get_def_policy(vexa_policy_picture);
    qDebug() << "image_format:" << policy->image;

    info.xStart = 0;
    info.yStart = 0;
    if (!previewMode) {
        imageprocess.setColorFormat(static_cast<vexa_color_format>(policy->color));
        imageprocess.setImageFormat(static_cast<vexa_image_format>(policy->image));
        multiPageOutput = isMultiPageType(ui->cbx_saveType->currentIndex());
        imageprocess.setDPI(static_cast<unsigned>(policy->dpi));
        QString qualityText = ui->cbx_quality->currentText();
        bool readable = false;
        int quality = qualityText.remove(QLatin1Char('%')).trimmed().toInt(&readable, 10);
        if (!readable)
            quality = 0;
        qDebug() << "cbx_quality" << quality;
        imageprocess.setQuality(quality);
        imageprocess.setMultiColorOutGray(ui->ckb_grayOut->isChecked());
        imageprocess.setMultiColorOutMono(ui->ckb_monoOut->isChecked());
        imageprocess.setMultiColorOutColor(ui->ckb_colorOut->isChecked());
        qDebug() << "quality:" << imageprocess.getQuality();
        const bool speckRemoval = ui->ckb_useMedianBlur->isChecked();
        imageprocess.setMedianBlur(speckRemoval, ui->spx_bgFade->value());
        imageprocess.setDetectOrientation(ui->ckb_useAutoRote->isChecked());
        qDebug() << "setMedianBlur:" << ui->spx_bgFade->value()
                 << (speckRemoval ? "true" : "false");
    }

    const int paper = ui->cbx_as_paperType->currentIndex();
    if (paper >= 0 && paper < 3) {
        // Within what the source takes: a custom size confirmed for the
        // feeder is longer than the flatbed.
        const int length =
            policy->category == 0 ? paperunit::FlatbedHeightMm : paperunit::FeederHeightMm;
        info.xEnd =
            static_cast<uint32_t>(qBound(0, def_vexa_papers[paper][0], paperunit::MaxWidthMm));
        info.yEnd = static_cast<uint32_t>(qBound(0, def_vexa_papers[paper][1], length));
    }

    if (areaSelected) {
        // Zone pixels to millimetres, cut toward zero.
        const QRect &area = previewZone->paintingWidget->selection.rect;
        info.xStart = static_cast<uint32_t>(area.left() * mmPerPixelX);
        info.yStart = static_cast<uint32_t>(area.top() * mmPerPixelY);
        info.xEnd = static_cast<uint32_t>(area.right() * mmPerPixelX);
        info.yEnd = static_cast<uint32_t>(area.bottom() * mmPerPixelY);
    }

    info.colorMode = 2; // always colour; gray and mono are made from it by the image list
    info.option5 = 3;
    info.option6 = 3;
    info.resolution = static_cast<uint32_t>(policy->dpi);
    info.feederEnabled = static_cast<uint8_t>(policy->category);

    qDebug() << "genSettingInfo() complete";
    qDebug() << "info.xStart=" << info.xStart;
    qDebug() << "info.yStart=" << info.yStart;
    qDebug() << "info.xEnd=" << info.xEnd;
    qDebug() << "info.yEnd=" << info.yEnd;
    qDebug() << "info.resolution=" << info.resolution;
    qDebug() << "info.feederEnabled=" << info.feederEnabled << ui->cbx_scanSource->currentText();
    qDebug() << "pageCount=" << (info.feederEnabled == 0 ? 1 : 0);
    qDebug() << "=================================";

    lastScanner = ui->cbx_scanners->currentText();
}

// ---- Starting jobs ----

void MainWindow::scan()
{
    // A second start while the job runs, from a key or a queued click.
    if (scanning)
        return;
    pageIntakeStopped = false;
    genScaningDialog();
    if (!jobThreadEnded() || finding) {
        emit callbackWasErr(SANE_STATUS_DEVICE_BUSY);
        return;
    }
    scanning = true;
    // An enumeration that began between the check and the flag wins.
    if (finding) {
        scanning = false;
        emit callbackWasErr(SANE_STATUS_DEVICE_BUSY);
        return;
    }
    // A page folder that cannot be made fails the job as a page file would.
    const QString base = pageFileBase();
    const int status = base.isEmpty() ? int(SANE_STATUS_ACCESS_DENIED)
                                      : sdk->StartScan(info, QFile::encodeName(base).toStdString());
    if (status != SANE_STATUS_GOOD) {
        sdk->CancelScan();
        scanning = false;
        emit callbackWasErr(status);
        return;
    }
    sdk->start(QThread::InheritPriority);
    qDebug() << "waiting... scan";
    ui->cover_widget->show();
    updateJobHold();
}

void MainWindow::scanPreview()
{
    if (jobHoldsWindow())
        return;
    qDebug() << "scanPreview";
    if (ui->cbx_scanSource->currentIndex() != 0)
        ui->cbx_scanSource->setCurrentIndex(0);
    genSettingInfo();
    info.resolution = 75;
    info.feederEnabled = 0;
    info.xStart = 0;
    info.yStart = 0;
    info.xEnd = 216;
    info.yEnd = 297;
    previewMode = true;
    scan();
    // A preview that could not start has already been undone by the error
    // handler; a selection over the placeholder would then mean nothing.
    if (scanning)
        previewZone->paintingWidget->show();
}

void MainWindow::on_btn_widget_imageProcess_scan_clicked()
{
    if (jobHoldsWindow())
        return;
    // More pages for the same job and the same record.
    currentPageIndex = -1;
    scan();
}

// ---- Pages and the job's end ----

void MainWindow::onScanPageProgressCallback(int progress)
{
    ui->pgb_scanProgress->setValue(progress);
}

void MainWindow::onScanPageCompleteCallback(QString fileName, int width, int height)
{
    qDebug() << "into ScanCompleteCallback";
    emit loadPicSignal(fileName, width, height);
}

void MainWindow::loadPic(QString fileName, int width, int height)
{
    qDebug() << "into loadPic";
    if (pageIntakeStopped) {
        // A page after the one that could not be kept would leave a gap.
        QFile::remove(fileName);
        return;
    }
    if (!imageprocess.appendRGBDataImage(QFile::encodeName(fileName).toStdString(), width,
                                         height)) {
        stopJobForLostPage(imageprocess.lastPageError());
        return;
    }

    const vexa::policy_ptr policy = getLastPolicy();
    if (policy && policy->category != 0) {
        ++pageNumber;
        ui->pgb_scanProgress->setFormat(progressFormat());
        ui->pgb_scanProgress->setValue(0);
    }

    // A page file that could not be deleted would be overwritten by the next
    // job's page of the same number: moved aside, deleted at the end.
    if (!fileName.isEmpty() && QFile::exists(fileName)) {
        const QString aside =
            QStringLiteral("%1_%2_%3.rgb").arg(pageFileBase()).arg(width).arg(height);
        tmpFiles << (QFile::rename(fileName, aside) ? aside : fileName);
    }
}

void MainWindow::stopJobForLostPage(int error, const QString &file)
{
    // Said at once, while the pages before it are still whole: going on
    // would only lose more pages the same way.
    pageIntakeStopped = true;
    sdk->CancelScan();
    const QString reason = failureReason(error);
    const QString text =
        tr("A scanned page could not be kept: %1. Scanning has stopped; the "
           "pages scanned before it are kept.")
            .arg(file.isEmpty() ? reason : tr("Could not write %1: %2").arg(file, reason));
    QMessageBox::warning(this, errorTitle, text, QMessageBox::Ok);
    logRecord = genData(QString(), scanlog::timeNow(), text);
    writeLogRecord();
}

void MainWindow::onPageFileErrCallback(QString fileName, int error)
{
    qDebug() << "page file error" << fileName << error;
    if (!pageIntakeStopped)
        stopJobForLostPage(error, fileName);
}

void MainWindow::onScanJobCompleteCallback()
{
    // Every job ends with a backend cancel, a successful one too.
    sdk->CancelScan();
    emit scanFinished();
}

void MainWindow::scanFinishedslot()
{
    scanning = false;
    removeUnreportedPages();
    if (closing) {
        // The close asked for during the job.
        sdk->CloseDev();
        devices.clear();
        sdk->GetAllDevice(devices);
        sdk->wait();
        close();
    }

    qDebug() << "into scanFinished slot";
    emit closeDialog();
    if (imageprocess.getImageCount() == 0) {
        // A preview that brought no page leaves no preview behind either.
        previewMode = false;
    } else if (previewMode) {
        QImage *shown = imageprocess.getShowImage(ZoneWidth, ZoneHeight, vexa_color_rgb);
        if (shown)
            previewZone->setBgImg(*shown);
        previewMode = false;
        areaSelected = true;
        imageprocess.endImage(shown);
        ui->pb_mainCancel->setEnabled(true);
        ui->pb_mainCancel->setStyleSheet(QStringLiteral("#pb_mainCancel{color:rgb(80,80,80);}"));
    } else if (multiPageOutput) {
        genKeepScaningDialog();
        ui->cover_widget->show();
    } else {
        showImagePage();
    }
    updateJobHold();
}

bool MainWindow::jobThreadEnded()
{
    if (!scanning && sdk->isRunning())
        sdk->wait(EndingJobWaitMs);
    return !sdk->isRunning();
}

bool MainWindow::jobHoldsWindow() const
{
    return scanning || askingToContinue;
}

void MainWindow::updateJobHold()
{
    const bool held = jobHoldsWindow();
    if (held != pagesHeld) {
        pagesHeld = held;
        for (QWidget *page :
             {ui->widget_mainFrame, ui->widget_imageProcess, ui->wgt_advancedSettings})
            page->setEnabled(!held);
    }
    ui->cbx_scanners->setEnabled(scannerChoiceEnabled && !held);
    if (!devicesWaiting || devicesMustWait(waitingDevices))
        return;
    devicesWaiting = false;
    const std::vector<std::vector<std::string>> found = std::move(waitingDevices);
    waitingDevices.clear();
    applyDevices(found);
    if (devices.empty())
        emit noScanneravilable();
}

bool MainWindow::devicesMustWait(const std::vector<std::vector<std::string>> &found) const
{
    // No scanner ends the program; pages on the image page are first saved
    // or left.
    return jobHoldsWindow() || (found.empty() && !ui->widget_imageProcess->isHidden());
}

void MainWindow::setScannerChoiceEnabled(bool enabled)
{
    scannerChoiceEnabled = enabled;
    updateJobHold();
}

// ---- Cancel actions ----

QString MainWindow::pageFileBase()
{
    // Made fresh under /tmp, 0700: a fixed name there could be created or
    // linked first by another user, who would then see every page.
    if (!pageFolder || !pageFolder->isValid())
        pageFolder = std::make_unique<vexa::RunFolder>(QStringLiteral("/tmp/vexascane"));
    if (!pageFolder->isValid()) {
        qWarning() << "no folder for the page files:" << std::strerror(errno);
        return QString();
    }
    return pageFolder->filePath(QString::fromLatin1(PageFileName));
}

void MainWindow::removeUnreportedPages()
{
    // Every page reported has been taken in by now (the signals arrive in
    // order); a page file still there is the one an error or a cancel cut
    // off, which nothing else would ever delete.
    if (!pageFolder || !pageFolder->isValid())
        return;
    const QFileInfo base(pageFileBase());
    const QRegularExpression pageFile(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(base.fileName()) + QStringLiteral("_[0-9]+\\.rgb")));
    const QDir folder = base.dir();
    for (const QString &name : folder.entryList(QDir::Files | QDir::System)) {
        if (pageFile.match(name).hasMatch() && !tmpFiles.contains(folder.filePath(name)))
            QFile::remove(folder.filePath(name));
    }
}

void MainWindow::cancelScan()
{
    sdk->CancelScan();
    if (previewMode)
        initUIData();
}

void MainWindow::on_btn_widget_imageprocess_cancel_clicked()
{
    initUIData();
}

void MainWindow::on_pb_mainCancel_clicked()
{
    if (QMessageBox::warning(this, tr("tip"), tr("confirm_operation"),
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        initUIData();
}

// ---- Cover panel ----

QString MainWindow::progressFormat() const
{
    return tr("page ") + QString::number(pageNumber) + tr(":") + QStringLiteral("%p%");
}

void MainWindow::initCoverWidget()
{
    ui->cover_text_top->clear();
    ui->cover_text_center->clear();
    ui->cover_text_bottom->clear();
    ui->cover_widget->hide();
    QWidget *const controls[] = {ui->pb_coverLeft, ui->pb_coverRight_1, ui->pb_coverRight_2,
                                 ui->pb_coverBlock};
    for (QWidget *button : controls) {
        button->hide();
        disconnect(button, nullptr, this, nullptr);
        disconnect(this, nullptr, button, nullptr);
    }
    ui->pgb_scanProgress->hide();
    disconnect(this, &MainWindow::closeDialog, ui->cover_widget, &QWidget::hide);
    askingToContinue = false;
}

void MainWindow::genScaningDialog()
{
    initCoverWidget();
    ui->cover_text_center->setText(tr("scanning..."));
    ui->pgb_scanProgress->setFormat(progressFormat());
    ui->pgb_scanProgress->show();
    ui->pb_coverRight_2->setText(tr("cancel"));
    ui->pb_coverRight_2->show();
    connect(ui->pb_coverRight_2, &QPushButton::clicked, this, &MainWindow::cancelScan);
    connect(this, &MainWindow::closeDialog, ui->cover_widget, &QWidget::hide);
}

void MainWindow::genWaitingDialog()
{
    initCoverWidget();
    ui->cover_text_center->setText(tr("Find Dev......"));
}

void MainWindow::genDealingDialog()
{
    initCoverWidget();
    ui->cover_text_center->setText(tr("dealing..."));
}

void MainWindow::genKeepScaningDialog()
{
    initCoverWidget();
    ui->cover_text_center->setText(tr("Scan finished,is continue scan?"));
    ui->cover_text_bottom->setText(tr("Has been scaned ") +
                                   QString::number(imageprocess.getImageCount()) + tr(" pages"));
    ui->pb_coverLeft->setText(tr("continue scan"));
    ui->pb_coverLeft->setMinimumWidth(86);
    ui->pb_coverLeft->show();
    ui->pb_coverRight_1->setText(tr("save"));
    ui->pb_coverRight_1->show();
    ui->pb_coverRight_2->setText(tr("finish"));
    ui->pb_coverRight_2->show();
    connect(ui->pb_coverLeft, &QPushButton::clicked, this, [this] {
        scan();
        // A job that could not start leaves its pages where they were, and
        // the question again leads to them.
        if (!scanning && imageprocess.getImageCount() > 0) {
            genKeepScaningDialog();
            ui->cover_widget->show();
            updateJobHold();
        }
    });
    connect(ui->pb_coverRight_1, &QPushButton::clicked, this, [this] {
        ui->cover_widget->hide();
        askingToContinue = false;
        // The pages are free again: a save that fails leaves them to the user.
        updateJobHold();
        // The save action of the image page.
        QMetaObject::invokeMethod(this, "on_btn_widget_imageprocess_save_clicked",
                                  Qt::DirectConnection);
    });
    connect(ui->pb_coverRight_2, &QPushButton::clicked, this, [this] {
        ui->cover_widget->hide();
        askingToContinue = false;
        showImagePage();
        updateJobHold();
    });
    connect(this, &MainWindow::closeDialog, ui->cover_widget, &QWidget::hide);
    askingToContinue = true;
}

void MainWindow::showImagePage()
{
    if (!QMetaObject::invokeMethod(this, "showScanResultSlot", Qt::DirectConnection)) {
        // Without the image page's builder the page is at least shown.
        ui->widget_mainFrame->hide();
        ui->widget_imageProcess->show();
    }
}

void MainWindow::showDealingDialog()
{
    qDebug() << "showDealingDialog()";
    setCursor(Qt::WaitCursor);
}

void MainWindow::hideDealingDialog()
{
    qDebug() << "hideDealingDialog()";
    setCursor(Qt::ArrowCursor);
    ui->cover_widget->hide();
}

// ---- Errors, the start state and the scan log ----

void MainWindow::onErrCallback(int errCode)
{
    qDebug() << "into errCallback";
    emit callbackWasErr(errCode);
    qDebug() << "ErrCallback num:" << errCode;
}

QString MainWindow::errorText(int code) const
{
    switch (code) {
    case SANE_STATUS_NO_DOCS:
        return tr("feeder is out");
    case SANE_STATUS_CANCELLED:
        return tr("Operation was cancelled");
    case SANE_STATUS_DEVICE_BUSY:
        return tr("Device busy");
    case SANE_STATUS_JAMMED:
        return tr("Document feeder jammed");
    case SANE_STATUS_IO_ERROR:
        return tr("sane_start err:Error during device I/O");
    case -1:
        return QString();
    default:
        return tr("unknown error") + QStringLiteral(":") + QString::number(code);
    }
}

void MainWindow::dealwithErr(int code)
{
    emit closeDialog();
    qDebug() << "errCode" << QString::number(code);
    if (previewMode)
        initUIData();
    // An empty feeder keeps the preview: the user just loads paper.
    if (code != SANE_STATUS_NO_DOCS)
        resetPreviewZone();

    // A job stopped for a page it could not keep was told already, with its
    // cause: its cancel, and the page file error that follows the cause,
    // are not the scanner's.
    if (!pageIntakeStopped) {
        const QString text = errorText(code);
        if (code != -1)
            QMessageBox::warning(this, errorTitle, text, QMessageBox::Ok);
        logRecord = genData(QString(), scanlog::timeNow(), text);
        writeLogRecord();
    }

    if (!ui->widget_mainFrame->isHidden() && previewZone->paintingWidget->isHidden())
        setScannerChoiceEnabled(true);
    updateJobHold();
}

void MainWindow::resetPreviewZone()
{
    previewZone->initUIdata();
    previewZone->setBgImg(QImage(QString::fromLatin1(PreviewBackground)));
    // Showing the placeholder again, so a double-click asks for a preview.
    previewZone->placeholderShown = true;
}

void MainWindow::initUIData()
{
    writeLogRecord();
    currentPageIndex = -1;

    ui->widget_mainFrame->show();
    ui->cover_widget->hide();
    ui->wgt_advancedSettings->hide();
    ui->widget_imageProcess->hide();

    ui->pb_mainCancel->setEnabled(false);
    ui->pb_mainCancel->setStyleSheet(QStringLiteral("#pb_mainCancel{color:gray;}"));
    imageprocess.clearList();
    resetPreviewZone();

    ui->lightnessSlider->setValue(0);
    ui->constractSlider->setValue(0);
    ui->jiupianCheckBox->setChecked(false);
    ui->jiupianSlider->setValue(0);
    ui->sldr_gamma->setValue(1);
    ui->ckb_ElimBorder->setChecked(false);
    ui->changeBgColorCheck->setChecked(false);

    setCursor(Qt::ArrowCursor);
    previewMode = false;
    addingPolicy = false;
    areaSelected = false;
    policyCombo->setEditable(false);
    policyCombo->setCurrentIndex(3);
    imageprocess.initConfig();
    initCoverWidget();
    setScannerChoiceEnabled(true);
}

Data MainWindow::genData(const QString &fileName, const QString &scanTime, const QString &result)
{
    // Whatever replaces a started job's record tells of something that
    // happened (an error, a save) and is written as it is.
    startedJobRecord = false;
    return scanlog::makeRecord(fileName, scanTime, result);
}

Json::Value MainWindow::parseDataToJson(Data record)
{
    // Marked before the append, whatever comes of it: never appended twice.
    logRecord.logged = true;
    record.logged = true;
    return scanlog::toJson(record);
}

void MainWindow::writJsonToLogFile(Json::Value &object)
{
    scanlog::appendLine(object);
}

void MainWindow::writeLogRecord()
{
    if (logRecord.logged)
        return;
    // A started job that has no page to show has nothing to record.
    if (startedJobRecord && imageprocess.getImageCount() == 0) {
        logRecord.logged = true;
        return;
    }
    Json::Value object = parseDataToJson(logRecord);
    writJsonToLogFile(object);
}
