// The settings form of the real main window with a simulated scanner: the
// built-in and stored policies as the form shows them and reads them back,
// the rules between the controls, the add-policy mode, deleting a policy,
// and the settings file read at start and written at the end.
#include "apptranslations.h"
#include "bgwidget.h"
#include "mainwindowfixture.h"
#include "mylabel.h"
#include "ui_mainwindow.h"
#include "vexacombboxitem.h"
#include "vexacombobox.h"

#include <QListWidget>
#include <QtTest>

#include <memory>

using namespace mwfixture;

namespace
{

// Drives the real main window over scanners set up in a configuration text and compares its form
// with policies held in a settings file. A test first writes that file, or leaves it absent, then
// openWindow builds the window that loads it; changing the file afterwards would not reach the
// form. Selecting a row of the policy box fills the controls, and toPolicy turns them back into a
// policy, so both directions can be compared. Destroying the window writes the settings out, which
// is why tests that inspect the file reset the window first. Rows 0 to 3 of the policy box are
// fixed (Picture, Document, add policy, last used) and the user's policies start at row 4.
const char *const Feeder = "vexa:usb:first";
const char *const Flatbed = "vexa:net:second";

// Category, image, color and quality are positions in the form's lists, as storedPolicies shows by
// comparing them with currentIndex, while dpi is the resolution itself. So (0, 4, 1, 600, 0) means
// Flatbed, PDF, gray, 600 dpi and 100% quality. Values are stored unchecked, which lets tests
// build policies the form has no entry for.
vexa::policy_ptr makePolicy(const char *name, int category, int image, int color, int dpi,
                            int quality, bool streamColor = false, bool streamGray = false,
                            bool streamMono = false)
{
    auto policy = std::make_shared<vexa::policy>();
    policy->name = name;
    policy->category = category;
    policy->image = image;
    policy->color = color;
    policy->dpi = dpi;
    policy->quality = quality;
    policy->muilt_out_stream_color = streamColor;
    policy->muilt_out_stream_gray = streamGray;
    policy->muilt_out_stream_mono = streamMono;
    return policy;
}

// The settings file as a user who scanned before leaves it.
bool writeSettings(const QString &scannerName, const std::vector<vexa::policy_ptr> &policies,
                   vexa::policy_ptr last)
{
    // The scanner handed back by add_scanner is shared with the profile, so the policies and the
    // last policy assigned to it below are part of what save writes. A null last stands for a
    // scanner without a last used policy, which the window treats differently from a
    // default-constructed one. The result is false when the file could not be written, so callers
    // wrap the call in QVERIFY.
    vexa::profile profile;
    bool existed = false;
    vexa::scanner_ptr scanner = profile.add_scanner(scannerName.toLocal8Bit().constData(), existed);
    scanner->policys = policies;
    scanner->last = last;
    return profile.save(SettingsFile.toLocal8Bit().constData());
}

// "checked/enabled" of the three stream boxes, e.g. "CE ue ue".
QString streams(Ui_MainWindow *ui)
{
    // The order is colour, gray, mono. Capital C is checked and u unchecked, capital E is enabled
    // and e disabled: "ue Ce uE" reads as colour off and locked, gray on and locked, mono off and
    // free to choose.
    QStringList states;
    for (QCheckBox *box : {ui->ckb_colorOut, ui->ckb_grayOut, ui->ckb_monoOut})
        states << QString(box->isChecked() ? "C" : "u") + (box->isEnabled() ? "E" : "e");
    return states.join(' ');
}

VexaCombBoxItem *policyItem(VexaCombobox *combo, int row)
{
    // The rows of the open list are widgets set on list items, so the widget has to be fetched
    // through the item of the same row. The cast gives null when the row carries another kind of
    // widget or none.
    return qobject_cast<VexaCombBoxItem *>(combo->listView->itemWidget(combo->listView->item(row)));
}

QStringList policyItems(const VexaCombobox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds a test from the slot of
// the same name ending in _data. init and cleanup surround every data row, not just every test
// function, so rows do not inherit a window or a settings file from one another.
class TestMainWindowSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(installBackend());
        QVERIFY(touchPrinterList(ListTime));
    }

