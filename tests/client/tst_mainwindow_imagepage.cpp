// The image page of the real main window: thumbnails, selection, the edit
// controls, reordering, deleting and the all-pages buttons. Pages come in as
// raw RGB files through the image list, as after a scan; their working
// files live in /tmp/vexatmp, so the test runs isolated.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "addfunctiondialog.h"
#include "bgwidget.h"
#include "mainwindowfixture.h"
#include "painting_widget.h"
#include "previewwidget.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

using mwfixture::onNextModal;

namespace
{

// Answers the next message box with the button, noting title and text.
void answerBox(QMessageBox::StandardButton button, QString *seen)
{
    // The handler must be armed before the click that opens the box: the callers read what was
    // seen right after that click, so the box has to be answered while the click is still being
    // handled. The string is written through the pointer and must live until then.
    onNextModal([button, seen](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // Any other modal widget is refused with false and leaves the noted text unchanged.
        if (!box)
            return false;
        *seen = box->windowTitle() + QLatin1Char('|') + box->text();
        // Title and text are read before this click, because the click ends the box. The box must
        // offer the button asked for, since button() gives null for one it does not have.
        box->button(button)->click();
        return true;
    });
}

// A raw page as the scanner session writes it: a light page in the colour
// with a dark block, so every page is told apart by its colour.
void addRawPage(vexa::Libimageprocess &list, const QColor &paper, int width = 240, int height = 336)
{
    // The counter runs on across all tests of the process, so no two pages share a raw file name,
    // even when they belong to different windows.
    static int serial = 0;
    const QString path = QStringLiteral("/tmp/vexascane_%1.rgb").arg(serial++);
    QImage page(width, height, QImage::Format_RGB888);
    page.fill(paper);
    // The painter is a temporary and ends with this statement, before the pixels are read below.
    // For 240 x 336 the block is 80 x 67 at (60, 84), so the top-left corner keeps the paper
    // colour that paperOf() samples.
    QPainter(&page).fillRect(width / 4, height / 4, width / 3, height / 5, Qt::black);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written row by row because QImage pads its rows to a multiple of four bytes while the raw
    // file holds width * 3 bytes per row. A 241 pixel wide page, for example, has 723 bytes of
    // pixels in rows of 724.
    for (int y = 0; y < height; ++y)
        file.write(reinterpret_cast<const char *>(page.constScanLine(y)), width * 3);
    file.close();
    list.appendRGBDataImage(path.toStdString(), width, height);
    QVERIFY2(!QFile::exists(path), "the image list keeps raw files");
}

// Colour of a page's display image near its top-left corner (paper colour).
QRgb paperOf(vexa::Libimageprocess &list, int index)
{
    // The returned image is owned and freed here. 60 x 84 is a quarter of the default page each
    // way, which puts the dark block at about (15, 21), well clear of the sampled pixel (2, 2). A
    // missing image gives 0, which is black and near none of the paper colours.
    std::unique_ptr<QImage> image(list.getShowImage(index, 60, 84, vexa_color_rgb));
    return image ? image->pixel(2, 2) : 0;
}

// Any two of these differ by at least 50 in some channel, far more than near() lets pass, so a
// page matches one entry at most. A new colour must keep that distance from the others and from
// white, which the background tests look for.
const QList<QColor> paperColours = {QColor(250, 200, 200), QColor(200, 250, 200),
                                    QColor(200, 200, 250), QColor(250, 250, 180)};

// The working files are JPEG: a colour comes back within a few steps.
bool near(QRgb a, QRgb b)
{
    // Each channel is judged by itself and alpha is ignored. Against white, a channel passes from
    // 249 up, so a paper with a channel at 200 cannot be taken for white.
    return qAbs(qRed(a) - qRed(b)) <= 6 && qAbs(qGreen(a) - qGreen(b)) <= 6 &&
           qAbs(qBlue(a) - qBlue(b)) <= 6;
}

// Which of the fixture pages lies at a place of the list, -1 for none.
int pageAt(vexa::Libimageprocess &list, int place)
{
    // The place in the list is where the page lies now; the result is its index in paperColours,
    // which equals the order in which fill() added it. That holds for up to four pages, as fill()
    // starts the colours again with the fifth.
    const QRgb paper = paperOf(list, place);
    for (int i = 0; i < paperColours.size(); ++i)
        if (near(paper, paperColours.at(i).rgb()))
            return i;
    return -1;
}

} // namespace

