// A simulated network scanner for the daemon's tests: real TCP servers on one
// loopback address (HTTP on 80, the block stream on 2080, the attribute query
// on 5000), each on a thread of its own, answering as the test sets them up.
// Each data connection is served on a thread of its own.
// Needs the test's private network namespace (fixed ports, root for port 80).
#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace daemontest
{

// Block-stream pieces, as the scanner sends them.
QByteArray jobHeader(int jobDataSize);       // 20-byte job header + its job data
QByteArray newFileBlock(int pageHeaderSize); // NEWFILE, the page header block and its bytes
QByteArray dataBlock(const QByteArray &data);
QByteArray dataBlockHeader(int announced); // a data block header alone
QByteArray jobDoneBlock();
// Page data of a given size: byte j is (seed + j) mod 251.
QByteArray pageData(int size, int seed);

class NetworkScannerSim
{
public:
    // Listens on address:80, :2080 and :5000; ok() tells whether all three bound.
    explicit NetworkScannerSim(const char *address);
    ~NetworkScannerSim();
    bool ok() const { return m_ok; }

    // Replies: the RESULT of the scan-start form, the feeder-status and
    // capabilities bodies, and the attribute reply (announced length and bytes).
    void setStartResult(int result);
    void setAdfBody(const QByteArray &body);
    void setCapabilitiesBody(const QByteArray &body);
    void setAttributeReply(uint32_t announced, const QByteArray &bytes);

    // The block stream that a scan start's data connection carries, sent in
    // segments of segmentSize bytes; with holdOpen the stream stays open
    // after it until the daemon closes it.
    void setStream(const QByteArray &stream, int segmentSize, bool holdOpen);
    // A pause of ms before the stream's byte at offset goes out.
    void setStreamPause(int offset, int ms);
    // After the stream, block goes out again every everyMs until the daemon
    // closes the connection: a scan that does not end by itself.
    void setStreamTail(const QByteArray &block, int everyMs);
    // Every later HTTP and attribute answer waits ms after its request arrived.
    void setReplyDelay(int ms);

    // What arrived: every HTTP request whole, every attribute query text.
    QList<QByteArray> httpRequests() const;
    QList<QByteArray> attributeQueries() const;
    int streamConnections() const { return m_streamConnections; }
    // True once the daemon closed a held stream.
    bool streamClosedByPeer() const { return m_streamClosed; }
    // Streams with a tail that the daemon has closed.
    int tailsClosedByPeer() const { return m_tailsClosed; }

private:
    void serveHttp();
    void serveStream();
    void streamTo(int fd);
    void serveAttributes();
    int acceptOne(int listener);
    void delayReply() const;

    int m_http = -1, m_stream = -1, m_osl = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_streamConnections{0};
    std::atomic<bool> m_streamClosed{false};
    std::atomic<int> m_tailsClosed{0};
    mutable std::mutex m_lock;
    int m_startResult = 0;
    QByteArray m_adfBody = "2";
    QByteArray m_capabilitiesBody;
    uint32_t m_attributeAnnounced = 0;
    QByteArray m_attributeBytes;
    QByteArray m_streamBytes;
    int m_segment = 1 << 20;
    bool m_holdOpen = false;
    int m_pauseAt = -1;
    int m_pauseMs = 0;
    int m_replyDelayMs = 0;
    QByteArray m_tail;
    int m_tailEveryMs = 0;
    QList<QByteArray> m_requests, m_queries;
    std::thread m_threads[3];
    // One per data connection: scans of several clients run side by side.
    std::vector<std::thread> m_streams;
};

} // namespace daemontest