    void init()
    {
        // The result is ignored because the file may not exist. The removal has to come here,
        // after the previous cleanup, since destroying that window writes the settings again.
        // Without it a test that expects a first start would find old settings.
        QFile::remove(SettingsFile);
        // One scanner with a feeder is the default set-up. A test that needs other scanners calls
        // configureScanners again before it opens the window.
        QVERIFY(configureScanners(QByteArray("device = ") + Feeder + ", feeder\n"));
    }

    void cleanup() { window.reset(); }

    void builtInPolicies_data();
    void builtInPolicies();
    void storedPolicies_data();
    void storedPolicies();
    void sourceDecidesResolutionsAndScale();
    void addPolicyMode();
    void deletePolicy_data();
    void deletePolicy();
    void deleteWithUnknownScanner();
    void firstStartChoosesAutomaticSource_data();
    void firstStartChoosesAutomaticSource();
    void lastPolicyOfTheChosenScanner();
    void localTexts();
    void chineseFormTexts_data();
    void chineseFormTexts();
    void damagedSettingsFileSetAside();
    void choicesPastTheirListsFallBack();

private:
    // The window with its scanner listed and chosen.
    void openWindow(int scanners = 1)
    {
        // The new window is constructed before the assignment destroys an old one. A test that
        // opens a second window therefore resets the first itself, so that its settings are
        // written before the second reads them.
        window = std::make_unique<MainWindow>();
        ui = window->ui;
        // The scanner list may fill some time after construction, so the count is polled for up to
        // 3000 ms. Tests go on to use the form only once the expected number of scanners is there
        // and the first is current.
        QTRY_COMPARE_WITH_TIMEOUT(ui->cbx_scanners->count(), scanners, 3000);
        QCOMPARE(ui->cbx_scanners->currentIndex(), 0);
    }

    std::unique_ptr<MainWindow> window;
    // Borrowed from the window and valid only while that window lives; openWindow sets it anew.
    Ui_MainWindow *ui = nullptr;
};

void TestMainWindowSettings::builtInPolicies_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("saveType");
    QTest::addColumn<int>("color");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("streamBoxes");

    QTest::newRow("Picture") << 0 << "JPG" << 0 << "300 dpi"
                             << "Ce uE uE";
    QTest::newRow("Document") << 1 << "PDF" << 1 << "200 dpi"
                              << "ue Ce uE";
}

void TestMainWindowSettings::builtInPolicies()
{
    QFETCH(int, item);
    QFETCH(QString, saveType);
    QFETCH(int, color);
    QFETCH(QString, resolution);
    QFETCH(QString, streamBoxes);

    // Start from the other built-in policy, so every control changes.
    QVERIFY(writeSettings(Feeder, {}, makePolicy("", 2, 2, 2, 75, 5, true, true, true)));
    openWindow();
    // The window opens on row 3 with the last used policy written above: source 2, save type 2,
    // black and white, 75 dpi and quality 5. Selecting row 0 or 1 must replace these, so a control
    // the policy failed to set would still show the old value.
    window->policyCombo->setCurrentIndex(item);

    QCOMPARE(ui->cbx_scanSource->count(), 3);
    QCOMPARE(ui->cbx_scanSource->currentText(), QString("Flatbed"));
    QCOMPARE(ui->cbx_saveType->currentText(), saveType);
    QCOMPARE(ui->cbx_colorFormat->currentIndex(), color);
    QCOMPARE(ui->cbx_resolution->currentText(), resolution);
    QCOMPARE(ui->cbx_quality->currentText(), QString("100%"));
    QVERIFY(ui->cbx_quality->isEnabled());
    QCOMPARE(streams(ui), streamBoxes);
    QCOMPARE(ui->pb_scan->text(), QString("Scan"));
}

