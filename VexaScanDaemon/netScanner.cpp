// The network scanner client's exchanges over sockets; the texts and blocks
// they carry come from netProtocol.
#include "tcpcommanddef.h"

#include "daemonLog.h"
#include "netProtocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

// One byte less than the reply buffers, which keeps the last one for the terminator.
constexpr int HttpReplyMax = 8191;
constexpr int StreamConnectTries = 11;
constexpr int StreamConnectPauseUs = 500 * 1000;
// Each receive waits up to the 5 seconds set in vexa_init_tcp, so a silent scanner holds one read
// for about 20 seconds.
constexpr int StreamRecvTries = 4;
constexpr int OslRecvTries = 10;

// The data connection of this connection process's last network start, or -1.
int s_dataConnection = -1;

void closeDataConnection()
{
    if (s_dataConnection >= 0)
        vexa_close_tcp(s_dataConnection);
    // Forgetting the number matters as much as closing it: the system hands closed numbers out
    // again, and a second close would hit a stranger's descriptor.
    s_dataConnection = -1;
}

// The host address for the form and the Host line; empty when there is none.
std::string hostAddress()
{
    // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator.
    char address[16] = {};
    if (GetHostIPAddress(address, sizeof address) != 0)
        address[0] = '\0';
    return address;
}

// One receive for the whole reply: it ends with a full buffer, the scanner's
// close or the receive time-out. The text is terminated; -1 on failure.
int receiveReply(int fd, char (&reply)[HttpReplyMax + 1])
{
    // MSG_WAITALL gathers a reply that comes in several pieces. If the time-out strikes after some
    // bytes have arrived, recv returns their count, so -1 means that nothing could be read.
    const ssize_t got = ::recv(fd, reply, HttpReplyMax, MSG_WAITALL);
    // Terminated in every case, even on failure, because the callers treat the static buffer as
    // text and it may still hold an earlier reply.
    reply[got > 0 ? got : 0] = '\0';
    return got < 0 ? -1 : static_cast<int>(got);
}

bool sendText(int fd, const std::string &text)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which by default ends the process. A send that takes only part of the text counts as failed.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// A request on port 80 whose reply matters only as text: the abort,
// capabilities and feeder-status exchanges. -1 when it failed.
int httpExchange(const VexaSocket *socket, const std::string &request,
                 char (&reply)[HttpReplyMax + 1])
{
    // A failed connect has its line from vexa_init_tcp.
    const int fd = vexa_init_tcp(socket->szScannerIP, VEXA_HTTP_PORT);
    if (fd < 0)
        return -1;
    if (!sendText(fd, request)) {
        VexaDbgErr("[VexaScanSDK] send msg error: %s(errno: %d)\n", std::strerror(errno), errno);
        vexa_close_tcp(fd);
        return -1;
    }
    // The byte count is handed on because vexa_http_adfstatus needs it to find the last byte. A
    // scanner that closes without a word gives 0 and an empty text, which is not a failure here.
    const int got = receiveReply(fd, reply);
    vexa_close_tcp(fd);
    if (got < 0)
        VexaDbgErr("[VexaScanSDK] recv error");
    return got;
}

} // namespace

