// Device discovery of the real main window against the simulated backend at
// its fixed path: the printer list's modification time starts an
// enumeration, the scanner list is refilled, new scanners are registered and
// the current scanner chosen; closing and the settings file at the end.
#include "mainwindowfixture.h"
#include "ui_mainwindow.h"
#include "vexacombobox.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace mwfixture;

namespace
{

const QByteArray TwoScanners = "device = vexa:usb:first, feeder\n"
                               "device = vexa:net:second, flatbed\n";

QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The last device open in the backend's trace, when it came after the last
// enumeration; empty otherwise.
QByteArray lastOpenAfterLastListing()
{
    QByteArray open;
    for (const QByteArray &line : readFile(SimTrace).split('\n')) {
        if (line.startsWith("get_devices"))
            open.clear();
        else if (line.startsWith("open "))
            open = line;
    }
    return open;
}

} // namespace

class TestMainWindowDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(installBackend()); }

    void init()
    {
        QFile::remove(SettingsFile);
        QFile::remove(PrinterList);
        QFile::remove(SimTrace);
        QVERIFY(configureScanners(TwoScanners));
    }

    void listedAtStartWhenTheListIsThere()
    {
        QVERIFY(touchPrinterList(ListTime));
        MainWindow window;
        QComboBox *scanners = window.ui->cbx_scanners;
        // The first tick comes at once, not after the 5 s period.
        QTRY_COMPARE_WITH_TIMEOUT(scanners->count(), 2, 3000);
        QCOMPARE(items(scanners), QStringList({"vexa:usb:first", "vexa:net:second"}));
        QCOMPARE(scanners->currentIndex(), 0);
        QCOMPARE(scanners->itemData(1, Qt::ToolTipRole).toString(), QString("vexa:net:second"));
        QCOMPARE(window.devices.size(), size_t(2));
        QCOMPARE(QString(window.devices[1].name), QString("vexa:net:second"));
        QVERIFY(window.hasADF);
        QTRY_VERIFY(window.ui->cover_widget->isHidden());
        // The chosen scanner's policies: the four fixed items, on the last
        // configuration that a new scanner starts with.
        QCOMPARE(window.policyCombo->count(), 4);
        QCOMPARE(window.policyCombo->currentIndex(), 3);
        QCOMPARE(traceCount("open \"vexa:usb:first\" -> GOOD"), 1);
    }

    // The real timer: nothing while the list is missing, the scanners within
    // one period of its creation, and again after it changes.
    void listedWhenTheListAppearsAndWhenItChanges()
    {
        MainWindow window;
        QSignalSpy applied(&window, &MainWindow::sigGetDevices);
        QTest::qWait(300);
        QCOMPARE(window.ui->cbx_scanners->count(), 0);
        QCOMPARE(traceCount("get_devices"), 0);

        QVERIFY(touchPrinterList(ListTime));
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->cbx_scanners->count(), 2, 7000);
        QCOMPARE(applied.count(), 1);

        QVERIFY(configureScanners("device = vexa:usb:third, feeder\n"));
        QVERIFY(touchPrinterList(ListTime + 2));
        QTRY_COMPARE_WITH_TIMEOUT(applied.count(), 2, 7000);
        QCOMPARE(items(window.ui->cbx_scanners), QStringList({"vexa:usb:third"}));
    }

    void unchangedListIsNotListedAgain()
    {
        QVERIFY(touchPrinterList(ListTime));
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->cbx_scanners->count(), 2, 3000);
        for (int i = 0; i < 3; ++i)
            tick(&window);
        QCOMPARE(traceCount("get_devices"), 1);

        QVERIFY(touchPrinterList(ListTime + 1));
        tick(&window);
        QCOMPARE(traceCount("get_devices"), 2);
        // A list that comes back after being removed counts as a change only
        // when its time differs.
        QVERIFY(QFile::remove(PrinterList));
        tick(&window);
        QVERIFY(touchPrinterList(ListTime + 1));
        tick(&window);
        QCOMPARE(traceCount("get_devices"), 2);
    }

    // A change seen while the window is busy waits for the first tick after.
    void changeWhileBusyIsListedAfterwards_data()
    {
        QTest::addColumn<QString>("busy");
        QTest::newRow("job running") << "scanning";
        QTest::newRow("enumeration under way") << "finding";
        QTest::newRow("closing after a job") << "closing";
    }

    void changeWhileBusyIsListedAfterwards()
    {
        QFETCH(QString, busy);
        QVERIFY(touchPrinterList(ListTime));
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->cbx_scanners->count(), 2, 3000);
        std::atomic<bool> &flag = busy == "scanning"  ? window.scanning
                                  : busy == "finding" ? window.finding
                                                      : window.closing;

        flag = true;
        QVERIFY(configureScanners("device = vexa:usb:third, feeder\n"));
        QVERIFY(touchPrinterList(ListTime + 2));
        tick(&window);
        QCOMPARE(traceCount("get_devices"), 1);
        QCOMPARE(window.ui->cbx_scanners->count(), 2);

        flag = false;
        tick(&window);
        QCOMPARE(traceCount("get_devices"), 2);
        QCOMPARE(items(window.ui->cbx_scanners), QStringList({"vexa:usb:third"}));
    }

    void currentScannerAfterANewList_data()
    {
        QTest::addColumn<QString>("lastScanner"); // of the last job; empty: none yet
        QTest::addColumn<QByteArray>("newList");
        QTest::addColumn<QString>("current");

        const QByteArray reordered = "device = vexa:usb:third, feeder\n"
                                     "device = vexa:net:second, flatbed\n"
                                     "device = vexa:usb:first, feeder\n";
        QTest::newRow("last scanner still there")
            << "vexa:usb:first" << reordered << "vexa:usb:first";
        QTest::newRow("last scanner gone") << "vexa:gone" << reordered << "vexa:usb:third";
        QTest::newRow("no job yet") << "" << reordered << "vexa:usb:third";
    }

    void currentScannerAfterANewList()
    {
        QFETCH(QString, lastScanner);
        QFETCH(QByteArray, newList);
        QFETCH(QString, current);

        QVERIFY(touchPrinterList(ListTime));
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->cbx_scanners->count(), 2, 3000);
        if (!lastScanner.isEmpty())
            window.lastScanner = lastScanner;

        QVERIFY(configureScanners(newList));
        QVERIFY(touchPrinterList(ListTime + 2));
        tick(&window);
        QCOMPARE(window.ui->cbx_scanners->count(), 3);
        QCOMPARE(window.ui->cbx_scanners->currentText(), current);
        // The device open after the new list is the one chosen (the first
        // list opened another, or the same), and its feeder answer is kept.
        QCOMPARE(lastOpenAfterLastListing(),
                 QByteArray("open \"") + current.toUtf8() + "\" -> GOOD");
        QCOMPARE(window.hasADF, current != "vexa:net:second");
    }

    void scannerWithoutFeederOffersOnlyFlatbed()
    {
        QVERIFY(configureScanners("device = vexa:net:second, flatbed\n"));
        QVERIFY(touchPrinterList(ListTime));
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->cbx_scanners->count(), 1, 3000);
        QVERIFY(!window.hasADF);
        QCOMPARE(window.ui->cbx_scanSource->count(), 1);
        QCOMPARE(window.ui->cbx_scanSource->currentIndex(), 0);
    }

    // A new scanner joins the settings with an empty last policy and stays
    // in the file written at the end; a known one is not added twice.
    void newScannersRegisteredAndSavedAtTheEnd()
    {
        vexa::profile before;
        bool existed = false;
        before.add_scanner("vexa:net:second", existed)
            ->policys.push_back(std::make_shared<vexa::policy>());
        before.scanners[0]->policys[0]->name = "mine";
        QVERIFY(before.save(SettingsFile.toLocal8Bit().constData()));

        QVERIFY(touchPrinterList(ListTime));
        auto window = std::make_unique<MainWindow>();
        QTRY_COMPARE_WITH_TIMEOUT(window->ui->cbx_scanners->count(), 2, 3000);
        QCOMPARE(window->profile.scanners.size(), size_t(2));
        const vexa::scanner_ptr added = window->profile.get_scanner("vexa:usb:first");
        QVERIFY(added);
        QVERIFY(added->policys.empty());
        QVERIFY(added->last);
        QCOMPARE(window->profile.get_scanner("vexa:net:second")->policys.size(), size_t(1));

        // Not written before the end.
        vexa::profile onDisk;
        QVERIFY(onDisk.load(SettingsFile.toLocal8Bit().constData()));
        QCOMPARE(onDisk.scanners.size(), size_t(1));

        Json::Value atClosing;
        window->profile.to_value(atClosing);
        window.reset();
        vexa::profile after;
        QVERIFY(after.load(SettingsFile.toLocal8Bit().constData()));
        Json::Value written;
        after.to_value(written);
        QCOMPARE(written.toStyledString(), atClosing.toStyledString());
        QVERIFY(after.get_scanner("vexa:usb:first"));
    }

    void failedEnumerationListsNothing()
    {
        QVERIFY(touchPrinterList(ListTime));
        MainWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->cbx_scanners->count(), 2, 3000);
        // The no-scanner message and its exit are another test's.
        window.noScannerShown = true;
        QSignalSpy none(&window, &MainWindow::noScanneravilable);

        QVERIFY(configureScanners(TwoScanners, "fail_get_devices = IO_ERROR\n"));
        QVERIFY(touchPrinterList(ListTime + 2));
        tick(&window);
        QCOMPARE(none.count(), 1);
        QCOMPARE(window.ui->cbx_scanners->count(), 0);
        QVERIFY(window.devices.empty());
        // Not retried until the list changes again.
        tick(&window);
        QCOMPARE(traceCount("get_devices"), 2);
    }

    void closingWhileIdleClosesAtOnce()
    {
        QVERIFY(touchPrinterList(ListTime));
        MainWindow window;
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->cbx_scanners->count(), 2, 3000);
        QVERIFY(window.close());
        QVERIFY(!window.closing);
    }

    void closingDuringAJobCancelsItFirst()
    {
        QVERIFY(configureScanners(TwoScanners, "read_delay_ms = 100\nread_bytes = 1000\n"));
        QVERIFY(touchPrinterList(ListTime));
        MainWindow window;
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(window.ui->cbx_scanners->count(), 2, 3000);

        tagSettingInfo info;
        info.xEnd = 20;
        info.yEnd = 30;
        info.resolution = 100;
        QCOMPARE(window.sdk->StartScan(info, "/tmp/vexascane"), 0);
        window.scanning = true; // as a job's start sets it
        window.sdk->start();

        QVERIFY(!window.close());
        QVERIFY(window.closing);
        QVERIFY(window.isVisible());
        QVERIFY(traceCount("cancel") >= 1);
        // The job's end closes the window, after the cancelled job's message.
        BoxAnswerer answerer;
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
        QVERIFY(window.sdk->isFinished());
    }
};

VEXA_ISOLATED_TEST_MAIN(TestMainWindowDiscovery)
#include "tst_mainwindow_discovery.moc"
