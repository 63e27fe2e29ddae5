// The status worker's real libusb path against an emulated printer: umockdev
// places a USB device in a private sysfs and /dev, and a handler of our own
// answers the device node's usbfs calls as a printer would (string
// descriptors, the class-specific status and cancel requests). The program
// runs itself again under umockdev-wrapper when started without it.
#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "PrinterModelTable.h"
#include "TrdGetPrinterStatus.h"
#include "UtilPrintPaths.h"
#include "UtilUsbBus.h"

#include <QTemporaryDir>
#include <QtTest>

extern const char c_szLogFilePrefix[] = "log_test";

namespace
{

const char DevNode[] = "/dev/bus/usb/001/002";

// What the emulated printer saw and says.
struct MockPrinter {
    std::mutex lock;
    QByteArray serial = "ABC1234567XY";
    QByteArray statusReply;
    QList<QByteArray> setups;              // the 8-byte setup packet of every control transfer
    std::vector<UMockdevIoctlData *> done; // URBs waiting to be reaped
};

MockPrinter printer;

// The data stage of a control transfer, or an empty reply for a stall.
QByteArray answer(const unsigned char *setup, bool &stall)
{
    stall = false;
    const int type = setup[0], request = setup[1];
    const int value = setup[2] | setup[3] << 8;
    if (type == 0x80 && request == 6 && value == 0x0300)
        return QByteArray::fromHex("04030904"); // languages: US English
    if (type == 0x80 && request == 6 && value == 0x0303) {
        QByteArray descriptor(2, '\0');
        for (char c : printer.serial)
            descriptor.append(c).append('\0');
        descriptor[0] = char(descriptor.size());
        descriptor[1] = 3;
        return descriptor;
    }
    if (type == 0xA1 && request == 0x33)
        return printer.statusReply;
    if (type == 0xA1 && request == 0x34)
        return QByteArray::fromHex("0000");
    stall = true;
    return {};
}

gboolean handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> guard(printer.lock);

    if (request == USBDEVFS_SUBMITURB) {
        UMockdevIoctlData *urbData =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
        UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
            urbData, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), nullptr);
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8 || !buffer) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        printer.setups.append(QByteArray(reinterpret_cast<char *>(buffer->data), 8));
        bool stall = false;
        const QByteArray reply = answer(buffer->data, stall);
        const int room = urb->buffer_length - 8;
        const int length = qMin(room, int(reply.size()));
        std::memcpy(buffer->data + 8, reply.constData(), size_t(length));
        urb->actual_length = stall ? 0 : length;
        urb->status = stall ? -EPIPE : 0;
        printer.done.push_back(static_cast<UMockdevIoctlData *>(g_object_ref(urbData)));
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        if (printer.done.empty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        UMockdevIoctlData *urbData = printer.done.front();
        printer.done.erase(printer.done.begin());
        // The argument points to the caller's URB pointer: hand back the
        // address of the URB it submitted.
        UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
        const gulong address = urbData->client_addr;
        std::memcpy(slot->data, &address, sizeof address);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_GETDRIVER) { // no kernel driver bound
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

// Device (with the build's vendor id), configuration, printer-class
// interface and two bulk endpoints.
QByteArray descriptors()
{
    QByteArray bytes = QByteArray::fromHex("12010002000000400000611000010102030109022000010100c032"
                                           "0904000002070102000705010200020007058202000200");
    bytes[8] = char(c_iPrinterVendorId & 0xFF);
    bytes[9] = char(c_iPrinterVendorId >> 8);
    return bytes;
}

} // namespace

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
    UMockdevTestbed *testbed = nullptr;
    UMockdevIoctlBase *handler = nullptr;
    QTemporaryDir dir;
};

