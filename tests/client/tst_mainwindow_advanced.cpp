// The advanced page of the real main window and the paper-unit conversions:
// units shown and converted, the limits of the scanner, the paper types,
// Confirm, Cancel, Default and Browse, the custom size and the preview
// rectangle, and the settings file across two windows.
#include "bgwidget.h"
#include "mainwindowfixture.h"
#include "painting_widget.h"
#include "paperunits.h"
#include "ui_mainwindow.h"

#include <QFileDialog>
#include <QtTest>

#include <clocale>
#include <memory>

using namespace mwfixture;

namespace
{

// These numbers serve at once as rows of the unit combo box, as the from and to codes of
// unit_convert and as the stored paper_unit, so their order has to match all three.
constexpr int mm = 0, cm = 1, inch = 2;

// Enters the text key by key, as a user would, so that the box's handling of typed input is tested
// and not just setValue. Ctrl+A selects the old text first, so the first key replaces it.
void typeInto(QDoubleSpinBox *box, const QString &text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

} // namespace

// Drives a real MainWindow through its widgets and compares up to three places that hold a paper
// size: the boxes in the unit shown, profile.config as text in millimetres, and the custom entry
// def_vexa_papers[2] in whole millimetres. That table is global and outlives a window, so a value
// left by an earlier test can still be there when the next one starts.
class TestMainWindowAdvanced : public QObject
{
    Q_OBJECT

private slots:
    // One scanner with a feeder is set up for the whole run; openWindow() relies on exactly one
    // being listed. If a check fails here, Qt Test runs none of the tests.
    void initTestCase()
    {
        QVERIFY(installBackend());
        QVERIFY(touchPrinterList(ListTime));
        QVERIFY(configureScanners("device = vexa:usb:first, feeder\n"));
    }

    // Runs before each data row too, so a window opens with the default settings (A4, mm) unless
    // the test saves a file of its own before openWindow().
    void init() { QFile::remove(SettingsFile); }
    // Qt Test calls this even when a failed check has left the test early, so no window reaches
    // the next row.
    void cleanup() { window.reset(); }

    void conversions_data();
    void conversions();
    void conversionsIgnoreTheLocale();
    void unitChangesConvertTheBoxes();
    void typingAboveTheLimit_data();
    void typingAboveTheLimit();
    void heightLimitBySource_data();
    void heightLimitBySource();
    void paperTypes_data();
    void paperTypes();
    void confirmStoresMillimetres_data();
    void confirmStoresMillimetres();
    void defaultStoresAtOnce();
    void cancelShowsTheStoredSettings();
    void browse();
    void customSizeFromTheDrawnRectangle_data();
    void customSizeFromTheDrawnRectangle();
    void confirmedCustomSizeRedrawsTheRectangle_data();
    void confirmedCustomSizeRedrawsTheRectangle();
    void settingsAcrossTwoWindows();
    void customSizeKeptWhileAPreviewIsShown_data();
    void customSizeKeptWhileAPreviewIsShown();
    void flatbedLimitInEveryUnit_data();
    void flatbedLimitInEveryUnit();
    void settingsOutOfRange_data();
    void settingsOutOfRange();

private:
    // The window takes its settings in while it is being built, so a test that needs stored
    // settings must save them before this call.
    void openWindow()
    {
        // The assignment builds the new window before it destroys an old one. A test that opens a
        // second window therefore resets the first beforehand.
        window = std::make_unique<MainWindow>();
        ui = window->ui;
        window->show();
        // The list may fill after the window is shown, hence the wait of up to three seconds
        // instead of a single look.
        QTRY_COMPARE_WITH_TIMEOUT(ui->cbx_scanners->count(), 1, 3000);
    }
    // Opening the page applies the height limit of the chosen source and takes over a rectangle
    // drawn in the preview, so tests set both up before they call this.
    void openPage()
    {
        QTest::mouseClick(ui->pb_advancedSettings, Qt::LeftButton);
        QVERIFY(ui->wgt_advancedSettings->isVisible());
    }
    // Goes through the combo box so that its change signal runs the conversion. Choosing the unit
    // already shown emits nothing and leaves the boxes alone.
    void setUnit(int unit) { ui->cbx_paperUnit->setCurrentIndex(unit); }

    std::unique_ptr<MainWindow> window;
    // Borrowed from the window and set by openWindow(); not to be used once that window is gone.
    Ui_MainWindow *ui = nullptr;
};

// Results are text with a fixed form for the target unit: whole millimetres, two decimals for cm,
// three for inch. 297 mm / 25.4 = 11.6929, so "11.693".
void TestMainWindowAdvanced::conversions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("result");

