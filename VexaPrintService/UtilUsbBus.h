// The libusb calls the status worker makes, behind a small interface, so the
// device selection and the requests can run against a scripted bus in tests.
// One object is one libusb context, used by one thread for one request.
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class UtilUsbBus
{
public:
    virtual ~UtilUsbBus() = default;

    // libusb_init; 0 or a negative libusb error.
    virtual int Init() = 0;
    // libusb_exit; after Init succeeded.
    virtual void Exit() = 0;
    // libusb_get_device_list: the number of devices or a negative error.
    virtual int GetDeviceList() = 0;
    virtual void FreeDeviceList() = 0;
    // libusb_get_device_descriptor of device i of the list.
    virtual int GetDeviceDescriptor(int i, int &vendorId, int &productId, int &serialIndex) = 0;
    // libusb_open of device i; at most one device is open at a time.
    virtual int Open(int i) = 0;
    virtual void Close() = 0;
    // On the open device: libusb_get_string_descriptor_ascii, the bytes
    // read or a negative error.
    virtual int GetStringAscii(int index, unsigned char *data, int length) = 0;
    virtual int KernelDriverActive(int interfaceNumber) = 0;
    virtual int DetachKernelDriver(int interfaceNumber) = 0;
    virtual int ClaimInterface(int interfaceNumber) = 0;
    // libusb_control_transfer: bytes transferred or a negative error.
    virtual int ControlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index,
                                unsigned char *data, quint16 length, unsigned int timeoutMs) = 0;
};

// The real bus through libusb-1.0.
std::unique_ptr<UtilUsbBus> MakeLibusbBus();

// The printer's class-specific requests, both device to host on interface 0.
constexpr quint8 c_ucPrinterRequestType = 0xA1;
constexpr quint8 c_ucStatusRequest = 0x33;
constexpr quint8 c_ucCancelRequest = 0x34;
constexpr quint16 c_usRequestLength = 1017;
constexpr unsigned int c_uiRequestTimeoutMs = 2000;
// The data stage lands behind this many zero bytes of a buffer this long.
constexpr int c_iReplyOffset = 7;
constexpr int c_iReplyBufferSize = 1024;

// Vendor and product id of the first supported model whose code directly
// followed by "?" occurs in the port text.
bool GetPrinterVidPid(const QString &text, int &vid, int &pid);

// The serial number a USB port text names: the 10 characters after
// "serial=" (any case), or from the seventh character on without it.
QString WantedSerial(const QString &port);

// Selects the printer of the port text on the bus, claims interface 0 and
// sends the request into buffer (c_iReplyBufferSize bytes, zeroed first,
// data at c_iReplyOffset). Returns 0 with transferred = the transfer's
// result, or -1 (no model in the port), -2 (no context), -3 (no device
// list), -4 (descriptor or last libusb call failed), -5 (no such printer),
// -6 (interface not claimed). Everything acquired is released on every path.
int SendPrinterRequest(UtilUsbBus &bus, const QString &port, quint8 request, unsigned char *buffer,
                       int &transferred);