// Returns a connected, blocking socket that the caller has to close with vexa_close_tcp. On any
// failure it writes its own log line, closes what it had opened and returns -1.
int vexa_init_tcp(const char *address, int port)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VexaDbgErr("[VexaScanSDK] create socket error: %s(errno: %d)\n", std::strerror(errno),
                   errno);
        return -1;
    }
    // Set before the connect because on Linux the send time-out bounds the connect as well; later
    // it limits each send and receive to 5 seconds.
    timeval timeout{5, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) < 0) {
        VexaDbgErr("[VexaScanSDK] setsockopt SO_SNDTIMEO error: %s(errno: %d)\n",
                   std::strerror(errno), errno);
        ::close(fd);
        return -1;
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0) {
        VexaDbgErr("[VexaScanSDK] setsockopt SO_RCVTIMEO error: %s(errno: %d)\n",
                   std::strerror(errno), errno);
        ::close(fd);
        return -1;
    }
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // Accepts dotted IPv4 text only; host names are not looked up.
    if (::inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
        // inet_pton reports malformed text by returning 0 and leaves errno alone, so the log line
        // would otherwise show an older error.
        errno = EINVAL;
        VexaDbgErr("[VexaScanSDK] connect error: %s(errno: %d)\n", std::strerror(errno), errno);
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) < 0) {
        VexaDbgErr("[VexaScanSDK] connect error: %s(errno: %d)\n", std::strerror(errno), errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A negative descriptor is logged but otherwise ignored, so callers need not check for one.
void vexa_close_tcp(int fd)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    if (fd >= 0)
        ::close(fd);
}

// Fills the buffer with exactly n bytes or fails. After a failure some bytes may already have been
// taken off the stream, so the next read would start in the middle of a block; the callers
// therefore close the connection.
int vexa_tcp_recv_with_retry(int fd, unsigned char *buffer, int n)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    int done = 0;
    for (int tries = 0; done < n && tries < StreamRecvTries; ++tries) {
        // Each try asks only for the rest: if 12 of 20 bytes came before the time-out, the next
        // receive wants 8 and stores them behind the 12.
        const ssize_t got = ::recv(fd, buffer + done, static_cast<size_t>(n - done), MSG_WAITALL);
        // Time-outs, errors and a closed connection add nothing and merely use up a try.
        if (got > 0)
            done += static_cast<int>(got);
    }
    return done == n ? 0 : -1;
}

int GetHostIPAddress(char *buffer, int size)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    // Emptied first, so that a caller finds an empty text when no interface fits.
    if (size > 0)
        buffer[0] = '\0';
    ifaddrs *list = nullptr;
    // Still 0 when the interfaces cannot be listed: the return value tells only of a buffer that
    // is too small, and the empty text tells that there is no address.
    if (::getifaddrs(&list) != 0)
        return 0;
    int result = 0;
    // All four flags must be set together, which passes over interfaces that are down and those
    // without broadcast.
    const unsigned wanted = IFF_UP | IFF_RUNNING | IFF_MULTICAST | IFF_BROADCAST;
    for (const ifaddrs *at = list; at; at = at->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(at->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        if (std::strcmp(text, "127.0.0.1") == 0 || (at->ifa_flags & wanted) != wanted)
            continue;
        // The comparison leaves room for the terminator: a 15-character address needs a size of at
        // least 16.
        if (static_cast<int>(std::strlen(text)) >= size) {
            VexaDbgErr("[VexaScanSDK] szHostIpAddress size over\n");
            result = -1;
        } else {
            std::memcpy(buffer, text, std::strlen(text) + 1);
        }
        // The first fitting interface decides, even if its address did not fit the buffer.
        break;
    }
    ::freeifaddrs(list);
    return result;
}