    QTest::newRow("mm to cm") << "210" << mm << cm << "21.00";
    QTest::newRow("mm to inch") << "297" << mm << inch << "11.693";
    QTest::newRow("cm to mm, whole") << "21.00" << cm << mm << "210";
    QTest::newRow("cm to inch") << "29.7" << cm << inch << "11.693";
    // Rounded, so that a size shown in another unit and back stays the same.
    QTest::newRow("inch to mm, rounded") << "11.69" << inch << mm << "297";
    // 20.96 cm is 209.6 mm; cutting off the fraction would give 209.
    QTest::newRow("cm to mm, rounded") << "20.96" << cm << mm << "210";
    QTest::newRow("inch to cm") << "8.27" << inch << cm << "21.01";
    // -5.4 mm goes to the nearest whole number, -5. Adding a half and cutting off would give -4,
    // so this row pins rounding below zero.
    QTest::newRow("negative to mm") << "-0.54" << cm << mm << "-5";
    // Leading blanks are skipped and whatever follows the number is ignored.
    QTest::newRow("leading number only") << " 12.5 mm" << mm << cm << "1.25";
    QTest::newRow("exponent") << "1e2" << mm << cm << "10.00";
    // Text without a number counts as zero but is still written in the form of the target unit,
    // "0" here and "0.000" in the next row.
    QTest::newRow("no number") << "abc" << cm << mm << "0";
    QTest::newRow("empty") << "" << mm << inch << "0.000";
    // The result stops at the largest int. Casting a double beyond that range to int is undefined
    // in C++, so the limit has to come before the cast.
    QTest::newRow("beyond int") << "1e300" << inch << mm << "2147483647";
    // With equal units the text comes back untouched, trailing characters and decimals included.
    QTest::newRow("same unit, unchanged") << "210.00 x" << mm << mm << "210.00 x";
    // A unit outside 0 to 2, on either side, gives an empty text, which differs from the "0" of
    // unreadable input.
    QTest::newRow("unknown from") << "210" << 3 << mm << "";
    QTest::newRow("unknown to") << "210" << mm << -1 << "";
}

void TestMainWindowAdvanced::conversions()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, result);
    QCOMPARE(QString::fromStdString(paperunit::unit_convert(text.toStdString(), from, to)), result);
}

// The texts are those of the settings file, written with a '.': a desktop
// whose locale writes decimal commas must read and write them the same.
void TestMainWindowAdvanced::conversionsIgnoreTheLocale()
{
    // The locale is built here because a test machine often has none with decimal commas; without
    // the sources for it the test is skipped, not failed.
    const QString folder = QStringLiteral("/tmp/locales");
    QDir().mkpath(folder);
    if (vexatest::run("localedef", {"-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.utf8"}) != 0)
        QSKIP("no German locale source to build a decimal-comma locale from");
    // glibc looks for locales in this folder, so the variable must be set before setlocale() asks
    // for the German one.
    qputenv("LOCPATH", QFile::encodeName(folder));
    // Copied into a string because a later setlocale() call may overwrite the text its result
    // points to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    QVERIFY(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
    // Shows that the new locale really prints commas. Without this, a locale that had no effect
    // would let the test pass while proving nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const bool comma = QByteArray(probe) == "1,5";

    // A parser following the locale would stop at the '.' and read 8, giving 20.32 cm in place of
    // 21.01; a writer following it would put a comma into the result.
    const std::string toCm = paperunit::unit_convert("8.27", inch, cm);
    const std::string toMm = paperunit::unit_convert("21.5", cm, mm);
    // Restored before the checks, since a failing check returns at once and would leave later
    // tests in the German locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    QVERIFY(comma);
    QCOMPARE(toCm, std::string("21.01"));
    QCOMPARE(toMm, std::string("215"));
}

