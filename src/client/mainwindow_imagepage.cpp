// The image page: the thumbnail column and the edits of the selected page.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "addfunctiondialog.h"
#include "bgwidget.h"
#include "painting_widget.h"
#include "previewwidget.h"

#include <QApplication>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>

#include <memory>

namespace
{

const int ThumbnailWidth = 158;
const int ThumbnailHeight = 224;
const unsigned OpaqueWhite = 0xFFFFFFFF;
// The crop dialog's drawing area, in pixels.
const double CropZoneWidth = 268;
const double CropZoneHeight = 371;

} // namespace

QImage *MainWindow::getShowImage(int index)
{
    if (!imageprocess.checkIndexValidate(index))
        return nullptr;
    return imageprocess.getShowImage(index, ThumbnailWidth, ThumbnailHeight, vexa_color_rgb);
}

void MainWindow::refreshThumbnail()
{
    std::unique_ptr<QImage> image(getShowImage(currentPageIndex));
    if (image)
        emit previewImageChanged(*image, currentPageIndex);
}

void MainWindow::showScanResultSlot()
{
    qDebug() << "into showScanResultSlot";
    pageNumber = 1;
    multiPageOutput = false;
    ui->widget_mainFrame->hide();
    ui->widget_imageProcess->show();

    QWidget *column = ui->scrollAreaWidgetContents;
    const QObjectList old = column->children();
    qDeleteAll(old);

    auto *layout = new QGridLayout(column);
    layout->setAlignment(Qt::AlignTop);
    layout->setContentsMargins(0, 5, 0, 0);

    const int count = imageprocess.getImageCount();
    PreviewWidget *toSelect = nullptr;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<QImage> image(getShowImage(i));
        auto *thumbnail = new PreviewWidget(column);
        connect(thumbnail, &PreviewWidget::iGotClicked, this, &MainWindow::manageScrollstuff);
        connect(this, &MainWindow::previewWidgetChanged, thumbnail,
                &PreviewWidget::someoneGotClicked);
        connect(this, &MainWindow::previewImageChanged, thumbnail, &PreviewWidget::setImage);
        thumbnail->addPicLabel(image ? *image : QImage(), i);
        layout->addWidget(thumbnail, i, 0);
        thumbnail->show();
        qDebug() << "previewArea widget rect" << thumbnail->geometry();
        if (i == currentPageIndex || (currentPageIndex == -1 && i == count - 1))
            toSelect = thumbnail;
    }
    // Selected once the column has its final height, so that the scroll
    // position computed from it is right: the scroll area sizes the column
    // when it sees the layout request.
    layout->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (toSelect)
        manageScrollstuff(toSelect);
}

void MainWindow::manageScrollstuff(PreviewWidget *thumbnail)
{
    if (!thumbnail)
        return;
    const int index = thumbnail->pageIndex;
    if (index != currentPageIndex) {
        currentPageIndex = index;
        imageprocess.setSelectedIndex(index);
    }

    // The controls only show the page's stored values here: their slots
    // would otherwise write them back, rerun the page's pipeline for each,
    // and a deskew box changing on the way would wipe the page's fine angle.
    loadingPage = true;
    ui->jiupianCheckBox->setChecked(imageprocess.getDeskew(index));
    ui->jiupianSlider->setValue(imageprocess.getFineAngle(index));
    ui->constractSlider->setValue(imageprocess.getContract(index));
    ui->lightnessSlider->setValue(imageprocess.getBrightness(index));
    ui->sldr_gamma->setValue(imageprocess.getGamma(index));
    ui->ckb_ElimBorder->setChecked(imageprocess.getElimBorder(index));
    ui->changeBgColorCheck->setChecked(imageprocess.getResetBGColor(index));
    loadingPage = false;

    qDebug() << "selected page" << index << "deskew" << imageprocess.getDeskew(index)
             << "fine angle" << imageprocess.getFineAngle(index) << "brightness"
             << imageprocess.getBrightness(index) << "contrast" << imageprocess.getContract(index);

    emit previewWidgetChanged(thumbnail);

    const int count = imageprocess.getImageCount();
    if (count > 0) {
        const double offset = double(index) / count * ui->scrollAreaWidgetContents->height();
        ui->previewArea->verticalScrollBar()->setValue(static_cast<int>(offset));
    }
}