// Each test fills the window's image list, selects a page by clicking its thumbnail, works a
// control and then compares three things: the value stored in the list, the state of the controls
// and the picture in the thumbnail. The window's private members are read and set directly, so a
// test can also create states that no click leads to.
class TestImagePage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, and init() and cleanup() around every test function and
    // every data row, so no row sees pages or settings left by another.
    void initTestCase();
    void init();
    void cleanup();

    void buildsOneThumbnailPerPage();
    void clickSelectsAndReloads();
    void loadingShowsStoredValuesOnly();
    // Qt Test pairs a slot with its _data slot by name: the _data slot fills the table and the
    // test then runs once per row.
    void sliderEdits_data();
    void sliderEdits();
    void noSelectionEditsNothing();
    void gammaPair_data();
    void gammaPair();
    void turnsResetFineAngle_data();
    void turnsResetFineAngle();
    void deskewBox();
    void backgroundBox();
    void cropDialog();
    void cropDialogClosedWithoutSave();
    void reorder_data();
    void reorder();
    void deleteSelected();
    void deleteWithoutSelection();
    void allPagesBackgroundToggles();
    void allPagesBorderToggles();

private:
    PreviewWidget *thumbnail(int index);
    QList<PreviewWidget *> thumbnails();
    void fill(int pages);

    // Lives from init() to cleanup(). Thumbnails belong to it, so no pointer to one may be kept
    // beyond a test.
    std::unique_ptr<MainWindow> window;
};

void TestImagePage::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant, so the pointer type must be registered
    // before a spy can record previewWidgetChanged.
    qRegisterMetaType<PreviewWidget *>();
}

void TestImagePage::init()
{
    window.reset(new MainWindow);
    window->show();
    // The tests send real mouse clicks and check visibility, positions and scrolling, all of which
    // need the window to be on screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestImagePage::cleanup()
{
    // Destroying the window here keeps two from existing at once: the reset() in init() constructs
    // the new window before it would delete an old one.
    window.reset();
}

void TestImagePage::fill(int pages)
{
    // Works only on an empty list, as the count below is compared with the number just added. A
    // failed check in here or in addRawPage() leaves only that helper, not the calling test.
    for (int i = 0; i < pages; ++i)
        addRawPage(window->imageprocess, paperColours.at(i % paperColours.size()));
    QCOMPARE(window->imageprocess.getImageCount(), pages);
    // Builds the column as the end of a scan does. With nothing selected before, it also selects
    // the last page: after fill(2) page 1 is current, so a test about page 0 has to click it
    // first.
    window->showScanResultSlot();
}

QList<PreviewWidget *> TestImagePage::thumbnails()
{
    // Only direct children of the scroll area's contents are taken, whatever their object names.
    QList<PreviewWidget *> list =
        window->ui->scrollAreaWidgetContents->findChildren<PreviewWidget *>(
            QString(), Qt::FindDirectChildrenOnly);
    // findChildren() follows the order of the child list, which need not be page order. Sorting
    // makes list[i] the thumbnail of page i.
    std::sort(list.begin(), list.end(),
              [](PreviewWidget *a, PreviewWidget *b) { return a->pageIndex < b->pageIndex; });
    return list;
}

PreviewWidget *TestImagePage::thumbnail(int index)
{
    // Looked up afresh on each call, because a rebuild of the column replaces the widgets. Fetch
    // it again after any step that may rebuild instead of keeping the pointer. A page without a
    // thumbnail gives null.
    for (PreviewWidget *t : thumbnails())
        if (t->pageIndex == index)
            return t;
    return nullptr;
}

void TestImagePage::buildsOneThumbnailPerPage()
{
    fill(3);
    QVERIFY(window->ui->widget_imageProcess->isVisible());
    QVERIFY(!window->ui->widget_mainFrame->isVisible());

    const QList<PreviewWidget *> list = thumbnails();
    QCOMPARE(list.size(), 3);
    // For these pages the width limits the fit: 336 * 158 / 240 is 221.2, cut to 221 and within
    // the 224 allowed. Using the full height would need 160 columns.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(list[i]->pageIndex, i);
        QCOMPARE(list[i]->indexLabel->text(), QString::number(i + 1));
        // Fitted into 158 x 224 with the page's proportions (240 x 336).
        QCOMPARE(list[i]->picLabel->pixmap(Qt::ReturnByValue).size(), QSize(158, 221));
    }
    // One column, top to bottom in page order.
    QVERIFY(list[0]->y() < list[1]->y() && list[1]->y() < list[2]->y());
    QCOMPARE(list[0]->x(), list[2]->x());

    // With no page selected before, the last one is.
    QCOMPARE(window->currentPageIndex, 2);
    // The selection is held twice, in the window and in the image list, and the two must agree.
    // The edit controls work on the current page, so a mismatch would let them act on another page
    // than the one marked.
    QCOMPARE(window->imageprocess.getSelectedIndex(), 2);
    QVERIFY(list[2]->selected && !list[0]->selected && !list[1]->selected);

    // A rebuild replaces every thumbnail and keeps the selection.
    QPointer<PreviewWidget> old = list[0];
    // Set directly, without a click, so that only the rebuild can move the mark from page 2 to
    // page 1. The QPointer turns null when its thumbnail is deleted, which must have happened by
    // the time the slot returns.
    window->currentPageIndex = 1;
    window->showScanResultSlot();
    QVERIFY(old.isNull());
    QCOMPARE(thumbnails().size(), 3);
    QVERIFY(thumbnail(1)->selected);
}