void TestMainWindowAdvanced::unitChangesConvertTheBoxes()
{
    openWindow();
    openPage();
    QCOMPARE(ui->cbx_as_paperType->currentText(), QString("A4"));
    QCOMPARE(ui->cbx_paperUnit->currentText(), QString("mm"));

    // The steps form a chain, each converting what the last one left in the boxes. From inch, 8.27
    // x 2.54 = 21.006 shows as 21.01 rather than the first 21.00, but going on to inch and mm
    // gives 8.27 and 210 again, so the error does not grow.
    const struct {
        int unit;
        double width, height;
    } steps[] = {
        {cm, 21.00, 29.70}, {mm, 210, 297},      {inch, 8.27, 11.69},
        {cm, 21.01, 29.69}, {inch, 8.27, 11.69}, {mm, 210, 297},
    };
    for (const auto &step : steps) {
        setUnit(step.unit);
        QCOMPARE(window->paperUnitIndex, step.unit);
        QCOMPARE(ui->spx_paperWidth->value(), step.width);
        QCOMPARE(ui->spx_paperHeight->value(), step.height);
    }
}

// The limits are 216 mm across, and 297 mm down on the flatbed or 356 mm through the feeder. 216 /
// 25.4 = 8.504 gives 8.50 inch and 356 / 25.4 = 14.016 gives 14.02. Typing 30 cm must end at the
// limit 21.60, not at the 3 that would remain if the last key were refused.
void TestMainWindowAdvanced::typingAboveTheLimit_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("source"); // of the main page when the page opens
    QTest::addColumn<bool>("height");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("shown");

    QTest::newRow("width in cm") << int(cm) << 0 << false << "30" << 21.60;
    QTest::newRow("width in inch") << int(inch) << 0 << false << "9" << 8.50;
    QTest::newRow("width in cm within") << int(cm) << 0 << false << "21.5" << 21.50;
    QTest::newRow("height in cm, flatbed") << int(cm) << 0 << true << "35" << 29.70;
    QTest::newRow("height in cm, feeder") << int(cm) << 1 << true << "35" << 35.00;
    QTest::newRow("height in inch, feeder") << int(inch) << 1 << true << "15" << 14.02;
}

void TestMainWindowAdvanced::typingAboveTheLimit()
{
    QFETCH(int, unit);
    QFETCH(int, source);
    QFETCH(bool, height);
    QFETCH(QString, typed);
    QFETCH(double, shown);

    openWindow();
    ui->cbx_scanSource->setCurrentIndex(source);
    openPage();
    // Type 2 is the custom paper, the one whose boxes can be edited; typing into a locked box
    // would change nothing.
    ui->cbx_as_paperType->setCurrentIndex(2);
    setUnit(unit);
    QDoubleSpinBox *box = height ? ui->spx_paperHeight : ui->spx_paperWidth;
    QVERIFY(box->isEnabled());
    typeInto(box, typed);
    QCOMPARE(box->value(), shown);
}

// 340 mm lies between the two limits, so it is cut to 297 for the flatbed and kept for the feeder
// and the automatic source.
void TestMainWindowAdvanced::heightLimitBySource_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("height");

    QTest::newRow("flatbed") << 0 << 297.0 << 297.0;
    QTest::newRow("feeder") << 1 << 356.0 << 340.0;
    QTest::newRow("automatic") << 2 << 356.0 << 340.0;
}

void TestMainWindowAdvanced::heightLimitBySource()
{
    QFETCH(int, source);
    QFETCH(double, maximum);
    QFETCH(double, height);

    openWindow();
    ui->cbx_as_paperType->setCurrentIndex(2);
    // Set after the type, because choosing a type fills the boxes. The check that 340 was accepted
    // proves that a later 297 comes from the steps below and not from this call.
    ui->spx_paperHeight->setValue(340);
    QCOMPARE(ui->spx_paperHeight->value(), 340.0);
    ui->cbx_scanSource->setCurrentIndex(source);
    openPage();
    QCOMPARE(ui->spx_paperHeight->maximum(), maximum);
    QCOMPARE(ui->spx_paperHeight->value(), height);
}

void TestMainWindowAdvanced::paperTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("editable");

    QTest::newRow("A4") << 0 << int(mm) << 210.0 << 297.0 << false;
    QTest::newRow("B5") << 1 << int(mm) << 176.0 << 250.0 << false;
    QTest::newRow("B5 in cm") << 1 << int(cm) << 17.6 << 25.0 << false;
    // The custom size comes from the settings file the test saves: 150 / 25.4 = 5.906 shows as
    // 5.91 inch and 200 / 25.4 = 7.874 as 7.87.
    QTest::newRow("Custom, as stored") << 2 << int(mm) << 150.0 << 200.0 << true;
    QTest::newRow("Custom in inch") << 2 << int(inch) << 5.91 << 7.87 << true;
}