void TestMainWindowSettings::storedPolicies_data()
{
    // The list is passed to makePolicy in this order, so a new column has to be added in both
    // places.
    QTest::addColumn<QVariantList>("stored"); // category, image, color, dpi, quality, 3 streams
    QTest::addColumn<QString>("resolution");  // shown; empty: no current item
    QTest::addColumn<bool>("qualityEnabled");
    QTest::addColumn<QString>("streamBoxes");
    QTest::addColumn<int>("dpiReadBack");

    QTest::newRow("flatbed at 1200 dpi") << QVariantList{0, 4, 0, 1200, 1, false, false, false}
                                         << "1200 dpi" << true << "Ce uE uE" << 1200;
    // The feeder's list ends before 1200 dpi, so the box is left without a current item and its
    // text is empty. Reading the form then yields 200 rather than the stored 1200.
    QTest::newRow("feeder at 1200 dpi is read back as 200")
        << QVariantList{1, 0, 0, 1200, 0, false, false, false} << "" << true << "Ce uE uE" << 200;
    // On the flatbed, 250 is missing from the list as well, but here the box falls back to a
    // visible 200 dpi entry. The two rows keep these different outcomes apart although both read
    // back 200.
    QTest::newRow("unknown resolution shows 200 dpi")
        << QVariantList{0, 0, 0, 250, 0, false, false, false} << "200 dpi" << true << "Ce uE uE"
        << 200;
    QTest::newRow("PNG shows its quality disabled")
        << QVariantList{0, 1, 0, 150, 2, false, false, false} << "150 dpi" << false << "Ce uE uE"
        << 150;
    QTest::newRow("BMP") << QVariantList{0, 2, 0, 75, 4, false, false, false} << "75 dpi" << false
                         << "Ce uE uE" << 75;
    // With gray as the main format its own box is checked and locked although the stored gray flag
    // is false. The colour box is locked too but keeps the stored check, and mono stays free: "Ce
    // Ce CE".
    QTest::newRow("gray with a colour stream") << QVariantList{0, 3, 1, 600, 3, true, false, true}
                                               << "600 dpi" << true << "Ce Ce CE" << 600;
    // Here all three boxes are locked. Colour and gray show their stored checks, while mono is
    // checked despite its stored false because it is the main format.
    QTest::newRow("black and white") << QVariantList{2, 5, 2, 100, 5, true, true, false}
                                     << "100 dpi" << true << "Ce Ce Ce" << 100;
}

void TestMainWindowSettings::storedPolicies()
{
    QFETCH(QVariantList, stored);
    QFETCH(QString, resolution);
    QFETCH(bool, qualityEnabled);
    QFETCH(QString, streamBoxes);
    QFETCH(int, dpiReadBack);

    const vexa::policy_ptr policy = makePolicy(
        "mine", stored[0].toInt(), stored[1].toInt(), stored[2].toInt(), stored[3].toInt(),
        stored[4].toInt(), stored[5].toBool(), stored[6].toBool(), stored[7].toBool());
    QVERIFY(writeSettings(Feeder, {makePolicy("other", 0, 0, 0, 300, 0), policy},
                          std::make_shared<vexa::policy>()));
    openWindow();
    QCOMPARE(policyItems(window->policyCombo).mid(4), QStringList({"other", "mine"}));
    // Row 5 is the second user policy: four fixed rows, then "other" at 4 and "mine" at 5. The
    // policy before it makes sure that the row is mapped to the right stored policy and not simply
    // to the first.
    window->policyCombo->setCurrentIndex(5);

    QCOMPARE(ui->cbx_scanSource->currentIndex(), policy->category);
    QCOMPARE(ui->cbx_saveType->currentIndex(), policy->image);
    QCOMPARE(ui->cbx_colorFormat->currentIndex(), policy->color);
    QCOMPARE(ui->cbx_resolution->currentText(), resolution);
    QCOMPARE(ui->cbx_quality->currentIndex(), policy->quality);
    QCOMPARE(ui->cbx_quality->isEnabled(), qualityEnabled);
    QCOMPARE(streams(ui), streamBoxes);

    auto back = std::make_shared<vexa::policy>();
    // The value is set before the call so that the last comparison can tell whether toPolicy
    // overwrote a field the form does not show.
    back->medium = vexa_medium_idcard; // no control: left as it is
    window->toPolicy(back);
    QCOMPARE(back->name, std::string("mine"));
    QCOMPARE(back->category, policy->category);
    QCOMPARE(back->image, policy->image);
    QCOMPARE(back->color, policy->color);
    QCOMPARE(back->quality, policy->quality);
    QCOMPARE(back->dpi, dpiReadBack);
    // The streams are compared with the boxes and not with the stored policy, because the colour
    // rule may have changed them. In the gray row the stored gray flag is false but is read back
    // as true.
    QCOMPARE(back->muilt_out_stream_color, ui->ckb_colorOut->isChecked());
    QCOMPARE(back->muilt_out_stream_gray, ui->ckb_grayOut->isChecked());
    QCOMPARE(back->muilt_out_stream_mono, ui->ckb_monoOut->isChecked());
    QCOMPARE(back->medium, int(vexa_medium_idcard));
}

