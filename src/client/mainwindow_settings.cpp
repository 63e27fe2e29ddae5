// The main page's settings form: how the window is set up, how a policy is
// shown in the form and read back, the policy combo, and the rules that keep
// dependent controls consistent.
#include "mainwindow.h"

#include "bgwidget.h"
#include "painting_widget.h"
#include "ui_mainwindow.h"
#include "vexacombboxitem.h"
#include "vexacombobox.h"

#include <QDebug>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

namespace
{

const char *const SettingsFile = "/var/vexa/scanApp.conf";

// Resolution of each item of the resolution combo, in dots per inch.
const int Resolutions[] = {75, 100, 150, 200, 300, 600, 1200};
const int ResolutionCount = int(sizeof Resolutions / sizeof Resolutions[0]);
const int DefaultResolutionIndex = 3; // 200 dpi

} // namespace

// Clearing a filled box emits currentIndexChanged(-1), and the first insert selects row 0 and
// emits again. Connected slots therefore run during a refill and must accept -1.
void fill_combox(QComboBox *box, const std::vector<std::string> &items)
{
    box->clear();
    for (size_t i = 0; i < items.size(); ++i)
        box->insertItem(int(i), QIcon(), MainWindow::toLocalQString(items[i]), QVariant());
}

void MainWindow::initUI()
{
    std::string aside;
    profile.load(SettingsFile, aside);
    if (!aside.empty()) {
        // Said once the window is up; the file's content is kept beside.
        const QString moved = QString::fromLocal8Bit(aside.c_str());
        // The zero timer fires once control is back in the event loop, so the modal box does not
        // hold up the rest of initUI(). With this as context, the call is dropped if the window is
        // destroyed first.
        QTimer::singleShot(0, this, [this, moved] {
            QMessageBox::warning(this, tr("warning"),
                                 tr("The settings file %1 could not be read. It was moved to %2 "
                                    "and the default settings are used.")
                                     .arg(QString::fromLatin1(SettingsFile), moved),
                                 QMessageBox::Ok);
        });
    }

    ui->wgt_advancedSettings->hide();
    ui->widget_imageProcess->hide();

    previewZone = new BgWidget(ui->widget_mainFrame);
    policyCombo = new VexaCombobox(ui->wgt_ms_row1);
    policyCombo->setGeometry(ui->cbx_configure->geometry());

    previewZone->setGeometry(220, 20, 271, 390);
    previewZone->setBgImg(QImage(QStringLiteral(":/new/resource/preview_bg.png")));
    // The picture is the placeholder: a double-click on it asks for a preview.
    previewZone->placeholderShown = true;

    ui->cbx_configure->hide();
    ui->lbl_vexaLogo->setPixmap(QPixmap(QStringLiteral(":/new/resource/logo.png")));

    ui->spx_paperWidth->setRange(0, 216);
    ui->spx_paperHeight->setRange(0, 356);
    // The spin box and the slider share range and start value so that they agree. The ranges come
    // first because setValue() clamps to the range in force.
    ui->spx_bgFade->setRange(1, 50);
    ui->sdr_bgFade->setRange(1, 50);
    ui->spx_bgFade->setValue(3);
    ui->sdr_bgFade->setValue(3);

    ui->cover_widget->hide();
    ui->previewArea->setMouseTracking(true);

    if (previewZone->paintingWidget->isHidden()) {
        ui->pb_mainCancel->setEnabled(false);
        ui->pb_mainCancel->setStyleSheet(QStringLiteral("#pb_mainCancel{color:gray;}"));
    }

    initSignalAndSlot();
    initAdvancePage();
}

