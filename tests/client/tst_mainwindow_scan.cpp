// The scan road through the real window: the simulated backend at the
// backend's fixed path, the printer list that makes the window look for
// scanners, clicks on the real buttons and the scan log the jobs leave.
#include "apptranslations.h"
#include "bgwidget.h"
#include "mainwindowfixture.h"
#include "painting_widget.h"
#include "paperunits.h"
#include "ui_mainwindow.h"
#include "vexacombobox.h"

#include <QtTest>
#include <QtWidgets>

#include <json/reader.h>

#include <sys/mount.h>

namespace
{

using mwfixture::SettingsFile;
using mwfixture::traceCount;
using mwfixture::writeFile;

const QString ScanLog = QStringLiteral("/var/vexa/scanAppLog.log");

// The scan log as the log viewer reads it: one JSON object per line.
struct LogLine {
    QString fileName;
    QString result;
};

// Returns the records that could be parsed and tells through wellFormed whether the whole file was
// in order. A log that cannot be opened counts as well formed and empty, since init() deletes the
// file and many tests expect that nothing was written.
QList<LogLine> readLog(bool *wellFormed)
{
    *wellFormed = true;
    QList<LogLine> lines;
    QFile file(ScanLog);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray all = file.readAll();
    // A last line without its line break means a record was cut short. With the break, split()
    // yields one empty piece at the end, which the loop skips.
    if (!all.isEmpty() && !all.endsWith('\n'))
        *wellFormed = false;
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        Json::Value value;
        Json::Reader reader;
        // A record is an object with exactly five members. A damaged line is noted and skipped, so
        // that the records after it are still returned.
        if (!reader.parse(line.toStdString(), value) || !value.isObject() || value.size() != 5) {
            *wellFormed = false;
            continue;
        }
        // The two texts are decoded differently: the file name as UTF-8, the result in the
        // encoding of the locale. chineseRecord() depends on this for its non-ASCII result.
        lines.append({QString::fromUtf8(value["fileName"].asCString()),
                      QString::fromLocal8Bit(value["scanResult"].asCString())});
    }
    return lines;
}

// Answers every message box the window opens with its first button, and
// keeps their texts.
class BoxAnswerer : public QObject
{
public:
    // A modal box runs its own event loop inside the click that opened it, so the test cannot go
    // on until the box is closed. The timer fires in that inner loop and answers from there. An
    // answerer must therefore exist before the click that may open a box.
    BoxAnswerer()
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            // The cast gives null when no modal widget is open or when it is some other dialog;
            // the next tick looks again.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Texts are kept in the order of the boxes and read before the click that ends the
            // box. Tests compare the whole list, so one unexpected box fails them as well.
            texts << box->text();
            titles << box->windowTitle();
            // The first button is the fallback. It is replaced only if answer asks for Yes or No
            // and the box has that standard button. As answer is read at each box, a test may
            // change it between two clicks.
            QAbstractButton *choice = box->buttons().first();
            for (QAbstractButton *button : box->buttons()) {
                if (box->standardButton(button) == QMessageBox::Yes && answer == "yes")
                    choice = button;
                if (box->standardButton(button) == QMessageBox::No && answer == "no")
                    choice = button;
            }
            choice->click();
        });
        timer.start();
    }
    QTimer timer;
    QStringList texts;
    QStringList titles;
    QString answer; // "yes" or "no" for questions
};

// A job slow enough to act on while it runs: sheets of 52 KB read in
// 2000-byte blocks, 20 ms apart.
const QByteArray SlowReads = "read_bytes = 2000\nread_delay_ms = 20\n";
// A small page of 118 x 147 pixels with three bytes each has 52038 bytes, so it takes 27 reads and
// more than half a second. SlowReads must be defined above this line, because objects of one
// source file are built in their order.
const QByteArray SlowFeeder = "device = sim:0, feeder\n" + SlowReads;

} // namespace

// Drives a real window and checks its state, the log and the backend's trace. init() and cleanup()
// run around each test row, so a row begins with no log, no settings file, no trace and one feeder
// scanner. What the rows share are files at fixed paths and the process-wide paper table; a test
// that changes something else there has to put it back itself. Most tests call openWindow(), then
// smallPages(), then click.
class TestMainWindowScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void feederJobTwoPages_data();
    void feederJobTwoPages();
    void continueScanAppendsPages();
    void nextJobWhileTheLastOnesThreadEnds_data();
    void nextJobWhileTheLastOnesThreadEnds();
    void jobErrors_data();
    void jobErrors();
    void cancelDuringJob();
    void busyWhileListingDevices();
    void previewThenJobScansDrawnArea();
    void previewCancelledFromMainPage();
    void previewCancelledWhileScanning();
    void addPolicy_data();
    void addPolicy();
    void closeDuringJob();
    void stuckPageFileDeletedAtTheEnd();
    void chineseRecord();
    void customPaperFromTheSettingsFile_data();
    void customPaperFromTheSettingsFile();
    void jobTakesNoScanFromAnyInput_data();
    void jobTakesNoScanFromAnyInput();
    void devicesListedDuringAJobWait();
    void devicesListedWhileAskingToContinueWait();
    void scanBeforeAnyScannerIsListed();
    void keepScanningSave();
    void continueThatCannotStartAsksAgain();
    void monoOutputDisablesTonalControls_data();
    void monoOutputDisablesTonalControls();

private:
    // May also be called while a window is open: the backend reads the lines when a device is
    // opened, so a change made now applies to the next job.
    void configure(const QByteArray &lines);
    // A window that has found the simulated scanner and shows the main page.
    void openWindow();
    // Small pages: a custom paper of 40 x 50 mm at 75 dpi.
    void smallPages(int source, int saveType);
    QStringList log();

    std::unique_ptr<MainWindow> window;
    // Points into window and is valid only as long as that lives; whoever replaces the window must
    // set this again.
    Ui_MainWindow *ui = nullptr;
    // Width and height in millimetres of the three papers, as they were before the first window.
    int32_t papersAtStart[3][2];
};

void TestMainWindowScan::initTestCase()
{
    QVERIFY(mwfixture::installBackend());
    // Copies the table as six numbers in a row, three papers of two sizes. It has to happen here,
    // before smallPages() or a window can change the table.
    std::copy(&def_vexa_papers[0][0], &def_vexa_papers[0][0] + 6, &papersAtStart[0][0]);
}

