// The policy combo box: four fixed entries, then the scanner's user policies,
// each with a delete mark in the drop-down list.
#pragma once

#include <QComboBox>

class QListWidget;
class VexaCombBoxItem;

class VexaCombobox : public QComboBox
{
    Q_OBJECT
public:
    explicit VexaCombobox(QWidget *parent = nullptr);

    // Appends a fixed row without delete mark; index is its row number.
    void policy_insertItem(int index, const QString &text);
    // Appends a deletable row.
    void policy_add(const QString &text);

    using QComboBox::removeItem;

    // Model and drop-down view of the combo box at once.
    QListWidget *listView;

signals:
    // The user asked to delete this row's policy.
    void removeThisItem(VexaCombBoxItem *item);
    // The row with this index has been removed.
    void itemDeleted(int index);

public slots:
    void getItemDeleteSignal(VexaCombBoxItem *item);
    // Closes the list, removes the item's row and sends itemDeleted. The
    // item widget goes away later, after the mouse event that led here.
    void removeItem(VexaCombBoxItem *item);

private:
    void appendRow(VexaCombBoxItem *item, const QString &text);
};
