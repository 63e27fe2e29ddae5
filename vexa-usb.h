// The usbfs device layer: the device walk that finds and opens scanners, and
// the record that describes a found device to the client. A device is known
// by the descriptor of its opened device file, its handle.
#pragma once

#include "commDef.h"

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

// Opens every device whose vendor id (and, when comparePid is set, product
// id) matches into table[0..], which holds VEXA_MAX_USB_DEV entries and is
// owned by the caller. Returns the number opened, or -1 when no usbfs root
// can be read. The ids are compared by their low 16 bits.
int vexa_find_device(int16_t vid, int16_t pid, VEXA_USB_DEV *table, bool comparePid);

// The client's record for a found device, with its strings read from it.
USBFindDevRes converToDevRes(int fd, const usb_device_descriptor *descriptor);

int vexa_init(int fd);
void vexa_close_device(int fd);
int vexa_clear_halt(int fd, unsigned int ep);
int vexa_resetep(int fd, unsigned int ep);
