// The advanced page: paper size and its unit, speck removal, automatic
// orientation, the output name rule and folder. The settings live in the
// profile's common settings; the page edits a copy until Confirm or Default.
#include "mainwindow.h"

#include "bgwidget.h"
#include "painting_widget.h"
#include "paperunits.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QFileDialog>

#include <cmath>

using paperunit::FeederHeightMm;
using paperunit::FlatbedHeightMm;
using paperunit::leading_number;
using paperunit::MaxWidthMm;
using paperunit::paper_size_text;
using paperunit::unit_convert;

namespace
{

const int PaperA4 = 0;
const int PaperCustom = 2;

// What the box shows, written with '.' like the settings file.
std::string boxText(const QDoubleSpinBox *box)
{
    return QString::number(box->value(), 'f', box->decimals()).toStdString();
}

// Whole millimetres of a settings text, truncated like the cast it stands for.
int wholeMm(const std::string &text)
{
    const double value = leading_number(text);
    if (!(value > -1e9 && value < 1e9))
        return 0;
    return int(value);
}

// Whole millimetres shown in a unit, as a number for a box.
double inUnit(int mm, int unit)
{
    return leading_number(unit_convert(std::to_string(mm), vexa_unit_mm, unit));
}

bool isIndexOfThree(int index)
{
    return index >= 0 && index <= 2;
}

} // namespace

void MainWindow::initAdvancePage()
{
    const vexa::config &config = profile.config;
    fill_combox(ui->cbx_as_paperType, paperList);
    fill_combox(ui->cbx_paperUnit, unitList);

    // The settings file may hold anything: what lies outside the scanner's
    // range falls back to A4, millimetres and the A4 size.
    const int type = isIndexOfThree(config.paper_type) ? config.paper_type : PaperA4;
    const int unit = isIndexOfThree(config.paper_unit) ? config.paper_unit : int(vexa_unit_mm);
    const std::string width =
        paper_size_text(config.paper_width, def_vexa_papers[PaperA4][0], MaxWidthMm);
    const std::string height =
        paper_size_text(config.paper_height, def_vexa_papers[PaperA4][1], FeederHeightMm);
    def_vexa_papers[PaperCustom][0] = wholeMm(width);
    def_vexa_papers[PaperCustom][1] = wholeMm(height);

    ui->cbx_as_paperType->setCurrentIndex(type);
    ui->cbx_paperUnit->setCurrentIndex(unit);

    ui->spx_paperWidth->setValue(leading_number(unit_convert(width, vexa_unit_mm, unit)));
    ui->spx_paperHeight->setValue(leading_number(unit_convert(height, vexa_unit_mm, unit)));

    ui->ckb_useMedianBlur->setChecked(config.use_erase_background);
    ui->ckb_useAutoRote->setChecked(config.use_detectOrientation);
    ui->sdr_bgFade->setValue(config.erase_background_value);
    ui->spx_bgFade->setValue(config.erase_background_value);

    ui->txt_saveFlieName->setText(toLocalQString(config.file_rule));
    ui->txt_saveFilePath->setText(toLocalQString(config.save_directory));

    paperUnitIndex = unit;
}

void MainWindow::saveAdvanceSetting()
{
    vexa::config &config = profile.config;
    const int unit = ui->cbx_paperUnit->currentIndex();
    if (isIndexOfThree(unit))
        config.paper_unit = unit;
    const int type = ui->cbx_as_paperType->currentIndex();
    if (isIndexOfThree(type))
        config.paper_type = type;
    qDebug() << "======================================";
    qDebug() << "paper type:" << config.paper_type;

    // Millimetres keep the box's two decimals; the other units are converted
    // to whole millimetres.
    config.paper_width = unit_convert(boxText(ui->spx_paperWidth), config.paper_unit, vexa_unit_mm);
    config.paper_height =
        unit_convert(boxText(ui->spx_paperHeight), config.paper_unit, vexa_unit_mm);

    config.use_erase_background = ui->ckb_useMedianBlur->isChecked();
    config.use_detectOrientation = ui->ckb_useAutoRote->isChecked();
    config.erase_background_value = ui->sdr_bgFade->value();
    config.file_rule = toLocalstdString(ui->txt_saveFlieName->text());
    config.save_directory = toLocalstdString(ui->txt_saveFilePath->text());

    if (config.paper_type != PaperCustom)
        return;
    const int width = wholeMm(config.paper_width);
    const int height = wholeMm(config.paper_height);
    qDebug() << "i Changed:" << width;
    qDebug() << "i Changed:" << height;
    def_vexa_papers[PaperCustom][0] = width;
    def_vexa_papers[PaperCustom][1] = height;
    // Until a source is chosen the zone has no scale down.
    if (mmPerPixelX == 0 || mmPerPixelY == 0)
        return;
    RectWithBorder &selection = previewZone->paintingWidget->selection;
    // Rounded both ways, so that taking the size back from the rectangle
    // (setParperSize) gives the same millimetres: a zone pixel is less than
    // one.
    const int widthPx = int(std::lround(width / mmPerPixelX));
    const int heightPx = int(std::lround(height / mmPerPixelY));
    selection.rect = QRect(QPoint(0, 0), QPoint(widthPx - 1, heightPx - 1));
    selection.setCorner();
    previewZone->paintingWidget->update();
    previewZone->update();
}

