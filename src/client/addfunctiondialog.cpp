/*
 * Turns the rectangle drawn over the preview zone into page pixels and reports how the dialog
 * ended. Save emits the rectangle and closes. Cancel only closes, and the destructor then sends
 * closeWithoutSave, so that signal comes when the dialog is destroyed, not when it is hidden.
 */
#include "addfunctiondialog.h"
#include "ui_addfunctiondialog.h"

#include "bgwidget.h"
#include "painting_widget.h"

#include <QDebug>
#include <QLabel>

AddFunctionDialog::AddFunctionDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::AddFunctionDialog)
{
    // The zone exists before the form so that setupUi's by-name connections
    // never meet a half-built dialog.
    bgWidget = new BgWidget(this);
    bgWidget->setGeometry(5, 0, 271, 390);
    bgWidget->previewLabel->hide();
    bgWidget->sizeLabel->move(5, 370);
    bgWidget->paintingWidget->show();
    ui->setupUi(this);
}

AddFunctionDialog::~AddFunctionDialog()
{
    if (!saved)
        emit closeWithoutSave(0);
    delete ui;
}

void AddFunctionDialog::on_AddFunction_SaveBtn_clicked()
{
    saved = true;
    const QRect &s = bgWidget->paintingWidget->selection.rect;
    // Dividing by the scale undoes the preview's shrinking, and fractions are dropped. QRect's
    // right edge is inclusive, hence the + 1: at xScale 0.5, left 10 and right 109 give x 20 and
    // width 200.
    const QRect rect(static_cast<int>(s.left() / xScale), static_cast<int>(s.top() / yScale),
                     static_cast<int>((s.right() - s.left() + 1) / xScale),
                     static_cast<int>((s.bottom() - s.top() + 1) / yScale));
    qDebug() << "AddFunction rect" << rect;
    emit addFunctionDialogSaved(rect);
    close();
}

void AddFunctionDialog::on_ADDfunction_CancelBtn_clicked()
{
    close();
}