void TestImagePage::clickSelectsAndReloads()
{
    fill(4);
    // Created after fill(), so signals sent while the column was built are not counted.
    QSignalSpy changed(window.get(), &MainWindow::previewWidgetChanged);
    const int before = window->ui->previewArea->verticalScrollBar()->value();

    QTest::mouseClick(thumbnail(0), Qt::LeftButton);
    QCOMPARE(window->currentPageIndex, 0);
    QCOMPARE(window->imageprocess.getSelectedIndex(), 0);
    QCOMPARE(changed.count(), 1);
    // The signal carries the clicked thumbnail itself, and that widget is still the one in the
    // column: selecting a page does not rebuild it.
    QCOMPARE(changed.last().at(0).value<PreviewWidget *>(), thumbnail(0));
    QVERIFY(thumbnail(0)->selected && !thumbnail(3)->selected);
    QVERIFY(thumbnail(0)->picLabel->styleSheet().contains("red"));
    // The last page was scrolled to; the first one scrolls back to the top.
    QVERIFY(before > 0);
    QCOMPARE(window->ui->previewArea->verticalScrollBar()->value(), 0);

    // The selected thumbnail again: same page, signal sent again.
    QTest::mouseClick(thumbnail(0), Qt::LeftButton);
    QCOMPARE(window->currentPageIndex, 0);
    QCOMPARE(changed.count(), 2);
}

void TestImagePage::loadingShowsStoredValuesOnly()
{
    fill(2);
    vexa::Libimageprocess &list = window->imageprocess;
    // The values go straight into the list, past the controls, and differ from one another, so a
    // control loaded from the wrong setting shows up.
    list.setBrightness(0, 30);
    list.setContract(0, -20);
    list.setGamma(0, 23);
    list.setFineAngle(0, 5);
    list.setResetBGColor(0, true, 0xFFFFFFFF);
    list.setDeskew(1, true);

    // Page 1 has deskew on, so the box is checked; page 0 then unchecks it,
    // which must not wipe page 0's fine angle.
    QTest::mouseClick(thumbnail(1), Qt::LeftButton);
    // Page 1 was already current after fill(), with deskew still off. The click on it makes the
    // controls load again and pick up the new value.
    QVERIFY(window->ui->jiupianCheckBox->isChecked());
    QVERIFY(!window->ui->jiupianSlider->isEnabled());
    // Placed between the two clicks, so it records only what loading page 0 sends.
    QSignalSpy edits(window.get(), &MainWindow::previewImageChanged);
    QTest::mouseClick(thumbnail(0), Qt::LeftButton);

    Ui_MainWindow *ui = window->ui;
    QVERIFY(!ui->jiupianCheckBox->isChecked());
    QVERIFY(ui->jiupianSlider->isEnabled());
    QCOMPARE(ui->jiupianSlider->value(), 5);
    QCOMPARE(ui->jiupianSpinBox->value(), 5);
    QCOMPARE(ui->constractSlider->value(), -20);
    QCOMPARE(ui->constractSpinBox->value(), -20);
    QCOMPARE(ui->lightnessSlider->value(), 30);
    QCOMPARE(ui->sldr_gamma->value(), 23);
    // Gamma is stored in tenths: the slider takes the stored 23 as it is, while the spin box shows
    // 2.3.
    QCOMPARE(ui->spx_gamma->value(), 2.3);
    QVERIFY(!ui->ckb_ElimBorder->isChecked());
    QVERIFY(ui->changeBgColorCheck->isChecked());

    // Nothing written back, no page re-rendered.
    QCOMPARE(edits.count(), 0);
    // Had the unchecking of the deskew box been treated as a user's edit, this angle would now be
    // 0, because working that box clears the fine angle, as deskewBox() shows.
    QCOMPARE(list.getFineAngle(0), 5);
    QCOMPARE(list.getBrightness(0), 30);
    QCOMPARE(list.getContract(0), -20);
    QCOMPARE(list.getGamma(0), 23);
    QVERIFY(list.getResetBGColor(0));
    QVERIFY(list.getDeskew(1));
    QVERIFY(!list.getDeskew(0));
}

