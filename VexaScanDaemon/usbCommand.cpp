// The USB scanner commands over the bulk endpoints: each builds its bytes
// (usbProtocol), sends them, and reads and maps the response.
#include "usbcommanddef.h"

#include "daemonLog.h"
#include "usbProtocol.h"
#include "vexa-usb.h"

#include <cstdlib>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace
{

constexpr int WriteTimeoutMs = 5000;
constexpr int ResponseTimeoutMs = 5000;
// Applies to the first read of a feeder status response only; repeated reads in ResponseScanner
// use ResponseTimeoutMs.
constexpr int FeederTimeoutMs = 15000;
// Counts for the record header and again for each payload read, so one record can take far longer
// than 30 seconds.
constexpr int RecordTimeoutMs = 30000;
// Counts every payload read, successful ones included: at worst 10 x 30 s = 300 s pass before
// ReadWithRetry gives up.
constexpr int PayloadTries = 10;

// The last response of this process, cleared before every response read.
unsigned char m_ResComBuf[VEXA_RESPONSE_BUFFER];

// Turns the outcome of the write into a SANE status: -1 becomes an I/O error, while 0 bytes
// written means the scanner is busy, which a caller can tell apart.
int RequestScanner(int fd, const unsigned char *bytes, int count)
{
    VexaDbgInfo("[VexaScanSDK] [enter] request size = %d\n", count);
    const int written = vexa_bulk_write(fd, bytes, count, WriteTimeoutMs);
    int result = SANE_STATUS_GOOD;
    if (written == -1 || written == 0) {
        result = written == -1 ? SANE_STATUS_IO_ERROR : SANE_STATUS_DEVICE_BUSY;
        VexaDbgErr("[VexaScanSDK] RequestScanner failed.\n");
    }
    VexaDbgInfo("[VexaScanSDK] [exit] nRet[0x%08x]\n", result);
    return result;
}

// A read of the response buffer; the count, 0 or -1.
int readResponse(int fd, int timeoutMs)
{
    // Without this, bytes beyond a short response would still hold the previous one, and callers
    // that read fixed positions, such as byte 7 or 8, would take them for new data.
    std::memset(m_ResComBuf, 0, sizeof m_ResComBuf);
    return vexa_bulk_read(fd, m_ResComBuf, sizeof m_ResComBuf, timeoutMs);
}

// Reads the answer to the command just sent and maps its flag byte to a status. A failed read
// gives -1 here, not SANE_STATUS_IO_ERROR as in RequestScanner, so callers should compare with
// SANE_STATUS_GOOD rather than with one error code. The response stays in m_ResComBuf for the
// caller.
int ResponseScanner(int fd, CommandType type)
{
    int result = SANE_STATUS_GOOD;
    int got =
        readResponse(fd, type == CMD_TYPE_SCAN_ADF_STATUS ? FeederTimeoutMs : ResponseTimeoutMs);
    if (got <= 0) {
        VexaDbgInfo("[VexaScanSDK] ResponseScanner(ResCommon) #1 failed. \n");
        result = got == 0 ? SANE_STATUS_DEVICE_BUSY : -1;
    } else {
        VexaDbgInfo("[VexaScanSDK] Header type(#1): cmdStart[0x%02X] cmdClass[0x%02X] "
                    "cmdCode[0x%02X]\n",
                    m_ResComBuf[0], m_ResComBuf[1], m_ResComBuf[2]);
        // Records of an aborted scan, then a late abort response, come first.
        auto readAgain = [&](const char *line) {
            VexaDbgInfo("%s", line);
            got = readResponse(fd, ResponseTimeoutMs);
            if (got > 0)
                VexaDbgInfo("[VexaScanSDK] Header type(#2): cmdStart[0x%02X] cmdClass[0x%02X] "
                            "cmdCode[0x%02X]\n",
                            m_ResComBuf[0], m_ResComBuf[1], m_ResComBuf[2]);
            else
                VexaDbgInfo("[VexaScanSDK] ResponseScanner(ResCommon) #2 failed. \n");
        };
        // Drops as many leftover records as arrive, then at most one abort response. With record,
        // record, abort, answer waiting, four reads are made and the fourth is the one mapped. The
        // order matters: an abort response is looked for only once the records are through.
        while (got > 0 && isScanHeader(m_ResComBuf, size_t(got), VEXA_CODE_RECORD))
            readAgain("[VexaScanSDK] ScanRecord Response recieve. Retry read.\n");
        if (got > 0 && isScanHeader(m_ResComBuf, size_t(got), VEXA_CODE_ABORT))
            readAgain("[VexaScanSDK] ScanAbort Response recieve. Retry read.\n");
        // Tested again because readAgain replaces got; a repeated read may bring nothing although
        // the first one succeeded.
        if (got <= 0) {
            result = got == 0 ? SANE_STATUS_DEVICE_BUSY : -1;
        } else {
            // The size serves the log lines only; the result depends on the flag in byte 6 and the
            // command type.
            const int dataSize = headerDataSize(m_ResComBuf, got);
            if (dataSize != 0 && dataSize + 8 > static_cast<int>(sizeof m_ResComBuf))
                VexaDbgErr("[VexaScanSDK] m_ResComBuf is too small. needed = %d\n", dataSize + 8);
            VexaDbgInfo("[VexaScanSDK]   ** readSize = %d\n", dataSize + 8);
            result = ConvertResponseFlagToErrorCode(m_ResComBuf[6], type);
        }
    }
    VexaDbgInfo("[VexaScanSDK] [exit] nRet[0x%08x]\n", result);
    return result;
}

// A command of a header alone: sends it and reads the response.
int simpleCommand(int fd, uint8_t cmdClass, uint8_t code, CommandType type)
{
    // On success the response is left in m_ResComBuf, which all commands share, so a caller that
    // needs more than the status must take it out before the next command.
    unsigned char header[VEXA_USB_HEADER];
    buildCommandHeader(cmdClass, code, 0, header);
    const int sent = RequestScanner(fd, header, sizeof header);
    if (sent != SANE_STATUS_GOOD)
        return sent;
    return ResponseScanner(fd, type);
}

// Grows the payload buffer to size bytes; false when memory runs out.
bool getScanBuffer(unsigned char **buffer, size_t size)
{
    // When realloc fails the old block stays valid and *buffer still points to it, so the caller
    // keeps ownership and can free it as usual. A null *buffer is fine and gives a fresh block.
    void *grown = std::realloc(*buffer, size);
    if (!grown)
        return false;
    *buffer = static_cast<unsigned char *>(grown);
    return true;
}

// Collects a payload that arrives in pieces. For count 1000, reads of 600, 0 and 400 bytes finish
// it in three tries. Empty and failed reads are treated alike: each uses up a try and leaves done
// as it was.
int ReadWithRetry(int fd, unsigned char *buffer, int count)
{
    int done = 0;
    for (int tries = 0; done < count && tries < PayloadTries; ++tries) {
        const int got = vexa_bulk_read(fd, buffer + done, count - done, RecordTimeoutMs);
        if (got > 0)
            done += got;
    }
    if (done < count) {
        VexaDbgErr("[VexaScanSDK] ReadWithRetry failed.\n");
        return SANE_STATUS_IO_ERROR;
    }
    return SANE_STATUS_GOOD;
}

} // namespace