void TestMainWindowSettings::sourceDecidesResolutionsAndScale()
{
    QVERIFY(writeSettings(Feeder, {}, makePolicy("", 0, 0, 0, 1200, 0)));
    openWindow();
    QCOMPARE(ui->cbx_resolution->currentText(), QString("1200 dpi"));
    // The scale is the length of the scan area in millimetres over 371 preview pixels, about 0.80
    // mm per pixel for 297 mm. The feeder's area is 356 mm long, giving about 0.96, so the same
    // preview height stands for a longer sheet.
    QCOMPARE(window->mmPerPixelY, 297.0 / 371.0);

    // Changing the source rebuilds the resolution list. The feeder has six entries, without 1200
    // dpi, and the choice goes to the first one, 75 dpi, instead of the 200 dpi used when a stored
    // policy does not fit. The new scale must also reach the preview zone, which holds its own
    // copy.
    ui->cbx_scanSource->setCurrentIndex(1);
    QCOMPARE(ui->cbx_resolution->count(), 6);
    QCOMPARE(ui->cbx_resolution->currentText(), QString("75 dpi"));
    QCOMPARE(window->mmPerPixelY, 356.0 / 371.0);
    QCOMPARE(window->previewZone->mmPerPixelY, 356.0 / 371.0);
    QCOMPARE(window->previewZone->mmPerPixelX, 54.0 / 67.0);

    ui->cbx_scanSource->setCurrentIndex(0);
    QCOMPARE(ui->cbx_resolution->count(), 7);
    QCOMPARE(ui->cbx_resolution->itemText(6), QString("1200 dpi"));
    QCOMPARE(window->previewZone->mmPerPixelY, 297.0 / 371.0);

    // Colour rule by hand: gray makes colour unavailable as an extra stream.
    ui->ckb_monoOut->setChecked(true);
    // Choosing the format by hand also clears the extra streams: mono was checked just before and
    // ends unchecked but enabled. Loading a stored policy differs, as it keeps the stored extra
    // checks.
    ui->cbx_colorFormat->setCurrentIndex(1);
    QCOMPARE(streams(ui), "ue Ce uE");
    ui->cbx_saveType->setCurrentIndex(2);
    QVERIFY(!ui->cbx_quality->isEnabled());
    ui->cbx_saveType->setCurrentIndex(4);
    QVERIFY(ui->cbx_quality->isEnabled());
}

