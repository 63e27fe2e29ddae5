// The real service cancels on the printer a job that is cancelled in CUPS
// while it prints: a private cupsd with a queue on an emulated USB printer,
// on an English and a Chinese desktop. cupsd does not see the emulated
// printer, so its usb backend waits for it and the job stays printing; the
// service does, and the printer notes each request it gets.
#include "PrinterModelTable.h"
#include "privatecups.h"
#include "servicerun.h"
#include "usbprinter.h"
#include "vexatest.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

namespace
{

const int Pid410 = 0x1061;

} // namespace

class TestUsbCancel : public QObject
{
    Q_OBJECT
    printtest::PrivateCups cups;
    printtest::UsbPrinters usb;
    int printer = -1;

    // Waits until the printer has had count more status requests.
    bool waitForStatusRequests(int count, int timeoutMs)
    {
        const int wanted = usb.requestTimes(printer, 0x33).size() + count;
        QElapsedTimer timer;
        timer.start();
        while (usb.requestTimes(printer, 0x33).size() < wanted) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(cups.start(), qPrintable(cups.error()));
        printer = usb.add(Pid410, "ABC1234567");
        QVERIFY2(printer >= 0, qPrintable(usb.error()));
        usb.setStatusReply(
            printer, QByteArray::fromHex("0100000000000000000000000011000001110900000000000000"));
        QVERIFY2(cups.addQueue("Q", "usb://Vexa/QX410?serial=ABC1234567", "Vexa QX410"),
                 qPrintable(cups.error()));
    }
    void cleanupTestCase() { cups.stop(); }

    void cancelReachesPrinter_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::newRow("English desktop") << "C.UTF-8";
        // The job's messages come in Chinese there.
        QTest::newRow("Chinese desktop") << "zh_CN.UTF-8";
    }
    void cancelReachesPrinter()
    {
        QFETCH(QString, lang);
        const QStringList environment{"LANG=" + lang, "LC_ALL=" + lang, "CUPS_SERVER="};
        printtest::ServiceRun service({"LANG=" + lang});
        QVERIFY(service.start());
        QVERIFY(service.waitForPasses(2, 10000));
        QVERIFY(waitForStatusRequests(1, 5000));

        const QString data = QDir::tempPath() + "/job.prn";
        QVERIFY(vexatest::writeFile(data, "raw job data\n"));
        QByteArray out;
        QCOMPARE(printtest::runTool("lp", {"-d", "Q", "-o", "raw", data}, environment, &out), 0);
        const QRegularExpressionMatch id =
            QRegularExpression("\\bQ-(\\d+)\\b").match(QString::fromUtf8(out));
        QVERIFY2(id.hasMatch(), out.constData());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QByteArray listing;
                printtest::runTool("lpstat", {"-l", "-o", "Q"}, {"LC_ALL=C", "CUPS_SERVER="},
                                   &listing);
                return listing.contains("Alerts: job-printing");
            }(),
            10000);
        // A cycle that started after the job printed has seen it.
        QVERIFY(waitForStatusRequests(2, 10000));
        QVERIFY(usb.requestTimes(printer, 0x34).isEmpty());

        QCOMPARE(printtest::runTool("cancel", {id.captured(1)}, environment), 0);
        const qint64 cancelled = printtest::monotonicMs();
        QTRY_VERIFY_WITH_TIMEOUT(!usb.requestTimes(printer, 0x34).isEmpty(), 5000);
        qInfo("cancel reached the printer %lld ms after cancel returned",
              usb.requestTimes(printer, 0x34).first() - cancelled);
        // Exactly one.
        QTest::qWait(1500);
        QCOMPARE(usb.requestTimes(printer, 0x34).size(), 1);
        QVERIFY(service.running());
        usb.clearTransfers(printer);
    }
};

VEXA_USB_ISOLATED_TEST_MAIN(TestUsbCancel)

#include "tst_printservice_usbcancel.moc"