bool MainWindow::pageEditable() const
{
    return !loadingPage && currentPageIndex != -1;
}

void MainWindow::on_lightnessSlider_valueChanged(int value)
{
    if (pageEditable() && imageprocess.setBrightness(currentPageIndex, value))
        refreshThumbnail();
}

void MainWindow::on_constractSlider_valueChanged(int value)
{
    if (pageEditable() && imageprocess.setContract(currentPageIndex, value))
        refreshThumbnail();
}

void MainWindow::on_jiupianSlider_valueChanged(int value)
{
    if (pageEditable() && imageprocess.setFineAngle(currentPageIndex, value))
        refreshThumbnail();
}

void MainWindow::on_sldr_gamma_valueChanged(int value)
{
    // The spin box's slot edits the page, so a change reaches it once.
    ui->spx_gamma->setValue(value / 10.0);
}

void MainWindow::on_spx_gamma_valueChanged(double value)
{
    const int tenths = static_cast<int>(value * 10);
    ui->sldr_gamma->setValue(tenths);
    if (!pageEditable())
        return;
    emit sigShowDealingDialog();
    if (imageprocess.setGamma(currentPageIndex, tenths))
        refreshThumbnail();
    emit sigHideDealingDialog();
}

void MainWindow::on_turnLeftBtn_clicked()
{
    if (currentPageIndex == -1)
        return;
    imageprocess.rote90Left(currentPageIndex);
    ui->jiupianSlider->setValue(0);
    refreshThumbnail();
}

void MainWindow::on_turnRightBtn_clicked()
{
    if (currentPageIndex == -1)
        return;
    imageprocess.rote90Right(currentPageIndex);
    ui->jiupianSlider->setValue(0);
    refreshThumbnail();
}

void MainWindow::on_jiupianCheckBox_stateChanged(int state)
{
    if (!pageEditable())
        return;
    const int index = currentPageIndex;
    emit sigShowDealingDialog();
    const bool on = ui->jiupianCheckBox->isChecked();
    // The slider's slot resets the page's angle when the slider moves; the
    // page is reset directly only when the two disagreed, so its pipeline
    // does not run twice for the same zero.
    ui->jiupianSlider->setValue(0);
    if (imageprocess.getFineAngle(index) != 0)
        imageprocess.setFineAngle(index, 0);
    imageprocess.setDeskew(index, on);
    qDebug() << "setDeskew to " << index << ",set state " << state
             << (imageprocess.getDeskew(index) ? "true" : "false");
    std::unique_ptr<QImage> image(getShowImage(index));
    emit sigHideDealingDialog();
    if (image)
        emit previewImageChanged(*image, index);
}

void MainWindow::on_changeBgColorCheck_stateChanged(int state)
{
    if (!pageEditable())
        return;
    emit sigShowDealingDialog();
    if (imageprocess.setResetBGColor(currentPageIndex, state != Qt::Unchecked, OpaqueWhite))
        refreshThumbnail();
    emit sigHideDealingDialog();
}

void MainWindow::on_ckb_ElimBorder_stateChanged(int state)
{
    qDebug() << "on_ckb_ElimBorder_stateChanged";
    if (!pageEditable())
        return;
    const int index = currentPageIndex;
    emit sigShowDealingDialog();
    if (state != Qt::Checked) {
        qDebug() << "unchecked";
        if (imageprocess.setElimBorder(index, false))
            refreshThumbnail();
    } else if (!imageprocess.getElimBorder(index)) {
        imageprocess.setElimBorder(index, false); // clears an earlier crop
        runCropDialog(index);
    }
    emit sigHideDealingDialog();
}

