/*
 * Builds a combo box whose model and popup come from one list widget, so a row added to the list
 * is a combo entry at once. Deletion takes two steps: a row's mark only leads to removeThisItem,
 * and the row goes when removeItem() is called, which then lets the deletable rows renumber
 * themselves.
 */
#include "vexacombobox.h"

#include "vexacombboxitem.h"

#include <QListWidget>

VexaCombobox::VexaCombobox(QWidget *parent) : QComboBox(parent)
{
    listView = new QListWidget(this);
    setModel(listView->model());
    setView(listView);
    setInsertPolicy(QComboBox::NoInsert);
}

void VexaCombobox::policy_insertItem(int index, const QString &text)
{
    appendRow(new VexaCombBoxItem(this, index, false), text);
}

void VexaCombobox::policy_add(const QString &text)
{
    // count() is still the number of rows before this one, which is the new row's own index.
    auto *item = new VexaCombBoxItem(this, count(), true);
    connect(item, SIGNAL(deleteThis(VexaCombBoxItem *)), this,
            SLOT(getItemDeleteSignal(VexaCombBoxItem *)));
    connect(this, SIGNAL(itemDeleted(int)), item, SLOT(itemBeenDelete(int)));
    appendRow(item, text);
}

void VexaCombobox::appendRow(VexaCombBoxItem *item, const QString &text)
{
    item->setLabelContent(text);
    auto *row = new QListWidgetItem(item->getName(), listView);
    item->setToolTip(item->getName());
    item->setAttribute(Qt::WA_AlwaysShowToolTips);
    listView->setItemWidget(row, item);
}

void VexaCombobox::getItemDeleteSignal(VexaCombBoxItem *item)
{
    emit removeThisItem(item);
}

void VexaCombobox::removeItem(VexaCombBoxItem *item)
{
    hidePopup();
    const int index = item->getIndex();
    // The view hands the row's item widget to deleteLater(), so the widget
    // whose release handler started this chain outlives it.
    QComboBox::removeItem(index);
    emit itemDeleted(index);
}