void TestMainWindowScan::init()
{
    QFile::remove(ScanLog);
    QFile::remove(SettingsFile);
    QFile::remove(mwfixture::SimTrace);
    // The list gets a fixed time. Tests that want the scanners listed again touch the file with a
    // later one, such as ListTime + 10.
    QVERIFY(mwfixture::touchPrinterList(mwfixture::ListTime));
    configure("device = sim:0, feeder\n");
}

void TestMainWindowScan::cleanup()
{
    // The window goes first: its end deletes the page folder, which the last check here looks for.
    // Tests that have already reset it lose nothing, as resetting an empty pointer does nothing.
    window.reset();
    ui = nullptr;
    // The paper table lives as long as the process; the next test starts
    // with the sizes a new process has.
    std::copy(&papersAtStart[0][0], &papersAtStart[0][0] + 6, &def_vexa_papers[0][0]);
    // No page file, nor the folder that held them, may outlive the window.
    QVERIFY(QDir("/tmp").entryList({"vexascane*"}, QDir::AllEntries | QDir::System).isEmpty());
}

void TestMainWindowScan::configure(const QByteArray &lines)
{
    QVERIFY(mwfixture::configureScanners(lines));
}

// Waits until the window has found the one configured scanner by itself. Tests with another number
// of scanners at the start cannot use this; see scanBeforeAnyScannerIsListed().
void TestMainWindowScan::openWindow()
{
    window = std::make_unique<MainWindow>();
    ui = window->ui;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE(ui->cbx_scanners->count(), 1);
    QTRY_VERIFY(ui->cover_widget->isHidden());
    // While finding is set, a click on Scan is answered with "Device busy", so the listing must be
    // over before a test clicks.
    QVERIFY(!window->finding);
}

void TestMainWindowScan::smallPages(int source, int saveType)
{
    ui->cbx_scanSource->setCurrentIndex(source);
    ui->cbx_saveType->setCurrentIndex(saveType);
    ui->cbx_resolution->setCurrentIndex(0); // 75 dpi
    ui->cbx_as_paperType->setCurrentIndex(2);
    // The sizes are written after the paper was selected, so they are what the table holds when
    // Scan is clicked, whatever the selection itself put there.
    def_vexa_papers[2][0] = 40;
    def_vexa_papers[2][1] = 50;
}

// Joins file name and result with a bar; a job that was not saved has no name and reads
// "|scanned,has not saved". A damaged file adds an entry of its own, so it fails comparisons and
// checks for an empty log alike.
QStringList TestMainWindowScan::log()
{
    bool wellFormed = false;
    QStringList results;
    for (const LogLine &line : readLog(&wellFormed))
        results << line.fileName + "|" + line.result;
    if (!wellFormed)
        results << "damaged log";
    return results;
}

// The save type decides where a job ends: JPG goes straight to the image page, PDF first shows the
// panel with the question.
void TestMainWindowScan::feederJobTwoPages_data()
{
    QTest::addColumn<int>("saveType");
    QTest::addColumn<bool>("keepScanningPanel");
    QTest::newRow("JPG ends on the image page") << int(vexa_image_jpg) << false;
    QTest::newRow("PDF asks whether to go on") << int(vexa_image_pdf) << true;
}

void TestMainWindowScan::feederJobTwoPages()
{
    QFETCH(int, saveType);
    QFETCH(bool, keepScanningPanel);
    openWindow();
    smallPages(1, saveType);

    // The click starts the job before it returns, while the job's end comes through the event
    // queue. The checks up to the next wait therefore see the running job without a race.
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QVERIFY(window->scanning);
    QVERIFY(!ui->cbx_scanners->isEnabled());
    QVERIFY(!ui->cover_widget->isHidden());
    QCOMPARE(ui->cover_text_center->text(), QString("scanning..."));
    QCOMPARE(ui->pgb_scanProgress->format(), QString("page 1:%p%"));
    QTRY_VERIFY(!window->scanning);

    // The configuration names no number of pages; the simulated feeder then delivers two sheets.
    QCOMPARE(window->imageprocess.getImageCount(), 2);
    // Feeder pages count on: the next page would be the third. Showing the
    // image page starts the count again.
    QCOMPARE(window->pageNumber, keepScanningPanel ? 3 : 1);
    QCOMPARE(window->info.feederEnabled, uint8_t(1));
    QCOMPARE(window->info.xEnd, 40u);
    QCOMPARE(window->info.yEnd, 50u);
    QCOMPARE(window->info.resolution, 75u);
    QCOMPARE(window->info.colorMode, uint8_t(2));
    QCOMPARE(window->multiPageOutput, keepScanningPanel);
    // Page files are deleted once their pages have been taken in, but the folder itself stays for
    // the window's next jobs.
    QVERIFY(window->tmpFiles.isEmpty());
    QVERIFY(window->pageFolder && QDir(window->pageFolder->path()).isEmpty());

    // The form became the scanner's last policy.
    const vexa::policy_ptr last = window->getLastPolicy();
    QVERIFY(last);
    QCOMPARE(last->category, 1);
    QCOMPARE(last->image, saveType);
    QCOMPARE(last->dpi, 75);

    if (keepScanningPanel) {
        QVERIFY(!ui->cover_widget->isHidden());
        QCOMPARE(ui->cover_text_center->text(), QString("Scan finished,is continue scan?"));
        QCOMPARE(ui->cover_text_bottom->text(), QString("Has been scaned 2 pages"));
        QVERIFY(!ui->pb_coverLeft->isHidden());
        QCOMPARE(ui->pb_coverRight_2->text(), QString("finish"));
        // With the question on screen the image page does not come by itself; "finish" has to be
        // clicked first.
        QTest::mouseClick(ui->pb_coverRight_2, Qt::LeftButton);
        QVERIFY(ui->cover_widget->isHidden());
    } else {
        QVERIFY(ui->cover_widget->isHidden());
    }
    QTRY_VERIFY(!ui->widget_imageProcess->isHidden());
    QVERIFY(ui->widget_mainFrame->isHidden());

    // Nothing logged until the job is left.
    QVERIFY(log().isEmpty());
    // Leaving the image page is what ends the job: the record is written, the pages are dropped
    // and the scanner list can be used again.
    QTest::mouseClick(ui->btn_widget_imageprocess_cancel, Qt::LeftButton);
    QCOMPARE(log(), QStringList{"|scanned,has not saved"});
    QVERIFY(!ui->widget_mainFrame->isHidden());
    QCOMPARE(window->imageprocess.getImageCount(), 0);
    QVERIFY(ui->cbx_scanners->isEnabled());

    // The record went once: the window's end adds nothing.
    window.reset();
    QCOMPARE(log(), QStringList{"|scanned,has not saved"});
}