void TestMainWindowAdvanced::paperTypes()
{
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(bool, editable);

    vexa::profile stored;
    stored.config.paper_type = 2;
    // One size with decimals and one without: Confirm writes both forms, depending on the unit,
    // and both must be read.
    stored.config.paper_width = "150.00";
    stored.config.paper_height = "200";
    QVERIFY(stored.save(SettingsFile.toLocal8Bit().constData()));
    openWindow();
    // The custom entry is filled when the window loads its settings, before the page is opened.
    QCOMPARE(def_vexa_papers[2][0], 150);
    QCOMPARE(def_vexa_papers[2][1], 200);
    openPage();
    // The unit comes first, so the size of the type chosen next has to appear in that unit: B5 in
    // cm must show 17.6, not 176.
    setUnit(unit);
    ui->cbx_as_paperType->setCurrentIndex(type);
    QCOMPARE(ui->spx_paperWidth->value(), width);
    QCOMPARE(ui->spx_paperHeight->value(), height);
    QCOMPARE(ui->spx_paperWidth->isEnabled(), editable);
    QCOMPARE(ui->spx_paperHeight->isEnabled(), editable);
}

// In mm the box's text is stored as it stands, "210.00"; from other units it is converted to whole
// millimetres. 8.26 inch is 209.804 mm, which must round up to 210.
void TestMainWindowAdvanced::confirmStoresMillimetres_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("stored");

    QTest::newRow("mm keeps the box's decimals") << int(mm) << 210.0 << "210.00";
    QTest::newRow("cm as whole millimetres") << int(cm) << 21.0 << "210";
    QTest::newRow("inch, rounded") << int(inch) << 8.26 << "210";
}

void TestMainWindowAdvanced::confirmStoresMillimetres()
{
    QFETCH(int, unit);
    QFETCH(double, width);
    QFETCH(QString, stored);

    openWindow();
    openPage();
    ui->cbx_as_paperType->setCurrentIndex(2);
    setUnit(unit);
    // Set after the unit, because a unit change would convert the number just entered.
    ui->spx_paperWidth->setValue(width);
    ui->ckb_useMedianBlur->setChecked(true);
    ui->sdr_bgFade->setValue(7);
    ui->ckb_useAutoRote->setChecked(true);
    ui->txt_saveFlieName->setText(QString::fromUtf8("扫描_%datetime%"));
    ui->txt_saveFilePath->setText("/tmp/out");
    QTest::mouseClick(ui->btn_asConfirm, Qt::LeftButton);

    QVERIFY(ui->wgt_advancedSettings->isHidden());
    QVERIFY(ui->widget_mainFrame->isVisible());
    const vexa::config &config = window->profile.config;
    QCOMPARE(QString::fromStdString(config.paper_width), stored);
    QCOMPARE(config.paper_type, 2);
    QCOMPARE(config.paper_unit, unit);
    QCOMPARE(config.erase_background_value, 7);
    // The stored names differ from the widgets' names: ckb_useMedianBlur sets use_erase_background
    // and ckb_useAutoRote sets use_detectOrientation.
    QVERIFY(config.use_erase_background);
    QVERIFY(config.use_detectOrientation);
    // The escaped bytes are the UTF-8 form of the two characters entered above, so the name must
    // pass through the text field unchanged.
    QCOMPARE(config.file_rule, std::string("\xe6\x89\xab\xe6\x8f\x8f_%datetime%"));
    QCOMPARE(config.save_directory, std::string("/tmp/out"));
    // Confirm also updates the shared table, in millimetres whatever the unit shown.
    QCOMPARE(def_vexa_papers[2][0], 210);
}

void TestMainWindowAdvanced::defaultStoresAtOnce()
{
    // The values saved here differ from the defaults, so the checks after the click cannot pass
    // unless Default has reset them.
    vexa::profile stored;
    stored.config.paper_type = 2;
    stored.config.paper_unit = cm;
    stored.config.paper_width = "150";
    stored.config.use_erase_background = true;
    stored.config.use_detectOrientation = true;
    stored.config.erase_background_value = 9;
    stored.config.file_rule = "mine";
    stored.config.save_directory = "/tmp/elsewhere";
    QVERIFY(stored.save(SettingsFile.toLocal8Bit().constData()));
    openWindow();
    openPage();
    // 150 mm shown as 15.0 cm proves that the stored settings were in use before Default is
    // pressed.
    QCOMPARE(ui->spx_paperWidth->value(), 15.0);

    QTest::mouseClick(ui->btn_asDefault, Qt::LeftButton);
    // Unlike Confirm and Cancel, Default leaves the page open, yet the profile has already
    // changed.
    QVERIFY(ui->wgt_advancedSettings->isVisible());
    const vexa::config &config = window->profile.config;
    QCOMPARE(config.paper_type, 0);
    QCOMPARE(config.paper_unit, int(mm));
    QCOMPARE(config.paper_width, std::string("210.00"));
    QVERIFY(!config.use_erase_background);
    QVERIFY(!config.use_detectOrientation);
    QCOMPARE(config.erase_background_value, 1);
    QCOMPARE(config.file_rule, std::string("vexa_%datetime%"));
    QCOMPARE(config.save_directory, qgetenv("HOME").toStdString() + "/Documents/VexaScan");
    QVERIFY(!ui->spx_paperWidth->isEnabled());
}

