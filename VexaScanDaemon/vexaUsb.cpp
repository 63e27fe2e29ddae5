/*
 * Talks to USB devices straight through the Linux usbfs nodes, with plain file descriptors and
 * ioctls. The search opens each numbered node, compares the IDs in its device descriptor and
 * leaves the matching ones open in the caller's table. Those descriptors then go to the string,
 * control and bulk calls, and the caller ends each with vexa_close_device. String reads go through
 * the control call, and the bulk path uses the same request to probe a device after a failed
 * transfer. Nothing is kept between calls except the open descriptors.
 */
#include "vexa-usb.h"

#include "daemonLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

const char *const usbpath[] = {"/dev/bus/usb", "/proc/bus/usb"};

bool startsWithDigit(const char *name)
{
    return name[0] >= '0' && name[0] <= '9';
}

// Low byte first, as USB sends its 16-bit fields: the bytes 34 12 give 0x1234.
uint16_t le16(const unsigned char *at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Opens the devices of one bus folder that match; returns the new count.
int walkBus(const char *busPath, uint16_t vid, uint16_t pid, bool comparePid, VEXA_USB_DEV *table,
            int count)
{
    DIR *bus = ::opendir(busPath);
    if (!bus) {
        VexaDbgErr("[VexaScanSDK] open dir err:%s\n", busPath);
        return count;
    }
    // The limit is tested before the next entry is read, so table needs room for VEXA_MAX_USB_DEV
    // entries and is never written past them.
    while (count < VEXA_MAX_USB_DEV) {
        const dirent *entry = ::readdir(bus);
        if (!entry)
            break;
        if (!startsWithDigit(entry->d_name))
            continue;
        char path[4096];
        // snprintf returns the length it needed, so a result of sizeof path or more means the path
        // was cut short and could name another node.
        if (std::snprintf(path, sizeof path, "%s/%s", busPath, entry->d_name) >=
            static_cast<int>(sizeof path))
            continue;
        // The usbfs transfer ioctls need a descriptor open for writing; O_CLOEXEC keeps it out of
        // programs the process starts.
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            VexaDbgErr("[VexaScanSDK] open usb err:%s\n", path);
            continue;
        }
        unsigned char bytes[sizeof(usb_device_descriptor)] = {};
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        usb_device_descriptor descriptor;
        std::memcpy(&descriptor, bytes, sizeof descriptor);
        // idVendor and idProduct lie at 8 and 10; a shorter read cannot match.
        const bool match =
            got >= 12 && le16(bytes + 8) == vid && (!comparePid || le16(bytes + 10) == pid);
        if (!match) {
            ::close(fd);
            continue;
        }
        // From here the descriptor belongs to the table and outlives this walk.
        table[count].fd = fd;
        table[count].dev_des = descriptor;
        ++count;
    }
    ::closedir(bus);
    return count;
}

} // namespace

// Returns the number of matches, 0 when none is found, or -1 when neither root folder opens. With
// comparePid false, any product of the vendor matches.
int vexa_find_device(int16_t vid, int16_t pid, VEXA_USB_DEV *table, bool comparePid)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    DIR *root = nullptr;
    const char *rootPath = nullptr;
    // The first root that opens is the only one searched, even if it holds no matching device.
    for (const char *candidate : usbpath) {
        root = ::opendir(candidate);
        if (root) {
            rootPath = candidate;
            break;
        }
        VexaDbgErr("[VexaScanSDK] open dir err:%s\n", candidate);
    }
    if (!root) {
        VexaDbgErr("[VexaScanSDK] find busdir err:%s\n", usbpath[1]);
        return -1;
    }
    int count = 0;
    while (count < VEXA_MAX_USB_DEV) {
        const dirent *entry = ::readdir(root);
        if (!entry)
            break;
        if (!startsWithDigit(entry->d_name))
            continue;
        char busPath[4096];
        if (std::snprintf(busPath, sizeof busPath, "%s/%s", rootPath, entry->d_name) >=
            static_cast<int>(sizeof busPath))
            continue;
        // The count goes in and comes back as a running total, so each bus appends to the table:
        // after 2 matches on one bus, a single match on the next makes it return 3. The casts
        // restore IDs above 0x7FFF, which arrive negative: -28672 becomes 0x9000.
        count = walkBus(busPath, static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), comparePid,
                        table, count);
    }
    ::closedir(root);
    return count;
}

