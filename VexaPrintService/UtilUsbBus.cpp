/*
 * Finds one USB printer by model and serial number and sends it a single class request on
 * interface 0. SendPrinterRequest drives a UtilUsbBus in a fixed order: context, device list,
 * descriptors, open, serial number, claim, transfer. BusHold records what has been acquired and
 * gives it back when the function is left. LibusbBus forwards the calls to libusb and keeps the
 * context, list and handle between them, so descriptors and opens need the list, and the later
 * calls need the open handle.
 */
#include "UtilUsbBus.h"

#include "PrinterModelTable.h"
#include "UtilLog.h"

#include <libusb.h>

#include <cstring>

namespace
{

class LibusbBus : public UtilUsbBus
{
public:
    int Init() override { return libusb_init(&context); }
    void Exit() override
    {
        libusb_exit(context);
        context = nullptr;
    }
    int GetDeviceList() override
    {
        return static_cast<int>(libusb_get_device_list(context, &devices));
    }
    void FreeDeviceList() override
    {
        // The 1 also drops the list's reference on each device; an open handle holds its own.
        if (devices)
            libusb_free_device_list(devices, 1);
        devices = nullptr;
    }
    int GetDeviceDescriptor(int i, int &vendorId, int &productId, int &serialIndex) override
    {
        // Zeroed, so the ids are 0 when the read fails.
        libusb_device_descriptor descriptor{};
        const int result = libusb_get_device_descriptor(devices[i], &descriptor);
        vendorId = descriptor.idVendor;
        productId = descriptor.idProduct;
        serialIndex = descriptor.iSerialNumber;
        return result;
    }
    int Open(int i) override { return libusb_open(devices[i], &handle); }
    void Close() override
    {
        if (handle)
            libusb_close(handle);
        handle = nullptr;
    }
    int GetStringAscii(int index, unsigned char *data, int length) override
    {
        return libusb_get_string_descriptor_ascii(handle, static_cast<uint8_t>(index), data,
                                                  length);
    }
    int KernelDriverActive(int interfaceNumber) override
    {
        return libusb_kernel_driver_active(handle, interfaceNumber);
    }
    int DetachKernelDriver(int interfaceNumber) override
    {
        return libusb_detach_kernel_driver(handle, interfaceNumber);
    }
    int ClaimInterface(int interfaceNumber) override
    {
        return libusb_claim_interface(handle, interfaceNumber);
    }
    int ControlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index,
                        unsigned char *data, quint16 length, unsigned int timeoutMs) override
    {
        return libusb_control_transfer(handle, requestType, request, value, index, data, length,
                                       timeoutMs);
    }

private:
    libusb_context *context = nullptr;
    libusb_device **devices = nullptr;
    libusb_device_handle *handle = nullptr;
};

// What one request holds on the bus: released on every way out of the
// request, an exception included, so no device stays open with its interface
// claimed and no context is left behind.
class BusHold
{
public:
    explicit BusHold(UtilUsbBus &bus) : bus(bus) {}
    // The device must be closed before the context goes, as libusb_exit expects no open devices.
    // The helpers clear their flags, so whatever was released earlier is not released again here.
    ~BusHold()
    {
        FreeList();
        CloseDevice();
        if (context)
            bus.Exit();
    }
    // A copy would release the same resources a second time.
    BusHold(const BusHold &) = delete;
    BusHold &operator=(const BusHold &) = delete;

    void FreeList()
    {
        if (list)
            bus.FreeDeviceList();
        list = false;
    }
    void CloseDevice()
    {
        if (device)
            bus.Close();
        device = false;
    }

    bool context = false; // Init succeeded
    bool list = false;    // device list held
    bool device = false;  // a device is open

private:
    UtilUsbBus &bus;
};

} // namespace

std::unique_ptr<UtilUsbBus> MakeLibusbBus()
{
    return std::make_unique<LibusbBus>();
}

bool GetPrinterVidPid(const QString &text, int &vid, int &pid)
{
    const stModelEntry *model = FindModelInPortText(text);
    if (!model)
        return false;
    vid = model->usbVid;
    pid = model->usbPid;
    return true;
}

