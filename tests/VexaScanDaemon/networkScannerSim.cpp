/*
 * Plays the scanner's side of three TCP protocols with answers a test can change while the servers
 * run. The setters store the answers under m_lock; the server threads take them under the same
 * lock but sleep and send without it, so a slow connection never blocks the test. HTTP and
 * attribute connections are answered one after another and their requests recorded, while each
 * data connection gets its own thread and its own copy of the stream settings. Settings for a
 * stream must therefore be in place before the daemon connects. Shutdown works through m_stop,
 * which the waiting loops check about every 100 ms.
 */
#include "networkScannerSim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace daemontest
{

namespace
{

int listenOn(const char *address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets the port be bound again while connections of an earlier simulator are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at;
    std::memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address, &at.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) < 0 || ::listen(fd, 8) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendBytes(int fd, const QByteArray &bytes)
{
    int done = 0;
    while (done < bytes.size()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into a false return instead of a SIGPIPE that would end the test process.
        const ssize_t s =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (s <= 0)
            return false;
        done += int(s);
    }
    return true;
}

// Receives until more holds n bytes; false on close or 5 s of quiet.
bool recvUntil(int fd, QByteArray *into, int n)
{
    // The count n is the total size of the buffer, not what is still to come, and a chunk may
    // bring more than n.
    while (into->size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char chunk[4096];
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r <= 0)
            return false;
        into->append(chunk, int(r));
    }
    return true;
}

// One whole HTTP request: a POST's header and Content-Length body, or the
// capabilities GET, whose last bytes are "\r\n\n".
QByteArray readRequest(int fd)
{
    QByteArray text;
    while (true) {
        const int end = text.indexOf("\r\n\r\n");
        if (end >= 0) {
            if (text.startsWith("GET ")) {
                // Waits for the extra newline after the blank line: closing with unread input
                // could reset the connection and lose the answer.
                if (text.endsWith("\r\n\n"))
                    return text;
            } else {
                const int at = text.indexOf("Content-Length: ");
                // The value starts 16 characters after the match. For "10\r\n\r\nSCAN" the cut at
                // '\r' leaves "10", so the request is whole at end + 4 + 10 bytes. Without the
                // field the body counts as empty.
                const int length = at < 0 ? 0 : text.mid(at + 16, 10).split('\r').first().toInt();
                if (text.size() >= end + 4 + length)
                    return text;
            }
        }
        // Asks for at least one more byte. On close or quiet the partial text is returned, and the
        // caller handles it like a whole request.
        if (!recvUntil(fd, &text, text.size() + 1))
            return text;
    }
}

QByteArray sizeField(int size)
{
    // Pads to six digits: 300 becomes "000300". A longer number is not cut, so sizes above 999999
    // would break the fixed width.
    return QByteArray::number(size).rightJustified(6, '0');
}

} // namespace

QByteArray jobHeader(int jobDataSize)
{
    return "JOBHDR01" + sizeField(jobDataSize) + "000000" + QByteArray(jobDataSize, 'J');
}

QByteArray newFileBlock(int pageHeaderSize)
{
    return "NEWFILE          \n" + ("PAGEHD" + sizeField(pageHeaderSize) + "000000") +
           QByteArray(pageHeaderSize, 'P');
}

QByteArray dataBlockHeader(int announced)
{
    // The size announced need not match what follows, so a test can announce more than it sends.
    // The header has 6 + 6 + 6 = 18 bytes.
    return "DATA01" + sizeField(announced) + "000000";
}

QByteArray dataBlock(const QByteArray &data)
{
    return dataBlockHeader(data.size()) + data;
}

QByteArray jobDoneBlock()
{
    return "JOBDONE          \n";
}

QByteArray pageData(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // The pattern repeats every 251 bytes, which divides no power of two: data displaced by 4096
    // bytes is off by 80 and shows in a comparison.
    for (int j = 0; j < size; ++j)
        bytes[j] = char((seed + j) % 251);
    return bytes;
}

NetworkScannerSim::NetworkScannerSim(const char *address)
{
    m_http = listenOn(address, 80);
    m_stream = listenOn(address, 2080);
    m_osl = listenOn(address, 5000);
    m_ok = m_http >= 0 && m_stream >= 0 && m_osl >= 0;
    // The threads start even if a listener failed, so the destructor can join them in either case.
    // poll ignores a descriptor of -1 and just times out.
    m_threads[0] = std::thread([this] { serveHttp(); });
    m_threads[1] = std::thread([this] { serveStream(); });
    m_threads[2] = std::thread([this] { serveAttributes(); });
}

NetworkScannerSim::~NetworkScannerSim()
{
    // Set before the shutdown, so that a thread woken by it sees the flag and leaves its loop.
    m_stop = true;
    for (int fd : {m_http, m_stream, m_osl})
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    for (auto &t : m_threads)
        t.join();
    for (auto &t : m_streams)
        t.join();
    // Closed only after the joins, or a thread could still be polling a number that has been
    // reused.
    for (int fd : {m_http, m_stream, m_osl})
        if (fd >= 0)
            ::close(fd);
}

void NetworkScannerSim::setStartResult(int result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_startResult = result;
}

void NetworkScannerSim::setAdfBody(const QByteArray &body)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_adfBody = body;
}

