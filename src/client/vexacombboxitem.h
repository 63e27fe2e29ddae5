// One row of the policy combo's drop-down list: knows its row and policy name
// and, on deletable rows, shows a delete mark at its right end.
#pragma once

#include <QString>
#include <QWidget>

class MyLabel;

class VexaCombBoxItem : public QWidget
{
    Q_OBJECT
public:
    VexaCombBoxItem(QWidget *parent, int index, bool deletable);

    int getIndex() const { return rowIndex; }
    QString getName() const { return policyName; }
    void setLabelContent(const QString &name) { policyName = name; }

    MyLabel *deleteLabel;

signals:
    // The user released the mouse on this row's delete mark.
    void deleteThis(VexaCombBoxItem *item);

public slots:
    void deleteThis();
    // The row at index was removed from the combo box: rows below it move up.
    void itemBeenDelete(int index);

protected:
    // Passed on, so the list below keeps highlighting the hovered row.
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    int rowIndex;
    QString policyName;
};
