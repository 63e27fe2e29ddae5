/*
 * Serves one client connection in a process of its own: it reads a command number and a fixed-size
 * record from the socket, carries the command out on a USB or network scanner, and answers on the
 * same socket. serveClient sets up a ConnState, runs the request loop and tears the state down
 * again. The loop hands each whole record to handleRequest, which acts only on USB handles that
 * this connection's own device walks opened. Page notices of a running scan use the same socket,
 * so replies go out under a lock in shared memory that must exist before a scan starts.
 */
#include "daemonHelper.h"

#include "commDef.h"
#include "daemonLog.h"
#include "safeFile.h"
#include "scanProcess.h"
#include "tcpcommanddef.h"
#include "usbcommanddef.h"
#include "vexa-usb.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Request record size of every type, indexed by scanCommandType.
constexpr size_t RequestSize[SCAN_COMMAND_TYPE_COUNT] = {
    sizeof(USBFindDevReq),    sizeof(USBCommonReq),     sizeof(USBCommonReq),
    sizeof(USBClearDevEpReq), sizeof(USBResetDevEpReq), sizeof(USBCommonReq),
    sizeof(USBScanAbortReq),  sizeof(USBScanLockReq),   sizeof(USBCommonReq),
    sizeof(USBCommonReq),     sizeof(USBCommonReq),     sizeof(USBCommonReq),
    sizeof(USBCommonReq),     sizeof(TCPOSLReq),        sizeof(TCPScanStartReq),
    sizeof(TCPScanAbortReq),  sizeof(TCPCommonReq),     sizeof(TCPCommonReq),
    sizeof(USBReopenDevReq),  sizeof(CmdDeleteFileReq),
};
// Clients send these structures as raw bytes, and the table decides how many bytes are taken from
// the stream. A field or padding change that moves one of these sizes would make the next command
// number be read from the wrong place, so it stops the build here instead.
static_assert(RequestSize[USB_FIND_DEV] == 12 && RequestSize[USB_SCAN_ABORT] == 260 &&
                  RequestSize[USB_SCAN_LOCK] == 40 && RequestSize[TCP_SEND_OSL] == 24 &&
                  RequestSize[TCP_SCAN_START] == 56 && RequestSize[TCP_SCAN_ABORT] == 276 &&
                  RequestSize[TCP_SCAN_ADFST] == 20 && RequestSize[USB_REOPEN_DEV] == 1036 &&
                  RequestSize[CMD_DELETE_FILE] == 256,
              "request sizes");
// readRequest fills the caller's buffer by RequestSize alone, without comparing it with the
// buffer's length. A new request type with a larger record must raise VEXA_MAX_REQUEST along with
// it.
static_assert(VEXA_MAX_REQUEST == sizeof(USBReopenDevReq), "largest request");

// Log texts of a short record, indexed by scanCommandType. The network start
// has its own line with the count received.
const char *const RecvErrText[SCAN_COMMAND_TYPE_COUNT] = {
    "[VexaScanSDK] recv FindDevReq err\n",
    "[VexaScanSDK] recv OpenDevReq err\n",
    "[VexaScanSDK] recv CloseDevReq err\n",
    "[VexaScanSDK] recv ClearDevEpReq err\n",
    "[VexaScanSDK] recv ResetDevEpReq err\n",
    "[VexaScanSDK] recv ScanStartReq err\n",
    "[VexaScanSDK] recv ScanAbortReq err\n",
    "[VexaScanSDK] recv ScanLockReq err\n",
    "[VexaScanSDK] recv ScanUnlockReq err\n",
    "[VexaScanSDK] recv ScanAdfStatusReq err\n",
    "[VexaScanSDK] recv ScanPowerOnReq err\n",
    "[VexaScanSDK] recv ScanGetSizesReq err\n",
    "[VexaScanSDK] recv ScanDevicePropertiesReq err\n",
    "[VexaScanSDK] recv ScanDevicePropertiesReq err\n",
    nullptr,
    "[VexaScanSDK] recv TCPScanAbortReq err\n",
    "[VexaScanSDK] recv ScanDevicePropertiesReq err\n",
    "[VexaScanSDK] recv ScanDevicePropertiesReq err\n",
    "[VexaScanSDK] recv USBReopenDevReq err\n",
    "[VexaScanSDK] recv CmdDeleteFileReq err\n",
};

