/*
 * Builds the bytes of scanner commands and turns scanner answers into SANE status codes, without
 * reading or writing the device itself. Every command begins with the same 8-byte header, and the
 * lock command adds the scan settings behind it. On the way back, the header checks tell records
 * and abort messages from other answers; then either the flag of a command response or the status
 * of a scan record is mapped to a result. Nothing is kept between calls, so results depend on the
 * arguments alone.
 */
#include "usbProtocol.h"

#include "daemonLog.h"

#include <cstring>

namespace
{

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12. Higher bits are
// dropped, which put32 relies on for its lower half.
void put16(unsigned char *at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// 0x12345678 is stored as 78 56 34 12.
void put32(unsigned char *at, uint32_t value)
{
    put16(at, value);
    put16(at + 2, value >> 16);
}

} // namespace

void buildCommandHeader(uint8_t cmdClass, uint8_t cmdCode, uint16_t dataSize,
                        unsigned char out[VEXA_USB_HEADER])
{
    out[0] = VEXA_CMD_START;
    out[1] = cmdClass;
    out[2] = cmdCode;
    out[3] = 0;
    put16(out + 4, dataSize);
    // Byte 6 is where a response carries its flag; 0x80 is the value
    // ConvertResponseFlagToErrorCode takes as success.
    out[6] = 0x80;
    out[7] = 0;
}

void buildLockCommand(const SettingInfo &info, unsigned char out[VEXA_LOCK_BLOCK])
{
    // Positions not set below, such as 34 to 40, must go out as zero rather than as stack
    // contents.
    std::memset(out, 0, VEXA_LOCK_BLOCK);
    // The announced size leaves out the header itself.
    buildCommandHeader(VEXA_CLASS_SCAN, 0x05, VEXA_LOCK_SENT - VEXA_USB_HEADER, out);
    const bool bw = info.bitDepth == 1;
    const bool compressed =
        info.compType == COMPRESSION_WICKED || info.compType == COMPRESSION_JPEG;
    // Depth 1 gives 1, depth 8 gives 2 and any other depth, such as 24, gives 3.
    out[8] = bw ? 1 : info.bitDepth == 8 ? 2 : 3;
    // One-bit scans go out with compression 0 whatever was asked for, and the next byte is then 0
    // too.
    out[9] = bw ? 0 : static_cast<unsigned char>(info.compType);
    out[10] = !bw && compressed ? 70 : 0;
    out[11] = 3;
    put32(out + 12, info.width);
    put32(out + 16, info.height);
    put32(out + 20, info.xStart);
    put32(out + 24, info.yStart);
    const bool feeder = info.feederEnabled != 0;
    // The feeder does not scan at 1200 dpi; it gets 600 in both directions.
    uint16_t x = info.xResolution, y = info.yResolution;
    // A feeder request of 1200 x 300 goes out as 600 x 600; the same request from the flatbed is
    // left alone.
    if (feeder && info.xResolution == 1200)
        x = y = 600;
    put16(out + 28, x);
    put16(out + 30, y);
    // isClient matters only with the feeder on; the flatbed is always a single page.
    out[32] = !feeder         ? SCAN_SOURCE_FLATBED_SINGLE_PAGE
              : info.isClient ? SCAN_SOURCE_ADF_MULTI_PAGE
                              : SCAN_SOURCE_ADF_SINGLE_PAGE;
    out[33] = 1;
    out[41] = info.backgroundRemoval != 0 ? 1 : 0;
    out[42] = info.backgroundRemovalParam;
    out[45] = info.BrightnessParam;
    out[46] = info.ContrastParam;
}

// The length is tested first, so a short or empty read is no match and no byte beyond it is looked
// at.
bool isScanHeader(const unsigned char *bytes, size_t n, uint8_t code)
{
    return n >= 3 && bytes[0] == VEXA_CMD_START && bytes[1] == VEXA_CLASS_SCAN && bytes[2] == code;
}

// Bytes 10 01 (hex) give 0x0110, that is 272. An incomplete header counts as no data.
uint16_t headerDataSize(const unsigned char *bytes, size_t n)
{
    return n < VEXA_USB_HEADER ? 0 : static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
}

// The command type matters only for flags 0x88 and 0x89, whose meaning differs between commands.
int ConvertResponseFlagToErrorCode(uint8_t flag, CommandType type)
{
    const char *failure = nullptr;
    switch (flag) {
    case 0x80:
        VexaDbgInfo("[VexaScanSDK] Response: Command was successfully executed\n");
        return SANE_STATUS_GOOD;
    case 0x81:
        failure = "Command is invalid or not supported";
        break;
    case 0x82:
        failure = "Command execution has failed";
        break;
    case 0x83:
        failure = "Lock required to execute command";
        break;
    case 0x84:
        failure = "Device is currently powered off";
        break;
    case 0x85:
        failure = "Catastrophic error";
        break;
    case 0x86:
        failure = "Communication error (Host software use only. Printer will not send this "
                  "error code.)";
        break;
    case 0x88:
        if (type == CMD_TYPE_SCAN_LOCK) {
            VexaDbgErr("[VexaScanSDK] Response: Lock could not be obtained - scanner resource "
                       "is already locked\n");
            return SANE_STATUS_DEVICE_BUSY;
        }
        if (type == CMD_TYPE_SCAN_START || type == CMD_TYPE_SCAN_POWER_ON_COMMAND)
            failure = "Invalid scan request - parameter error";
        // For other commands failure stays null: the flag is logged as unknown, yet the result is
        // an I/O error, unlike in the default branch.
        break;
    case 0x89:
        if (type == CMD_TYPE_SCAN_LOCK)
            failure = "Lock could not be obtained because device doesn't have enough memory to "
                      "perform scan";
        break;
    default:
        // Unknown flags of the scanner's own are not failures.
        VexaDbgErr("[VexaScanSDK] Response flag is unknown [0x%02x]\n", flag);
        return SANE_STATUS_GOOD;
    }
    if (failure)
        VexaDbgErr("[VexaScanSDK] Response: %s\n", failure);
    else
        VexaDbgErr("[VexaScanSDK] Response flag is unknown [0x%02x]\n", flag);
    return SANE_STATUS_IO_ERROR;
}

int decodeScanRecordHeader(const unsigned char *bytes, size_t n, ScanStatus *status,
                           uint16_t *payload)
{
    *status = SCAN_STATUS_OPERATION_CONTINUOUS;
    *payload = 0;
    // Checked before the data size, since an abort without data would otherwise pass as an empty
    // record. *status stays continuous, so only the result tells the caller.
    if (isScanHeader(bytes, n, VEXA_CODE_ABORT)) {
        VexaDbgInfo("[VexaScanSDK] ScanAbort Command from Device.\n");
        return SANE_STATUS_CANCELLED;
    }
    const uint16_t dataSize = headerDataSize(bytes, n);
    if (dataSize == 0)
        return SANE_STATUS_GOOD;
    // The header buffer is cleared before each read: a missing status byte is 0.
    const uint8_t st = n > VEXA_USB_HEADER ? bytes[8] : 0;
    VexaDbgInfo("[VexaScanSDK]   ** status = %d, resCmd.dataSize = %d\n", st, dataSize);
    *status = static_cast<ScanStatus>(st);
    // *payload becomes non-zero only in the continuous case, so ScanRecord reads no image data
    // after any other status.
    switch (st) {
    case SCAN_STATUS_OPERATION_CONTINUOUS:
        // A record shorter than its own fields announces a negative payload.
        if (dataSize < VEXA_RECORD_FIELDS)
            return SANE_STATUS_IO_ERROR;
        *payload = static_cast<uint16_t>(dataSize - VEXA_RECORD_FIELDS);
        return SANE_STATUS_GOOD;
    case SCAN_STATUS_END_OF_DATA:
        return SANE_STATUS_EOF;
    case SCAN_STATUS_ABORTED_OUT_OF_MEMORY:
        return SANE_STATUS_NO_MEM;
    case SCAN_STATUS_ABORTED_BY_REQUEST:
    case SCAN_STATUS_ABORTED_BY_DEVICE:
        return SANE_STATUS_CANCELLED;
    case SCAN_STATUS_ABORTED_PAPER_JAM:
        return SANE_STATUS_JAMMED;
    // These succeed without payload; the caller tells them apart by *status.
    case SCAN_STATUS_END_OF_PAGE:
    case SCAN_STATUS_BEGIN_OF_SCAN:
    case SCAN_STATUS_BEGIN_OF_PAGE:
        return SANE_STATUS_GOOD;
    // *status keeps the unknown value for the caller.
    default:
        return SANE_STATUS_INVAL;
    }
}