// Posts the form on the HTTP port, then connects to the stream port and reads past the job header,
// so that the next bytes on the stream are the first block header for vexa_tcp_ScanRecord. The
// HTTP connection stays open until the job header has been dealt with.
int vexa_http_ScanStart(VexaSocket *socket, const SettingInfo *info)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    const std::string host = hostAddress();
    // getlogin returns null when the process has no login name, as a daemon without a terminal may
    // not; the form then carries an empty NAME.
    const char *login = ::getlogin();
    const std::string request =
        formPostRequest(scanStartFormBody(*info, host.c_str(), login ? login : ""), host.c_str());
    // Only one data connection is remembered, so the previous one has to be closed before its
    // number is overwritten further down.
    closeDataConnection();
    VexaDbgInfo("[VexaScanSDK] %s\n", request.c_str());

    const int http = vexa_init_tcp(socket->szScannerIP, VEXA_HTTP_PORT);
    if (http < 0) {
        VexaDbgErr("[VexaScanSDK] vexa_init_tcp 80 ERR\n");
        return SANE_STATUS_IO_ERROR;
    }
    if (!sendText(http, request)) {
        VexaDbgErr("[VexaScanSDK] send vexa_http_ScanStart msg error: %s(errno: %d)\n",
                   std::strerror(errno), errno);
        vexa_close_tcp(http);
        return SANE_STATUS_IO_ERROR;
    }
    // Static to keep 8 KB off the stack; the function is therefore not fit for two threads at
    // once.
    static char reply[HttpReplyMax + 1];
    if (receiveReply(http, reply) < 0) {
        VexaDbgErr("[VexaScanSDK] recv vexa_http_ScanStart error\n");
        vexa_close_tcp(http);
        return SANE_STATUS_IO_ERROR;
    }
    const int started = vexa_http_ScanStartResult(reply);
    if (started != SANE_STATUS_GOOD) {
        VexaDbgErr("[VexaScanSDK] parse vexa_http_ScanStartResult error\n");
        vexa_close_tcp(http);
        // Passed on unchanged, so that the caller can tell a busy scanner (3) from a refused form
        // (4) and from an I/O error.
        return started;
    }

    int stream = -1;
    // A stream port that opens late gets time: after each failed connect comes a half-second
    // pause, 5.5 seconds in all over 11 tries, plus the time the connects themselves take.
    for (int i = 0; i < StreamConnectTries && stream < 0; ++i) {
        stream = vexa_init_tcp(socket->szScannerIP, VEXA_STREAM_PORT);
        if (stream < 0)
            ::usleep(StreamConnectPauseUs);
    }
    if (stream < 0) {
        VexaDbgErr("[VexaScanSDK] vexa_init_tcp 2080 error\n");
        vexa_close_tcp(http);
        return SANE_STATUS_IO_ERROR;
    }
    unsigned char jobHeader[VEXA_JOB_HEADER];
    int result = SANE_STATUS_GOOD;
    if (vexa_tcp_recv_with_retry(stream, jobHeader, sizeof jobHeader) != 0) {
        VexaDbgErr("[VexaScanSDK] recv record scan data err\n");
        result = SANE_STATUS_IO_ERROR;
    } else if (const int size = jobHeaderSize(jobHeader); size > 0) {
        auto *jobData = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
        if (!jobData) {
            VexaDbgErr("[VexaScanSDK] realloc record headerBuffer error\n");
            result = SANE_STATUS_IO_ERROR;
        } else if (vexa_tcp_recv_with_retry(stream, jobData, size) != 0) {
            VexaDbgErr("[VexaScanSDK] recv record header data error\n");
            result = SANE_STATUS_IO_ERROR;
        }
        std::free(jobData);
    }
    vexa_close_tcp(http);
    if (result != SANE_STATUS_GOOD) {
        vexa_close_tcp(stream);
        return result;
    }
    // The same descriptor is kept twice: here for the abort and the next start to close, and in
    // the socket structure for vexa_tcp_ScanRecord to read from.
    s_dataConnection = stream;
    socket->tcpFromScanner = stream;
    return SANE_STATUS_GOOD;
}

