/*
 * Describes printers to umockdev and answers the usbfs calls that libusb makes on their device
 * nodes. add() registers a device and connects handleIoctl to its node. A control transfer then
 * takes two calls: the submit notes the setup packet, fills in what answer() returns and queues
 * the URB, and a later reap hands that URB back. The handler and the test's own calls can run on
 * different threads, so they share a printer's reply, record and queue under its lock.
 */
#include "usbprinter.h"

#include "PrinterModelTable.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace printtest
{

// Kept by pointer because the handler holds the address as its signal data: a Printer must not
// move while it is connected.
struct UsbPrinters::Printer {
    mutable std::mutex lock;
    QByteArray serial;
    // Empty until setStatusReply(); a status request then succeeds with no data.
    QByteArray statusReply;
    QList<SeenTransfer> seen;
    // Oldest first. Each entry owns a reference, dropped when it is reaped or in the destructor.
    std::vector<UMockdevIoctlData *> done; // URBs waiting to be reaped
    UMockdevIoctlBase *handler = nullptr;
};

struct UsbPrinters::Testbed {
    UMockdevTestbed *bed = umockdev_testbed_new();
    ~Testbed() { g_object_unref(bed); }
};

qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before the multiplication so that a 32-bit time_t cannot overflow. Fractions are cut
    // off: 5 s and 250900000 ns give 5250.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void runUnderUmockdev(int argc, char *argv[])
{
    // The wrapper sets this variable for the program it starts, so the second run returns here
    // instead of starting itself for ever.
    if (qEnvironmentVariable("LD_PRELOAD").contains("umockdev-preload"))
        return;
    // A build with AddressSanitizer accepts the preload library ahead of it,
    // here and in the service the program starts.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    // Added to options already set: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0.
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    std::vector<char *> args{const_cast<char *>("umockdev-wrapper")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // Replaces the process and returns only on failure, so what follows is the skip path.
    execvp("umockdev-wrapper", args.data());
    std::printf("SKIP: umockdev-wrapper cannot be run: %s\n", std::strerror(errno));
    std::fflush(stdout);
    // _exit does not flush stdio, hence the fflush before it.
    _exit(77);
}

namespace
{

using Printer = UsbPrinters::Printer;

// The data stage of a control transfer; stall for requests it does not know.
QByteArray answer(const Printer &printer, const unsigned char *setup, bool &stall)
{
    stall = false;
    const int type = setup[0], request = setup[1];
    // wValue is little-endian: bytes 00 03 give 0x0300, descriptor type 3 (string) with index 0.
    const int value = setup[2] | setup[3] << 8;
    if (type == 0x80 && request == 6 && value == 0x0300)
        return QByteArray::fromHex("04030904"); // languages: US English
    // String 3 is the serial number, the index that descriptors() puts into the device descriptor.
    // Strings 1 and 2, named there too, end in the stall below.
    if (type == 0x80 && request == 6 && value == 0x0303) {
        QByteArray descriptor(2, '\0');
        // UTF-16LE with a zero high byte, which is right for ASCII serials. ABC1234567 gives 2 + 2
        // * 10 = 22 bytes; the one-byte length allows at most 126 characters.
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

gboolean handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    // Every path below completes the client once and then returns TRUE, which tells umockdev that
    // the call was handled. A path without the completion would leave the caller waiting in its
    // ioctl.
    auto &printer = *static_cast<Printer *>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> guard(printer.lock);

    if (request == USBDEVFS_SUBMITURB) {
        // The pointers belong to the client's address space and cannot be followed here. Resolving
        // fetches first the URB and then, with the length found in it, its buffer.
        UMockdevIoctlData *urbData =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
        UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
            urbData, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), nullptr);
        // The setup packet takes the first 8 bytes of a control buffer, so a shorter one cannot be
        // read.
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8 || !buffer) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        // Noted before it is answered, so requests that stall are in the record too.
        printer.seen.append({QByteArray(reinterpret_cast<char *>(buffer->data), 8), monotonicMs()});
        bool stall = false;
        const QByteArray reply = answer(printer, buffer->data, stall);
        // The data stage follows the setup packet in the same buffer. With 1025 bytes there is
        // room for 1017, and a 26-byte reply is copied whole; a longer reply is cut to the room.
        const int room = urb->buffer_length - 8;
        const int length = qMin(room, int(reply.size()));
        std::memcpy(buffer->data + 8, reply.constData(), size_t(length));
        urb->actual_length = stall ? 0 : length;
        // A stall is the transfer's result, not a failure of the submit call: the caller finds
        // -EPIPE in the URB once it has reaped it.
        urb->status = stall ? -EPIPE : 0;
        // The extra reference keeps the URB's data alive after this call, until the reap.
        printer.done.push_back(static_cast<UMockdevIoctlData *>(g_object_ref(urbData)));
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        if (printer.done.empty()) {
            // libusb reaps until it gets EAGAIN, which means that nothing more has finished.
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        UMockdevIoctlData *urbData = printer.done.front();
        printer.done.erase(printer.done.begin());
        // The argument points to the caller's URB pointer: hand back the
        // address of the URB it submitted.
        UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
        // libusb finds its transfer by this pointer, so it must be the client's own address and
        // not that of the copy held here.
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

// Device (vendor and product id filled in), configuration, printer-class
// interface and two bulk endpoints.
QByteArray descriptors(int productId)
{
    // 18 bytes of device descriptor, then a configuration whose total length field says 32: 9 + 9
    // + 7 + 7. Adding a descriptor means changing that field as well.
    QByteArray bytes = QByteArray::fromHex("12010002000000400000611000010102030109022000010100c032"
                                           "0904000002070102000705010200020007058202000200");
    // Ids are stored low byte first: product 0x1061 becomes 61 10.
    bytes[8] = char(c_iPrinterVendorId & 0xFF);
    bytes[9] = char(c_iPrinterVendorId >> 8);
    bytes[10] = char(productId & 0xFF);
    bytes[11] = char(productId >> 8);
    return bytes;
}

QByteArray hex4(int value)
{
    // Pads to four digits, as sysfs shows ids: 0x61 gives 0061.
    return QByteArray::number(value, 16).toUpper().rightJustified(4, '0');
}

} // namespace

UsbPrinters::UsbPrinters() : testbed(new Testbed) {}

UsbPrinters::~UsbPrinters()
{
    // The testbed is a member and so is released only after this body has run.
    for (Printer *printer : printers) {
        if (printer->handler)
            g_object_unref(printer->handler);
        for (UMockdevIoctlData *urb : printer->done)
            g_object_unref(urb);
        delete printer;
    }
}

int UsbPrinters::add(int productId, const QByteArray &serial)
{
    const int number = printers.size();
    // Device numbers start at 2: printer 0 is 1-1 with node 001/002, printer 1 is 1-2 with node
    // 001/003. The minor number in the record is one less than the device number, as Linux numbers
    // the devices of bus 1.
    const QByteArray devnum = QByteArray::number(number + 2).rightJustified(3, '0');
    const QByteArray node = "bus/usb/001/" + devnum;
    // In umockdev's record format: the device, its node, its uevent
    // properties and its sysfs attributes (H: in hex).
    const QByteArray record = "P: /devices/1-" + QByteArray::number(number + 1) + "\n" +
                              "N: " + node + "\n" + "E: DEVNAME=/dev/" + node + "\n" +
                              "E: DEVTYPE=usb_device\n"
                              "E: SUBSYSTEM=usb\n"
                              "E: BUSNUM=001\n"
                              "E: DEVNUM=" +
                              devnum + "\n" + "A: busnum=1\\n\n" +
                              "A: devnum=" + QByteArray::number(number + 2) + "\\n\n" +
                              "A: speed=480\\n\n"
                              "A: bConfigurationValue=1\\n\n"
                              "A: idVendor=" +
                              hex4(c_iPrinterVendorId).toLower() + "\\n\n" +
                              "A: idProduct=" + hex4(productId).toLower() + "\\n\n" +
                              "A: dev=189:" + QByteArray::number(number + 1) + "\\n\n" +
                              "H: descriptors=" + descriptors(productId).toHex() + "\n";
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed->bed, record.constData(), &error)) {
        lastError = QString::fromUtf8(error ? error->message : "cannot add the device");
        g_clear_error(&error);
        return -1;
    }
    auto *printer = new Printer;
    printer->serial = serial;
    printer->handler = umockdev_ioctl_base_new();
    g_signal_connect(printer->handler, "handle-ioctl", G_CALLBACK(handleIoctl), printer);
    // In the list before the attach, so the destructor frees it even if that fails. The number
    // then stays used up, and numbers keep matching list positions.
    printers.append(printer);
    if (!umockdev_testbed_attach_ioctl(testbed->bed, ("/dev/" + node).constData(), printer->handler,
                                       &error)) {
        lastError = QString::fromUtf8(error ? error->message : "cannot attach the handler");
        g_clear_error(&error);
        return -1;
    }
    return number;
}

void UsbPrinters::setStatusReply(int printer, const QByteArray &reply)
{
    // The handler may be answering a request at this moment; the new reply counts from the next
    // status request on.
    std::lock_guard<std::mutex> guard(printers.at(printer)->lock);
    printers.at(printer)->statusReply = reply;
}

QList<SeenTransfer> UsbPrinters::transfers(int printer) const
{
    std::lock_guard<std::mutex> guard(printers.at(printer)->lock);
    // Returned by value, so the caller can walk the list without the lock while new transfers
    // arrive.
    return printers.at(printer)->seen;
}

void UsbPrinters::clearTransfers(int printer)
{
    std::lock_guard<std::mutex> guard(printers.at(printer)->lock);
    printers.at(printer)->seen.clear();
}

QList<qint64> UsbPrinters::requestTimes(int printer, quint8 request) const
{
    QList<qint64> times;
    // transfers() takes the lock; taking it here as well would deadlock, as std::mutex is not
    // recursive.
    for (const SeenTransfer &transfer : transfers(printer)) {
        // The type check leaves out descriptor reads. The casts matter where char is signed, since
        // 0xA1 would compare as a negative number.
        if (quint8(transfer.setup.at(0)) == 0xA1 && quint8(transfer.setup.at(1)) == request)
            times.append(transfer.atMs);
    }
    return times;
}

} // namespace printtest
