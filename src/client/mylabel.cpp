/*
 * Turns presses and releases on a label into signals; tracking delivers moves without a button
 * held, and ignoring them passes them to the parent.
 */
#include "mylabel.h"

#include <QDebug>
#include <QMouseEvent>

MyLabel::MyLabel(QWidget *parent) : QLabel(parent)
{
    setMouseTracking(true);
}

void MyLabel::mousePressEvent(QMouseEvent *)
{
    qDebug() << "this btn has been pressed";
    emit pressed();
}

void MyLabel::mouseReleaseEvent(QMouseEvent *)
{
    qDebug() << "this btn has been Release";
    emit release();
}

void MyLabel::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
}