// Handles one step of the stream per call: a page start, a data block or the end of the job. The
// buffer belongs to the caller and is reused between calls; this function only enlarges it. Only a
// data block sets a length above 0.
int vexa_tcp_ScanRecord(VexaSocket *socket, ScanStatus *status, unsigned char **buffer,
                        int *bufferSize, int *length)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    *status = SCAN_STATUS_OPERATION_CONTINUOUS;
    *length = 0;
    const int fd = socket->tcpFromScanner;
    int result = SANE_STATUS_GOOD;
    unsigned char block[VEXA_BLOCK];
    if (vexa_tcp_recv_with_retry(fd, block, sizeof block) != 0) {
        VexaDbgErr("[VexaScanSDK] vexa_tcp_recv_with_retry blockdata err\n");
        result = SANE_STATUS_IO_ERROR;
    } else {
        switch (blockKind(block)) {
        case BLOCK_NEWFILE: {
            VexaDbgInfo("[VexaScanSDK] newFileFlag\n");
            *status = SCAN_STATUS_BEGIN_OF_PAGE;
            // The marker itself has no size; a second 18-byte header follows it and says how many
            // bytes of page data come next.
            unsigned char pageHeader[VEXA_BLOCK];
            if (vexa_tcp_recv_with_retry(fd, pageHeader, sizeof pageHeader) != 0) {
                VexaDbgErr("[VexaScanSDK] recv record scan data err\n");
                result = SANE_STATUS_IO_ERROR;
                break;
            }
            const int size = blockDataSize(pageHeader);
            // Nothing follows, and malloc(0) may return null, which would look like a lack of
            // memory.
            if (size == 0)
                break;
            auto *header = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
            if (!header) {
                VexaDbgErr("[VexaScanSDK] realloc record headerBuffer error\n");
                result = SANE_STATUS_NO_MEM;
            } else if (vexa_tcp_recv_with_retry(fd, header, size) != 0) {
                VexaDbgErr("[VexaScanSDK] recv record header data error\n");
                result = SANE_STATUS_IO_ERROR;
            }
            // The page data is read only to bring the stream to the next block header; free also
            // accepts the null of a failed malloc.
            std::free(header);
            break;
        }
        case BLOCK_JOBDONE:
            VexaDbgInfo("[VexaScanSDK] jobDoneFlag\n");
            *status = SCAN_STATUS_END_OF_DATA;
            // The end of the job is returned as a status other than good, so it takes the same
            // closing path below as the failures.
            result = SANE_STATUS_EOF;
            break;
        case BLOCK_DATA: {
            const int size = blockDataSize(block);
            // The buffer grows but never shrinks: with 4096 bytes at hand, a block of 6000
            // enlarges it to 6000, and a following block of 2000 leaves it so.
            if (*bufferSize < size) {
                // The result goes to a separate pointer because a failed realloc leaves the old
                // memory in place; the caller's buffer and size then stay valid and still have to
                // be freed.
                void *grown = std::realloc(*buffer, static_cast<size_t>(size));
                if (!grown) {
                    VexaDbgErr("[VexaScanSDK] realloc bufSize err\n");
                    result = SANE_STATUS_NO_MEM;
                    break;
                }
                *buffer = static_cast<unsigned char *>(grown);
                *bufferSize = size;
            }
            // A block of size 0 is no error: the call returns good with a length of 0, so callers
            // must not take an empty block for the end. When the read fails, the length stays 0
            // although part of the buffer may have been overwritten.
            if (size > 0 && vexa_tcp_recv_with_retry(fd, *buffer, size) != 0) {
                VexaDbgErr("[VexaScanSDK] vexa_tcp_recv_with_retry recv err\n");
                result = SANE_STATUS_IO_ERROR;
                break;
            }
            *length = size;
            break;
        }
        }
    }
    // Whatever ended the stream, it cannot be read further. Both copies of the descriptor are
    // cleared, so that no later call closes or reads a number that has since been given to
    // something else.
    if (result != SANE_STATUS_GOOD) {
        vexa_close_tcp(fd);
        if (fd == s_dataConnection)
            s_dataConnection = -1;
        socket->tcpFromScanner = -1;
    }
    return result;
}

int vexa_http_ScanAbort(VexaSocket *socket)
{
    // The stream is closed before the scanner is asked to stop; without a running scan this does
    // nothing.
    closeDataConnection();
    const std::string host = hostAddress();
    static char reply[HttpReplyMax + 1];
    // The answer is logged but not interpreted, so a good status means that the exchange went
    // through, not that the scanner agreed.
    if (httpExchange(socket, formPostRequest("SCANTYPE=4", host.c_str()), reply) < 0)
        return SANE_STATUS_IO_ERROR;
    VexaDbgInfo("[VexaScanSDK] vexa_http_ScanAbort Received : %s \n", reply);
    return SANE_STATUS_GOOD;
}

int vexa_http_DeviceProperties(VexaSocket *socket, ScannerCapabilities *capabilities)
{
    // Clears what an earlier query left behind; a capability that the scanner does not mention
    // then reads as 0.
    std::memset(capabilities, 0, sizeof *capabilities);
    const std::string host = hostAddress();
    static char reply[HttpReplyMax + 1];
    if (httpExchange(socket, capabilitiesRequest(host.c_str()), reply) < 0)
        return SANE_STATUS_IO_ERROR;
    vexa_ParseScanCapabilities(capabilities, reply);
    return SANE_STATUS_GOOD;
}

