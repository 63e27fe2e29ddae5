// The bytes of the USB scanner command protocol, apart from the transfers
// that carry them: command headers, the lock block, the response flag
// mapping and the scan record header. Every function takes and returns plain
// bytes, so it can be checked without a scanner.
#pragma once

#include "usbcommanddef.h"

#include <cstddef>
#include <cstdint>

constexpr size_t VEXA_USB_HEADER = 8;        // ReqCommon / ResCommon
constexpr size_t VEXA_LOCK_BLOCK = 56;       // ReqScanLock as built
constexpr size_t VEXA_LOCK_SENT = 55;        // the bytes a lock sends
constexpr size_t VEXA_RECORD_FIELDS = 23;    // ResScanRecord after its header
constexpr size_t VEXA_RESPONSE_BUFFER = 200; // m_ResComBuf

constexpr uint8_t VEXA_CMD_START = 0x1B;
constexpr uint8_t VEXA_CLASS_SCAN = 0x53;
constexpr uint8_t VEXA_CLASS_POWER = 0x44;
constexpr uint8_t VEXA_CODE_RECORD = 0x02;
constexpr uint8_t VEXA_CODE_ABORT = 0x0F;

// Lock sources; the daemon sends only the feeder ones and the flatbed single page.
enum ScanSource : uint8_t {
    SCAN_SOURCE_AUTO = 0,
    SCAN_SOURCE_FLATBED_SINGLE_PAGE = 1,
    SCAN_SOURCE_FLATBED_MULTI_PAGE = 2,
    SCAN_SOURCE_ADF_MULTI_PAGE = 3,
    SCAN_SOURCE_ADF_SINGLE_PAGE = 4,
};

// A command header: 1B, class, code, 0, dataSize (little-endian), 0x80, 0.
void buildCommandHeader(uint8_t cmdClass, uint8_t cmdCode, uint16_t dataSize,
                        unsigned char out[VEXA_USB_HEADER]);

// The lock command with the scan parameters; all bytes not set are 0.
void buildLockCommand(const SettingInfo &info, unsigned char out[VEXA_LOCK_BLOCK]);

// True when the first three bytes are 1B 53 code.
bool isScanHeader(const unsigned char *bytes, size_t n, uint8_t code);

// dataSize of a received header (0 when fewer than 8 bytes).
uint16_t headerDataSize(const unsigned char *bytes, size_t n);

// The result of a response flag for a command type; writes its log line.
int ConvertResponseFlagToErrorCode(uint8_t flag, CommandType type);

// Decodes a scan record header of n received bytes (n is 0 after a header
// read that brought nothing). Gives the record's status, the payload bytes
// that follow it, and the result: 0 (go on, read *payload bytes when above
// 0), 2 aborted, 4, 5, 6, 9 (malformed), 10.
int decodeScanRecordHeader(const unsigned char *bytes, size_t n, ScanStatus *status,
                           uint16_t *payload);
