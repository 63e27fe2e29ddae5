// The USB scanners' command protocol over their bulk endpoints, as the
// connection server calls it. Every function takes a device handle opened by
// a device walk (vexa-usb.h) and returns a SANE status, or -1 when the
// response read fails outright.
#pragma once

#include "commDef.h"

#include <cstdint>

// Selects the response time-out and flag mapping of a command.
enum CommandType : int32_t {
    CMD_TYPE_SCAN_START = 0,
    CMD_TYPE_SCAN_DEVICE_PROPERTIES = 1,
    CMD_TYPE_SCAN_ADF_STATUS = 2,
    CMD_TYPE_SCAN_LOCK = 3,
    CMD_TYPE_SCAN_UNLOCK = 4,
    CMD_TYPE_SCAN_GET_SCAN_SIZES = 5,
    CMD_TYPE_SCAN_ABORT = 6,
    CMD_TYPE_SCAN_POWER_ON_COMMAND = 7,
    CMD_TYPE_SCAN_RECORD = 8,
};

int ScanStart(int fd);
int ScanUnlock(int fd);
int ScanGetScanSizes(int fd);
int ScanPowerOn(int fd);
int ScanAbort(int fd);
int ScanLock(int fd, const SettingInfo *info);
// *status is set only when the result is 0.
int ScanADFStatus(int fd, ADFStatus *status);
// *properties is set only when the result is 0.
int ScanDeviceProperties(int fd, ResScanDeviceProperties *properties);

// Reads one scan record. *buffer (malloc'ed, owned by the caller, grown as
// needed with *bufferSize following it) receives the payload, *length its size.
int ScanRecord(int fd, ScanStatus *status, unsigned char **buffer, uint16_t *bufferSize,
               uint16_t *length);
