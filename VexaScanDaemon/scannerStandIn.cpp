// Scanner operations of a daemon built without its USB and network layers:
// no usbfs root is found, so no device handle ever exists, and every network
// scanner fails as an unreachable one does (SANE_STATUS_IO_ERROR).
#include "tcpcommanddef.h"
#include "usbcommanddef.h"
#include "vexa-usb.h"

#include <cstring>
#include <unistd.h>

// Leaves the caller's device array untouched, so nothing may be read from it after this call.
int vexa_find_device(int16_t, int16_t, VEXA_USB_DEV *, bool)
{
    return -1;
}

// The conversion works here as on real hardware data; fields other than fd, vid and pid come out
// zero, because the struct is cleared first.
USBFindDevRes converToDevRes(int fd, const usb_device_descriptor *descriptor)
{
    USBFindDevRes res;
    std::memset(&res, 0, sizeof res);
    res.fd = fd;
    res.vid = descriptor->idVendor;
    res.pid = descriptor->idProduct;
    return res;
}

// Reports success although nothing is set up, so a caller gets past initialisation and meets the
// failure at its first scanner command.
int vexa_init(int)
{
    return SANE_STATUS_GOOD;
}

void vexa_close_device(int fd)
{
    // Descriptor 0 counts as no device and stays open; any other value goes to the system's close.
    if (fd != 0)
        ::close(fd);
}

int vexa_clear_halt(int, unsigned int)
{
    return SANE_STATUS_IO_ERROR;
}

int vexa_resetep(int, unsigned int)
{
    return SANE_STATUS_IO_ERROR;
}

int ScanStart(int)
{
    return SANE_STATUS_IO_ERROR;
}

int ScanUnlock(int)
{
    return SANE_STATUS_IO_ERROR;
}

int ScanGetScanSizes(int)
{
    return SANE_STATUS_IO_ERROR;
}

int ScanPowerOn(int)
{
    return SANE_STATUS_IO_ERROR;
}

int ScanAbort(int)
{
    return SANE_STATUS_IO_ERROR;
}

int ScanLock(int, const SettingInfo *)
{
    return SANE_STATUS_IO_ERROR;
}

// The status is not written, so the caller must look at the result before using it.
int ScanADFStatus(int, ADFStatus *)
{
    return SANE_STATUS_IO_ERROR;
}

int ScanDeviceProperties(int, ResScanDeviceProperties *)
{
    return SANE_STATUS_IO_ERROR;
}

// Sets status and length before failing, so the caller finds an empty record instead of
// uninitialised values; its buffer and buffer size stay as they were.
int ScanRecord(int, ScanStatus *status, unsigned char **, uint16_t *, uint16_t *length)
{
    *status = SCAN_STATUS_OPERATION_CONTINUOUS;
    *length = 0;
    return SANE_STATUS_IO_ERROR;
}

int vexa_send_osl(VexaSocket *, char *, OSL_CMD_TYPE, int *length)
{
    *length = 0;
    return SANE_STATUS_IO_ERROR;
}

int vexa_http_ScanStart(VexaSocket *, const SettingInfo *)
{
    return SANE_STATUS_IO_ERROR;
}

// Gives the same empty record as ScanRecord.
int vexa_tcp_ScanRecord(VexaSocket *, ScanStatus *status, unsigned char **, int *, int *length)
{
    *status = SCAN_STATUS_OPERATION_CONTINUOUS;
    *length = 0;
    return SANE_STATUS_IO_ERROR;
}

int vexa_http_ScanAbort(VexaSocket *)
{
    return SANE_STATUS_IO_ERROR;
}

int vexa_http_DeviceProperties(VexaSocket *, ScannerCapabilities *)
{
    return SANE_STATUS_IO_ERROR;
}

int vexa_http_adfstatus(VexaSocket *, ADFStatus *)
{
    return SANE_STATUS_IO_ERROR;
}
