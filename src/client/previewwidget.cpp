/*
 * Shows a page picture above its number and reports a mouse press by a signal that carries the
 * widget's own pointer. The press itself changes no selection: someoneGotClicked() compares the
 * pointer it is given with this, so sending one click to a group of thumbnails leaves just the
 * clicked one framed. addPicLabel() has to come before setImage() can match a page, since it
 * stores the index.
 */
#include "previewwidget.h"

#include <QDebug>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

PreviewWidget::PreviewWidget(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    picLabel = new QLabel(this);
    indexLabel = new QLabel(this);
    indexLabel->setStyleSheet(QStringLiteral("border:none"));
    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(picLabel);
    layout->addWidget(indexLabel);
    layout->addStrut(50);
}

void PreviewWidget::showPicture(const QImage &image)
{
    picLabel->setPixmap(QPixmap::fromImage(image));
    // Minimum and maximum both equal the picture's size, so the layout can neither stretch nor
    // squeeze the label.
    picLabel->setMinimumSize(image.size());
    picLabel->setMaximumSize(image.size());
}

void PreviewWidget::addPicLabel(const QImage &image, int index)
{
    showPicture(image);
    indexLabel->setText(QString::number(index + 1));
    indexLabel->setAlignment(Qt::AlignCenter);
    qDebug() << indexLabel->text();
    pageIndex = index;
}

void PreviewWidget::setImage(QImage image, int index)
{
    if (index == pageIndex)
        showPicture(image);
}

void PreviewWidget::mousePressEvent(QMouseEvent *)
{
    emit iGotClicked(this);
}

void PreviewWidget::someoneGotClicked(PreviewWidget *clicked)
{
    if (clicked == this) {
        picLabel->setStyleSheet(QStringLiteral("border:1px solid red;"));
        selected = true;
        qDebug() << "current index is:" << pageIndex;
        qDebug() << size() << picLabel->geometry();
    } else {
        picLabel->setStyleSheet(QStringLiteral("border:none;"));
        selected = false;
    }
}