void TestMainWindowSettings::addPolicyMode()
{
    QVERIFY(writeSettings(Feeder, {}, makePolicy("", 0, 4, 1, 600, 2)));
    openWindow();
    QCOMPARE(window->policyCombo->currentIndex(), 3);
    // Taken before the mode changes, as the reference for the controls that must survive the
    // switch to the add-policy row.
    auto before = std::make_shared<vexa::policy>();
    window->toPolicy(before);

    window->policyCombo->setCurrentIndex(2);
    QVERIFY(window->addingPolicy);
    QCOMPARE(ui->pb_scan->text(), QString("Save"));
    QVERIFY(window->policyCombo->isEditable());
    // The user types the new name; the form keeps what it showed.
    window->policyCombo->lineEdit()->selectAll();
    QTest::keyClicks(window->policyCombo->lineEdit(), "new one");
    QCOMPARE(window->policyCombo->currentText(), QString("new one"));
    auto during = std::make_shared<vexa::policy>();
    window->toPolicy(during);
    QCOMPARE(during->name, std::string("new one"));
    QCOMPARE(during->image, before->image);
    QCOMPARE(during->dpi, before->dpi);
    QCOMPARE(during->color, before->color);
    QCOMPARE(during->quality, before->quality);
    QVERIFY(window->addingPolicy);

    // Leaving the row without saving ends the mode: the box is no longer editable, the button
    // scans again and the Picture values replace those kept for the new policy.
    window->policyCombo->setCurrentIndex(0);
    QVERIFY(!window->addingPolicy);
    QVERIFY(!window->policyCombo->isEditable());
    QCOMPARE(ui->pb_scan->text(), QString("Scan"));
    QCOMPARE(ui->cbx_saveType->currentText(), QString("JPG"));
    QCOMPARE(ui->cbx_resolution->currentText(), QString("300 dpi"));
}

void TestMainWindowSettings::deletePolicy_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("userItemsAfter");

    // The first three rows ask for the deletion of a fixed row and expect the user's policies
    // untouched. The other three take the first, middle and last user policy, so that an offset
    // error between combo rows and stored policies would remove the wrong name.
    QTest::newRow("Picture") << 0 << QStringList({"a", "b", "c"});
    QTest::newRow("Document") << 1 << QStringList({"a", "b", "c"});
    QTest::newRow("add policy") << 2 << QStringList({"a", "b", "c"});
    QTest::newRow("first user policy") << 4 << QStringList({"b", "c"});
    QTest::newRow("middle user policy") << 5 << QStringList({"a", "c"});
    QTest::newRow("last user policy") << 6 << QStringList({"a", "b"});
}

void TestMainWindowSettings::deletePolicy()
{
    QFETCH(int, row);
    QFETCH(QStringList, userItemsAfter);

    QVERIFY(writeSettings(Feeder,
                          {makePolicy("a", 0, 1, 0, 300, 0), makePolicy("b", 0, 4, 1, 600, 0),
                           makePolicy("c", 0, 3, 2, 150, 0)},
                          std::make_shared<vexa::policy>()));
    openWindow();
    // The window has to be on screen before the list is opened, since the delete mark is checked
    // for visibility and clicked with the mouse.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Row 5 is policy "b", saved as PDF. Selecting it gives a state that differs from Picture, so
    // the checks below can tell a kept selection from a fall back to row 0.
    window->policyCombo->setCurrentIndex(5);
    QCOMPARE(ui->cbx_saveType->currentText(), QString("PDF"));

    BoxAnswerer answerer;
    VexaCombBoxItem *item = policyItem(window->policyCombo, row);
    QVERIFY(item);
    if (row >= 4) {
        // The user's click on the row's delete mark in the open list.
        window->policyCombo->showPopup();
        QVERIFY(item->deleteLabel->isVisible());
        QTest::mouseClick(item->deleteLabel, Qt::LeftButton, {}, QPoint(10, 8));
    } else {
        // Built-in rows carry no mark; the request is refused all the same.
        emit window->policyCombo->removeThisItem(item);
    }
    QCoreApplication::processEvents();

    QCOMPARE(policyItems(window->policyCombo).mid(4), userItemsAfter);
    QCOMPARE(answerer.boxes.size(), 0);
    // The list on screen and the policies in the profile are separate, so the deletion is checked
    // in both.
    const vexa::scanner_ptr scanner = window->profile.get_scanner(Feeder);
    QStringList stored;
    for (const auto &policy : scanner->policys)
        stored << QString::fromStdString(policy->name);
    QCOMPARE(stored, userItemsAfter);
    // After a deletion the form goes to Picture whichever user policy went, even when "a" or "c"
    // was removed while "b" was selected. A refused request leaves row 5 selected.
    if (row >= 4) {
        QCOMPARE(window->policyCombo->currentIndex(), 0);
        QCOMPARE(ui->cbx_saveType->currentText(), QString("JPG"));
    } else {
        QCOMPARE(window->policyCombo->currentIndex(), 5);
    }

    // The file holds the deletion once the window has gone.
    window.reset();
    vexa::profile after;
    QVERIFY(after.load(SettingsFile.toLocal8Bit().constData()));
    QCOMPARE(int(after.get_scanner(Feeder)->policys.size()), userItemsAfter.size());
}