// Moves the combos and lets their slots adjust the dependent controls. The type is set before the
// quality because its slot resets the quality to 0 for uncompressed types, and the colour before
// the stream boxes because its slot rewrites all three.
void MainWindow::setPolicy(vexa::policy_ptr policy)
{
    if (!policy)
        return;

    if (hasADF) {
        fill_combox(ui->cbx_scanSource, sourceList);
    } else {
        ui->cbx_scanSource->clear();
        ui->cbx_scanSource->insertItem(0, toLocalQString(sourceList[0]));
    }
    fill_combox(ui->cbx_saveType, saveTypeList);
    fill_combox(ui->cbx_quality, qualityList);

    // Each change runs its dependent-control rule before the next is set.
    ui->cbx_scanSource->setCurrentIndex(policy->category);
    ui->cbx_saveType->setCurrentIndex(policy->image);
    ui->cbx_quality->setCurrentIndex(policy->quality);

    fill_combox(ui->cbx_colorFormat, colorList);
    ui->cbx_colorFormat->setCurrentIndex(policy->color);

    ui->ckb_colorOut->setChecked(policy->muilt_out_stream_color);
    ui->ckb_grayOut->setChecked(policy->muilt_out_stream_gray);
    ui->ckb_monoOut->setChecked(policy->muilt_out_stream_mono);
    // The chosen colour is always one of the output streams.
    switch (ui->cbx_colorFormat->currentIndex()) {
    case 0:
        ui->ckb_colorOut->setChecked(true);
        break;
    case 1:
        ui->ckb_grayOut->setChecked(true);
        break;
    case 2:
        ui->ckb_monoOut->setChecked(true);
        break;
    default:
        break;
    }

    // The resolution is set last because choosing a source refills this combo and loses the
    // selection. A dpi of 300 gives index 4; a value not in the table, such as 250, falls back to
    // index 3.
    int resolution = DefaultResolutionIndex;
    for (int i = 0; i < ResolutionCount; ++i) {
        if (Resolutions[i] == policy->dpi) {
            resolution = i;
            break;
        }
    }
    ui->cbx_resolution->setCurrentIndex(resolution);
}

// Combo indexes are stored as they are, so reordering the rows of a list changes what an already
// stored policy selects.
void MainWindow::toPolicy(vexa::policy_ptr policy)
{
    if (!policy)
        return;
    policy->name = toLocalstdString(policyCombo->currentText());
    qDebug() << "ptr->name:" << policyCombo->currentText() << policy->name.c_str();
    // Index 5 gives 600 dpi; -1, as an empty combo reports, or an index past the table gives 200.
    const int resolution = ui->cbx_resolution->currentIndex();
    policy->dpi = resolution >= 0 && resolution < ResolutionCount
                      ? Resolutions[resolution]
                      : Resolutions[DefaultResolutionIndex];
    policy->color = ui->cbx_colorFormat->currentIndex();
    policy->quality = ui->cbx_quality->currentIndex();
    policy->category = ui->cbx_scanSource->currentIndex();
    policy->image = ui->cbx_saveType->currentIndex();
    policy->muilt_out_stream_color = ui->ckb_colorOut->isChecked();
    policy->muilt_out_stream_gray = ui->ckb_grayOut->isChecked();
    policy->muilt_out_stream_mono = ui->ckb_monoOut->isChecked();
}

// The result is null when no scanner is selected, when the profile does not find it, or when it
// has no last policy; setPolicy() accepts that.
vexa::policy_ptr MainWindow::getLastPolicy()
{
    if (ui->cbx_scanners->currentIndex() < 0)
        return vexa::policy_ptr();
    const vexa::scanner_ptr scanner =
        profile.get_scanner(toLocalstdString(ui->cbx_scanners->currentText()).c_str());
    return scanner ? scanner->last : vexa::policy_ptr();
}