// Four starts of two sheets each bring the count to 2, 4, 6 and 8, and all belong to one job. TIF
// is used because it ends on the panel with "continue scan", as PDF does.
void TestMainWindowScan::continueScanAppendsPages()
{
    openWindow();
    smallPages(1, vexa_image_tif);
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 2);

    QTest::mouseClick(ui->pb_coverLeft, Qt::LeftButton); // "continue scan"
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 4);
    QCOMPARE(ui->cover_text_bottom->text(), QString("Has been scaned 4 pages"));
    // One panel, one set of connections: a single click starts one job.
    QTest::mouseClick(ui->pb_coverLeft, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 6);

    // The image page's own scan button adds to the same job and record.
    QTest::mouseClick(ui->pb_coverRight_2, Qt::LeftButton);
    QTRY_VERIFY(!ui->widget_imageProcess->isHidden());
    QTest::mouseClick(ui->btn_widget_imageProcess_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 8);
    // The job ended on the image page, which selects the last page.
    QCOMPARE(window->currentPageIndex, 7);
    window.reset();
    // The job was never left, so the window's end writes the record: one for all four starts.
    QCOMPARE(log(), QStringList{"|scanned,has not saved"});
}

// The job's end reaches the window before its thread has returned; a start
// in that moment is the user's next job, not a busy device, and a close
// closes.
void TestMainWindowScan::nextJobWhileTheLastOnesThreadEnds_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("saveType");
    QTest::addColumn<QString>("button");
    // Pages after the last job of the row: a flatbed job adds one and a feeder job two. The close
    // row starts a single job and so expects 1.
    QTest::addColumn<int>("pages");

    QTest::newRow("image page's scan")
        << 0 << int(vexa_image_jpg) << "btn_widget_imageProcess_scan" << 2;
    QTest::newRow("continue scan") << 1 << int(vexa_image_tif) << "pb_coverLeft" << 4;
    QTest::newRow("close") << 0 << int(vexa_image_jpg) << "close" << 1;
}

void TestMainWindowScan::nextJobWhileTheLastOnesThreadEnds()
{
    QFETCH(int, source);
    QFETCH(int, saveType);
    QFETCH(QString, button);
    QFETCH(int, pages);

    openWindow();
    smallPages(source, saveType);
    // Runs on the job's thread after the window's own queued receiver has
    // been posted: the thread outlives the reported end.
    QAtomicInt lingered = 0;
    // The direct connection runs the function on the thread that emits the signal, which holds up
    // the job's thread and not the GUI.
    connect(
        window->sdk, &VexaScanSDK::sigJobCompleteBack, window->sdk,
        [&lingered] {
            // Only the first job lingers, so the second ends at its normal speed. The counter is
            // atomic because it is used on the jobs' threads.
            if (lingered.fetchAndAddOrdered(1) == 0)
                QThread::msleep(1500);
        },
        Qt::DirectConnection);
    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    // Half of the final count, rounded up: 2 gives 1, 4 gives 2, and the single page of the close
    // row stays 1.
    QCOMPARE(window->imageprocess.getImageCount(), (pages + 1) / 2);
    if (button == "close") {
        // Makes sure the case is really met: the job is over for the window, yet its thread still
        // runs. The close must then take effect at once and not be put off as in closeDuringJob().
        QVERIFY(window->sdk->isRunning());
        window->close();
        QVERIFY(!window->isVisible());
        QCOMPARE(traceCount("start -> GOOD"), 1);
        return;
    }
    auto *next = window->findChild<QAbstractButton *>(button);
    QVERIFY(next);
    QTRY_VERIFY(next->isVisible());
    // Asked again after the wait for the button; had the thread ended by now, the click below
    // would test nothing special.
    QVERIFY(window->sdk->isRunning());

    QTest::mouseClick(next, Qt::LeftButton);
    QVERIFY(window->scanning);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(window->imageprocess.getImageCount(), pages);
    // Two starts reached the device, and the empty list of texts above shows that no "Device busy"
    // came between them.
    QCOMPARE(traceCount("start -> GOOD"), 2);
}

void TestMainWindowScan::jobErrors_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("pages");

    QTest::newRow("empty feeder") << QByteArray("pages = 0\n") << 1 << "feeder is out" << 0;
    // The first sheet has come through before the jam, so its page is kept although the job ends
    // with an error.
    QTest::newRow("jam after the first sheet")
        << QByteArray("pages = 3\nfail_after_sheet = 1:JAMMED\n") << 1 << "Document feeder jammed"
        << 1;
    QTest::newRow("read fails") << QByteArray("read_bytes = 2000\nfail_read = 1:2:IO_ERROR\n") << 0
                                << "sane_start err:Error during device I/O" << 0;
    // A status the window has no text for is shown by its number.
    QTest::newRow("start refused with an unnamed status")
        << QByteArray("fail_start = 11\n") << 0 << "unknown error:11" << 0;
    // INVAL is status 4 in SANE, which is the number in the message.
    QTest::newRow("option refused")
        << QByteArray("fail_option = 4:INVAL\n") << 0 << "unknown error:4" << 0;
}