void TestMainWindowSettings::deleteWithUnknownScanner()
{
    QVERIFY(writeSettings(Feeder, {makePolicy("a", 0, 1, 0, 300, 0)}, nullptr));
    openWindow();
    // Removed from the profile in memory only, after the window has listed it. The form still
    // shows the scanner and its policy "a", but the handler no longer finds where that policy is
    // stored.
    window->profile.remove_scanner(Feeder);

    BoxAnswerer answerer;
    emit window->policyCombo->removeThisItem(policyItem(window->policyCombo, 4));
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("err"));
    QCOMPARE(answerer.boxes[0].text, QString("invalid scanner"));
    // Four fixed rows and "a": the failed request must not take the row off the list.
    QCOMPARE(window->policyCombo->count(), 5);
}

void TestMainWindowSettings::firstStartChoosesAutomaticSource_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<bool>("settingsFile");
    QTest::addColumn<QString>("source");

    // Auto is chosen only when the scanner has a feeder and no settings file exists. The third row
    // has the same feeder but an earlier file, and so keeps Flatbed.
    QTest::newRow("feeder, first start") << QByteArray("feeder") << false << "Auto";
    QTest::newRow("flatbed only, first start") << QByteArray("flatbed") << false << "Flatbed";
    QTest::newRow("feeder, settings from before") << QByteArray("feeder") << true << "Flatbed";
}

void TestMainWindowSettings::firstStartChoosesAutomaticSource()
{
    QFETCH(QByteArray, device);
    QFETCH(bool, settingsFile);
    QFETCH(QString, source);

    QVERIFY(configureScanners("device = vexa:any, " + device + "\n"));
    if (settingsFile)
        QVERIFY(writeSettings("vexa:any", {}, nullptr));
    openWindow();
    // Without a last policy the built-in Picture policy is shown.
    QCOMPARE(window->policyCombo->currentIndex(), settingsFile ? 0 : 3);
    QCOMPARE(ui->cbx_scanSource->currentText(), source);
}

void TestMainWindowSettings::lastPolicyOfTheChosenScanner()
{
    QVERIFY(configureScanners(QByteArray("device = ") + Feeder + ", feeder\ndevice = " + Flatbed +
                              ", flatbed\n"));
    openWindow(2);
    // init removed the settings file, so both last policies were created by the window itself. The
    // comparison is between pointers: each scanner must own its object, or a change made for one
    // would show up in the other.
    const vexa::policy_ptr first = window->profile.get_scanner(Feeder)->last;
    const vexa::policy_ptr second = window->profile.get_scanner(Flatbed)->last;
    QVERIFY(first && second && first != second);
    QCOMPARE(window->getLastPolicy(), first);
    // Choosing the second scanner must switch the last policy and also what the form offers:
    // without a feeder the source list shrinks from three entries to one.
    ui->cbx_scanners->setCurrentIndex(1);
    QCOMPARE(window->getLastPolicy(), second);
    QVERIFY(!window->hasADF);
    QCOMPARE(ui->cbx_scanSource->count(), 1);

    // With no scanner chosen there is nothing to look up, and the result is a null pointer that
    // callers have to check.
    ui->cbx_scanners->setCurrentIndex(-1);
    QVERIFY(!window->getLastPolicy());
}