int ScanStart(int fd)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    return simpleCommand(fd, VEXA_CLASS_SCAN, 0x01, CMD_TYPE_SCAN_START);
}

int ScanUnlock(int fd)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    return simpleCommand(fd, VEXA_CLASS_SCAN, 0x06, CMD_TYPE_SCAN_UNLOCK);
}

int ScanGetScanSizes(int fd)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    return simpleCommand(fd, VEXA_CLASS_SCAN, 0x0A, CMD_TYPE_SCAN_GET_SCAN_SIZES);
}

// The warm-up seconds, the first byte after the header, are only logged; the function does not
// wait, so any pause is up to the caller.
int ScanPowerOn(int fd)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    const int result = simpleCommand(fd, VEXA_CLASS_POWER, 0x04, CMD_TYPE_SCAN_POWER_ON_COMMAND);
    if (result == SANE_STATUS_GOOD)
        VexaDbgInfo("[VexaScanSDK] ScanPowerOn Sleep: %d seconds for the scanner to warm prior to "
                    "scanning.\n",
                    m_ResComBuf[8]);
    return result;
}

// Returns the outcome of sending alone. The device reset follows even when the send failed, and
// its own result is not looked at.
int ScanAbort(int fd)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    unsigned char header[VEXA_USB_HEADER];
    buildCommandHeader(VEXA_CLASS_SCAN, VEXA_CODE_ABORT, 0, header);
    const int result = RequestScanner(fd, header, sizeof header);
    // The scanner's answer to the abort is skipped by the next response read.
    ::ioctl(fd, USBDEVFS_RESET, nullptr);
    return result;
}

