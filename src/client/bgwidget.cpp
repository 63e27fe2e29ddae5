/*
 * Shows a picture under a selection widget and turns the selection into a size in millimetres.
 * Setting a picture only stores it and schedules a repaint; paintEvent draws it and refreshes the
 * size label. While no picture is held or the placeholder flag is set, a double-click emits
 * scanPreview.
 */
#include "bgwidget.h"

#include "painting_widget.h"

#include <QDebug>
#include <QLabel>
#include <QPainter>

BgWidget::BgWidget(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    sizeLabel = new QLabel(this);
    sizeLabel->setGeometry(172, 370, 88, 18);
    previewLabel = new QLabel(tr("preview"), this);
    previewLabel->setGeometry(5, 370, 80, 18);
    paintingWidget = new PaintingWidget(this);
    paintingWidget->setGeometry(0, 0, 268, 371);
    paintingWidget->hide();
}

void BgWidget::setBgImg(const QImage &image)
{
    bgImage = image;
    update();
    placeholderShown = false;
}

void BgWidget::initUIdata()
{
    bgImage = QImage();
    paintingWidget->hide();
    const QRect &initial = paintingWidget->initialRect;
    paintingWidget->selection = RectWithBorder(initial.topLeft(), initial.bottomRight());
    sizeLabel->clear();
    placeholderShown = true;
}

void BgWidget::mouseDoubleClickEvent(QMouseEvent *)
{
    if ((bgImage.width() == 0 && bgImage.height() == 0) || placeholderShown) {
        qDebug() << "bgimg is null scan preview";
        sizeLabel->setText(QStringLiteral("210x279"));
        emit scanPreview();
    }
}

void BgWidget::paintEvent(QPaintEvent *)
{
    // The label repaints the zone beneath it whenever it is told anything
    // (QLabel::clear() even when empty): only a new text may reach it, or
    // each paint would schedule the next and the idle window never rests.
    QString size;
    if (!paintingWidget->isHidden()) {
        const QRect &r = paintingWidget->selection.rect;
        // The cast drops fractions: 100 pixels at 0.785 mm each show as 78. With the painting
        // widget hidden, size stays empty and the label is blanked.
        const int widthMm = static_cast<int>(r.width() * mmPerPixelX);
        const int heightMm = static_cast<int>(r.height() * mmPerPixelY);
        size = QString::number(widthMm) + QLatin1Char('x') + QString::number(heightMm);
    }
    if (sizeLabel->text() != size)
        sizeLabel->setText(size);
    QPainter painter(this);
    if (!bgImage.isNull())
        painter.drawImage(QRect(0, 0, paintingWidget->width(), paintingWidget->height()), bgImage);
    painter.drawRect(1, 1, 268, 387);
    // drawRect covers one pixel more than its width and height, so this lower edge falls on y 369,
    // just above the labels that start at 370.
    painter.drawRect(1, 1, 268, 368);
}