void TestMainWindowScan::jobErrors()
{
    QFETCH(QByteArray, config);
    QFETCH(int, source);
    QFETCH(QString, message);
    QFETCH(int, pages);

    // The backend reads its configuration as the device is opened.
    configure("device = sim:0, feeder\n" + config);
    openWindow();
    smallPages(source, vexa_image_jpg);
    // Cleared by hand, so that a placeholder seen after the job can only come from the error
    // handling.
    window->previewZone->placeholderShown = false;

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_COMPARE(answerer.texts, QStringList{message});
    QTRY_VERIFY(!window->scanning);
    QTRY_VERIFY(ui->cover_widget->isHidden());

    // The error is the job's record, written at once and only once.
    QCOMPARE(log(), QStringList{"|" + message});
    QCOMPARE(window->imageprocess.getImageCount(), pages);
    // An empty feeder leaves the preview zone alone; other errors reset it
    // to the placeholder, which a double-click turns into a preview again.
    QCOMPARE(window->previewZone->placeholderShown, message != "feeder is out");
    // Without a page there is nothing to show and the window is back on the main page, ready for
    // use. The jam row is left out, as it has a page.
    if (pages == 0) {
        QVERIFY(ui->cbx_scanners->isEnabled());
        QVERIFY(!ui->widget_mainFrame->isHidden());
    }
    // The error record took the place of the started job's record.
    window.reset();
    QCOMPARE(log(), QStringList{"|" + message});
}

void TestMainWindowScan::cancelDuringJob()
{
    openWindow();
    // Set after the window has opened its list, in time for the job's own opening of the device. A
    // page of 52038 bytes now takes 53 reads of 20 ms, over a second in which to cancel.
    configure("device = sim:0, feeder\nread_bytes = 1000\nread_delay_ms = 20\n");
    smallPages(0, vexa_image_jpg);

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QVERIFY(window->scanning);
    // Progress above zero means data is arriving, so the cancel hits a job in the middle of a
    // page.
    QTRY_VERIFY(ui->pgb_scanProgress->value() > 0);
    // The same button means "cancel" during a job and "finish" on the question panel, hence the
    // check of its text before the click.
    QCOMPARE(ui->pb_coverRight_2->text(), QString("cancel"));
    QTest::mouseClick(ui->pb_coverRight_2, Qt::LeftButton);
    QTRY_COMPARE(answerer.texts, QStringList{"Operation was cancelled"});
    QTRY_VERIFY(!window->scanning);
    QVERIFY(ui->cover_widget->isHidden());
    // The page that was partly read is thrown away, not kept as a short one.
    QCOMPARE(window->imageprocess.getImageCount(), 0);
    QCOMPARE(log(), QStringList{"|Operation was cancelled"});
    window.reset();
    QCOMPARE(log(), QStringList{"|Operation was cancelled"});
}

void TestMainWindowScan::busyWhileListingDevices()
{
    openWindow();
    smallPages(0, vexa_image_jpg);
    window->finding = true; // as while the poller lists the devices
    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    // Put back before the checks, so that a failing one does not leave the window in the listing
    // state. The box opened and closed within the click, so its text is already there.
    window->finding = false;
    QCOMPARE(answerer.texts, QStringList{"Device busy"});
    QVERIFY(!window->scanning);
    QVERIFY(!window->sdk->isRunning());
    QVERIFY(ui->cover_widget->isHidden());
    QVERIFY(ui->cbx_scanners->isEnabled());
    // A start that was refused still leaves a record, unlike a start without any scanner.
    QCOMPARE(log(), QStringList{"|Device busy"});
}

void TestMainWindowScan::previewThenJobScansDrawnArea()
{
    openWindow();
    // The feeder is chosen on purpose, to show that the preview switches to the flatbed.
    smallPages(1, vexa_image_jpg);
    QVERIFY(window->previewZone->placeholderShown);

    QTest::mouseDClick(window->previewZone, Qt::LeftButton);
    QCOMPARE(ui->cbx_scanSource->currentIndex(), 0); // previews come from the flatbed
    QCOMPARE(window->info.resolution, 75u);
    // A preview takes the whole bed of 216 x 297 mm and ignores the small paper selected above.
    QCOMPARE(window->info.xEnd, 216u);
    QCOMPARE(window->info.yEnd, 297u);
    QCOMPARE(window->info.feederEnabled, uint8_t(0));
    QTRY_VERIFY(!window->scanning);
    QTRY_VERIFY(window->areaSelected);
    QVERIFY(!window->previewMode);
    QVERIFY(!window->previewZone->placeholderShown);
    QVERIFY(!window->previewZone->bgImage.isNull());
    QVERIFY(!window->previewZone->paintingWidget->isHidden());
    QVERIFY(ui->pb_mainCancel->isEnabled());
    QVERIFY(log().isEmpty()); // a preview is no job

    // Draw the area, then scan it.
    ui->cbx_as_paperType->setCurrentIndex(0);
    // A reference to the widget's own selection: writing to it stands in for drawing with the
    // mouse.
    RectWithBorder &selection = window->previewZone->paintingWidget->selection;
    selection.rect = QRect(QPoint(10, 20), QPoint(100, 200));
    selection.setCorner();
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    // One pixel of the preview stands for 0.8 mm here: the corners 10, 20 and 100, 200 become 8,
    // 16 and 80, 160 mm. QRect built from two points keeps the second as its right and bottom
    // edge, so no pixel is lost.
    QCOMPARE(window->info.xStart, 8u);
    QCOMPARE(window->info.yStart, 16u);
    QCOMPARE(window->info.xEnd, 80u);
    QCOMPARE(window->info.yEnd, 160u);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 1); // the preview page went
    QTRY_VERIFY(!ui->widget_imageProcess->isHidden());
    // 72 x 144 mm at 75 dpi.
    const QSize page = window->imageprocess.getImageSize(0);
    // 72 mm give 212.6 and 144 mm 425.2 pixels; one pixel either way allows for rounding.
    QVERIFY2(qAbs(page.width() - 213) <= 1 && qAbs(page.height() - 425) <= 1,
             qPrintable(QStringLiteral("%1x%2").arg(page.width()).arg(page.height())));
}

void TestMainWindowScan::previewCancelledFromMainPage()
{
    openWindow();
    QTest::mouseDClick(window->previewZone, Qt::LeftButton);
    QTRY_VERIFY(window->areaSelected);

    BoxAnswerer answerer;
    // "no" must leave the preview as it is; the same click with "yes" below then clears it.
    answerer.answer = "no";
    QTest::mouseClick(ui->pb_mainCancel, Qt::LeftButton);
    QCOMPARE(answerer.texts, QStringList{"confirm_operation"});
    QVERIFY(window->areaSelected);

    answerer.answer = "yes";
    QTest::mouseClick(ui->pb_mainCancel, Qt::LeftButton);
    QVERIFY(!window->areaSelected);
    QVERIFY(window->previewZone->placeholderShown);
    QVERIFY(window->previewZone->paintingWidget->isHidden());
    QVERIFY(!ui->pb_mainCancel->isEnabled());
    QCOMPARE(window->imageprocess.getImageCount(), 0);
    // The preview had ended normally, so dropping it leaves no record. One cancelled while it
    // scans does; see the next test.
    QVERIFY(log().isEmpty());
}

