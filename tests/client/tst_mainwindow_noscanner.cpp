// The main window with no scanner to offer: one message, then the event loop
// ends with status 0, as the program's main() runs it.
#include "mainwindowfixture.h"
#include "ui_mainwindow.h"

#include <QtTest>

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
};

VEXA_ISOLATED_TEST_MAIN(TestMainWindowNoScanner)
#include "tst_mainwindow_noscanner.moc"