USBFindDevRes converToDevRes(int fd, const usb_device_descriptor *descriptor)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    USBFindDevRes res;
    std::memset(&res, 0, sizeof res);
    res.fd = fd;
    res.vid = descriptor->idVendor;
    res.pid = descriptor->idProduct;
    struct {
        uint8_t index;
        char *field;
        const char *line;
    } const strings[] = {
        {descriptor->iManufacturer, res.Manufacturer, "[VexaScanSDK] - Manufacturer : %s\n"},
        {descriptor->iProduct, res.Product, "[VexaScanSDK] - Product : %s\n"},
        {descriptor->iSerialNumber, res.SerialNumber, "[VexaScanSDK] - Serial Number: %s\n"},
    };
    for (const auto &s : strings) {
        // Index 0 means the device has no such string. A failed read writes nothing, so the field
        // stays empty from the memset. Each field must hold 1024 bytes.
        if (s.index != 0 && vexa_get_string_simple(fd, s.index, s.field, 1024) > 0)
            VexaDbgInfo(s.line, s.field);
    }
    return res;
}

// Returns the number of data bytes moved, or a negative value on failure. The top bit of
// requestType sets the direction, and data must hold length bytes, which has to fit in 16 bits.
int vexa_control_msg(int fd, int requestType, int request, int value, int index, char *data,
                     int length, int timeoutMs)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    usbdevfs_ctrltransfer transfer;
    std::memset(&transfer, 0, sizeof transfer);
    transfer.bRequestType = static_cast<uint8_t>(requestType);
    transfer.bRequest = static_cast<uint8_t>(request);
    transfer.wValue = static_cast<uint16_t>(value);
    transfer.wIndex = static_cast<uint16_t>(index);
    transfer.wLength = static_cast<uint16_t>(length);
    transfer.timeout = static_cast<uint32_t>(timeoutMs);
    transfer.data = data;
    const int result = ::ioctl(fd, USBDEVFS_CONTROL, &transfer);
    if (result < 0)
        VexaDbgErr("[VexaScanSDK] USB error: error sending control message\n");
    return result;
}

int vexa_get_string(int fd, int index, int langid, char *buffer, int length)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    // A standard GET_DESCRIPTOR request to the device: the high byte of the value is type 3,
    // string, and the low byte the index, so string 2 asks for 0x0302. Index 0 gives the table of
    // language IDs.
    return vexa_control_msg(fd, 0x80, 6, 0x0300 + index, langid, buffer, length, 1000);
}

// Turns UTF-16LE into single bytes, with '?' for a unit whose high byte is not 0. The bytes 08 03
// 51 00 2C 67 34 00 give "Q?4" and the result 3. The errors -5 and -27 leave out untouched.
int decodeStringDescriptor(const unsigned char *bytes, int received, char *out, size_t size)
{
    if (received < 2 || bytes[1] != 3)
        return -5;
    const int length = bytes[0];
    if (length > received)
        return -27;
    // Must come before the loop: size - 1 would wrap round for 0, and the terminator would have no
    // room.
    if (size == 0)
        return -5;
    size_t written = 0;
    // Testing i + 1 drops an odd last byte instead of reading past the descriptor's stated length.
    for (int i = 2; i + 1 < length && written < size - 1; i += 2)
        out[written++] = bytes[i + 1] == 0 ? static_cast<char>(bytes[i]) : '?';
    out[written] = '\0';
    return static_cast<int>(written);
}

