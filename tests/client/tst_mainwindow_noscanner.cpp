// The main window with no scanner to offer: one message, then the event loop
// ends with status 0, as the program's main() runs it; scanned pages on the
// image page are saved or left first.
#include "mainwindowfixture.h"
#include "ui_mainwindow.h"

#include <QtTest>
#include <QtWidgets>

using namespace mwfixture;

class TestMainWindowNoScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(installBackend()); }

    void messageOnceThenExit_data()
    {
        QTest::addColumn<bool>("backend");
        QTest::addColumn<QByteArray>("simConfig");

        QTest::newRow("no scanner attached") << true << QByteArray();
        QTest::newRow("enumeration fails") << true
                                           << QByteArray("device = vexa:usb:first, feeder\n"
                                                         "fail_get_devices = IO_ERROR\n");
        QTest::newRow("no backend") << false << QByteArray("device = vexa:usb:first, feeder\n");
    }

    void messageOnceThenExit()
    {
        QFETCH(bool, backend);
        QFETCH(QByteArray, simConfig);

        QVERIFY(configureScanners(simConfig));
        const QString aside = Backend + ".aside";
        if (!backend)
            QVERIFY(QFile::rename(Backend, aside));
        QVERIFY(touchPrinterList(ListTime));

        BoxAnswerer answerer;
        MainWindow window;
        window.show();
        // Ends the loop with another status if the window never does.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);

        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].title, QString("no avilable scanner"));
        QCOMPARE(answerer.boxes[0].text, QString("please try again later"));
        QVERIFY(window.noScannerShown);
        QVERIFY(window.ui->cover_widget->isHidden());

        // Another empty enumeration says nothing more.
        QVERIFY(touchPrinterList(ListTime + 1));
        tick(&window);
        QTest::qWait(100);
        QCOMPARE(answerer.boxes.size(), 1);

        if (!backend)
            QVERIFY(QFile::rename(aside, Backend));
    }

    // Scanned pages wait on the image page when the printer list is rewritten
    // after the scanner was switched off: the empty list waits until the
    // pages are saved or left, and is judged then.
    void emptyListWaitsForThePagesOnTheImagePage_data()
    {
        QTest::addColumn<int>("saveType");
        QTest::addColumn<bool>("scannersBack"); // listed again before the pages are left
        QTest::addColumn<QString>("leaveBy");   // "save" or "cancel"
        QTest::addColumn<QStringList>("files"); // written by the save

        QTest::newRow("JPG saved")
            << int(vexa_image_jpg) << false << "save" << QStringList{"kept_color.jpg"};
        // The list comes while the keep-scanning question is asked; "finish"
        // leads to the image page, where it must still wait.
        QTest::newRow("PDF finished, then saved")
            << int(vexa_image_pdf) << false << "save" << QStringList{"kept_color.pdf"};
        QTest::newRow("scanners back, then cancelled")
            << int(vexa_image_jpg) << true << "cancel" << QStringList();
    }

    void emptyListWaitsForThePagesOnTheImagePage()
    {
        QFETCH(int, saveType);
        QFETCH(bool, scannersBack);
        QFETCH(QString, leaveBy);
        QFETCH(QStringList, files);

        const QDir out(QStringLiteral("/tmp/out"));
        QVERIFY(QDir(out).removeRecursively());
        QFile::remove(SimTrace);
        QVERIFY(configureScanners("device = vexa:usb:first, feeder\n"));
        QVERIFY(touchPrinterList(ListTime));
        BoxAnswerer answerer;
        MainWindow window;
        Ui_MainWindow *ui = window.ui;
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(ui->cbx_scanners->count(), 1, 3000);
        QTRY_VERIFY(ui->cover_widget->isHidden());

        // One small flatbed page.
        ui->cbx_scanSource->setCurrentIndex(0);
        ui->cbx_resolution->setCurrentIndex(0); // 75 dpi
        ui->cbx_saveType->setCurrentIndex(saveType);
        ui->txt_saveFilePath->setText(out.path());
        ui->txt_saveFlieName->setText(QStringLiteral("kept"));
        QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.scanning, 10000);
        QCOMPARE(window.imageprocess.getImageCount(), 1);

        QVERIFY(configureScanners(QByteArray()));
        QVERIFY(touchPrinterList(ListTime + 1));
        tick(&window);
        if (saveType == vexa_image_pdf) {
            QCOMPARE(ui->cover_text_center->text(), QString("Scan finished,is continue scan?"));
            QTest::mouseClick(ui->pb_coverRight_2, Qt::LeftButton); // finish
        }
        QCoreApplication::processEvents();
        QCOMPARE(traceCount("get_devices"), 2);
        QCOMPARE(answerer.boxes.size(), 0);
        QVERIFY(!window.noScannerShown);
        QVERIFY(ui->widget_imageProcess->isVisible());
        QVERIFY(ui->widget_imageProcess->isEnabled());
        QVERIFY(ui->cover_widget->isHidden());
        QCOMPARE(window.imageprocess.getImageCount(), 1);
        QCOMPARE(window.currentPageIndex, 0);

        if (scannersBack) {
            QVERIFY(configureScanners("device = vexa:usb:second, feeder\n"));
            QVERIFY(touchPrinterList(ListTime + 2));
            tick(&window);
            QCOMPARE(ui->cbx_scanners->count(), 1);
            QCOMPARE(ui->cbx_scanners->currentText(), QString("vexa:usb:second"));
            QCOMPARE(window.imageprocess.getImageCount(), 1);
        }

        // Leaving the pages runs inside the program's event loop, which the
        // no-scanner rule ends with status 0; otherwise the guard ends it.
        QAbstractButton *leave = leaveBy == "save" ? ui->btn_widget_imageprocess_save
                                                   : ui->btn_widget_imageprocess_cancel;
        QTimer::singleShot(0, leave, [leave] { QTest::mouseClick(leave, Qt::LeftButton); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(scannersBack ? 500 : 10000);
        QCOMPARE(QCoreApplication::exec(), scannersBack ? 1 : 0);

        QStringList texts;
        for (const BoxAnswerer::Box &box : qAsConst(answerer.boxes))
            texts << box.title + "|" + box.text;
        QStringList expected;
        if (leaveBy == "save")
            expected << "Save Finish|save Finished";
        if (!scannersBack)
            expected << "no avilable scanner|please try again later";
        QCOMPARE(texts, expected);
        QCOMPARE(window.noScannerShown, !scannersBack);
        QVERIFY(ui->widget_mainFrame->isVisible());
        QCOMPARE(window.imageprocess.getImageCount(), 0);

        QCOMPARE(out.entryList(QDir::Files, QDir::Name), files);
        for (const QString &file : files) {
            QByteArray check;
            if (file.endsWith(".pdf")) {
                QCOMPARE(vexatest::run("qpdf", {"--check", out.filePath(file)}, &check), 0);
                QCOMPARE(vexatest::run("qpdf", {"--show-npages", out.filePath(file)}, &check), 0);
                QCOMPARE(check.trimmed(), QByteArray("1"));
            } else {
                QCOMPARE(vexatest::run("/usr/bin/identify",
                                       {"-format", "%m %wx%h", out.filePath(file)}, &check),
                         0);
                // A4 at 75 dpi, cut to whole pixels by the backend.
                QCOMPARE(check, QByteArray("JPEG 620x876"));
            }
        }
        QVERIFY(QDir(out).removeRecursively());
    }
};

VEXA_ISOLATED_TEST_MAIN(TestMainWindowNoScanner)
#include "tst_mainwindow_noscanner.moc"