void TestImagePage::sliderEdits_data()
{
    // The control is named by its object name in the form and the setting says which getter to
    // read back. Slider and spin box of a pair get separate rows, since either one must reach the
    // page.
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("setting");

    QTest::newRow("lightness slider") << "lightnessSlider" << 40 << "brightness";
    QTest::newRow("lightness spin box") << "lightnessSpinBox" << -100 << "brightness";
    QTest::newRow("contrast slider") << "constractSlider" << -35 << "contrast";
    QTest::newRow("contrast spin box") << "constractSpinBox" << 100 << "contrast";
    QTest::newRow("fine angle slider") << "jiupianSlider" << -45 << "angle";
    QTest::newRow("fine angle spin box") << "jiupianSpinBox" << 12 << "angle";
}

void TestImagePage::sliderEdits()
{
    QFETCH(QString, control);
    QFETCH(int, value);
    QFETCH(QString, setting);

    fill(2);
    // Besides making page 0 current, this loads its zeros into the controls. Each row's value is
    // therefore a real change; Qt sends no valueChanged for a value already set.
    QTest::mouseClick(thumbnail(0), Qt::LeftButton);
    const QImage before = thumbnail(0)->picLabel->pixmap(Qt::ReturnByValue).toImage();
    QSignalSpy edits(window.get(), &MainWindow::previewImageChanged);

    QObject *widget = window->findChild<QObject *>(control);
    QVERIFY(widget);
    // Sliders and spin boxes both have a property called value, so one line drives either kind.
    // setProperty() returns false if the widget has no such declared property, which catches a
    // wrong control.
    QVERIFY(widget->setProperty("value", value));

    vexa::Libimageprocess &list = window->imageprocess;
    const int stored = setting == "brightness" ? list.getBrightness(0)
                       : setting == "contrast" ? list.getContract(0)
                                               : list.getFineAngle(0);
    QCOMPARE(stored, value);
    // Page 1 untouched.
    QCOMPARE(list.getBrightness(1) + list.getContract(1) + list.getFineAngle(1), 0);

    // One refreshed thumbnail, for page 0 only, and it shows the edit.
    QCOMPARE(edits.count(), 1);
    // The signal carries the new image first and the page index second. Being sent just once also
    // shows that the partner control, which follows the change, does not edit the page again.
    QCOMPARE(edits.at(0).at(1).toInt(), 0);
    const QImage after = thumbnail(0)->picLabel->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(after != before);
    QCOMPARE(after, edits.at(0).at(0).value<QImage>());
}