void TestMainWindowAdvanced::cancelShowsTheStoredSettings()
{
    openWindow();
    openPage();
    setUnit(inch);
    ui->cbx_as_paperType->setCurrentIndex(1);
    ui->txt_saveFlieName->setText("changed");
    ui->ckb_useMedianBlur->setChecked(true);
    QTest::mouseClick(ui->btn_asCancel, Qt::LeftButton);

    QVERIFY(ui->wgt_advancedSettings->isHidden());
    QVERIFY(ui->widget_mainFrame->isVisible());
    QCOMPARE(ui->cbx_paperUnit->currentIndex(), int(mm));
    // Checked apart from the combo box because the window keeps the unit in a second place, and
    // the two must agree after Cancel.
    QCOMPARE(window->paperUnitIndex, int(mm));
    QCOMPARE(ui->cbx_as_paperType->currentIndex(), 0);
    QCOMPARE(ui->spx_paperWidth->value(), 210.0);
    QCOMPARE(ui->txt_saveFlieName->text(), QString("vexa_%datetime%"));
    QVERIFY(!ui->ckb_useMedianBlur->isChecked());
    QCOMPARE(window->profile.config.file_rule, std::string("vexa_%datetime%"));
}

void TestMainWindowAdvanced::browse()
{
    openWindow();
    openPage();
    QVERIFY(QDir().mkpath("/tmp/chosen"));
    const QString before = ui->txt_saveFilePath->text();

    // Answers the folder chooser: once with a folder, once cancelled.
    bool choose = true;
    QString caption;
    // The click on Browse does not return while the modal dialog is open. The timer therefore
    // starts before the click and fires inside the dialog's own event loop.
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // Ticks that come before the dialog is up, or after it has closed, do nothing.
        if (!dialog || !dialog->isVisible())
            return;
        caption = dialog->windowTitle();
        if (!choose) {
            dialog->reject();
            return;
        }
        dialog->setDirectory("/tmp");
        dialog->selectFile("/tmp/chosen");
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base class still runs the file dialog's version.
        static_cast<QDialog *>(dialog)->accept();
    });
    answerer.start(10);

    // The cancelled round comes first, while the path is still the original one, so an unwanted
    // change would show.
    choose = false;
    QTest::mouseClick(ui->btn_selectSaveFilePath, Qt::LeftButton);
    QCOMPARE(caption, QString("select folder"));
    QCOMPARE(ui->txt_saveFilePath->text(), before);

    choose = true;
    QTest::mouseClick(ui->btn_selectSaveFilePath, Qt::LeftButton);
    QCOMPARE(ui->txt_saveFilePath->text(), QString("/tmp/chosen"));
    // Nothing is stored before Confirm.
    QCOMPARE(MainWindow::toLocalQString(window->profile.config.save_directory), before);
}

void TestMainWindowAdvanced::customSizeFromTheDrawnRectangle_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");

    // 260 x 371 zone pixels: 209.55 mm across, 297 mm or 356 mm down,
    // rounded to whole millimetres.
    QTest::newRow("flatbed, mm") << 0 << int(mm) << 210.0 << 297.0;
    QTest::newRow("flatbed, cm") << 0 << int(cm) << 21.0 << 29.7;
    QTest::newRow("feeder, mm") << 1 << int(mm) << 210.0 << 356.0;
}

