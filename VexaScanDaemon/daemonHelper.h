// The connection server: the process of one client connection, its request
// loop, and one data process per scan that writes the page files under /tmp
// and sends the page notices.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// What a connection process shares with its data processes.
struct ConnShared {
    pthread_mutex_t sendLock; // keeps records whole
    int scanEnded;            // the last scan's last notice is out; set under sendLock
    // Creating a page file and noting it below are one step: a data process
    // killed meanwhile leaves no page that nobody knows of. Never held while
    // sendLock is taken.
    pthread_mutex_t pageLock;
    int pagesMade; // page files the last scan's data process created (0 .. pagesMade - 1)
    // The page it writes and has not finished, or -1. A page is finished once
    // its end record has come (USB) or the next page or the scan's end
    // (both kinds): a closing connection keeps it and removes only this one.
    int pageOpen;
};

enum ScanKind { USB_SCAN, NETWORK_SCAN };

// What one connection process keeps between requests.
struct ConnState {
    int filename_index = 0;       // scan counter of the page-file base names
    uid_t peer = 0;               // the client's user, who gets the page files
    std::vector<int> handles;     // device handles that this connection's walks opened
    ConnShared *shared = nullptr; // null when it could not be set up
    // The page files this connection created, the only ones its delete and
    // abort requests remove: scan counter -> pages 0 .. count - 1 it made.
    // Only scans that made pages are kept, and a scan none of whose pages is
    // left is dropped, so the memory follows the pages that exist, not the
    // requests: any client may send failed starts as fast as it likes. The
    // last scan's count is in shared->pagesMade while its data process runs.
    std::map<int, int> pageCounts;
    size_t pageCountsSwept = 0;   // pageCounts' size after its last sweep
    int lastScan = -1;            // counter of the scan whose data process was started last
    ScanKind lastKind = USB_SCAN; // and its kind, the layout of its notices
};

// The connection process of a client whose user is peer: serves it on sock,
// then ends.
[[noreturn]] void serveClient(int sock, uid_t peer);

// Sets up the state of a new connection of peer's (what it shares with its
// data processes).
void initConnection(ConnState *state, uid_t peer);
// Closes the device handles and releases what it shares.
void closeConnection(ConnState *state);

// The request loop of one connection: serves requests on sock until the peer
// closes, a receive fails or the run flag is cleared.
void serveConnection(ConnState *state, int sock);

// Outcome of reading one request.
enum RequestRead {
    REQUEST_OK,        // type and whole record in the buffer
    REQUEST_GONE,      // no whole type: peer closed, error or interrupted
    REQUEST_UNDEFINED, // a type outside the catalogue; nothing more was read
    REQUEST_SHORT,     // the record ended early; *received tells how much came
};

// Largest request record.
constexpr size_t VEXA_MAX_REQUEST = 1036;

// Reads the 4-byte type and then the type's whole record into record.
RequestRead readRequest(int sock, int *type, unsigned char (&record)[VEXA_MAX_REQUEST],
                        ssize_t *received);

// Sends one record whole under the connection's send lock: the connection
// process and its data process share the socket, and no record may be split
// by the other's bytes. Replies of several parts hold the lock around all.
bool sendRecord(ConnState *state, int sock, const void *record, size_t size);
// sendRecord of an int32 result; a failed send logs sendErrText when given.
bool sendResult(ConnState *state, int sock, int32_t result, const char *sendErrText);
void lockSend(ConnState *state);
void unlockSend(ConnState *state);
// The page lock of ConnShared; neither does anything without shared memory.
void lockPages(ConnState *state);
void unlockPages(ConnState *state);

// Sends all n bytes, repeating at most 10 times after the first send; returns
// n, or -1 when not all of them went out. Never raises SIGPIPE.
ssize_t serverTcpSendWithRetry(int fd, const void *buffer, size_t n, int flags);