void TestImagePage::noSelectionEditsNothing()
{
    fill(2);
    // Only the index is cleared; the controls stay usable and still show the last page's values.
    // Each handler therefore has to check for a selection itself.
    window->currentPageIndex = -1;
    QSignalSpy edits(window.get(), &MainWindow::previewImageChanged);
    QSignalSpy busy(window.get(), &MainWindow::sigShowDealingDialog);
    Ui_MainWindow *ui = window->ui;

    // The values below differ from the loaded ones, and the check boxes are flipped from whatever
    // state they have, so every change signal really fires.
    ui->lightnessSlider->setValue(50);
    ui->constractSlider->setValue(50);
    ui->jiupianSlider->setValue(30);
    ui->spx_gamma->setValue(3.0);
    ui->changeBgColorCheck->setChecked(!ui->changeBgColorCheck->isChecked());
    ui->jiupianCheckBox->setChecked(!ui->jiupianCheckBox->isChecked());
    ui->ckb_ElimBorder->setChecked(!ui->ckb_ElimBorder->isChecked());
    QTest::mouseClick(ui->turnLeftBtn, Qt::LeftButton);
    QTest::mouseClick(ui->turnRightBtn, Qt::LeftButton);
    QTest::mouseClick(ui->pb_ElimBorder, Qt::LeftButton);
    QTest::mouseClick(ui->downBtn, Qt::LeftButton);
    QTest::mouseClick(ui->upperBtn, Qt::LeftButton);

    QCOMPARE(edits.count(), 0);
    QCOMPARE(busy.count(), 0);
    vexa::Libimageprocess &list = window->imageprocess;
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(list.getBrightness(i), 0);
        QCOMPARE(list.getContract(i), 0);
        QCOMPARE(list.getFineAngle(i), 0);
        QCOMPARE(list.getGamma(i), 10);
        QCOMPARE(list.getRightAngle(i), 0);
        QVERIFY(!list.getDeskew(i) && !list.getElimBorder(i) && !list.getResetBGColor(i));
        // Nothing was moved by the up and down buttons either: page i still lies at place i.
        QCOMPARE(pageAt(list, i), i);
    }
    // Without an index this reads the switch for all pages, which the pb_ElimBorder button works,
    // as opposed to the flag of a single page.
    QVERIFY(!list.getElimBorder());
}

void TestImagePage::gammaPair_data()
{
    // viaSpinBox tells which control is moved; spin and tenths are what both controls must show
    // afterwards. Moving the slider to 37, for instance, must bring the spin box to 3.7.
    QTest::addColumn<bool>("viaSpinBox");
    QTest::addColumn<double>("spin");
    QTest::addColumn<int>("tenths");

    QTest::newRow("spin box 2.3") << true << 2.3 << 23;
    QTest::newRow("spin box 0.1") << true << 0.1 << 1;
    QTest::newRow("spin box 5.0") << true << 5.0 << 50;
    QTest::newRow("spin box 0.7") << true << 0.7 << 7;
    QTest::newRow("slider 37") << false << 3.7 << 37;
    QTest::newRow("slider 1") << false << 0.1 << 1;
    QTest::newRow("slider 29") << false << 2.9 << 29;
}

void TestImagePage::gammaPair()
{
    QFETCH(bool, viaSpinBox);
    QFETCH(double, spin);
    QFETCH(int, tenths);

    fill(1);
    QSignalSpy edits(window.get(), &MainWindow::previewImageChanged);
    QSignalSpy busy(window.get(), &MainWindow::sigShowDealingDialog);
    QSignalSpy idle(window.get(), &MainWindow::sigHideDealingDialog);
    if (viaSpinBox)
        window->ui->spx_gamma->setValue(spin);
    else
        window->ui->sldr_gamma->setValue(tenths);

    QCOMPARE(window->ui->sldr_gamma->value(), tenths);
    // QCOMPARE allows a tiny relative difference between doubles, so a value worked out from
    // tenths need not match the literal bit for bit.
    QCOMPARE(window->ui->spx_gamma->value(), spin);
    QCOMPARE(window->imageprocess.getGamma(0), tenths);
    // The page is reached exactly once, inside the busy bracket.
    QCOMPARE(edits.count(), 1);
    QCOMPARE(busy.count(), 1);
    // Setting one control sets the other, whose own change signal must not start a second edit;
    // that would show here as a second pair of busy and idle signals.
    QCOMPARE(idle.count(), 1);
}

void TestImagePage::turnsResetFineAngle_data()
{
    QTest::addColumn<bool>("right");
    QTest::addColumn<int>("rightAngle");
    QTest::newRow("left") << false << 270;
    QTest::newRow("right") << true << 90;
}

void TestImagePage::turnsResetFineAngle()
{
    QFETCH(bool, right);
    QFETCH(int, rightAngle);

    fill(2);
    QTest::mouseClick(thumbnail(0), Qt::LeftButton);
    // The angle must be other than zero before the turn, or its reset could not be seen.
    window->ui->jiupianSlider->setValue(7);
    QCOMPARE(window->imageprocess.getFineAngle(0), 7);
    QSignalSpy edits(window.get(), &MainWindow::previewImageChanged);

    QTest::mouseClick(right ? window->ui->turnRightBtn : window->ui->turnLeftBtn, Qt::LeftButton);
    QCOMPARE(window->ui->jiupianSlider->value(), 0);
    QCOMPARE(window->ui->jiupianSpinBox->value(), 0);
    QCOMPARE(window->imageprocess.getFineAngle(0), 0);
    // Brings any multiple of 90 into 0 to 359, since % keeps the sign in C++: a left turn stored
    // as -90 gives (-90 + 360) % 360 = 270, the same as one stored as 270.
    QCOMPARE((window->imageprocess.getRightAngle(0) % 360 + 360) % 360, rightAngle);
    // The thumbnail now lies on its side.
    QVERIFY(edits.count() >= 1);
    // The page is 240 x 336, taller than wide, so a quarter turn must make the thumbnail wider
    // than tall.
    const QImage shown = thumbnail(0)->picLabel->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(shown.width() > shown.height());
    QCOMPARE(window->imageprocess.getRightAngle(1), 0);
}