// Receives exactly n bytes unless the peer closes, an error occurs or SIGQUIT
// clears the run flag; TCP may deliver a record in pieces. Returns the count
// received, or -1 on an error before any byte.
ssize_t recvAll(int fd, void *buffer, size_t n)
{
    auto *at = static_cast<unsigned char *>(buffer);
    size_t got = 0;
    // A 40-byte record that arrives as 16 and then 24 bytes takes two rounds: the second asks for
    // 24 bytes at offset 16. With n of 0 nothing is received and 0 is returned.
    while (got < n) {
        const ssize_t r = ::recv(fd, at + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        // An interrupted wait is resumed only while the run flag is set. Once it is cleared, the
        // interruption ends the loop, so a quit does not have to wait for the client's next byte.
        if (r < 0 && errno == EINTR && flag)
            continue;
        // An error after some bytes reports those bytes instead: 10 of 40 received gives 10, not
        // -1. A peer that closes at once gives 0. Callers compare with the full size, so all of
        // these count as incomplete.
        if (r < 0 && got == 0)
            return -1;
        break;
    }
    return static_cast<ssize_t>(got);
}

// Requests name a device by a bare descriptor number. This lookup keeps them to devices from this
// connection's walks; without it a number could just as well mean the client socket or a log file.
bool isHandle(const ConnState *state, int32_t fd)
{
    return std::find(state->handles.begin(), state->handles.end(), fd) != state->handles.end();
}

// Goes with every close of a handle while the connection lives. The system reuses descriptor
// numbers, so an entry left behind could later let a request, or closeConnection, act on an
// unrelated descriptor. A number that is not in the list changes nothing.
void forgetHandle(ConnState *state, int32_t fd)
{
    state->handles.erase(std::remove(state->handles.begin(), state->handles.end(), fd),
                         state->handles.end());
}

// Runs a device walk: the devices it opened are in the table; -1 when no
// usbfs root could be opened. Any client may ask, and the daemon opens as
// root: another maker's vendor id (a keyboard, a disk, a hub) finds nothing.
int walkDevices(int32_t vid, int32_t pid, bool comparePid, VEXA_USB_DEV *table)
{
    std::memset(table, 0, sizeof(VEXA_USB_DEV) * VEXA_MAX_USB_DEV);
    // Only the low 16 bits of the client's 32-bit value are compared, and the same 16 bits go to
    // the walk below, so the id checked is the id searched for.
    if (static_cast<uint16_t>(vid) != VEXA_VENDOR_ID)
        return 0;
    // Going through uint16_t keeps the bit pattern for the signed parameter: an id of 0x9000
    // (36864) is passed as -28672.
    const int count =
        vexa_find_device(static_cast<int16_t>(static_cast<uint16_t>(vid)),
                         static_cast<int16_t>(static_cast<uint16_t>(pid)), table, comparePid);
    // The count never exceeds the table, so callers may index by it without a check of their own.
    // The -1 is kept apart from 0, which means that the walk found nothing.
    return count < 0 ? -1 : std::min(count, VEXA_MAX_USB_DEV);
}

// Runs a device walk and keeps the devices it opened as this connection's handles.
int findDevices(ConnState *state, int32_t vid, int32_t pid, bool comparePid, VEXA_USB_DEV *table)
{
    // From here on closeConnection closes these devices unless a request closes them earlier. A
    // count of -1 skips the loop and is passed on as it is.
    const int count = walkDevices(vid, pid, comparePid, table);
    for (int i = 0; i < count; ++i)
        state->handles.push_back(table[i].fd);
    return count;
}

// A network scanner exchange waits in socket calls with time-outs, which a
// data process ending meanwhile would cut short: each ends only on a full
// buffer, the scanner's close or its time-out.
template <class Exchange> int networkExchange(Exchange exchange)
{
    // The guard needs a name: it then lives until exchange() has returned its value, whereas an
    // unnamed temporary would be gone before the call began.
    ChildSignalBlock held;
    return exchange();
}

// Checks a text field from a client before it is used as a C string. In a 4-byte field "abc" with
// its zero passes, while "abcd" fills the field and fails, since reading it as a string would run
// on into whatever follows.
bool terminated(const char *text, size_t size)
{
    return std::memchr(text, '\0', size) != nullptr;
}

void handleFindDevices(ConnState *state, int sock, const USBFindDevReq &req)
{
    VEXA_USB_DEV table[VEXA_MAX_USB_DEV];
    // The client reads this number first and then that many records. With 2 devices it gets the
    // count and two records; with 0 or -1 the count is the whole reply.
    const int32_t count = findDevices(state, req.vid, req.pid, req.compareWithPID != 0, table);
    // The count and its records form one reply: no notice may come between them.
    lockSend(state);
    // The -1 of a failed send is converted to a huge unsigned value in this comparison, so it
    // differs from the size and takes the error path. Each failure here falls through to the
    // unlock rather than returning, or the scan's data process would wait for the lock.
    if (serverTcpSendWithRetry(sock, &count, sizeof count, 0) != sizeof count) {
        VexaDbgErr("[VexaScanSDK] send dev count err\n");
    } else {
        for (int i = 0; i < count; ++i) {
            const USBFindDevRes res = converToDevRes(table[i].fd, &table[i].dev_des);
            if (serverTcpSendWithRetry(sock, &res, sizeof res, 0) != sizeof res) {
                VexaDbgErr("[VexaScanSDK] send FindDevRes err\n");
                break;
            }
        }
    }
    unlockSend(state);
}

// Finds a device again by its serial number and swaps the client's old handle for a new one. The
// reply starts out as an I/O error with handle -1, which is what the client gets when no device
// matches.
void handleReopen(ConnState *state, int sock, const USBReopenDevReq &req)
{
    USBReopenDevRes reply;
    std::memset(&reply, 0, sizeof reply);
    reply.ret = SANE_STATUS_IO_ERROR;
    reply.fd = -1;
    if (!terminated(req.SerialNumber, sizeof req.SerialNumber)) {
        reply.ret = SANE_STATUS_INVAL;
    } else {
        VEXA_USB_DEV table[VEXA_MAX_USB_DEV];
        // Uses walkDevices rather than findDevices, because only the matching device may enter the
        // connection's handle list; the others are closed again below.
        const int count = walkDevices(req.vid, req.pid, true, table);
        int given = -1;
        for (int i = 0; i < count && given < 0; ++i) {
            const USBFindDevRes found = converToDevRes(table[i].fd, &table[i].dev_des);
            if (std::strncmp(found.SerialNumber, req.SerialNumber, sizeof found.SerialNumber) != 0)
                continue;
            // The old handle is given up only once a match is found, so an unsuccessful reopen
            // leaves it usable. It is closed before vexa_init runs on the new one.
            if (isHandle(state, req.devfd)) {
                vexa_close_device(req.devfd);
                forgetHandle(state, req.devfd);
            }
            given = i;
            reply.fd = table[i].fd;
            state->handles.push_back(reply.fd);
            // The new handle is already recorded and in the reply at this point. If vexa_init
            // fails, the client gets the error together with a handle that it can still close, and
            // that closeConnection closes otherwise.
            reply.ret = vexa_init(reply.fd);
        }
        // The client learns only the handle it is given: the walk's other
        // devices would stay open, unreachable, until the connection ends.
        for (int i = 0; i < count; ++i) {
            // With no match, given is still -1 and every device of the walk is closed.
            if (i != given)
                vexa_close_device(table[i].fd);
        }
    }
    sendRecord(state, sock, &reply, sizeof reply);
}

// Expects record to hold all RequestSize[type] bytes, as readRequest leaves it after REQUEST_OK. A
// USB handle that this connection does not own is answered with SANE_STATUS_IO_ERROR without the
// device being touched.
void handleRequest(ConnState *state, int sock, int type, const unsigned char *record)
{
    // Each case copies the record out of the byte buffer into its own type.
    switch (type) {
    case USB_FIND_DEV: {
        USBFindDevReq req;
        std::memcpy(&req, record, sizeof req);
        handleFindDevices(state, sock, req);
        break;
    }
    case USB_OPEN_DEV: {
        USBCommonReq req;
        std::memcpy(&req, record, sizeof req);
        const int32_t result =
            isHandle(state, req.devfd) ? vexa_init(req.devfd) : SANE_STATUS_IO_ERROR;
        VexaDbgInfo("[VexaScanSDK] USB_OPEN_DEV result %d\n", result);
        sendResult(state, sock, result, nullptr);
        break;
    }
    case USB_CLOSE_DEV: {
        USBCommonReq req;
        std::memcpy(&req, record, sizeof req);
        int32_t result = SANE_STATUS_IO_ERROR;
        if (isHandle(state, req.devfd)) {
            vexa_close_device(req.devfd);
            forgetHandle(state, req.devfd);
            result = SANE_STATUS_GOOD;
        }
        VexaDbgInfo("[VexaScanSDK] USB_CLOSE_DEV result %d\n", result);
        sendResult(state, sock, result, "[VexaScanSDK] send CloseDevReq result err\n");
        break;
    }
    case USB_CLEAR_DEV: {
        USBClearDevEpReq req;
        std::memcpy(&req, record, sizeof req);
        const int32_t result =
            isHandle(state, req.devfd) ? vexa_clear_halt(req.devfd, req.ep) : SANE_STATUS_IO_ERROR;
        VexaDbgInfo("[VexaScanSDK] USB_CLEAR_DEV result %d\n", result);
        sendResult(state, sock, result, "[VexaScanSDK] send ClearDevEpReq result err\n");
        break;
    }
    case USB_RESET_DEVEP: {
        USBResetDevEpReq req;
        std::memcpy(&req, record, sizeof req);
        const int32_t result =
            isHandle(state, req.devfd) ? vexa_resetep(req.devfd, req.ep) : SANE_STATUS_IO_ERROR;
        VexaDbgInfo("[VexaScanSDK] USB_RESET_DEVEP result %d\n", result);
        sendResult(state, sock, result, "[VexaScanSDK] send ResetDevEpReq result err\n");
        break;
    }
    case USB_SCAN_START: {
        USBCommonReq req;
        std::memcpy(&req, record, sizeof req);
        // One scan at a time per connection: the notices of two would be
        // indistinguishable on the one socket.
        int32_t result = SANE_STATUS_DEVICE_BUSY;
        // The order of the checks matters: a running scan is ruled out first, then a place is
        // reserved, and only then is the scanner told to start. A scanner thus never starts
        // feeding when there is no room for its scan. A busy request passes slot on as -1.
        int slot = -1;
        // A scan that would pass the caps: as when its data process cannot be made.
        if (!scanRunning(state))
            result = !reserveScan(state, &slot)   ? SANE_STATUS_NO_MEM
                     : isHandle(state, req.devfd) ? ScanStart(req.devfd)
                                                  : SANE_STATUS_IO_ERROR;
        VexaSocket none;
        std::memset(&none, 0, sizeof none);
        // Called for refused and failed starts too, so the result and any place already reserved
        // are handed over together.
        startScan(state, sock, USB_SCAN, result, req.devfd, none, slot);
        break;
    }
    case USB_SCAN_ABORT: {
        USBScanAbortReq req;
        std::memcpy(&req, record, sizeof req);
        const char *sendErr = "[VexaScanSDK] send ScanAbortReq result err\n";
        // Checked before the scanner is contacted, so a malformed request leaves a running scan
        // alone.
        if (!terminated(req.fileName, sizeof req.fileName)) {
            sendResult(state, sock, SANE_STATUS_INVAL, sendErr);
            break;
        }
        const int32_t result =
            isHandle(state, req.devfd) ? ScanAbort(req.devfd) : SANE_STATUS_IO_ERROR;
        abortScan(state, sock, result, req.fileName, sendErr);
        break;
    }
    case USB_SCAN_LOCK: {
        USBScanLockReq req;
        std::memcpy(&req, record, sizeof req);
        const int32_t result =
            isHandle(state, req.devfd) ? ScanLock(req.devfd, &req.info) : SANE_STATUS_IO_ERROR;
        VexaDbgInfo("[VexaScanSDK] USB_SCAN_LOCK result %d\n", result);
        sendResult(state, sock, result, "[VexaScanSDK] send ScanLockReq result err\n");
        break;
    }
    case USB_SCAN_UNLOCK:
    case USB_SCAN_POWERON:
    case USB_SCAN_GETSIZES: {
        USBCommonReq req;
        std::memcpy(&req, record, sizeof req);
        // These three requests share one record layout and a plain result as reply, so only the
        // function and the log text differ. The last branch takes whatever is not named before it:
        // a fourth case label needs its own branch in both choices.
        int (*operation)(int) = type == USB_SCAN_UNLOCK    ? ScanUnlock
                                : type == USB_SCAN_POWERON ? ScanPowerOn
                                                           : ScanGetScanSizes;
        const char *sendErr =
            type == USB_SCAN_UNLOCK    ? "[VexaScanSDK] send ScanUnlockReq result err\n"
            : type == USB_SCAN_POWERON ? "[VexaScanSDK] send ScanPowerOnReq result err\n"
                                       : "[VexaScanSDK] send ScanGetSizesReq result err\n";
        const int32_t result =
            isHandle(state, req.devfd) ? operation(req.devfd) : SANE_STATUS_IO_ERROR;
        sendResult(state, sock, result, sendErr);
        break;
    }
    case USB_SCAN_ADFSTATUS: {
        USBCommonReq req;
        std::memcpy(&req, record, sizeof req);
        USBScanAdfStatusRes reply;
        std::memset(&reply, 0, sizeof reply);
        ADFStatus st = static_cast<ADFStatus>(0);
        reply.result =
            isHandle(state, req.devfd) ? ScanADFStatus(req.devfd, &st) : SANE_STATUS_IO_ERROR;
        // The status counts only after a successful query; otherwise the client sees 0 beside the
        // error code.
        reply.st = reply.result == SANE_STATUS_GOOD ? st : 0;
        if (!sendRecord(state, sock, &reply, sizeof reply))
            VexaDbgErr("[VexaScanSDK] send ScanAdfStatusRes err\n");
        break;
    }
    case USB_SCAN_DEVPROPERTIES: {
        USBCommonReq req;
        std::memcpy(&req, record, sizeof req);
        USBScanDevicePropertiesRes reply;
        std::memset(&reply, 0, sizeof reply);
        ResScanDeviceProperties properties;
        std::memset(&properties, 0, sizeof properties);
        reply.result = isHandle(state, req.devfd) ? ScanDeviceProperties(req.devfd, &properties)
                                                  : SANE_STATUS_IO_ERROR;
        if (reply.result == SANE_STATUS_GOOD)
            reply.st = properties;
        if (!sendRecord(state, sock, &reply, sizeof reply))
            VexaDbgErr("[VexaScanSDK] send ScanDevicePropertiesRes err\n");
        break;
    }
    case TCP_SEND_OSL: {
        TCPOSLReq req;
        std::memcpy(&req, record, sizeof req);
        TCPOSLRes reply;
        std::memset(&reply, 0, sizeof reply);
        // Static, to keep the body off the stack. One process serves one connection and one
        // request at a time, so no two replies use it together. Its old contents stay, and
        // bufferLen alone limits what is sent.
        static char body[VEXA_OSL_MAX_BODY];
        int length = 0;
        if (!terminated(req.socket.szScannerIP, sizeof req.socket.szScannerIP))
            reply.result = SANE_STATUS_INVAL;
        else
            reply.result = networkExchange([&] {
                return vexa_send_osl(&req.socket, body, static_cast<OSL_CMD_TYPE>(req.type),
                                     &length);
            });
        // Keeps the reported length within the buffer: -5 becomes 0, and anything above
        // VEXA_OSL_MAX_BODY becomes that maximum. After a failure it is 0, and the reply is the
        // header alone.
        reply.bufferLen =
            reply.result == SANE_STATUS_GOOD ? std::max(0, std::min(length, VEXA_OSL_MAX_BODY)) : 0;
        // Header and body form one reply: no notice may come between them.
        lockSend(state);
        bool sent = serverTcpSendWithRetry(sock, &reply, sizeof reply, 0) == sizeof reply;
        if (sent && reply.bufferLen > 0)
            sent = serverTcpSendWithRetry(sock, body, static_cast<size_t>(reply.bufferLen), 0) ==
                   reply.bufferLen;
        unlockSend(state);
        if (!sent)
            VexaDbgErr("[VexaScanSDK] send ScanDevicePropertiesRes err\n");
        break;
    }
    case TCP_SCAN_START: {
        TCPScanStartReq req;
        std::memcpy(&req, record, sizeof req);
        if (!terminated(req.socket.szScannerIP, sizeof req.socket.szScannerIP)) {
            // A refusal has the full TCPScanStartRes layout, not a bare result, and returns the
            // client's own tcpFromScanner value in it.
            TCPScanStartRes reply;
            std::memset(&reply, 0, sizeof reply);
            reply.result = SANE_STATUS_INVAL;
            reply.socketDataFd = req.socket.tcpFromScanner;
            if (!sendRecord(state, sock, &reply, sizeof reply))
                VexaDbgErr("[VexaScanSDK] send ScanStartReq result err\n");
            break;
        }
        int32_t result = SANE_STATUS_DEVICE_BUSY; // as for a USB start
        int slot = -1;
        if (!scanRunning(state))
            result = !reserveScan(state, &slot) ? SANE_STATUS_NO_MEM : networkExchange([&] {
                return vexa_http_ScanStart(&req.socket, &req.info);
            });
        startScan(state, sock, NETWORK_SCAN, result, -1, req.socket, slot);
        break;
    }
    case TCP_SCAN_ABORT: {
        TCPScanAbortReq req;
        std::memcpy(&req, record, sizeof req);
        const char *sendErr = "[VexaScanSDK] send TCPScanAbortReq err\n";
        if (!terminated(req.socket.szScannerIP, sizeof req.socket.szScannerIP) ||
            !terminated(req.fileName, sizeof req.fileName)) {
            sendResult(state, sock, SANE_STATUS_INVAL, sendErr);
            break;
        }
        const int32_t result = networkExchange([&] { return vexa_http_ScanAbort(&req.socket); });
        abortScan(state, sock, result, req.fileName, sendErr);
        break;
    }
    case TCP_SCAN_ADFST: {
        TCPCommonReq req;
        std::memcpy(&req, record, sizeof req);
        TCPADFStatusRes reply;
        std::memset(&reply, 0, sizeof reply);
        ADFStatus st = static_cast<ADFStatus>(0);
        if (!terminated(req.socket.szScannerIP, sizeof req.socket.szScannerIP))
            reply.result = SANE_STATUS_INVAL;
        else
            reply.result = networkExchange([&] { return vexa_http_adfstatus(&req.socket, &st); });
        reply.st = reply.result == SANE_STATUS_GOOD ? st : 0;
        if (!sendRecord(state, sock, &reply, sizeof reply))
            VexaDbgErr("[VexaScanSDK] send ScanDevicePropertiesRes err\n");
        break;
    }
    case TCP_SCAN_DEVPROPERTIES: {
        TCPCommonReq req;
        std::memcpy(&req, record, sizeof req);
        TCPDevPropertiesRes reply;
        std::memset(&reply, 0, sizeof reply);
        ScannerCapabilities capabilities;
        std::memset(&capabilities, 0, sizeof capabilities);
        if (!terminated(req.socket.szScannerIP, sizeof req.socket.szScannerIP))
            reply.result = SANE_STATUS_INVAL;
        else
            reply.result = networkExchange(
                [&] { return vexa_http_DeviceProperties(&req.socket, &capabilities); });
        if (reply.result == SANE_STATUS_GOOD)
            reply.devPro = capabilities;
        if (!sendRecord(state, sock, &reply, sizeof reply))
            VexaDbgErr("[VexaScanSDK] send ScanDevicePropertiesRes err\n");
        break;
    }
    case USB_REOPEN_DEV: {
        USBReopenDevReq req;
        std::memcpy(&req, record, sizeof req);
        handleReopen(state, sock, req);
        break;
    }
    case CMD_DELETE_FILE: {
        CmdDeleteFileReq req;
        std::memcpy(&req, record, sizeof req);
        // This request is never answered, whether the name is accepted or not; a client that
        // waited for a reply would hang.
        if (terminated(req.fileName, sizeof req.fileName))
            deleteOwnPageFile(state, req.fileName);
        break;
    }
    default:
        break;
    }
}

} // namespace