void TestMainWindowScan::previewCancelledWhileScanning()
{
    openWindow();
    configure("device = sim:0, feeder\nread_bytes = 1000\nread_delay_ms = 20\n");
    BoxAnswerer answerer;
    QTest::mouseDClick(window->previewZone, Qt::LeftButton);
    QVERIFY(window->scanning);
    QVERIFY(window->previewMode);
    QTRY_VERIFY(ui->pgb_scanProgress->value() > 0);
    QTest::mouseClick(ui->pb_coverRight_2, Qt::LeftButton);

    // Back to the start state at once; the cancel status follows.
    QVERIFY(!window->previewMode);
    QVERIFY(window->previewZone->paintingWidget->isHidden());
    QVERIFY(window->previewZone->placeholderShown);
    // The window has left the preview already, but the backend's cancel status still arrives and
    // must be shown without bringing the preview back.
    QTRY_COMPARE(answerer.texts, QStringList{"Operation was cancelled"});
    QTRY_VERIFY(!window->scanning);
    QVERIFY(!window->areaSelected);
    QVERIFY(!ui->pb_mainCancel->isEnabled());
    QVERIFY(ui->cover_widget->isHidden());
    QVERIFY(!ui->widget_mainFrame->isHidden());
    QVERIFY(ui->cbx_scanners->isEnabled());
    QCOMPARE(window->imageprocess.getImageCount(), 0);
    // A preview is no job, yet its cancel status is recorded.
    QCOMPARE(log(), QStringList{"|Operation was cancelled"});
}

void TestMainWindowScan::addPolicy_data()
{
    QTest::addColumn<QString>("typed");
    // An empty refusal means that the name is accepted, and stored is then the name as the profile
    // keeps it.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("stored");

    QTest::newRow("ten characters") << "abcdefghij"
                                    << ""
                                    << "abcdefghij";
    // One more than the limit; together with the row above it fixes the border at ten.
    QTest::newRow("eleven characters") << "abcdefghijk"
                                       << "too long to save policy name,max lenght is 10"
                                       << "";
    // Blanks are dropped before the check, so this name counts as empty.
    QTest::newRow("spaces only") << "   "
                                 << "policy name is empty!"
                                 << "";
    QTest::newRow("blanks around a name are dropped") << "  office  "
                                                      << ""
                                                      << "office";
    QTest::newRow("taken on this scanner") << "mine"
                                           << "invalid policy name! Policy is already exists"
                                           << "";
    // Four characters, but twelve bytes in UTF-8: the limit of ten does not count those bytes.
    QTest::newRow("chinese") << "彩色文档"
                             << ""
                             << "彩色文档";
}

void TestMainWindowScan::addPolicy()
{
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    QFETCH(QString, stored);

    openWindow();
    const vexa::scanner_ptr scanner = window->profile.get_scanner("sim:0");
    QVERIFY(scanner);
    auto mine = std::make_shared<vexa::policy>();
    mine->name = "mine";
    // Put straight into the profile, so that the name is taken. The count below includes it, and a
    // stored policy makes exactly one more.
    scanner->policys.push_back(mine);
    const size_t before = scanner->policys.size();

    // Choosing this entry starts the entry of a name; until that is done, the Scan button stores
    // the policy instead of scanning.
    window->policyCombo->setCurrentIndex(2);
    QVERIFY(window->addingPolicy);
    QVERIFY(window->policyCombo->isEditable());
    window->policyCombo->setEditText(typed);

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    if (refusal.isEmpty()) {
        QVERIFY(answerer.texts.isEmpty());
        QCOMPARE(scanner->policys.size(), before + 1);
        QCOMPARE(QString::fromLocal8Bit(scanner->policys.back()->name.c_str()), stored);
        QVERIFY(!window->addingPolicy);
        QVERIFY(!window->policyCombo->isEditable());
        QCOMPARE(window->policyCombo->currentIndex(), 0);
        // The new policy is added at the end of the list, while the selection goes back to the
        // first entry.
        QCOMPARE(window->policyCombo->itemText(window->policyCombo->count() - 1), stored);
        QCOMPARE(ui->pb_scan->text(), QString("Scan"));
    } else {
        QTRY_COMPARE(answerer.texts, QStringList{refusal});
        QCOMPARE(scanner->policys.size(), before);
        QVERIFY(window->addingPolicy); // the user may correct the name
    }
    QVERIFY(!window->scanning); // no job either way
    QVERIFY(log().isEmpty());
}

void TestMainWindowScan::closeDuringJob()
{
    openWindow();
    configure("device = sim:0, feeder\nread_bytes = 1000\nread_delay_ms = 20\n");
    smallPages(0, vexa_image_jpg);

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(ui->pgb_scanProgress->value() > 0);
    // The close is put off and cancels the job; once the job has ended, the window closes without
    // a second request. The message about the cancel is still shown and needs the answerer.
    window->close();
    QVERIFY(window->closing);
    QVERIFY(window->isVisible()); // deferred until the job's end
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(!window->scanning);
    // The window may not go away while the job's thread still works with it.
    QVERIFY(!window->sdk->isRunning());
    QCOMPARE(answerer.texts, QStringList{"Operation was cancelled"});
    QCOMPARE(log(), QStringList{"|Operation was cancelled"});
}

