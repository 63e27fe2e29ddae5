// The scanner behind the request-reader fuzzer: cheap and deterministic.
// The maker's vendor has two devices whose handles are descriptors of /dev/null,
// so handle checks, reopen and close all have something to work on; scan
// starts fail, so that no data process is ever forked.
#include "tcpcommanddef.h"
#include "usbcommanddef.h"
#include "vexa-usb.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Fills table from its start and returns how many entries it wrote, so the caller's table needs
// room for two. Without comparePid both products are listed; with it and pid 2, only product 2 is,
// at table[0]. The descriptors are the caller's to close.
int vexa_find_device(int16_t vid, int16_t pid, VEXA_USB_DEV *table, bool comparePid)
{
    if (static_cast<uint16_t>(vid) != VEXA_VENDOR_ID)
        return 0;
    int count = 0;
    for (uint16_t product = 1; product <= 2; ++product) {
        if (comparePid && static_cast<uint16_t>(pid) != product)
            continue;
        // One descriptor per entry, so closing one device leaves the other open. If the open
        // fails, the entries made so far still count.
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            break;
        std::memset(&table[count], 0, sizeof table[count]);
        table[count].fd = fd;
        table[count].dev_des.idVendor = VEXA_VENDOR_ID;
        table[count].dev_des.idProduct = product;
        table[count].dev_des.iSerialNumber = static_cast<uint8_t>(product);
        ++count;
    }
    return count;
}

USBFindDevRes converToDevRes(int fd, const usb_device_descriptor *descriptor)
{
    USBFindDevRes res;
    std::memset(&res, 0, sizeof res);
    res.fd = fd;
    res.vid = descriptor->idVendor;
    res.pid = descriptor->idProduct;
    // The serial number follows the product: iSerialNumber 1 gives "SN-A", 2 gives "SN-B".
    std::snprintf(res.SerialNumber, sizeof res.SerialNumber, "SN-%c",
                  'A' + descriptor->iSerialNumber - 1);
    return res;
}

int vexa_init(int)
{
    return SANE_STATUS_GOOD;
}

void vexa_close_device(int fd)
{
    // Zero is skipped, so that a zeroed handle does not close standard input.
    if (fd != 0)
        ::close(fd);
}

int vexa_clear_halt(int, unsigned int ep)
{
    // One endpoint succeeds and the rest fail, so the caller's two outcomes both depend on the
    // input.
    return ep == 0x82 ? SANE_STATUS_GOOD : SANE_STATUS_IO_ERROR;
}

int vexa_resetep(int, unsigned int)
{
    return SANE_STATUS_GOOD;
}

int ScanStart(int)
{
    return SANE_STATUS_DEVICE_BUSY;
}

int ScanUnlock(int)
{
    return SANE_STATUS_GOOD;
}

int ScanGetScanSizes(int)
{
    return SANE_STATUS_GOOD;
}

int ScanPowerOn(int)
{
    return SANE_STATUS_GOOD;
}

int ScanAbort(int)
{
    return SANE_STATUS_GOOD;
}

int ScanLock(int, const SettingInfo *info)
{
    // The request's own settings decide between success and busy.
    return info->feederEnabled ? SANE_STATUS_GOOD : SANE_STATUS_DEVICE_BUSY;
}

int ScanADFStatus(int, ADFStatus *status)
{
    *status = ADF_STATUS_LOADED;
    return SANE_STATUS_GOOD;
}

int ScanDeviceProperties(int, ResScanDeviceProperties *properties)
{
    // Fills the whole structure, padding included, so no uninitialised byte can get into a reply
    // built from it.
    std::memset(properties, 0x5a, sizeof *properties);
    return SANE_STATUS_GOOD;
}

int ScanRecord(int, ScanStatus *status, unsigned char **, uint16_t *, uint16_t *length)
{
    *status = SCAN_STATUS_END_OF_DATA;
    *length = 0;
    return SANE_STATUS_EOF;
}

// Builds the reply in the caller's body and puts its length in *length. The length is zeroed
// before the type check, so a refused type reports an empty body.
int vexa_send_osl(VexaSocket *socket, char *body, OSL_CMD_TYPE type, int *length)
{
    *length = 0;
    if (type < OSL_CMD_FAMILYTYPE || type > OSL_CMD_SUMMARY)
        return SANE_STATUS_IO_ERROR;
    // The address text is terminated here: the server checked it.
    *length = std::snprintf(body, VEXA_OSL_MAX_BODY, "<reply to='%s' type='%d'/>",
                            socket->szScannerIP, static_cast<int>(type));
    return SANE_STATUS_GOOD;
}

int vexa_http_ScanStart(VexaSocket *socket, const SettingInfo *)
{
    return std::strlen(socket->szScannerIP) > 6 ? SANE_STATUS_IO_ERROR : SANE_STATUS_INVAL;
}

int vexa_tcp_ScanRecord(VexaSocket *, ScanStatus *status, unsigned char **, int *, int *length)
{
    *status = SCAN_STATUS_END_OF_DATA;
    *length = 0;
    return SANE_STATUS_EOF;
}

int vexa_http_ScanAbort(VexaSocket *)
{
    return SANE_STATUS_GOOD;
}

int vexa_http_DeviceProperties(VexaSocket *, ScannerCapabilities *capabilities)
{
    // Only maxres is written; the other fields keep what the caller put there.
    capabilities->maxres = 600;
    return SANE_STATUS_GOOD;
}

int vexa_http_adfstatus(VexaSocket *, ADFStatus *status)
{
    *status = ADF_STATUS_EMPTY;
    return SANE_STATUS_GOOD;
}