void TestMainWindowAdvanced::customSizeFromTheDrawnRectangle()
{
    QFETCH(int, source);
    QFETCH(int, unit);
    QFETCH(double, width);
    QFETCH(double, height);

    openWindow();
    ui->cbx_scanSource->setCurrentIndex(source);
    ui->cbx_as_paperType->setCurrentIndex(2);
    setUnit(unit);
    PaintingWidget *drawn = window->previewZone->paintingWidget;
    // A QRect made from two corner points includes both, so (0,0) to (259,370) is 260 x 371
    // pixels.
    drawn->selection = RectWithBorder(QPoint(0, 0), QPoint(259, 370));
    // The page takes its custom size from a rectangle that is showing, so this must come before
    // openPage().
    drawn->show();
    openPage();
    QCOMPARE(ui->spx_paperWidth->value(), width);
    QCOMPARE(ui->spx_paperHeight->value(), height);
    // Shown, not stored.
    QCOMPARE(window->profile.config.paper_width, std::string("210"));
}

void TestMainWindowAdvanced::confirmedCustomSizeRedrawsTheRectangle_data()
{
    // The zone's 371 pixels stand for 356 mm through the feeder, so 297 mm takes 297 x 371 / 356,
    // about 309.5, rounded to 310. On the flatbed they stand for 297 mm and the full height is
    // used.
    QTest::addColumn<int>("source");
    QTest::addColumn<QRect>("rect");

    // 210 x 297 mm: 260.56 x 371 zone pixels on the flatbed, 260.56 x 309.52
    // through the feeder, rounded.
    QTest::newRow("flatbed") << 0 << QRect(0, 0, 261, 371);
    QTest::newRow("feeder") << 1 << QRect(0, 0, 261, 310);
}

// The opposite direction of customSizeFromTheDrawnRectangle: Confirm turns millimetres into zone
// pixels. The table is checked as well, since rounding to pixels must not alter the size itself.
void TestMainWindowAdvanced::confirmedCustomSizeRedrawsTheRectangle()
{
    QFETCH(int, source);
    QFETCH(QRect, rect);

    openWindow();
    ui->cbx_scanSource->setCurrentIndex(source);
    openPage();
    ui->cbx_as_paperType->setCurrentIndex(2);
    ui->spx_paperWidth->setValue(210);
    ui->spx_paperHeight->setValue(297);
    QTest::mouseClick(ui->btn_asConfirm, Qt::LeftButton);

    const RectWithBorder &selection = window->previewZone->paintingWidget->selection;
    QCOMPARE(selection.rect, rect);
    // The grips follow: the bottom-right one is centred on the corner.
    QCOMPARE(selection.grips[3].center(), rect.bottomRight());
    QCOMPARE(def_vexa_papers[2][0], 210);
    QCOMPARE(def_vexa_papers[2][1], 297);
}

void TestMainWindowAdvanced::settingsAcrossTwoWindows()
{
    openWindow();
    openPage();
    ui->cbx_as_paperType->setCurrentIndex(2);
    ui->spx_paperWidth->setValue(150);
    ui->spx_paperHeight->setValue(200.5);
    // Changed after the sizes are entered in mm, so the boxes are converted to 15.00 and 20.05 cm,
    // and Confirm has to convert them back.
    setUnit(cm);
    ui->ckb_useAutoRote->setChecked(true);
    ui->txt_saveFlieName->setText("kept");
    QTest::mouseClick(ui->btn_asConfirm, Qt::LeftButton);
    // Closed before the file is read and before the second window is built, so the two never exist
    // together.
    window.reset();

    vexa::profile written;
    QVERIFY(written.load(SettingsFile.toLocal8Bit().constData()));
    QCOMPARE(written.config.paper_width, std::string("150"));
    QCOMPARE(written.config.paper_height, std::string("201")); // 20.05 cm
    QCOMPARE(written.config.paper_unit, int(cm));
    QCOMPARE(written.config.file_rule, std::string("kept"));

    // The first window left 150 in this global. Another value is put there so that the last check
    // passes only if the second window loads the file.
    def_vexa_papers[2][0] = 209; // as a new process starts
    openWindow();
    QCOMPARE(ui->cbx_as_paperType->currentIndex(), 2);
    QCOMPARE(ui->cbx_paperUnit->currentIndex(), int(cm));
    QCOMPARE(ui->spx_paperWidth->value(), 15.0);
    // The stored 201 mm, not the 200.5 first entered, is what comes back.
    QCOMPARE(ui->spx_paperHeight->value(), 20.1);
    QVERIFY(ui->ckb_useAutoRote->isChecked());
    QCOMPARE(ui->txt_saveFlieName->text(), QString("kept"));
    QCOMPARE(def_vexa_papers[2][0], 150);
}

