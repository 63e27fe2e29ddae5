// The crop dialog: a preview zone over one page whose selection becomes the
// page's crop rectangle in page pixels.
#pragma once

#include <QDialog>
#include <QRect>

class BgWidget;

namespace Ui
{
class AddFunctionDialog;
}

class AddFunctionDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddFunctionDialog(QWidget *parent = nullptr);
    // Sends closeWithoutSave(0) when Save was not pressed.
    ~AddFunctionDialog() override;

    BgWidget *bgWidget;
    // Dialog pixels per page pixel; the opener sets them before the run.
    double xScale = 1.0;
    double yScale = 1.0;

signals:
    // The chosen rectangle in page pixels (x, y, width, height).
    void addFunctionDialogSaved(QRect rect);
    void closeWithoutSave(int value);

private slots:
    void on_AddFunction_SaveBtn_clicked();
    void on_ADDfunction_CancelBtn_clicked();

private:
    Ui::AddFunctionDialog *ui;
    bool saved = false;
};