void TestImagePage::deskewBox()
{
    fill(1);
    Ui_MainWindow *ui = window->ui;
    ui->jiupianSpinBox->setValue(9);
    QCOMPARE(window->imageprocess.getFineAngle(0), 9);
    QSignalSpy edits(window.get(), &MainWindow::previewImageChanged);
    QSignalSpy idle(window.get(), &MainWindow::sigHideDealingDialog);

    // click() acts like the user and sends clicked as well as the toggle signals; setChecked()
    // would not send clicked.
    ui->jiupianCheckBox->click();
    QVERIFY(window->imageprocess.getDeskew(0));
    QCOMPARE(window->imageprocess.getFineAngle(0), 0);
    QCOMPARE(ui->jiupianSlider->value(), 0);
    QCOMPARE(ui->jiupianSpinBox->value(), 0);
    QVERIFY(!ui->jiupianSlider->isEnabled() && !ui->jiupianSpinBox->isEnabled());
    QVERIFY(edits.count() >= 1);
    QCOMPARE(edits.last().at(1).toInt(), 0);
    QVERIFY(idle.count() >= 1);

    ui->jiupianCheckBox->click();
    // Switching deskew off gives the angle controls back. The earlier angle of 9 is not expected
    // to return.
    QVERIFY(!window->imageprocess.getDeskew(0));
    QVERIFY(ui->jiupianSlider->isEnabled() && ui->jiupianSpinBox->isEnabled());
}

void TestImagePage::backgroundBox()
{
    fill(2);
    QTest::mouseClick(thumbnail(0), Qt::LeftButton);
    QSignalSpy edits(window.get(), &MainWindow::previewImageChanged);

    window->ui->changeBgColorCheck->click();
    QVERIFY(window->imageprocess.getResetBGColor(0));
    QVERIFY(!window->imageprocess.getResetBGColor(1));
    QCOMPARE(edits.count(), 1);
    QCOMPARE(edits.at(0).at(1).toInt(), 0);
    // The tinted paper became white.
    QVERIFY(near(paperOf(window->imageprocess, 0), qRgb(255, 255, 255)));

    window->ui->changeBgColorCheck->click();
    QVERIFY(!window->imageprocess.getResetBGColor(0));
    // The original paper colour comes back, so the white background is applied when the page is
    // rendered and the stored page keeps its own colours.
    QCOMPARE(pageAt(window->imageprocess, 0), 0);
}