void TestMainWindowScan::stuckPageFileDeletedAtTheEnd()
{
    openWindow();
    smallPages(0, vexa_image_jpg);
    // The first job makes the window's page folder.
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 1);
    QVERIFY(window->pageFolder && window->pageFolder->isValid());

    // A file mounted over the first page's name can be written but neither
    // deleted nor renamed: the page file outlives its reading.
    const QString page = window->pageFolder->filePath("vexascane_0.rgb");
    const QString holder = QStringLiteral("/tmp/holder.rgb");
    QVERIFY(writeFile(holder, ""));
    // A bind mount of a file needs an existing target, so an empty page file is made first.
    QVERIFY(writeFile(page, ""));
    QCOMPARE(::mount(holder.toLocal8Bit().constData(), page.toLocal8Bit().constData(), nullptr,
                     MS_BIND, nullptr),
             0);
    QTest::mouseClick(ui->btn_widget_imageProcess_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 2);
    // The page was taken in but its file could not be deleted, so the window remembers the path
    // for later.
    QCOMPARE(window->tmpFiles, QStringList{page});
    QCOMPARE(QFileInfo(holder).size(), qint64(118 * 147 * 3)); // the page went through the mount

    // The next job writes the same name again and takes its page in.
    QTest::mouseClick(ui->btn_widget_imageProcess_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 3);
    // The list is not freed of duplicates; two jobs that failed to delete the same file give two
    // entries.
    QCOMPARE(window->tmpFiles, (QStringList{page, page}));

    // Must come before the window's end: while mounted, the file would withstand that last attempt
    // too, and cleanup() would find the folder.
    QCOMPARE(::umount(page.toLocal8Bit().constData()), 0);
    window.reset();
    QVERIFY(!QFile::exists(page));
    // This file is the test's own and does not match the name pattern that cleanup() looks for.
    QFile::remove(holder);
}

void TestMainWindowScan::chineseRecord()
{
    QTranslator program, qt;
    QVERIFY(loadChineseTranslations(program, qt, QLocale(QLocale::Chinese, QLocale::China)));
    // Installed before the window is made, so that its texts are Chinese from the start. Only the
    // program's own translation is needed for the record.
    QCoreApplication::installTranslator(&program);
    openWindow();
    smallPages(0, vexa_image_jpg);
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 1);
    QTest::mouseClick(ui->btn_widget_imageprocess_cancel, Qt::LeftButton);
    // The window ends while the translation is still installed, so anything it writes at its end
    // would be Chinese too.
    window.reset();
    QCoreApplication::removeTranslator(&program);
    QCOMPARE(log(), QStringList{QStringLiteral("|已扫描，尚未保存")});
}

// The custom paper as the settings file holds it reaches the backend only
// within what the scanner takes from the chosen source.
void TestMainWindowScan::customPaperFromTheSettingsFile_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("xEnd");
    QTest::addColumn<int>("yEnd");

    // Each side is corrected by itself: the width falls back to 210 while the height of 297 stays.
    QTest::newRow("negative width") << "-50"
                                    << "297" << 0 << 210 << 297;
    QTest::newRow("negative height") << "100"
                                     << "-297" << 1 << 100 << 297;
    // Too wide a paper is cut to the 216 mm of the bed, not replaced by the fallback.
    QTest::newRow("wider than the bed") << "500"
                                        << "200" << 0 << 216 << 200;
    // The limit depends on the source: 356 mm are cut to 297 on the flatbed but go through the
    // feeder whole, as the next row shows.
    QTest::newRow("feeder length on the flatbed") << "210"
                                                  << "356" << 0 << 210 << 297;
    QTest::newRow("feeder length through the feeder") << "210"
                                                      << "356" << 1 << 210 << 356;
}

void TestMainWindowScan::customPaperFromTheSettingsFile()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(int, source);
    QFETCH(int, xEnd);
    QFETCH(int, yEnd);

    vexa::profile stored;
    stored.config.paper_type = 2;
    stored.config.paper_width = width.toStdString();
    stored.config.paper_height = height.toStdString();
    // Written before the window is made, which reads it at its start. The sizes are stored as
    // text, so the file can hold values the form may not offer.
    QVERIFY(stored.save(SettingsFile.toLocal8Bit().constData()));
    openWindow();
    ui->cbx_scanSource->setCurrentIndex(source);
    ui->cbx_resolution->setCurrentIndex(0);
    // Shows that the file was read: without the custom paper selected, the sizes below would prove
    // nothing.
    QCOMPARE(ui->cbx_as_paperType->currentIndex(), 2);

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(window->info.xEnd, uint32_t(xEnd));
    QCOMPARE(window->info.yEnd, uint32_t(yEnd));
    // The window's own numbers are not enough: the trace shows what the backend was given, and
    // that each end was set once.
    QCOMPARE(traceCount("control_option 10 set " + QByteArray::number(xEnd) + " -> GOOD"), 1);
    QCOMPARE(traceCount("control_option 11 set " + QByteArray::number(yEnd) + " -> GOOD"), 1);
    QVERIFY(window->imageprocess.getImageCount() > 0);
}

// The cover panel stops the mouse only; the keyboard, or a click that reaches
// a covered widget another way, must not start anything while a job runs.
void TestMainWindowScan::jobTakesNoScanFromAnyInput_data()
{
    QTest::addColumn<QString>("start"); // "main page", "image page", "after a preview"
    QTest::addColumn<QString>("input");
    // All pages in the list at the end: the image page row has run two feeder jobs and so expects
    // 4.
    QTest::addColumn<int>("pages");

    QTest::newRow("Space on Scan") << "main page"
                                   << "space on pb_scan" << 2;
    QTest::newRow("double-click on the preview zone") << "main page"
                                                      << "double-click on the zone" << 2;
    QTest::newRow("Space on the image page's scan") << "image page"
                                                    << "space on btn_widget_imageProcess_scan" << 4;
    QTest::newRow("Space on the main page's Cancel") << "after a preview"
                                                     << "space on pb_mainCancel" << 2;
}