// Sends only the first VEXA_LOCK_SENT bytes of the block built. Passing the lock type to
// ResponseScanner matters: it turns flag 0x88 into SANE_STATUS_DEVICE_BUSY instead of an I/O
// error.
int ScanLock(int fd, const SettingInfo *info)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    VexaDbgInfo("[VexaScanSDK] x:%d y:%d width:%d height:%d dpi:%d depth:%d\n", info->xStart,
                info->yStart, info->width, info->height, info->xResolution, info->bitDepth);
    unsigned char block[VEXA_LOCK_BLOCK];
    buildLockCommand(*info, block);
    const int sent = RequestScanner(fd, block, VEXA_LOCK_SENT);
    if (sent != SANE_STATUS_GOOD)
        return sent;
    return ResponseScanner(fd, CMD_TYPE_SCAN_LOCK);
}

// *status changes only on success; it is byte 7 of the response as it came, with no check against
// the enum's values.
int ScanADFStatus(int fd, ADFStatus *status)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    const int result = simpleCommand(fd, VEXA_CLASS_SCAN, 0x04, CMD_TYPE_SCAN_ADF_STATUS);
    if (result == SANE_STATUS_GOOD)
        *status = static_cast<ADFStatus>(m_ResComBuf[7]);
    return result;
}

// The copy starts at the first response byte, so the struct's layout must include the command
// header. Bytes the scanner did not send are zero.
int ScanDeviceProperties(int fd, ResScanDeviceProperties *properties)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    const int result = simpleCommand(fd, VEXA_CLASS_SCAN, 0x03, CMD_TYPE_SCAN_DEVICE_PROPERTIES);
    if (result == SANE_STATUS_GOOD)
        std::memcpy(properties, m_ResComBuf, sizeof *properties);
    return result;
}

// Reads one record in two steps, header and then payload. *buffer and *bufferSize belong together
// and are reused from record to record; the block may move when it grows, so the caller must not
// keep older pointers into it.
int ScanRecord(int fd, ScanStatus *status, unsigned char **buffer, uint16_t *bufferSize,
               uint16_t *length)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    *status = SCAN_STATUS_OPERATION_CONTINUOUS;
    *length = 0;
    unsigned char header[VEXA_RESPONSE_BUFFER] = {};
    const int got = vexa_bulk_read(fd, header, sizeof header, RecordTimeoutMs);
    if (got < 0) {
        VexaDbgErr("[VexaScanSDK] ScanRecord(ResCommon) failed. \n");
        return SANE_STATUS_IO_ERROR;
    }
    uint16_t payload = 0;
    // A header read that brought nothing (a quiet scanner) is an empty record.
    int result =
        decodeScanRecordHeader(header, got > 0 ? static_cast<size_t>(got) : 0, status, &payload);
    // Ends here for anything without image data. An end of page, for example, gives
    // SANE_STATUS_GOOD with *length 0, so the caller has to look at *status as well as the result.
    if (result != SANE_STATUS_GOOD || *status != SCAN_STATUS_OPERATION_CONTINUOUS)
        return result;
    if (payload > 0) {
        if (*bufferSize < payload) {
            if (!getScanBuffer(buffer, payload)) {
                VexaDbgErr("[VexaScanSDK] resize scan data buffer err\n");
                return SANE_STATUS_NO_MEM;
            }
            *bufferSize = payload;
        }
        // *length receives the announced size even when this read fails, so the result must be
        // checked before the data is used.
        result = ReadWithRetry(fd, *buffer, payload);
        *length = payload;
        VexaDbgInfo("[VexaScanSDK]   ** exist scan data : readSize = %d\n", payload);
    }
    VexaDbgInfo("[VexaScanSDK] [exit] nRet[0x%08x]\n", result);
    return result;
}