void TestImagePage::cropDialog()
{
    // 620 x 877 pixels: the dialog's zone is 268 x 371 over it.
    addRawPage(window->imageprocess, paperColours.at(0), 620, 877);
    // The page is added by hand because the scales below depend on its size. As the only page it
    // becomes the current one.
    window->showScanResultSlot();
    vexa::Libimageprocess &list = window->imageprocess;
    // A crop drawn earlier and then switched off: the dialog starts from it.
    const QRect earlier(100, 200, 310, 400);
    list.setElimBorderRect(0, earlier);
    list.setElimBorder(0, false);
    // Switching the crop off must leave its rectangle in place, or the dialog would have nothing
    // to start from.
    QCOMPARE(list.getElimBorderRect(0), earlier);

    // Filled by the handler while the dialog is open and compared once it has closed, so the
    // checks do not touch the dialog after its end.
    double xScale = 0, yScale = 0;
    QRect shownSelection;
    bool sizeLabelHidden = false;
    bool zoneHasPage = false;
    onNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<AddFunctionDialog *>(modal);
        if (!dialog)
            return false;
        xScale = dialog->xScale;
        yScale = dialog->yScale;
        // Taken by reference, so that the assignment below changes the dialog's own selection.
        // QRect built from two points includes both corners, hence the - 1: the new selection is
        // 134 x 185 at (26, 37).
        RectWithBorder &selection = dialog->bgWidget->paintingWidget->selection;
        shownSelection = selection.rect;
        sizeLabelHidden = dialog->bgWidget->sizeLabel->isHidden();
        zoneHasPage = !dialog->bgWidget->bgImage.isNull();
        // The user draws a new selection and saves it.
        selection.rect = QRect(QPoint(26, 37), QPoint(26 + 134 - 1, 37 + 185 - 1));
        selection.setCorner();
        dialog->findChild<QPushButton *>("AddFunction_SaveBtn")->click();
        return true;
    });
    // Opens the dialog and comes back only after the handler has saved it, so the results can be
    // checked at once.
    window->ui->ckb_ElimBorder->click();

    // The scale is zone size over page size, separately for each axis: about 0.432 across and
    // 0.423 down. The earlier crop's corner (100, 200) becomes 43.2 and 84.6, cut to (43, 84); on
    // saving, (26, 37) becomes 60.1 and 87.5, cut to (60, 87).
    QCOMPARE(xScale, 268.0 / 620);
    QCOMPARE(yScale, 371.0 / 877);
    QVERIFY(sizeLabelHidden);
    QVERIFY(zoneHasPage);
    // The earlier crop, scaled down and truncated.
    QCOMPARE(shownSelection,
             QRect(int(100 * xScale), int(200 * yScale), int(310 * xScale), int(400 * yScale)));
    // The saved selection in page pixels; the box stays checked.
    QCOMPARE(list.getElimBorderRect(0),
             QRect(int(26 / xScale), int(37 / yScale), int(134 / xScale), int(185 / yScale)));
    QVERIFY(list.getElimBorder(0));
    QVERIFY(window->ui->ckb_ElimBorder->isChecked());

    // Checked already and on: unchecking clears the crop.
    window->ui->ckb_ElimBorder->click();
    // No handler is armed for this click: switching the crop off does not ask through the dialog.
    QVERIFY(!list.getElimBorder(0));
}

void TestImagePage::cropDialogClosedWithoutSave()
{
    fill(1);
    bool opened = false;
    onNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<AddFunctionDialog *>(modal);
        if (!dialog)
            return false;
        // An unchecked box without a crop is also what a click that did nothing would leave. The
        // flag proves that the dialog did open and was cancelled.
        opened = true;
        dialog->findChild<QPushButton *>("ADDfunction_CancelBtn")->click();
        return true;
    });
    window->ui->ckb_ElimBorder->click();
    QVERIFY(opened);
    // The click had checked the box before the dialog came up, so cancelling has to take the mark
    // back.
    QVERIFY(!window->ui->ckb_ElimBorder->isChecked());
    QVERIFY(!window->imageprocess.getElimBorder(0));
    QCOMPARE(window->currentPageIndex, 0);
}

void TestImagePage::reorder_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("order"); // original page at each place
    QTest::addColumn<int>("selectedAfter");

    // The selection moves with its page: page 1 moved up gives the order 1, 0, 2 with place 0
    // selected. At either end, order and selection stay as they were.
    QTest::newRow("up from the middle") << 1 << "upperBtn" << QList<int>{1, 0, 2} << 0;
    QTest::newRow("up from the first") << 0 << "upperBtn" << QList<int>{0, 1, 2} << 0;
    QTest::newRow("down from the first") << 0 << "downBtn" << QList<int>{1, 0, 2} << 1;
    QTest::newRow("down from the last") << 2 << "downBtn" << QList<int>{0, 1, 2} << 2;
}

void TestImagePage::reorder()
{
    QFETCH(int, selected);
    QFETCH(QString, button);
    QFETCH(QList<int>, order);
    QFETCH(int, selectedAfter);

    fill(3);
    QTest::mouseClick(thumbnail(selected), Qt::LeftButton);
    // Watches for a rebuild: it turns null once the old column is deleted. Down from the last page
    // rebuilds too, although the order does not change.
    QPointer<PreviewWidget> old = thumbnail(0);
    QTest::mouseClick(window->findChild<QPushButton *>(button), Qt::LeftButton);

    for (int place = 0; place < 3; ++place)
        QCOMPARE(pageAt(window->imageprocess, place), order.at(place));
    QCOMPARE(window->currentPageIndex, selectedAfter);
    QCOMPARE(window->imageprocess.getSelectedIndex(), selectedAfter);
    QVERIFY(thumbnail(selectedAfter)->selected);
    // Up on the first page does nothing; the others rebuild the column.
    QCOMPARE(old.isNull(), !(button == "upperBtn" && selected == 0));
}