// Rows 0 and 1 are the default policies, row 2 adds a new one, row 3 is the scanner's last policy,
// and later rows are looked up by their text.
void MainWindow::on_combo_policy_indexChanged(int index)
{
    qDebug() << "into on_policycombo_indexChanged,currentIndex:" << index;
    if (addingPolicy && index == 2) {
        // Typing the new policy's name in the editable combo reports it again.
        qDebug() << "return";
        return;
    }
    if (index < 0)
        return;
    ui->pb_scan->setText(tr("Scan"));
    policyCombo->setEditable(false);

    const vexa::scanner_ptr scanner =
        profile.get_scanner(toLocalstdString(ui->cbx_scanners->currentText()).c_str());
    if (!scanner)
        return;

    vexa::policy_ptr policy;
    switch (index) {
    case 0:
    case 1:
        policy = vexa::scanner::get_def_policy(vexa_policy_type(index));
        break;
    case 2:
        // The form keeps its current values as the start of the new policy, since setPolicy() is
        // not called here. addingPolicy stays set until another row's policy is loaded.
        ui->pb_scan->setText(tr("Save"));
        policyCombo->setEditable(true);
        addingPolicy = true;
        return;
    case 3:
        policy = scanner->last ? scanner->last : vexa::scanner::get_def_policy(vexa_policy_picture);
        break;
    default:
        policy = scanner->get_policy(toLocalstdString(policyCombo->itemText(index)).c_str());
        break;
    }
    addingPolicy = false;
    setPolicy(policy);
}

void MainWindow::removePolicy(VexaCombBoxItem *item)
{
    const int index = item->getIndex();
    qDebug() << "enter removePolicy(index:" << index << ")";
    if (index <= 2)
        return;

    const vexa::scanner_ptr scanner =
        profile.get_scanner(toLocalstdString(ui->cbx_scanners->currentText()).c_str());
    if (!scanner) {
        QMessageBox::warning(this, QStringLiteral("err"), QStringLiteral("invalid scanner"),
                             QMessageBox::Ok);
        return;
    }
    // The row goes only if the scanner reports the policy as removed, which keeps combo and
    // profile in step. The name is read before the item is handed to removeItem().
    if (scanner->remove_policy(toLocalstdString(item->getName()).c_str())) {
        policyCombo->removeItem(item);
        qDebug() << "item been removerd chenge index to 0";
        policyCombo->setCurrentIndex(0);
    }
    qDebug() << "removePolicy finish";
}

// Refilling puts the resolution back to the first row. The vertical scale spreads the source's
// length over 371 pixels: 297 mm gives about 0.80 mm per pixel, 356 mm about 0.96.
void MainWindow::on_cbx_scanSource_currentIndexChanged(int index)
{
    if (index == 0) {
        fill_combox(ui->cbx_resolution, flatbedResolutionList);
        mmPerPixelY = 297.0 / 371.0;
    } else {
        fill_combox(ui->cbx_resolution, feederResolutionList);
        mmPerPixelY = 356.0 / 371.0;
    }
    if (previewZone) {
        previewZone->mmPerPixelX = mmPerPixelX;
        previewZone->mmPerPixelY = mmPerPixelY;
        previewZone->update();
    }
}

void MainWindow::on_cbx_colorFormat_currentIndexChanged(int index)
{
    // The chosen colour's stream is always written; only streams with less
    // colour can be added.
    if (index < 0 || index > 2)
        return;
    // Index 1 checks and locks the grey box, clears and locks the colour box, and clears the mono
    // box but leaves it selectable. Index 2 locks all three.
    QCheckBox *const boxes[] = {ui->ckb_colorOut, ui->ckb_grayOut, ui->ckb_monoOut};
    for (int i = 0; i < 3; ++i) {
        boxes[i]->setChecked(i == index);
        boxes[i]->setEnabled(i > index);
    }
}

// An uncompressed type, or -1 during a refill, sets the quality to row 0 and locks it. Going back
// to a compressed type unlocks the combo but does not restore the earlier quality.
void MainWindow::on_cbx_saveType_currentIndexChanged(int index)
{
    const bool compressed = index == vexa_image_jpg || index == vexa_image_tif ||
                            index == vexa_image_pdf || index == vexa_image_ofd;
    if (!compressed)
        ui->cbx_quality->setCurrentIndex(0);
    ui->cbx_quality->setEnabled(compressed);
}