void TestUsbMock::initTestCase()
{
    QVERIFY(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    QVERIFY(MakePathExist(PrintTempFolder()));

    testbed = umockdev_testbed_new();
    // In umockdev's record format: the device, its node, its uevent
    // properties and its sysfs attributes (H: in hex).
    const QByteArray record = "P: /devices/1-1\n"
                              "N: bus/usb/001/002\n"
                              "E: DEVNAME=/dev/bus/usb/001/002\n"
                              "E: DEVTYPE=usb_device\n"
                              "E: SUBSYSTEM=usb\n"
                              "E: BUSNUM=001\n"
                              "E: DEVNUM=002\n"
                              "A: busnum=1\\n\n"
                              "A: devnum=2\\n\n"
                              "A: speed=480\\n\n"
                              "A: bConfigurationValue=1\\n\n"
                              "A: idVendor=" +
                              QByteArray::number(c_iPrinterVendorId, 16).rightJustified(4, '0') +
                              "\\n\n"
                              "A: idProduct=1061\\n\n"
                              "A: dev=189:1\\n\n"
                              "H: descriptors=" +
                              descriptors().toHex() + "\n";
    GError *error = nullptr;
    QVERIFY2(umockdev_testbed_add_from_string(testbed, record.constData(), &error),
             error ? error->message : "");

    handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handleIoctl), nullptr);
    QVERIFY2(umockdev_testbed_attach_ioctl(testbed, DevNode, handler, &error),
             error ? error->message : "");
}

void TestUsbMock::cleanupTestCase()
{
    if (testbed)
        g_object_unref(testbed);
    if (handler)
        g_object_unref(handler);
}

void TestUsbMock::statusRequestThroughLibusb()
{
    {
        std::lock_guard<std::mutex> guard(printer.lock);
        printer.setups.clear();
        printer.statusReply =
            QByteArray::fromHex("0100000000000000000000000012000001110900000000000000");
    }
    QList<stPrinterManager> table;
    table.append(stPrinterManager());
    table[0].info.name = "mockq";
    table[0].info.connectType = 1;
    table[0].info.port = "Vexa/QX410?serial=abc1234567";
    TrdGetPrinterStatus worker; // the real libusb bus
    worker.Init(0, &table);
    QVERIFY(worker.TakeEntry());

    QCOMPARE(worker.GetPrinterStatusUSB(table[0].info.port), 0);
    QCOMPARE(worker.State().statusValue, 10);
    QCOMPARE(worker.State().errorList1, QList<enErrorStatus>{enErrorStatus(10)});
    QFile dump(PrintTempFolder() + "mockq.dat");
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QCOMPARE(dump.readAll(), QByteArray(7, '\0') + printer.statusReply);

    std::lock_guard<std::mutex> guard(printer.lock);
    QVERIFY(!printer.setups.isEmpty());
    // bmRequestType A1, bRequest 33, wValue 0, wIndex 0, wLength 1017.
    QCOMPARE(printer.setups.last().toHex(), QByteArray("a13300000000f903"));
}

void TestUsbMock::cancelRequestThroughLibusb()
{
    {
        std::lock_guard<std::mutex> guard(printer.lock);
        printer.setups.clear();
    }
    TrdGetPrinterStatus worker;
    QCOMPARE(worker.CancelPrinterJob("Vexa/QX410?serial=ABC1234567"), 2);
    std::lock_guard<std::mutex> guard(printer.lock);
    QVERIFY(!printer.setups.isEmpty());
    QCOMPARE(printer.setups.last().toHex(), QByteArray("a13400000000f903"));
}

void TestUsbMock::otherSerialOrModelNotSelected_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("result");
    QTest::newRow("another serial") << "Vexa/QX410?serial=ABC1234568" << -5;
    QTest::newRow("another model") << "Vexa/QX412?serial=ABC1234567" << -5;
}

void TestUsbMock::otherSerialOrModelNotSelected()
{
    QFETCH(QString, port);
    QFETCH(int, result);
    {
        std::lock_guard<std::mutex> guard(printer.lock);
        printer.setups.clear();
    }
    const std::unique_ptr<UtilUsbBus> bus = MakeLibusbBus();
    unsigned char buffer[c_iReplyBufferSize];
    int transferred = 0;
    QCOMPARE(SendPrinterRequest(*bus, port, c_ucStatusRequest, buffer, transferred), result);
    std::lock_guard<std::mutex> guard(printer.lock);
    for (const QByteArray &setup : printer.setups)
        QVERIFY(uchar(setup.at(0)) != 0xA1);
}

int main(int argc, char *argv[])
{
    // The preload library must be in place before the program starts.
    if (!qEnvironmentVariable("LD_PRELOAD").contains("umockdev-preload")) {
        std::vector<char *> args{const_cast<char *>("umockdev-wrapper")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("umockdev-wrapper", args.data());
        std::fprintf(stderr, "SKIP: umockdev-wrapper cannot be run: %s\n", std::strerror(errno));
        return 77;
    }
    QCoreApplication app(argc, argv);
    TestUsbMock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_printservice_usbmock.moc"
