// USB printers emulated with umockdev for the print-side tests and the
// benchmark: each printer is a device in a private sysfs and /dev, and a
// handler of ours answers its device node's usbfs calls as the printer
// would (string descriptors, the class-specific status and cancel requests),
// noting every control transfer with the time it arrived. Processes started
// by the program (the real service) see the same printers; cupsd is kept
// away from them by PrivateCups.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// Test mains for programs that need the emulated printers, and with them the
// isolated harness (vexatest.h).
#define VEXA_USB_TEST_MAIN(TestObject)                                                             \
    VEXA_TEST_MAIN_WITH(QCoreApplication, TestObject, printtest::runUnderUmockdev(argc, argv))
#define VEXA_USB_ISOLATED_TEST_MAIN(TestObject)                                                    \
    VEXA_TEST_MAIN_WITH(QCoreApplication, TestObject, printtest::runUnderUmockdev(argc, argv);     \
                        vexatest::isolate({true}))

namespace printtest
{

// Starts the program again under umockdev-wrapper unless umockdev's preload
// library is already in place; returns only when it is. When the wrapper
// cannot be run, the program ends as skipped.
void runUnderUmockdev(int argc, char *argv[]);

// A control transfer the printer saw: its 8-byte setup packet and when it
// arrived (CLOCK_MONOTONIC, milliseconds).
struct SeenTransfer {
    QByteArray setup;
    qint64 atMs = 0;
};

class UsbPrinters
{
public:
    UsbPrinters();
    ~UsbPrinters();
    UsbPrinters(const UsbPrinters &) = delete;
    UsbPrinters &operator=(const UsbPrinters &) = delete;

    // Adds a printer with the build's vendor id, the product id and the
    // serial number; returns its number from 0, or -1 with error() set.
    int add(int productId, const QByteArray &serial);

    void setStatusReply(int printer, const QByteArray &reply);
    QList<SeenTransfer> transfers(int printer) const;
    void clearTransfers(int printer);
    // Arrival times of the class-specific requests with this bRequest
    // (0x33 status, 0x34 cancel).
    QList<qint64> requestTimes(int printer, quint8 request) const;

    QString error() const { return lastError; }

    struct Printer;

private:
    struct Testbed;
    std::unique_ptr<Testbed> testbed;
    QList<Printer *> printers;
    QString lastError;
};

// CLOCK_MONOTONIC in milliseconds, the clock of SeenTransfer::atMs.
qint64 monotonicMs();

} // namespace printtest