void serveClient(int sock, uid_t peer)
{
    watchDataProcesses();

    VexaReopenDbg();
    ConnState state;
    initConnection(&state, peer);
    serveConnection(&state, sock);
    // Must be called by hand: _exit runs no destructors or exit handlers. It flushes no streams
    // either, which loses no log line, because those are written directly to the descriptor.
    closeConnection(&state);
    ::close(sock);
    ::_exit(0);
}

namespace
{

// The member pointer lets one function serve both mutexes. Marking a taken-over mutex consistent
// has to happen before its unlock, or it would become unusable for every later lock.
void lockShared(ConnState *state, pthread_mutex_t ConnShared::*lock)
{
    if (!state->shared)
        return;
    // A holder killed in the middle leaves the lock to us: take it over.
    if (::pthread_mutex_lock(&(state->shared->*lock)) == EOWNERDEAD)
        ::pthread_mutex_consistent(&(state->shared->*lock));
}

void unlockShared(ConnState *state, pthread_mutex_t ConnShared::*lock)
{
    if (state->shared)
        ::pthread_mutex_unlock(&(state->shared->*lock));
}

} // namespace

void lockSend(ConnState *state)
{
    lockShared(state, &ConnShared::sendLock);
}

void unlockSend(ConnState *state)
{
    unlockShared(state, &ConnShared::sendLock);
}