void MainWindow::runCropDialog(int index)
{
    // Deleted before this returns: its destructor reports a close without
    // saving, which unchecks the border box.
    std::unique_ptr<AddFunctionDialog> dialog(new AddFunctionDialog(this));
    connect(dialog.get(), &AddFunctionDialog::addFunctionDialogSaved, this,
            &MainWindow::setElimBorderRect);
    connect(dialog.get(), &AddFunctionDialog::closeWithoutSave, this,
            &MainWindow::setElimBorderCheakstats);

    BgWidget *zone = dialog->bgWidget;
    std::unique_ptr<QImage> image(imageprocess.getShowImage(
        index, zone->paintingWidget->width(), zone->paintingWidget->height(), vexa_color_rgb));
    if (image)
        zone->setBgImg(*image);
    zone->sizeLabel->hide();

    const QRect crop = imageprocess.getElimBorderRect(index);
    const QSize size = imageprocess.getImageSize(index);
    qDebug() << "ElimBorderRect" << crop << "ImageSize" << size;
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const double widthScale = CropZoneWidth / size.width();
    const double heightScale = CropZoneHeight / size.height();
    dialog->xScale = widthScale;
    dialog->yScale = heightScale;
    qDebug() << "widthRate:" << widthScale << "<heightRate:" << heightScale;

    if (crop.width() != 0 && crop.height() != 0) {
        RectWithBorder &selection = zone->paintingWidget->selection;
        selection.rect = QRect(static_cast<int>(crop.left() * widthScale),
                               static_cast<int>(crop.top() * heightScale),
                               static_cast<int>(crop.width() * widthScale),
                               static_cast<int>(crop.height() * heightScale));
        selection.setCorner();
    }
    image.reset();
    dialog->exec();
}

void MainWindow::setElimBorderRect(QRect rect)
{
    if (currentPageIndex == -1)
        return;
    imageprocess.setElimBorderRect(currentPageIndex, rect);
    refreshThumbnail();
}

void MainWindow::setElimBorderCheakstats(int state)
{
    ui->ckb_ElimBorder->setCheckState(static_cast<Qt::CheckState>(state));
}

void MainWindow::on_upperBtn_clicked()
{
    if (currentPageIndex <= 0)
        return;
    imageprocess.moveImage(currentPageIndex, currentPageIndex - 1);
    --currentPageIndex;
    showScanResultSlot();
}

void MainWindow::on_downBtn_clicked()
{
    if (currentPageIndex == -1)
        return;
    // The list refuses a move past the last page.
    imageprocess.moveImage(currentPageIndex, currentPageIndex + 1);
    if (currentPageIndex < imageprocess.getImageCount() - 1)
        ++currentPageIndex;
    showScanResultSlot();
}

void MainWindow::on_delete_current_page_btn_clicked()
{
    if (currentPageIndex == -1) {
        QMessageBox::information(this, tr("tip"), tr("not_item_selected"), QMessageBox::Ok);
        return;
    }
    if (QMessageBox::warning(this, tr("tip"), tr("confirm_operation"),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    imageprocess.removeImage(currentPageIndex);
    currentPageIndex = -1;
    showScanResultSlot();
}

void MainWindow::on_pb_changeBGAll_clicked(bool)
{
    if (imageprocess.getImageCount() == 0)
        return;
    emit sigShowDealingDialog();
    const bool on = !imageprocess.getResetBGColor();
    imageprocess.setResetBGColor(on, OpaqueWhite);
    qDebug() << "pb_changeBGAll is clicked:" << (on ? "true" : "false");
    showScanResultSlot();
    emit sigHideDealingDialog();
}

void MainWindow::on_pb_ElimBorder_clicked()
{
    if (currentPageIndex == -1 || imageprocess.getImageCount() == 0)
        return;
    emit sigShowDealingDialog();
    imageprocess.setElimBorder(!imageprocess.getElimBorder());
    showScanResultSlot();
    emit sigHideDealingDialog();
}