void TestMainWindowSettings::localTexts()
{
    // The test runs in a UTF-8 locale, so local 8-bit is UTF-8 here.
    const QString name = QString::fromUtf8("扫描仪 A");
    QCOMPARE(MainWindow::toLocalstdString(name),
             std::string("\xe6\x89\xab\xe6\x8f\x8f\xe4\xbb\xaa A"));
    QCOMPARE(MainWindow::toLocalQString(MainWindow::toLocalstdString(name)), name);
    // The length of 5 keeps the zero byte and "cd" inside the std::string. The conversion stops at
    // the zero, so only "ab" comes out.
    QCOMPARE(MainWindow::toLocalQString(std::string("ab\0cd", 5)), QString("ab"));

    QComboBox box;
    box.addItem("old");
    // Filling replaces the entries already there and selects the first, which is why "old" is gone
    // and the count is 2. An empty list leaves the box with no current item.
    fill_combox(&box, {"JPG", "\xe5\xbd\xa9\xe8\x89\xb2"});
    QCOMPARE(box.count(), 2);
    QCOMPARE(box.currentIndex(), 0);
    QCOMPARE(box.itemText(1), QString::fromUtf8("彩色"));
    fill_combox(&box, {});
    QCOMPARE(box.currentIndex(), -1);
}

void TestMainWindowSettings::chineseFormTexts_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("sources") << "cbx_scanSource"
                             << QStringList{QString::fromUtf8("平板扫描"),
                                            QString::fromUtf8("自动进纸器"),
                                            QString::fromUtf8("自动选择")};
    QTest::newRow("colours") << "cbx_colorFormat"
                             << QStringList{QString::fromUtf8("彩色"), QString::fromUtf8("灰度"),
                                            QString::fromUtf8("黑白")};
    QTest::newRow("fixed policies")
        << "policyCombo"
        << QStringList{QString::fromUtf8("照片"), QString::fromUtf8("文档"),
                       QString::fromUtf8("添加策略"), QString::fromUtf8("最后使用(默认)")};
    QTest::newRow("paper sizes") << "cbx_as_paperType"
                                 << QStringList{"A4", "B5", QString::fromUtf8("自定义")};
    QTest::newRow("scan button") << "pb_scan" << QStringList{QString::fromUtf8("扫描")};
    // The second word is not part of a control's name; it tells the test to enter the add-policy
    // mode before reading the button.
    QTest::newRow("scan button adding a policy")
        << "pb_scan adding" << QStringList{QString::fromUtf8("保存")};
}

void TestMainWindowSettings::chineseFormTexts()
{
    QFETCH(QString, control);
    QFETCH(QStringList, expected);
    QTranslator program, qt;
    QVERIFY(loadChineseTranslations(program, qt, QLocale(QLocale::Chinese, QLocale::China)));
    // Installed before the window is built, because the form takes its texts during construction.
    // The second translator is passed to the loader but not installed here.
    QCoreApplication::installTranslator(&program);
    openWindow();

    auto items = [](const QComboBox *box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    };
    QStringList shown;
    if (control == "policyCombo") {
        // Only the four fixed rows are translated texts; rows after them would be names given by
        // the user.
        shown = policyItems(window->policyCombo).mid(0, 4);
    } else if (control.startsWith("pb_scan")) {
        if (control.endsWith("adding"))
            window->policyCombo->setCurrentIndex(2);
        shown << ui->pb_scan->text();
    } else {
        shown = items(window->findChild<QComboBox *>(control));
    }
    // Removed before the comparison, since a failing QCOMPARE leaves the function at once.
    QCoreApplication::removeTranslator(&program);
    QCOMPARE(shown, expected);
}