void lockPages(ConnState *state)
{
    lockShared(state, &ConnShared::pageLock);
}

void unlockPages(ConnState *state)
{
    unlockShared(state, &ConnShared::pageLock);
}

// Sends one record whole: the connection process and its data process share
// the socket, and no record may be split by the other's bytes.
bool sendRecord(ConnState *state, int sock, const void *record, size_t size)
{
    lockSend(state);
    // The size is made signed so that a -1 from the send compares as a plain mismatch.
    const bool sent = serverTcpSendWithRetry(sock, record, size, 0) == static_cast<ssize_t>(size);
    unlockSend(state);
    return sent;
}

bool sendResult(ConnState *state, int sock, int32_t result, const char *sendErrText)
{
    // The result travels as four bytes in the machine's own byte order, with no header around it.
    const bool sent = sendRecord(state, sock, &result, sizeof result);
    if (!sent && sendErrText)
        VexaDbgErr("%s", sendErrText);
    return sent;
}

void initConnection(ConnState *state, uid_t peer)
{
    state->filename_index = 0;
    state->peer = peer;
    state->handles.clear();
    state->shared = nullptr;
    // An anonymous shared mapping stays common to both sides of a fork, where ordinary memory
    // would become a private copy and its locks would exclude nobody.
    void *memory = ::mmap(nullptr, sizeof(ConnShared), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return; // the connection still works; only records of a scan may interleave
    auto *shared = static_cast<ConnShared *>(memory);
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&shared->sendLock, &attributes);
    ::pthread_mutex_init(&shared->pageLock, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    shared->scanEnded = 0;
    shared->pagesMade = 0;
    // Page numbers start at 0, so the zero of a fresh mapping would mean that the first page is
    // open.
    shared->pageOpen = -1;
    // Published only after both mutexes are ready, since a non-null pointer is what makes the lock
    // functions use them.
    state->shared = shared;
    state->pageCounts.clear();
    state->pageCountsSwept = 0;
    state->lastScan = -1;
    state->lastKind = USB_SCAN;
}

void closeConnection(ConnState *state)
{
    // Its scans end with it, whatever ended it: nothing of it runs on as root.
    endScan(state, false);
    // Devices are closed after the scans have been ended, and the mutexes are destroyed last, when
    // no data process needs them.
    for (int fd : state->handles)
        vexa_close_device(fd);
    state->handles.clear();
    if (state->shared) {
        ::pthread_mutex_destroy(&state->shared->sendLock);
        ::pthread_mutex_destroy(&state->shared->pageLock);
        ::munmap(state->shared, sizeof(ConnShared));
        state->shared = nullptr;
    }
}

RequestRead readRequest(int sock, int *type, unsigned char (&record)[VEXA_MAX_REQUEST],
                        ssize_t *received)
{
    int32_t value = 0;
    *received = 0;
    // Part of a type, say 2 of its 4 bytes, counts as a lost connection.
    if (recvAll(sock, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
        return REQUEST_GONE;
    *type = value;
    // Has to come before the table lookup, since the number is the client's and may be negative.
    // It also covers serveConnection's later use of the type as an index into RecvErrText.
    if (value < 0 || value >= SCAN_COMMAND_TYPE_COUNT)
        return REQUEST_UNDEFINED;
    const size_t size = RequestSize[value];
    *received = recvAll(sock, record, size);
    return *received == static_cast<ssize_t>(size) ? REQUEST_OK : REQUEST_SHORT;
}

void serveConnection(ConnState *state, int sock)
{
    const int pid = static_cast<int>(::getpid());
    unsigned char record[VEXA_MAX_REQUEST];
    while (flag) {
        int type = -1;
        ssize_t received = 0;
        // When awaitRequest returns false nothing is read, and the connection ends just as if the
        // client had closed it.
        const RequestRead read =
            awaitRequest(state, sock) ? readRequest(sock, &type, record, &received) : REQUEST_GONE;
        if (read == REQUEST_GONE) {
            VexaDbgInfo("[VexaScanSDK] pid:%d DISCONNECT FROM SERVER\n", pid);
            break;
        }
        VexaDbgInfo("[VexaScanSDK] pid:%d recv scanCommandType %d\n", pid, type);
        if (read == REQUEST_UNDEFINED) {
            VexaDbgErr("[VexaScanSDK] undefined scanCommandType %d\n", type);
            continue;
        }
        if (read == REQUEST_SHORT) {
            // Handled apart because this type's entry in RecvErrText is null and must not reach
            // the %s below.
            if (type == TCP_SCAN_START)
                VexaDbgErr("[VexaScanSDK] recv ScanStartReq err len:%d\n",
                           static_cast<int>(received));
            else
                VexaDbgErr("%s", RecvErrText[type]);
            // Of all requests cut short, only this one is answered, with the same failure values
            // that handleReopen starts from. After that the loop goes on, and a closed socket
            // shows itself at the next read.
            if (type == USB_REOPEN_DEV) {
                USBReopenDevRes reply;
                std::memset(&reply, 0, sizeof reply);
                reply.ret = SANE_STATUS_IO_ERROR;
                reply.fd = -1;
                sendRecord(state, sock, &reply, sizeof reply);
            }
            continue;
        }
        // A data process that died while this request came in: its scan's
        // end goes out before anything the request does (a new start resets it).
        noticeLostScan(state, sock);
        handleRequest(state, sock, type, record);
    }
}

ssize_t serverTcpSendWithRetry(int fd, const void *buffer, size_t n, int flags)
{
    const auto *at = static_cast<const unsigned char *>(buffer);
    size_t sent = 0;
    // Every send counts as a try, including those that made progress: tries runs from 0 to 10,
    // which allows 11 sends. A record that the socket takes in 12 pieces therefore fails. Errors
    // are not told apart, each just uses up a try. After a -1 the client may already hold the
    // first part of the record.
    for (int tries = 0; sent < n; ++tries) {
        if (tries > 10)
            return -1;
        const ssize_t s = ::send(fd, at + sent, n - sent, flags | MSG_NOSIGNAL);
        if (s > 0)
            sent += static_cast<size_t>(s);
    }
    return static_cast<ssize_t>(n);
}