// Customize then Confirm, again and again, while the preview's rectangle is
// shown: the size goes to zone pixels and back each time and must not creep.
void TestMainWindowAdvanced::customSizeKeptWhileAPreviewIsShown_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("unit");

    QTest::newRow("flatbed, mm") << 0 << int(mm);
    QTest::newRow("feeder, mm") << 1 << int(mm);
    QTest::newRow("flatbed, cm") << 0 << int(cm);
    QTest::newRow("feeder, inch") << 1 << int(inch);
}

void TestMainWindowAdvanced::customSizeKeptWhileAPreviewIsShown()
{
    QFETCH(int, source);
    QFETCH(int, unit);

    openWindow();
    // A double click on the zone starts a preview; areaSelected turning true marks the point where
    // its rectangle is available.
    QTest::mouseDClick(window->previewZone, Qt::LeftButton);
    QTRY_VERIFY(window->areaSelected);
    QVERIFY(window->previewZone->paintingWidget->isVisible());
    ui->cbx_scanSource->setCurrentIndex(source);

    openPage();
    ui->cbx_as_paperType->setCurrentIndex(2);
    setUnit(unit);
    // Back to mm so that the same whole millimetres can be entered in every row, then to the row's
    // unit again before Confirm.
    setUnit(mm);
    ui->spx_paperWidth->setValue(210);
    ui->spx_paperHeight->setValue(297);
    setUnit(unit);
    QTest::mouseClick(ui->btn_asConfirm, Qt::LeftButton);
    // Several rounds, because a loss of one millimetre per pass would add up. Through the feeder
    // 297 mm becomes 310 pixels, and 310 x 356 / 371 = 297.5 less a little, which rounds to 297
    // again.
    for (int round = 0; round < 4; ++round) {
        QTest::mouseClick(ui->pb_advancedSettings, Qt::LeftButton);
        QTest::mouseClick(ui->btn_asConfirm, Qt::LeftButton);
        QCOMPARE(def_vexa_papers[2][0], 210);
        QCOMPARE(def_vexa_papers[2][1], 297);
        // Compared as numbers because the stored text is "210.00" in mm and "210" in the other
        // units.
        QCOMPARE(paperunit::leading_number(window->profile.config.paper_width), 210.0);
        QCOMPARE(paperunit::leading_number(window->profile.config.paper_height), 297.0);
    }
}

// A height confirmed through the feeder is above the flatbed's 297 mm: opening
// the page on the flatbed brings it down whatever the unit shown, and a scan
// from the flatbed never asks for more.
void TestMainWindowAdvanced::flatbedLimitInEveryUnit_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("flatbedShown");

    QTest::newRow("mm") << int(mm) << "356" << 297.0;
    QTest::newRow("cm") << int(cm) << "35.6" << 29.70;
    QTest::newRow("inch") << int(inch) << "14.02" << 11.69;
}

void TestMainWindowAdvanced::flatbedLimitInEveryUnit()
{
    QFETCH(int, unit);
    QFETCH(QString, typed);
    QFETCH(double, flatbedShown);

    openWindow();
    // The feeder has to be chosen before the page opens, or the typed height would be held to the
    // flatbed's 297 mm.
    ui->cbx_scanSource->setCurrentIndex(1);
    openPage();
    ui->cbx_as_paperType->setCurrentIndex(2);
    setUnit(unit);
    typeInto(ui->spx_paperHeight, typed);
    QTest::mouseClick(ui->btn_asConfirm, Qt::LeftButton);
    QCOMPARE(def_vexa_papers[2][1], 356);

    ui->cbx_scanSource->setCurrentIndex(0);
    QTest::mouseClick(ui->pb_advancedSettings, Qt::LeftButton);
    QCOMPARE(ui->spx_paperHeight->value(), flatbedShown);
    QTest::mouseClick(ui->btn_asConfirm, Qt::LeftButton);
    // In inch the reduced height shows as 11.69, which is 296.9 mm, so Confirm must round it to
    // reach the full 297 and not 296.
    QCOMPARE(paperunit::leading_number(window->profile.config.paper_height), 297.0);
    QCOMPARE(def_vexa_papers[2][1], 297);
}

