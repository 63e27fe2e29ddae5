// The usbfs device layer: the device walk that finds and opens scanners, and
// the record that describes a found device to the client. A device is known
// by the descriptor of its opened device file, its handle.
#pragma once

#include "commDef.h"

#include <cstddef>
#include <cstdint>

// The standard USB device descriptor, as usbfs returns it.
struct usb_device_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
} __attribute__((packed));
static_assert(sizeof(usb_device_descriptor) == 18, "usb_device_descriptor layout");

struct VEXA_USB_DEV {
    int fd; // open descriptor of the device file
    usb_device_descriptor dev_des;
};

// Size of the device table a walk fills.
constexpr int VEXA_MAX_USB_DEV = 64;

// The maker's USB vendor id, a build setting shared with the print side:
// the daemon opens devices of this vendor only.
constexpr uint16_t VEXA_VENDOR_ID = VEXA_PRINTER_VENDOR_ID;

// Opens every device whose vendor id (and, when comparePid is set, product
// id) matches into table[0..], which holds VEXA_MAX_USB_DEV entries and is
// owned by the caller. Returns the number opened, or -1 when no usbfs root
// can be read. The ids are compared by their low 16 bits.
int vexa_find_device(int16_t vid, int16_t pid, VEXA_USB_DEV *table, bool comparePid);

// The client's record for a found device, with its strings read from it.
USBFindDevRes converToDevRes(int fd, const usb_device_descriptor *descriptor);

// Always 0: the walk has already opened the device.
int vexa_init(int fd);
// Closes the handle unless it is 0.
void vexa_close_device(int fd);
// 0, or SANE_STATUS_IO_ERROR when the ioctl fails.
int vexa_clear_halt(int fd, unsigned int ep);
int vexa_resetep(int fd, unsigned int ep);

// Bulk endpoints of the scanners and the size of one bulk transfer.
constexpr unsigned int VEXA_EP_OUT = 0x02;
constexpr unsigned int VEXA_EP_IN = 0x82;
constexpr int VEXA_BULK_CHUNK = 512;

// A control transfer; bytes transferred, or -1. Time-out in milliseconds.
int vexa_control_msg(int fd, int requestType, int request, int value, int index, char *data,
                     int length, int timeoutMs);
// Reads string descriptor index in the language; as vexa_control_msg.
int vexa_get_string(int fd, int index, int langid, char *buffer, int length);
// The string as Latin-1 text in buffer (at most size - 1 characters and a
// terminating zero byte); its length, or a negative code.
int vexa_get_string_simple(int fd, int index, char *buffer, size_t size);

// Moves size bytes in transfers of VEXA_BULK_CHUNK; on the IN endpoint a
// short transfer ends the data. Returns the bytes moved; 0 when a transfer
// failed on a device that still answers (a time-out); -1 when it is gone.
int usb_bulk(int fd, unsigned int ep, unsigned char *data, int size, int timeoutMs);
// usb_bulk on VEXA_EP_OUT / VEXA_EP_IN; -1 when fd is not above 0 or data is null.
int vexa_bulk_write(int fd, const unsigned char *data, int size, int timeoutMs);
int vexa_bulk_read(int fd, unsigned char *buffer, int size, int timeoutMs);

// Decodes a string descriptor of received bytes into Latin-1 text: every
// UTF-16LE character outside Latin-1 becomes '?'. At most size - 1
// characters and a zero byte go to out. The number of characters, -5 when
// the bytes are not a string descriptor, -27 when it claims more bytes than
// were received.
int decodeStringDescriptor(const unsigned char *bytes, int received, char *out, size_t size);