void TestMainWindowScan::jobTakesNoScanFromAnyInput()
{
    QFETCH(QString, start);
    QFETCH(QString, input);
    QFETCH(int, pages);

    openWindow();
    BoxAnswerer answerer;
    // If the input did open the question about cancelling, "yes" would carry it out and the checks
    // below would notice.
    answerer.answer = "yes";
    // Cancel on the main page is enabled only after a preview; on a disabled button the key would
    // show nothing.
    if (start == "after a preview") {
        QTest::mouseDClick(window->previewZone, Qt::LeftButton);
        QTRY_VERIFY(window->areaSelected);
        RectWithBorder &selection = window->previewZone->paintingWidget->selection;
        selection.rect = QRect(QPoint(0, 0), QPoint(49, 61));
        selection.setCorner();
        QVERIFY(ui->pb_mainCancel->isEnabled());
    }
    // Set after the preview, so that just the jobs are slow.
    configure(SlowFeeder);
    smallPages(1, vexa_image_jpg);
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    if (start == "image page") {
        // The first job only leads to the image page; the one to be disturbed is started there.
        QTRY_VERIFY(!window->scanning);
        QTRY_VERIFY(ui->widget_imageProcess->isVisible());
        QTest::mouseClick(ui->btn_widget_imageProcess_scan, Qt::LeftButton);
    }
    QVERIFY(window->scanning);
    QTRY_VERIFY(ui->pgb_scanProgress->value() > 0);

    if (input == "double-click on the zone") {
        QTest::mouseDClick(window->previewZone, Qt::LeftButton);
    } else {
        // Takes everything from the third word on: "space on pb_scan" gives "pb_scan". The key
        // goes straight to that widget, past the cover panel and whatever has the focus.
        auto *button = window->findChild<QAbstractButton *>(input.section(' ', 2));
        QVERIFY(button);
        QTest::keyClick(button, Qt::Key_Space);
    }
    QVERIFY(window->scanning);
    QVERIFY(window->sdk->isRunning());
    QVERIFY(ui->cover_widget->isVisible());
    QCOMPARE(ui->cover_text_center->text(), QString("scanning..."));
    QVERIFY(!ui->cbx_scanners->isEnabled());

    QTRY_VERIFY(!window->scanning);
    // The input is ignored in silence; not even "Device busy" may appear.
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(window->imageprocess.getImageCount(), pages);
    QTRY_VERIFY(ui->widget_imageProcess->isVisible());
    // The image page row had an earlier job and the preview row its preview; a further start would
    // mean the input got through.
    QCOMPARE(traceCount("start -> GOOD"), start == "main page" ? 1 : 2);
    // The job's record waits for the job's end, unchanged.
    QVERIFY(log().isEmpty());
    QVERIFY(!window->logRecord.logged);
    QCOMPARE(window->logRecord.scanResult, QString("scanned,has not saved"));
}

namespace
{

// The backend's calls between the job's start and its last read.
QList<QByteArray> callsDuringTheJob()
{
    const QList<QByteArray> lines = mwfixture::readFile(mwfixture::SimTrace).split('\n');
    int first = -1, last = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (first == -1 && lines[i].startsWith("start -> GOOD"))
            first = i;
        if (lines[i].startsWith("read "))
            last = i;
    }
    return first == -1 || last < first ? QList<QByteArray>() : lines.mid(first, last - first + 1);
}

// Tells whether the device was listed, opened or closed among the given calls. For an empty list
// it says no, so the caller checks the page count first.
bool opensOrCloses(const QList<QByteArray> &calls)
{
    return std::any_of(calls.begin(), calls.end(), [](const QByteArray &call) {
        return call.startsWith("open ") || call.startsWith("close") ||
               call.startsWith("get_devices");
    });
}

} // namespace

// The poller lists the devices just before the job starts; the list reaches
// the GUI thread after the job has begun and waits for its end.
void TestMainWindowScan::devicesListedDuringAJobWait()
{
    configure(SlowFeeder);
    openWindow();
    smallPages(1, vexa_image_jpg);
    // The slow reads are repeated because this replaces the whole configuration, and the job reads
    // it when it opens the device.
    configure("device = sim:0, feeder\ndevice = sim:1, flatbed\n" + SlowReads);
    QVERIFY(mwfixture::touchPrinterList(mwfixture::ListTime + 10));

    // The listing is done, but its result stays in the event queue, so the click below comes
    // first.
    mwfixture::tickWithoutDelivery(window.get());
    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QVERIFY(window->scanning);
    // Delivers the waiting list in the middle of the job; the checks after it show that nothing
    // was applied.
    QCoreApplication::processEvents();

    QVERIFY(window->scanning);
    QCOMPARE(ui->cbx_scanners->count(), 1);
    QVERIFY(!ui->cbx_scanners->isEnabled());
    QVERIFY(ui->cover_widget->isVisible());
    QCOMPARE(ui->cover_text_center->text(), QString("scanning..."));

    QTRY_VERIFY(!window->scanning);
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(window->imageprocess.getImageCount(), 2);
    QVERIFY(!opensOrCloses(callsDuringTheJob()));
    // Applied once the job has ended, on the image page with its pages.
    QTRY_VERIFY(ui->widget_imageProcess->isVisible());
    QCOMPARE(ui->cbx_scanners->count(), 2);
    // The list was filled anew, yet the scanner of the job remains selected and its pages remain.
    QCOMPARE(ui->cbx_scanners->currentText(), QString("sim:0"));
    QCOMPARE(window->imageprocess.getImageCount(), 2);
    QVERIFY(ui->cover_widget->isHidden());
}

// A new printer list while the keep-scanning question waits: the question and
// its pages stay; the list is applied once the job is left.
void TestMainWindowScan::devicesListedWhileAskingToContinueWait()
{
    openWindow();
    smallPages(1, vexa_image_pdf);
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(ui->cover_text_center->text(), QString("Scan finished,is continue scan?"));

    configure("device = sim:0, feeder\ndevice = sim:1, flatbed\n");
    QVERIFY(mwfixture::touchPrinterList(mwfixture::ListTime + 20));
    mwfixture::tick(window.get());
    // One listing when the window opened and one now: the new list has been fetched, and only its
    // use is held back.
    QCOMPARE(traceCount("get_devices"), 2);
    QVERIFY(ui->cover_widget->isVisible());
    QCOMPARE(ui->cover_text_center->text(), QString("Scan finished,is continue scan?"));
    QVERIFY(ui->pb_coverLeft->isVisible());
    QCOMPARE(ui->cbx_scanners->count(), 1);
    // The covered page takes no key: Scan would empty the list.
    QTest::keyClick(ui->pb_scan, Qt::Key_Space);
    QCOMPARE(window->imageprocess.getImageCount(), 2);

    QTest::mouseClick(ui->pb_coverLeft, Qt::LeftButton); // continue scan
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(ui->cover_text_bottom->text(), QString("Has been scaned 4 pages"));
    // Continuing does not count as leaving the job, so the list still waits; "finish" below
    // releases it.
    QCOMPARE(ui->cbx_scanners->count(), 1);

    QTest::mouseClick(ui->pb_coverRight_2, Qt::LeftButton); // finish
    QTRY_VERIFY(ui->widget_imageProcess->isVisible());
    QCOMPARE(window->imageprocess.getImageCount(), 4);
    QCOMPARE(ui->cbx_scanners->count(), 2);
    QCOMPARE(ui->cbx_scanners->currentText(), QString("sim:0"));
}