// A settings file that cannot be read is moved aside whole, said once at
// start, and the defaults are used; the next start is quiet.
void TestMainWindowSettings::damagedSettingsFileSetAside()
{
    QVERIFY(writeSettings(Feeder, {makePolicy("mine", 0, 4, 1, 600, 0)},
                          std::make_shared<vexa::policy>()));
    const QByteArray whole = vexatest::readFile(SettingsFile);
    // Half of a valid file gives a beginning that looks right and a content that breaks off. The
    // bytes are kept to prove later that the file was moved aside unchanged.
    const QByteArray damaged = whole.left(whole.size() / 2);
    QVERIFY(vexatest::writeFile(SettingsFile, damaged));
    // Copies set aside by earlier runs would spoil the count of exactly one below.
    for (const QString &name : QDir("/var/vexa").entryList({"scanApp.conf.*"}))
        QFile::remove("/var/vexa/" + name);

    // Must exist before the window opens, because the message appears during the start.
    BoxAnswerer answerer;
    openWindow();
    QTRY_COMPARE(answerer.boxes.size(), 1);
    const QStringList aside = QDir("/var/vexa").entryList({"scanApp.conf.damaged-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    const QString asidePath = "/var/vexa/" + aside[0];
    QCOMPARE(vexatest::readFile(asidePath), damaged);
    QVERIFY2(answerer.boxes[0].text.contains(SettingsFile) &&
                 answerer.boxes[0].text.contains(asidePath),
             qPrintable(answerer.boxes[0].text));
    // The defaults: the scanner has no policy of the user's.
    QCOMPARE(policyItems(window->policyCombo).size(), 4);

    // Destroying the window writes a new readable settings file in the old place. The next start
    // loads that one, so the box count stays at 1 and no second copy is set aside.
    window.reset();
    QVERIFY(QFile::exists(SettingsFile));
    QCOMPARE(vexatest::readFile(asidePath), damaged);
    openWindow();
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(QDir("/var/vexa").entryList({"scanApp.conf.damaged-*"}, QDir::Files), aside);
}

// A settings file whose choices lie past the form's lists (save type 9 and
// the like, from an edited or foreign file) starts with the defaults in
// their place, and a job then saves under the file's folder and name rule.
void TestMainWindowSettings::choicesPastTheirListsFallBack()
{
    // The profile is built here rather than with writeSettings because the paper, folder and file
    // name settings are needed too.
    vexa::profile profile;
    bool existed = false;
    vexa::scanner_ptr scanner = profile.add_scanner(Feeder, existed);
    // Source 7, save type 9, colour 5 and quality 12 lie past the ends of their lists; 75 dpi is a
    // valid value. The paper unit of -1 below covers the other side of the range.
    scanner->last = makePolicy("", 7, 9, 5, 75, 12);
    profile.config.paper_type = 9;
    profile.config.paper_unit = -1;
    profile.config.save_directory = "/tmp/out";
    profile.config.file_rule = "kept";
    QVERIFY(profile.save(SettingsFile.toLocal8Bit().constData()));
    // The folder and the log are cleared so that the picture and the single log line checked at
    // the end can come only from this job.
    QDir("/tmp/out").removeRecursively();
    QFile::remove(ScanLog);

    openWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(ui->cbx_saveType->currentText(), QString("JPG"));
    QCOMPARE(ui->cbx_scanSource->currentIndex(), 0);
    QCOMPARE(ui->cbx_colorFormat->currentIndex(), 0);
    QCOMPARE(ui->cbx_quality->currentText(), QString("100%"));
    QCOMPARE(ui->cbx_as_paperType->currentText(), QString("A4"));
    QCOMPARE(ui->cbx_paperUnit->currentText(), QString("mm"));

    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    // Scanning may take up to 20 seconds. The wait for the image page follows separately, since
    // the Save button on it cannot be clicked before it is shown.
    QTRY_VERIFY_WITH_TIMEOUT(!window->scanning, 20000);
    QTRY_VERIFY(ui->widget_imageProcess->isVisible());
    QCOMPARE(window->imageprocess.getImageCount(), 1);
    BoxAnswerer answerer;
    QTest::mouseClick(ui->btn_widget_imageprocess_save, Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, QString("save Finished"));
    const QList<QJsonObject> lines = scanLogLines();
    QCOMPARE(lines.size(), 1);
    // The path is the folder, the file rule, "_color" for the colour stream and the extension of
    // the save type. It therefore also proves that colour 5 and save type 9 became colour and JPG
    // in the job, not just on the form.
    QCOMPARE(lines[0].value("fileName").toString(), QString("/tmp/out/kept_color.jpg"));
    // A JPEG file starts with the bytes FF D8 FF, so this checks the real format and not only the
    // extension.
    QCOMPARE(vexatest::readFile("/tmp/out/kept_color.jpg").left(3), QByteArray("\xff\xd8\xff"));
}

VEXA_ISOLATED_TEST_MAIN(TestMainWindowSettings)
#include "tst_mainwindow_settings.moc"