void TestImagePage::deleteSelected()
{
    fill(3);
    // With the middle page selected, deleting the first or the last one by mistake would leave
    // other colours behind.
    QTest::mouseClick(thumbnail(1), Qt::LeftButton);

    QString seen;
    answerBox(QMessageBox::No, &seen);
    QTest::mouseClick(window->ui->delete_current_page_btn, Qt::LeftButton);
    QCOMPARE(seen, QStringLiteral("tip|confirm_operation"));
    QCOMPARE(window->imageprocess.getImageCount(), 3);
    QCOMPARE(window->currentPageIndex, 1);

    // Each call answers one box only, so the handler is armed again before every click on delete.
    answerBox(QMessageBox::Yes, &seen);
    QTest::mouseClick(window->ui->delete_current_page_btn, Qt::LeftButton);
    QCOMPARE(window->imageprocess.getImageCount(), 2);
    QCOMPARE(pageAt(window->imageprocess, 0), 0);
    // The page behind the deleted one moves up: original page 2 now lies at place 1.
    QCOMPARE(pageAt(window->imageprocess, 1), 2);
    // The last page is selected afterwards.
    QCOMPARE(thumbnails().size(), 2);
    QCOMPARE(window->currentPageIndex, 1);
    QVERIFY(thumbnail(1)->selected);

    // Down to the only page, then none: an empty page without selection.
    answerBox(QMessageBox::Yes, &seen);
    QTest::mouseClick(window->ui->delete_current_page_btn, Qt::LeftButton);
    answerBox(QMessageBox::Yes, &seen);
    QTest::mouseClick(window->ui->delete_current_page_btn, Qt::LeftButton);
    QCOMPARE(window->imageprocess.getImageCount(), 0);
    QCOMPARE(thumbnails().size(), 0);
    // -1 stands for no selection, the same value the tests set by hand to clear it.
    QCOMPARE(window->currentPageIndex, -1);
    QVERIFY(window->ui->widget_imageProcess->isVisible());
}

void TestImagePage::deleteWithoutSelection()
{
    fill(1);
    // The page stays in the list, so the message comes from the missing selection and not from an
    // empty list.
    window->currentPageIndex = -1;
    QString seen;
    answerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(window->ui->delete_current_page_btn, Qt::LeftButton);
    QCOMPARE(seen, QStringLiteral("tip|not_item_selected"));
    QCOMPARE(window->imageprocess.getImageCount(), 1);
}

void TestImagePage::allPagesBackgroundToggles()
{
    fill(3);
    vexa::Libimageprocess &list = window->imageprocess;
    // The mixed start tells switching all pages on from flipping each one: with flipping, page 1
    // would go off at the first press.
    list.setResetBGColor(1, true, 0xFFFFFFFF); // one page had it on already

    QTest::mouseClick(window->ui->pb_changeBGAll, Qt::LeftButton);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(list.getResetBGColor(i));
        QVERIFY(near(thumbnail(i)->picLabel->pixmap(Qt::ReturnByValue).toImage().pixel(2, 2),
                     qRgb(255, 255, 255)));
    }
    // The box shows the state of the current page, here the last one, so it has to follow a change
    // made to all pages.
    QVERIFY(window->ui->changeBgColorCheck->isChecked());

    // All pages have it on now, so the same button switches all of them off.
    QTest::mouseClick(window->ui->pb_changeBGAll, Qt::LeftButton);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!list.getResetBGColor(i));
    QVERIFY(!window->ui->changeBgColorCheck->isChecked());
}

void TestImagePage::allPagesBorderToggles()
{
    fill(2);
    vexa::Libimageprocess &list = window->imageprocess;
    QTest::mouseClick(window->ui->pb_ElimBorder, Qt::LeftButton);
    // The switch for all pages and the flag of each page are separate getters, and one press has
    // to set both.
    QVERIFY(list.getElimBorder());
    QVERIFY(list.getElimBorder(0) && list.getElimBorder(1));
    QVERIFY(window->ui->ckb_ElimBorder->isChecked());
    QTest::mouseClick(window->ui->pb_ElimBorder, Qt::LeftButton);
    QVERIFY(!list.getElimBorder(0) && !list.getElimBorder(1));
}

VEXA_ISOLATED_TEST_MAIN(TestImagePage)
#include "tst_mainwindow_imagepage.moc"