// Before the print service has written its list there is no scanner: Scan
// says so, and leaves nothing behind.
void TestMainWindowScan::scanBeforeAnyScannerIsListed()
{
    // init() has made the list, so it is removed again. openWindow() would wait for a scanner in
    // vain, which is why the window is set up by hand.
    QVERIFY(QFile::remove(mwfixture::PrinterList));
    window = std::make_unique<MainWindow>();
    ui = window->ui;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    mwfixture::tick(window.get());
    QCOMPARE(ui->cbx_scanners->count(), 0);

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_COMPARE(answerer.texts, QStringList{"please try again later"});
    QCOMPARE(answerer.titles, QStringList{"no avilable scanner"});
    QVERIFY(!window->scanning);
    QVERIFY(ui->cbx_scanners->isEnabled());
    QVERIFY(ui->cover_widget->isHidden());

    // The list appears while the window is open; the next tick finds the scanner without a
    // restart.
    QVERIFY(mwfixture::touchPrinterList(mwfixture::ListTime + 30));
    mwfixture::tick(window.get());
    QCOMPARE(ui->cbx_scanners->count(), 1);
    QVERIFY(ui->cbx_scanners->isEnabled());
    window.reset();
    // No job was started, so not even the window's end may write a record.
    QVERIFY(log().isEmpty());
}

// "save" on the keep-scanning panel writes the document at once.
void TestMainWindowScan::keepScanningSave()
{
    openWindow();
    smallPages(1, vexa_image_pdf);
    ui->txt_saveFilePath->setText("/tmp/out");
    // A name without a marker makes the path of the saved file predictable.
    ui->txt_saveFlieName->setText("kept");
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(ui->pb_coverRight_1->text(), QString("save"));

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_coverRight_1, Qt::LeftButton);
    QCOMPARE(answerer.texts, QStringList{"save Finished"});
    QByteArray pages;
    // The colour stream, named so because a stream is chosen.
    QCOMPARE(vexatest::run("qpdf", {"--show-npages", "/tmp/out/kept_color.pdf"}, &pages), 0);
    QCOMPARE(pages.trimmed(), QByteArray("2"));
    QCOMPARE(log(), QStringList{"/tmp/out/kept_color.pdf|save success"});
    QVERIFY(ui->cover_widget->isHidden());
    QVERIFY(ui->widget_mainFrame->isVisible());
    QVERIFY(ui->widget_mainFrame->isEnabled());
    QVERIFY(ui->cbx_scanners->isEnabled());
    // Saving from the panel also leaves the job: the pages are gone and the main page is ready for
    // the next one.
    QCOMPARE(window->imageprocess.getImageCount(), 0);
    QDir("/tmp/out").removeRecursively();
}

// "continue scan" with an empty feeder: the message, then the question again
// with the pages of the job.
void TestMainWindowScan::continueThatCannotStartAsksAgain()
{
    openWindow();
    smallPages(1, vexa_image_tif);
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);

    // Empties the feeder between the two jobs; the first two pages are already in the list.
    configure("device = sim:0, feeder\npages = 0\n");
    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_coverLeft, Qt::LeftButton);
    QCOMPARE(answerer.texts, QStringList{"feeder is out"});
    QVERIFY(ui->cover_widget->isVisible());
    QCOMPARE(ui->cover_text_center->text(), QString("Scan finished,is continue scan?"));
    QCOMPARE(ui->cover_text_bottom->text(), QString("Has been scaned 2 pages"));

    configure("device = sim:0, feeder\n");
    QTest::mouseClick(ui->pb_coverLeft, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    // Two pages kept through the failed attempt and two new ones.
    QCOMPARE(window->imageprocess.getImageCount(), 4);
}

void TestMainWindowScan::monoOutputDisablesTonalControls_data()
{
    QTest::addColumn<int>("before"); // colour of a first job
    QTest::addColumn<int>("colour");
    QTest::addColumn<bool>("tonal");

    QTest::newRow("colour, then mono") << int(vexa_color_rgb) << int(vexa_color_mono) << false;
    // The rows that begin with mono show that the controls come back after having been disabled.
    QTest::newRow("mono, then colour") << int(vexa_color_mono) << int(vexa_color_rgb) << true;
    QTest::newRow("mono, then gray") << int(vexa_color_mono) << int(vexa_color_gray) << true;
}

// Contrast, brightness and the background colour mean nothing on black and
// white pages.
void TestMainWindowScan::monoOutputDisablesTonalControls()
{
    QFETCH(int, before);
    QFETCH(int, colour);
    QFETCH(bool, tonal);

    openWindow();
    // Both jobs run in one window, as the state left by the first is what the second must correct.
    for (int job : {before, colour}) {
        smallPages(0, vexa_image_jpg);
        ui->cbx_colorFormat->setCurrentIndex(job);
        QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
        QTRY_VERIFY(!window->scanning);
        QTRY_VERIFY(ui->widget_imageProcess->isVisible());
        // Only the first job is left; the second must stay on the image page, where the controls
        // are checked. This works because the two colours of a row differ.
        if (job == before)
            QTest::mouseClick(ui->btn_widget_imageprocess_cancel, Qt::LeftButton);
    }
    for (QWidget *control :
         {static_cast<QWidget *>(ui->constractSlider), static_cast<QWidget *>(ui->constractSpinBox),
          static_cast<QWidget *>(ui->lightnessSlider), static_cast<QWidget *>(ui->lightnessSpinBox),
          static_cast<QWidget *>(ui->pb_changeBGAll),
          static_cast<QWidget *>(ui->changeBgColorCheck)})
        QVERIFY2(control->isEnabled() == tonal, qPrintable(control->objectName()));
    // These two do not depend on the colour and stay usable in all the rows.
    QVERIFY(ui->jiupianSlider->isEnabled());
    QVERIFY(ui->sldr_gamma->isEnabled());
}

VEXA_ISOLATED_TEST_MAIN(TestMainWindowScan)
#include "tst_mainwindow_scan.moc"