// A reply that names no state still returns good and leaves *status as it was, so the caller
// should give it a known value beforehand.
int vexa_http_adfstatus(VexaSocket *socket, ADFStatus *status)
{
    const std::string host = hostAddress();
    static char reply[HttpReplyMax + 1];
    const int got = httpExchange(socket, adfStatusRequest(host.c_str()), reply);
    if (got < 0)
        return SANE_STATUS_IO_ERROR;
    VexaDbgInfo("[VexaScanSDK] vexa_http_adfstatus Received : \n%s \n", reply);
    // Indexed by the ADFStatus value, so the order has to follow the enum. The lookup runs only
    // after decodeAdfStatus has stored one of its three states.
    static const char *const lines[] = {"", "[VexaScanSDK] ADF_STATUS_EMPTY\n",
                                        "[VexaScanSDK] ADF_STATUS_LOADED\n",
                                        "[VexaScanSDK] ADF_STATUS_PAPER_JAM\n"};
    if (decodeAdfStatus(reply, static_cast<size_t>(got), status))
        VexaDbgInfo("%s", lines[*status]);
    else
        VexaDbgErr("[VexaScanSDK] ADF status is invalid or not supported\n");
    return SANE_STATUS_GOOD;
}

// Sends one query and reads a reply framed like it, a 4-byte length and then the text. The body
// must have room for VEXA_OSL_MAX_BODY bytes and gets no terminator; *length is set only when the
// whole reply has arrived and is 0 otherwise.
int vexa_send_osl(VexaSocket *socket, char *body, OSL_CMD_TYPE type, int *length)
{
    VexaDbgInfo("[VexaScanSDK] ** %s\n", __func__);
    *length = 0;
    std::string message;
    // Only the three queries exist; another type is a bad request.
    if (!oslMessage(type, &message))
        return SANE_STATUS_INVAL;
    const int fd = vexa_init_tcp(socket->szScannerIP, VEXA_OSL_PORT);
    if (fd < 0)
        return SANE_STATUS_IO_ERROR;
    if (!sendText(fd, message)) {
        vexa_close_tcp(fd);
        VexaDbgErr("[VexaScanSDK] send vexa_send_osl msg error: %s(errno: %d)\n",
                   std::strerror(errno), errno);
        return SANE_STATUS_IO_ERROR;
    }
    unsigned char prefix[4];
    if (::recv(fd, prefix, sizeof prefix, 0) != static_cast<ssize_t>(sizeof prefix)) {
        vexa_close_tcp(fd);
        VexaDbgErr("[VexaScanSDK] recv vexa_send_osl error");
        return SANE_STATUS_IO_ERROR;
    }
    const uint32_t announced = (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) |
                               (uint32_t(prefix[2]) << 8) | uint32_t(prefix[3]);
    // Compared while still unsigned: as an int, a prefix of FF FF FF FF would turn into -1 and
    // slip under the bound.
    if (announced > static_cast<uint32_t>(VEXA_OSL_MAX_BODY)) {
        vexa_close_tcp(fd);
        return SANE_STATUS_IO_ERROR;
    }
    const int wanted = static_cast<int>(announced);
    int done = 0;
    // A scanner that closes early is no receive error: its reply just falls short.
    for (int tries = 0; done < wanted && tries < OslRecvTries; ++tries) {
        // Without MSG_WAITALL each receive returns what is there, so a reply of 3000 bytes may
        // come as 1460, 1460 and 80 and take three of the ten tries.
        const ssize_t got = ::recv(fd, body + done, static_cast<size_t>(wanted - done), 0);
        if (got < 0) {
            vexa_close_tcp(fd);
            VexaDbgErr("[VexaScanSDK] recv vexa_send_osl error");
            return SANE_STATUS_IO_ERROR;
        }
        done += static_cast<int>(got);
    }
    vexa_close_tcp(fd);
    if (done < wanted)
        return SANE_STATUS_IO_ERROR;
    *length = wanted;
    return SANE_STATUS_GOOD;
}