void NetworkScannerSim::setCapabilitiesBody(const QByteArray &body)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_capabilitiesBody = body;
}

void NetworkScannerSim::setAttributeReply(uint32_t announced, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_attributeAnnounced = announced;
    m_attributeBytes = bytes;
}

void NetworkScannerSim::setStream(const QByteArray &stream, int segmentSize, bool holdOpen)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_streamBytes = stream;
    m_segment = segmentSize;
    m_holdOpen = holdOpen;
    // The flag starts anew for this stream. Pause and tail are kept until their own setters change
    // them.
    m_streamClosed = false;
}

void NetworkScannerSim::setStreamPause(int offset, int ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pauseAt = offset;
    m_pauseMs = ms;
}

void NetworkScannerSim::setStreamTail(const QByteArray &block, int everyMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_tail = block;
    m_tailEveryMs = everyMs;
}

void NetworkScannerSim::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_replyDelayMs = ms;
}

void NetworkScannerSim::delayReply() const
{
    int ms;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ms = m_replyDelayMs;
    }
    // Sleeps after the lock is released, so setters and the other servers go on meanwhile.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QList<QByteArray> NetworkScannerSim::httpRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

QList<QByteArray> NetworkScannerSim::attributeQueries() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queries;
}

int NetworkScannerSim::acceptOne(int listener)
{
    // Returns -1 only once m_stop is set; timeouts and failed accepts are retried. The caller
    // closes the descriptor.
    while (!m_stop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

void NetworkScannerSim::serveHttp()
{
    while (!m_stop) {
        const int fd = acceptOne(m_http);
        if (fd < 0)
            continue;
        const QByteArray request = readRequest(fd);
        QByteArray body;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Recorded before the answer goes out, so a test that has its answer also finds its
            // request.
            m_requests << request;
            if (request.startsWith("GET /netscan/capabilites "))
                body = m_capabilitiesBody;
            else if (request.contains("/adfStatus.html"))
                body = m_adfBody;
            else if (request.endsWith("\r\n\r\nSCANTYPE=4"))
                body = "OK";
            else
                body = "RESULT=" + QByteArray::number(m_startResult) + "\r\n";
        }
        delayReply();
        // The scanner closes the connection after its answer.
        sendBytes(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body);
        ::close(fd);
    }
}

void NetworkScannerSim::serveStream()
{
    while (!m_stop) {
        const int fd = acceptOne(m_stream);
        if (fd < 0)
            continue;
        ++m_streamConnections;
        // Only this thread touches the list; the destructor joins them after it.
        m_streams.emplace_back([this, fd] { streamTo(fd); });
    }
}

void NetworkScannerSim::streamTo(int fd)
{
    QByteArray stream, tail;
    int segment, pauseAt, pauseMs, tailEveryMs;
    bool hold;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        stream = m_streamBytes;
        segment = m_segment;
        hold = m_holdOpen;
        pauseAt = m_pauseAt;
        pauseMs = m_pauseMs;
        tail = m_tail;
        tailEveryMs = m_tailEveryMs;
    }
    bool sent = true;
    for (int at = 0; at < stream.size();) {
        // A segment ends where the pause comes.
        const int end = at < pauseAt ? std::min(at + segment, pauseAt) : at + segment;
        if (at == pauseAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (!sendBytes(fd, stream.mid(at, end - at))) {
            sent = false;
            break;
        }
        at = end;
        // The gap makes it likely that the daemon reads the segments separately; a stream sent in
        // one piece needs none.
        if (segment < stream.size())
            ::usleep(2000);
    }
    if (sent && !tail.isEmpty()) {
        // Until the daemon closes its end: a send then fails, at the latest
        // the one after the reset.
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(tailEveryMs));
            if (!sendBytes(fd, tail)) {
                ++m_tailsClosed;
                break;
            }
        }
    } else if (hold) {
        // Until the daemon closes its end (or the test ends).
        char byte;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            // Bytes from the daemon are read and dropped; a result of 0 or an error means that its
            // end is closed.
            if (::poll(&p, 1, 100) > 0 && ::recv(fd, &byte, 1, 0) <= 0) {
                m_streamClosed = true;
                break;
            }
        }
    }
    ::close(fd);
}

void NetworkScannerSim::serveAttributes()
{
    while (!m_stop) {
        const int fd = acceptOne(m_osl);
        if (fd < 0)
            continue;
        QByteArray message;
        if (recvUntil(fd, &message, 4)) {
            const auto *p = reinterpret_cast<const unsigned char *>(message.constData());
            // The length is big-endian: bytes 0, 0, 1, 44 give 300, so 304 bytes are awaited in
            // all. The first receive may have brought them already.
            const int length = int((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                   (uint32_t(p[2]) << 8) | uint32_t(p[3]));
            recvUntil(fd, &message, 4 + length);
            delayReply();
            QByteArray reply;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_queries << message.mid(4);
                // The announced length goes out big-endian and independent of the bytes after it,
                // so a test can make the two disagree.
                const uint32_t n = m_attributeAnnounced;
                reply.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8));
                reply.append(char(n));
                reply += m_attributeBytes;
            }
            sendBytes(fd, reply);
        }
        ::close(fd);
    }
}

} // namespace daemontest