// Whatever the settings file holds, the page shows a size it can store again.
void TestMainWindowAdvanced::settingsOutOfRange_data()
{
    QTest::addColumn<int>("storedType");
    QTest::addColumn<int>("storedUnit");
    QTest::addColumn<QString>("storedWidth");
    QTest::addColumn<QString>("storedHeight");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QSize>("custom"); // the custom paper, mm
    QTest::addColumn<double>("width"); // shown, in the unit
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("confirmedWidth");
    QTest::addColumn<QString>("confirmedHeight");

    // A unit outside the list falls back to mm, while the sizes are kept since they are stored in
    // millimetres anyway. With mm shown, Confirm writes two decimals.
    QTest::newRow("unknown unit") << 2 << 7 << "150"
                                  << "200" << 2 << int(mm) << QSize(150, 200) << 150.0 << 200.0
                                  << "150.00"
                                  << "200.00";
    QTest::newRow("negative unit")
        << 2 << -1 << "150"
        << "200" << 2 << int(mm) << QSize(150, 200) << 150.0 << 200.0 << "150.00"
        << "200.00";
    // The boxes keep the custom size whatever the paper type.
    QTest::newRow("unknown paper type")
        << 9 << int(cm) << "150"
        << "200" << 0 << int(cm) << QSize(150, 200) << 15.0 << 20.0 << "150"
        << "200";
    // An unknown type falls back to A4 at index 0, but the custom size survives in the boxes, in
    // the table and in what Confirm stores.
    QTest::newRow("negative paper type")
        << -3 << int(mm) << "150"
        << "200" << 0 << int(mm) << QSize(150, 200) << 150.0 << 200.0 << "150.00"
        << "200.00";
    // Sizes below zero are not raised to some minimum; both are replaced by 210 x 297.
    QTest::newRow("negative sizes")
        << 2 << int(mm) << "-50"
        << "-0.5" << 2 << int(mm) << QSize(210, 297) << 210.0 << 297.0 << "210.00"
        << "297.00";
    // Sizes that are too large are cut to the largest the scanner takes, 216 x 356, instead of
    // being replaced.
    QTest::newRow("beyond the scanner")
        << 2 << int(cm) << "500"
        << "1e9" << 2 << int(cm) << QSize(216, 356) << 21.6 << 35.6 << "216"
        << "356";
    // The C number parsers accept "nan" and "-inf" as numbers, so these pass a mere test for
    // digits. NaN also compares false with any limit, so a plain range check would not catch it.
    QTest::newRow("not a number") << 2 << int(mm) << "nan"
                                  << "-inf" << 2 << int(mm) << QSize(210, 297) << 210.0 << 297.0
                                  << "210.00"
                                  << "297.00";
}

void TestMainWindowAdvanced::settingsOutOfRange()
{
    QFETCH(int, storedType);
    QFETCH(int, storedUnit);
    QFETCH(QString, storedWidth);
    QFETCH(QString, storedHeight);
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(QSize, custom);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QString, confirmedWidth);
    QFETCH(QString, confirmedHeight);

    vexa::profile stored;
    stored.config.paper_type = storedType;
    stored.config.paper_unit = storedUnit;
    stored.config.paper_width = storedWidth.toStdString();
    stored.config.paper_height = storedHeight.toStdString();
    QVERIFY(stored.save(SettingsFile.toLocal8Bit().constData()));
    openWindow();
    QCOMPARE(QSize(def_vexa_papers[2][0], def_vexa_papers[2][1]), custom);
    // The feeder is chosen so that a custom height of 356 mm is not cut to the flatbed's limit
    // when the page opens.
    ui->cbx_scanSource->setCurrentIndex(1);
    openPage();
    QCOMPARE(ui->cbx_as_paperType->currentIndex(), type);
    QCOMPARE(ui->cbx_paperUnit->currentIndex(), unit);
    QCOMPARE(window->paperUnitIndex, unit);
    QCOMPARE(ui->spx_paperWidth->value(), width);
    QCOMPARE(ui->spx_paperHeight->value(), height);

    // Confirmed without an edit: what the page shows after repairing the settings must itself be
    // storable, with type and unit back in range.
    QTest::mouseClick(ui->btn_asConfirm, Qt::LeftButton);
    const vexa::config &config = window->profile.config;
    QCOMPARE(config.paper_type, type);
    QCOMPARE(config.paper_unit, unit);
    QCOMPARE(QString::fromStdString(config.paper_width), confirmedWidth);
    QCOMPARE(QString::fromStdString(config.paper_height), confirmedHeight);
}

VEXA_ISOLATED_TEST_MAIN(TestMainWindowAdvanced)
#include "tst_mainwindow_advanced.moc"