int vexa_get_string_simple(int fd, int index, char *buffer, size_t size)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    unsigned char work[256] = {};
    int result = vexa_get_string(fd, 0, 0, reinterpret_cast<char *>(work), 255);
    if (result < 0)
        return result;
    // Two header bytes and one language ID are the least that is usable. The bytes 04 03 09 04
    // give the language 0x0409, which the second request needs.
    if (result < 4)
        return -5;
    const int langid = le16(work + 2);
    std::memset(work, 0, sizeof work);
    result = vexa_get_string(fd, index, langid, reinterpret_cast<char *>(work), 255);
    if (result < 0)
        return result;
    return decodeStringDescriptor(work, result, buffer, size);
}

// Returns the bytes moved, or a negative value when the device no longer answers. A result of 0
// also covers a failed transfer on a device that still answers the probe. The timeout applies to
// each chunk, not to the whole call.
int usb_bulk(int fd, unsigned int ep, unsigned char *data, int size, int timeoutMs)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    const bool in = (ep & 0x80) != 0;
    int done = 0;
    while (done < size) {
        const int chunk = std::min(VEXA_BULK_CHUNK, size - done);
        usbdevfs_bulktransfer transfer;
        std::memset(&transfer, 0, sizeof transfer);
        transfer.ep = ep;
        transfer.len = static_cast<unsigned int>(chunk);
        transfer.timeout = static_cast<unsigned int>(timeoutMs);
        transfer.data = data + done;
        const int moved = ::ioctl(fd, USBDEVFS_BULK, &transfer);
        if (moved < 0) {
            // A device that still answers a control request has only timed out.
            char probe[256];
            const int alive = vexa_get_string(fd, 0, 0, probe, sizeof probe);
            if (alive >= 0)
                return 0;
            VexaDbgErr("[VexaScanSDK] ** vexa_get_string ret:%d\n", alive);
            return alive;
        }
        done += std::min(moved, chunk);
        // A short read marks the end of what the device sent, so asking again would only wait for
        // the timeout. A short write goes on with the remaining bytes.
        if (in && moved < chunk)
            break;
    }
    return done;
}

int vexa_bulk_write(int fd, const unsigned char *data, int size, int timeoutMs)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    // Descriptor 0 counts as no device here, as it does in vexa_close_device.
    if (fd <= 0 || !data)
        return -1;
    // USBDEVFS_BULK takes a writable pointer for both directions.
    return usb_bulk(fd, VEXA_EP_OUT, const_cast<unsigned char *>(data), size, timeoutMs);
}

int vexa_bulk_read(int fd, unsigned char *buffer, int size, int timeoutMs)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    if (fd <= 0 || !buffer)
        return -1;
    return usb_bulk(fd, VEXA_EP_IN, buffer, size, timeoutMs);
}

// Resets the endpoint's state on the host side only; vexa_clear_halt also sends the device a
// request to clear the halt.
int vexa_resetep(int fd, unsigned int ep)
{
    unsigned int endpoint = ep;
    return ::ioctl(fd, USBDEVFS_RESETEP, &endpoint) != 0 ? SANE_STATUS_IO_ERROR : SANE_STATUS_GOOD;
}

int vexa_clear_halt(int fd, unsigned int ep)
{
    unsigned int endpoint = ep;
    const int result = ::ioctl(fd, USBDEVFS_CLEAR_HALT, &endpoint);
    VexaDbgInfo("[VexaScanSDK] vexa_clear_halt ret:%d", result);
    return result != 0 ? SANE_STATUS_IO_ERROR : SANE_STATUS_GOOD;
}

int vexa_init(int fd)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    (void)fd;
    return SANE_STATUS_GOOD;
}

void vexa_close_device(int fd)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    // Skipping 0 keeps an unset descriptor from closing standard input.
    if (fd != 0)
        ::close(fd);
}