QString WantedSerial(const QString &port)
{
    const int at = port.indexOf("serial=", 0, Qt::CaseInsensitive);
    // 7 is the length of "serial=": "?serial=ABCDEFGHIJKL" gives "ABCDEFGHIJ". A shorter serial
    // number is returned as it is.
    return at >= 0 ? port.mid(at + 7, 10) : port.mid(6, 10);
}

int SendPrinterRequest(UtilUsbBus &bus, const QString &port, quint8 request, unsigned char *buffer,
                       int &transferred)
{
    transferred = 0;
    int vid = 0;
    int pid = 0;
    if (!GetPrinterVidPid(port, vid, pid))
        return -1;
    // Created before Init so that each return below releases what is held. A flag is set just
    // after its call succeeded, so a failed Init is not followed by Exit.
    BusHold hold(bus);
    if (bus.Init() < 0) {
        WRITE_LOG("Init Error");
        return -2;
    }
    hold.context = true;
    const int count = bus.GetDeviceList();
    if (count < 0) {
        WRITE_LOG("Get Device Error");
        return -3;
    }
    hold.list = true;

    const QString wanted = WantedSerial(port);
    // Tells -4 from -5 and describes just the last device looked at: a failed open on the last
    // device gives -4, but if a device of another model follows, the result is -5.
    bool lastCallFailed = false;
    // A device still open at the end of a pass is the wanted one, and that ends the search.
    for (int i = 0; i < count && !hold.device; ++i) {
        int deviceVid = 0;
        int devicePid = 0;
        int serialIndex = 0;
        if (bus.GetDeviceDescriptor(i, deviceVid, devicePid, serialIndex) < 0) {
            WRITE_LOG("*** libusb_get_device_descriptor failed! i:%d", i);
            WRITE_LOG("*** get_device_descriptor failed!");
            return -4;
        }
        lastCallFailed = false;
        if (deviceVid != vid || devicePid != pid)
            continue;
        if (bus.Open(i) < 0) {
            lastCallFailed = true;
            continue;
        }
        hold.device = true;
        unsigned char serial[64] = {};
        const int length = bus.GetStringAscii(serialIndex, serial, sizeof serial - 1);
        if (length < 0) {
            lastCallFailed = true;
            hold.CloseDevice();
            continue;
        }
        // The length is passed along, so the text does not depend on a terminator.
        const QString text = QString::fromLatin1(reinterpret_cast<const char *>(serial), length);
        // Compares at most the first 10 characters of the device's serial number, the longest that
        // WantedSerial returns.
        if (text.left(10).compare(wanted, Qt::CaseInsensitive) != 0)
            hold.CloseDevice();
    }
    // The list is no longer needed; the open handle keeps its device alive without it.
    hold.FreeList();
    if (!hold.device) {
        WRITE_LOG(lastCallFailed ? "*** get_device_descriptor failed!" : "Cannot open device");
        return lastCallFailed ? -4 : -5;
    }

    // An interface bound to a kernel driver cannot be claimed. A failed detach is not reported
    // here; the claim below then decides the outcome.
    if (bus.KernelDriverActive(0) == 1) {
        WRITE_LOG("Kernel Driver Active");
        if (bus.DetachKernelDriver(0) == 0)
            WRITE_LOG("Kernel Driver Detached!");
    }
    const int claimed = bus.ClaimInterface(0);
    if (claimed < 0) {
        if (request == c_ucStatusRequest)
            WRITE_LOG("Cannot Claim Interface,ret = %d", claimed);
        else
            WRITE_LOG("Cannot Claim Interface");
        return -6;
    }
    // The caller's buffer must hold all 1024 bytes: offset 7 plus request length 1017 fills it
    // exactly.
    std::memset(buffer, 0, c_iReplyBufferSize);
    // A failed transfer leaves a negative error in transferred while the function still returns 0,
    // so callers have to check both.
    transferred =
        bus.ControlTransfer(c_ucPrinterRequestType, request, 0, 0, buffer + c_iReplyOffset,
                            c_usRequestLength, c_uiRequestTimeoutMs);
    return 0;
}