void MainWindow::on_btn_asConfirm_clicked()
{
    saveAdvanceSetting();
    ui->wgt_advancedSettings->hide();
    ui->widget_mainFrame->show();
}

void MainWindow::on_btn_asCancel_clicked()
{
    initAdvancePage();
}

void MainWindow::on_btn_asDefault_clicked()
{
    ui->txt_saveFlieName->setText(defaultFileRule);
    ui->txt_saveFilePath->setText(
        toLocalQString(vexa::get_default_vexa_scan_doucments_directory()));
    ui->cbx_as_paperType->setCurrentIndex(0);
    ui->cbx_paperUnit->setCurrentIndex(vexa_unit_mm);
    ui->ckb_useMedianBlur->setChecked(false);
    ui->ckb_useAutoRote->setChecked(false);
    ui->spx_bgFade->setValue(1);
    saveAdvanceSetting();
}

void MainWindow::on_btn_selectSaveFilePath_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("select folder"), toLocalQString(profile.config.save_directory),
        QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        ui->txt_saveFilePath->setText(folder);
}

void MainWindow::on_pb_advancedSettings_clicked()
{
    if (!previewZone->paintingWidget->isHidden())
        setParperSize();
    // setRange brings a value above the new maximum down to it in mm; the
    // box's own rule does it for the other units.
    ui->spx_paperHeight->setRange(0, ui->cbx_scanSource->currentIndex() > 0 ? FeederHeightMm
                                                                            : FlatbedHeightMm);
    clampPaperBox(ui->spx_paperHeight, ui->spx_paperHeight->value());
}

void MainWindow::setParperSize()
{
    if (ui->cbx_as_paperType->currentIndex() != PaperCustom)
        return;
    const QRect &rect = previewZone->paintingWidget->selection.rect;
    const int width = int(std::lround((rect.right() - rect.left() + 1) * mmPerPixelX));
    const int height = int(std::lround((rect.bottom() - rect.top() + 1) * mmPerPixelY));
    ui->spx_paperWidth->setValue(inUnit(width, paperUnitIndex));
    ui->spx_paperHeight->setValue(inUnit(height, paperUnitIndex));
    qDebug() << "setParperSize width:" << width;
    qDebug() << "setParperSize height:" << height;
}

void MainWindow::on_cbx_as_paperType_currentIndexChanged(int index)
{
    if (index >= 0 && index <= PaperCustom) {
        const int width = def_vexa_papers[index][0];
        const int height = def_vexa_papers[index][1];
        qDebug() << "paper width:" << width;
        qDebug() << "paper height:" << height;
        ui->spx_paperWidth->setValue(inUnit(width, paperUnitIndex));
        ui->spx_paperHeight->setValue(inUnit(height, paperUnitIndex));
    }
    ui->spx_paperWidth->setEnabled(index == PaperCustom);
    ui->spx_paperHeight->setEnabled(index == PaperCustom);
}

void MainWindow::on_cbx_paperUnit_currentIndexChanged(int index)
{
    if (index == -1 || index == paperUnitIndex)
        return;
    const std::string width = unit_convert(boxText(ui->spx_paperWidth), paperUnitIndex, index);
    const std::string height = unit_convert(boxText(ui->spx_paperHeight), paperUnitIndex, index);
    ui->spx_paperWidth->setValue(leading_number(width));
    ui->spx_paperHeight->setValue(leading_number(height));
    paperUnitIndex = index;
}

void MainWindow::on_spx_paperWidth_valueChanged(double value)
{
    clampPaperBox(ui->spx_paperWidth, value);
}

void MainWindow::on_spx_paperHeight_valueChanged(double value)
{
    clampPaperBox(ui->spx_paperHeight, value);
}

void MainWindow::clampPaperBox(QDoubleSpinBox *box, double value)
{
    // The box's range is in millimetres whatever the unit shown, so the
    // value is compared as millimetres.
    const int unit = ui->cbx_paperUnit->currentIndex();
    const std::string text = QString::number(value, 'g', 6).toStdString();
    const double mm = unit == vexa_unit_mm ? leading_number(text)
                                           : leading_number(unit_convert(text, unit, vexa_unit_mm));
    const int maximumMm = int(box->maximum());
    if (mm > maximumMm)
        box->setValue(inUnit(maximumMm, unit));
}
