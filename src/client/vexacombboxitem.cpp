/*
 * Adds a delete mark to a list row and turns its release into a signal that carries this item. The
 * widget removes nothing itself; it keeps its row number in step by counting down when a row above
 * it goes.
 */
#include "vexacombboxitem.h"

#include "mylabel.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>

VexaCombBoxItem::VexaCombBoxItem(QWidget *parent, int index, bool deletable)
    : QWidget(parent), rowIndex(index)
{
    setMouseTracking(true);
    deleteLabel = new MyLabel(this);
    deleteLabel->setMinimumWidth(20);
    deleteLabel->setMaximumSize(20, 20);
    deleteLabel->setAlignment(Qt::AlignLeft);
    deleteLabel->setVisible(deletable);

    // The row's text is the list row's own; this widget only adds the mark.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 20, 0);
    layout->addStretch();
    layout->addWidget(deleteLabel);

    connect(deleteLabel, SIGNAL(release()), this, SLOT(deleteThis()));
}

void VexaCombBoxItem::deleteThis()
{
    emit deleteThis(this);
}

void VexaCombBoxItem::itemBeenDelete(int index)
{
    qDebug() << "my index is:" << rowIndex;
    // Row 5 becomes 4 when row 4 goes, and stays 5 when row 6 goes.
    if (index < rowIndex)
        --rowIndex;
    qDebug() << "my index now is:" << rowIndex;
}

void VexaCombBoxItem::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
}
