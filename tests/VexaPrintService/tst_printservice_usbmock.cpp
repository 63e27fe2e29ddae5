// The status worker's real libusb path against a printer emulated with
// umockdev (usbprinter.h). The program runs itself again under
// umockdev-wrapper when started without it.
#include "PrinterModelTable.h"
#include "TrdGetPrinterStatus.h"
#include "UtilPrintPaths.h"
#include "UtilUsbBus.h"
#include "usbprinter.h"
#include "vexatest.h"

#include <QTemporaryDir>
#include <QtTest>

// Checks the status worker and the request sender against one emulated printer, judging them by
// their results and by the setup packets the printer noted. initTestCase runs first: it points the
// temporary folder at the test's own and adds the printer whose number the other functions use.
// The record of transfers is shared as well, so each test empties it before sending.
extern const char c_szLogFilePrefix[] = "log_test";

class TestUsbMock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statusRequestThroughLibusb();
    void cancelRequestThroughLibusb();
    void otherSerialOrModelNotSelected_data();
    void otherSerialOrModelNotSelected();

private:
    printtest::UsbPrinters usb;
    int printer = -1;
    QTemporaryDir dir;
};

void TestUsbMock::initTestCase()
{
    QVERIFY(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    QVERIFY(MakePathExist(PrintTempFolder()));
    printer = usb.add(0x1061, "ABC1234567XY");
    QVERIFY2(printer >= 0, qPrintable(usb.error()));
}

void TestUsbMock::cleanupTestCase() {}

void TestUsbMock::statusRequestThroughLibusb()
{
    usb.clearTransfers(printer);
    // 26 bytes, far fewer than the 1017 the request has room for, so the transfer ends short and
    // the worker must go by the length received.
    const QByteArray reply =
        QByteArray::fromHex("0100000000000000000000000012000001110900000000000000");
    usb.setStatusReply(printer, reply);
    QList<stPrinterManager> table;
    table.append(stPrinterManager());
    table[0].info.name = "mockq";
    table[0].info.connectType = 1;
    // The printer was added as ABC1234567XY. The port gives the serial in lower case and without
    // its last two characters, and must still select it.
    table[0].info.port = "Vexa/QX410?serial=abc1234567";
    TrdGetPrinterStatus worker; // the real libusb bus
    worker.Init(0, &table);
    QVERIFY(worker.TakeEntry());

    QCOMPARE(worker.GetPrinterStatusUSB(table[0].info.port), 0);
    QCOMPARE(worker.State().statusValue, 10);
    QCOMPARE(worker.State().errorList1, QList<enErrorStatus>{enErrorStatus(10)});
    QFile dump(PrintTempFolder() + "mockq.dat");
    QVERIFY(dump.open(QIODevice::ReadOnly));
    // The dump is the reply behind 7 zero bytes, 33 bytes in all; a longer file would mean unused
    // buffer space was written too.
    QCOMPARE(dump.readAll(), QByteArray(7, '\0') + reply);

    const QList<printtest::SeenTransfer> seen = usb.transfers(printer);
    // String descriptor reads can come before the class request, so the last transfer is the one
    // to look at. Its 16-bit fields are little-endian: f9 03 is 0x03F9 = 1017.
    QVERIFY(!seen.isEmpty());
    // bmRequestType A1, bRequest 33, wValue 0, wIndex 0, wLength 1017.
    QCOMPARE(seen.last().setup.toHex(), QByteArray("a13300000000f903"));
}

void TestUsbMock::cancelRequestThroughLibusb()
{
    usb.clearTransfers(printer);
    TrdGetPrinterStatus worker;
    // No Init and no table entry here: the port alone selects the printer. The expected 2 equals
    // the length of the two-byte answer the emulated printer gives to a cancel request.
    QCOMPARE(worker.CancelPrinterJob("Vexa/QX410?serial=ABC1234567"), 2);
    const QList<printtest::SeenTransfer> seen = usb.transfers(printer);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last().setup.toHex(), QByteArray("a13400000000f903"));
}

void TestUsbMock::otherSerialOrModelNotSelected_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("result");
    // Differs from the printer's serial only in the tenth character, 8 for 7.
    QTest::newRow("another serial") << "Vexa/QX410?serial=ABC1234568" << -5;
    QTest::newRow("another model") << "Vexa/QX412?serial=ABC1234567" << -5;
}

void TestUsbMock::otherSerialOrModelNotSelected()
{
    QFETCH(QString, port);
    QFETCH(int, result);
    usb.clearTransfers(printer);
    const std::unique_ptr<UtilUsbBus> bus = MakeLibusbBus();
    unsigned char buffer[c_iReplyBufferSize];
    int transferred = 0;
    QCOMPARE(SendPrinterRequest(*bus, port, c_ucStatusRequest, buffer, transferred), result);
    // Reading descriptors (0x80) to find out who the printer is may happen; a class request (0xA1)
    // to a printer that was not selected may not.
    for (const printtest::SeenTransfer &transfer : usb.transfers(printer))
        QVERIFY(uchar(transfer.setup.at(0)) != 0xA1);
}

VEXA_USB_TEST_MAIN(TestUsbMock)

#include "tst_printservice_usbmock.moc"
