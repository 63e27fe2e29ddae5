#include "scanProcess.h"

#include "daemonLog.h"
#include "processTable.h"
#include "safeFile.h"
#include "tcpcommanddef.h"
#include "usbcommanddef.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const char *const PageFilePrefix = "/tmp/vexascandata_";
const char *const PageFolder = "/tmp";

// The data process of this connection's last scan start, kept up to date by
// the SIGCHLD handler so that an abort never signals a pid that was reused.
volatile sig_atomic_t s_dataProcPid = 0;
volatile sig_atomic_t s_dataProcRunning = 0;

void reapChildren(int)
{
    const int saved = errno;
    int status = 0;
    pid_t gone;
    while ((gone = ::waitpid(-1, &status, WNOHANG)) > 0) {
        processEnded(gone);
        if (gone == s_dataProcPid)
            s_dataProcRunning = 0;
    }
    errno = saved;
}

bool skipDigits(const char *&at)
{
    if (*at < '0' || *at > '9')
        return false;
    while (*at >= '0' && *at <= '9')
        ++at;
    return true;
}

// After the prefix: count decimal numbers separated by "_"; at points past them.
bool pageNumbers(const char *&at, int count)
{
    for (int i = 0; i < count; ++i) {
        if (i > 0 && *at++ != '_')
            return false;
        if (!skipDigits(at))
            return false;
    }
    return true;
}

// Under the page lock.
void setPageOpen(ConnState *state, int page)
{
    if (state->shared)
        state->shared->pageOpen = page;
}

// "/tmp/vexascandata_" + this connection's pid + "_" + counter.
void scanBase(int counter, char (&base)[256])
{
    std::snprintf(base, sizeof base, "%s%d_%d", PageFilePrefix, static_cast<int>(::getpid()),
                  counter);
}

// Takes the page that the last scan's data process, which has ended, left
// unfinished, and removes it. Under the page lock.
void removeUnfinishedPage(ConnState *state)
{
    if (!state->shared || state->shared->pageOpen < 0 || state->lastScan < 0)
        return;
    char base[256];
    scanBase(state->lastScan, base);
    char path[300];
    std::snprintf(path, sizeof path, "%s_%d.tmp", base, state->shared->pageOpen);
    state->shared->pageOpen = -1;
    removeFileOwnedBy(path, state->peer);
}

// Waits for the last data process when it still runs though its scan has
// ended: after its last notice it only closes its page and exits.
void awaitEndedScan()
{
    ChildSignalBlock held;
    if (s_dataProcPid > 0 && s_dataProcRunning) {
        while (::waitpid(s_dataProcPid, nullptr, 0) < 0 && errno == EINTR) {
        }
        processEnded(s_dataProcPid);
        s_dataProcRunning = 0;
    }
}

// The pages that scan counter of this connection's created.
int pagesOf(const ConnState *state, long long counter)
{
    if (counter == state->lastScan && state->shared)
        return __atomic_load_n(&state->shared->pagesMade, __ATOMIC_ACQUIRE);
    if (counter < 0 || counter > INT_MAX)
        return 0;
    const auto found = state->pageCounts.find(static_cast<int>(counter));
    return found == state->pageCounts.end() ? 0 : found->second;
}

// Whether a page of a scan of this connection's is still there for its
// client: a regular file of the client's at the page's name.
bool pagesLeft(const ConnState *state, int counter, int pages)
{
    char base[256];
    scanBase(counter, base);
    for (int page = 0; page < pages; ++page) {
        char path[300];
        std::snprintf(path, sizeof path, "%s_%d.tmp", base, page);
        struct stat info;
        if (::lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == state->peer)
            return true;
    }
    return false;
}

// Drops the bookkeeping of a finished scan once none of its pages is left.
void forgetSpentScan(ConnState *state, long long counter)
{
    if (counter < 0 || counter > INT_MAX)
        return;
    const auto found = state->pageCounts.find(static_cast<int>(counter));
    if (found != state->pageCounts.end() && !pagesLeft(state, found->first, found->second))
        state->pageCounts.erase(found);
}

// Notes the pages of the last scan, whose data process has ended. A client
// may also remove its pages itself: whenever the bookkeeping has doubled,
// scans none of whose pages is left are dropped.
void keepPagesOfLastScan(ConnState *state)
{
    if (state->lastScan < 0 || !state->shared || state->shared->pagesMade <= 0)
        return;
    state->pageCounts[state->lastScan] = state->shared->pagesMade;
    if (state->pageCounts.size() < std::max<size_t>(64, 2 * state->pageCountsSwept))
        return;
    for (auto at = state->pageCounts.begin(); at != state->pageCounts.end();)
        at = pagesLeft(state, at->first, at->second) ? std::next(at) : state->pageCounts.erase(at);
    state->pageCountsSwept = state->pageCounts.size();
}

// The scan counter of one of this connection's scans from its base name, as
// the start reply gave it (its own pid and a counter it has handed out); -1
// when it names none. Other connections' scans are out of the client's reach.
long long ownScanCounter(const ConnState *state, const char *name)
{
    if (!isPageFileBaseName(name))
        return -1;
    const char *at = name + std::strlen(PageFilePrefix);
    char *end = nullptr;
    errno = 0;
    const long long pid = std::strtoll(at, &end, 10);
    const long long counter = errno == 0 && *end == '_' ? std::strtoll(end + 1, &end, 10) : -1;
    if (errno != 0 || pid != ::getpid() || counter < 0 || counter >= state->filename_index)
        return -1;
    // Written as the daemon writes it: no leading zero names the same scan.
    char own[256];
    std::snprintf(own, sizeof own, "%s%lld_%lld", PageFilePrefix, pid, counter);
    return std::strcmp(own, name) == 0 ? counter : -1;
}

// Writes all of a payload, with at most 10 more writes after a short one.
bool writePayload(int fd, const unsigned char *data, size_t n)
{
    size_t done = 0;
    for (int tries = 0; tries <= 10 && done < n; ++tries) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w > 0)
            done += static_cast<size_t>(w);
    }
    return done == n;
}

// Sends a page notice in the layout of the scan's kind. Under the send lock.
bool transmitNotice(int sock, ScanKind kind, const USBScanRecordRes &notice)
{
    TCPRecordRes tcp;
    std::memset(&tcp, 0, sizeof tcp);
    tcp.result = notice.result;
    tcp.bufferLen = notice.dataSize;
    tcp.fileIndex = notice.fileIndex;
    tcp.st = notice.st;
    const bool usb = kind == USB_SCAN;
    const void *record = usb ? static_cast<const void *>(&notice) : &tcp;
    const size_t size = usb ? sizeof notice : sizeof tcp;
    return serverTcpSendWithRetry(sock, record, size, 0) == static_cast<ssize_t>(size);
}

// Sends a page notice whole; with the scan's last, marks the scan ended
// before any request can follow it.
bool sendNotice(ConnState *state, int sock, ScanKind kind, const USBScanRecordRes &notice,
                bool last)
{
    lockSend(state);
    const bool sent = transmitNotice(sock, kind, notice);
    if (last && state->shared)
        state->shared->scanEnded = 1;
    unlockSend(state);
    return sent;
}

// The data process of one scan: reads the scan's records, writes their
// payload to the page files base_0.tmp, base_1.tmp, ... and reports every
// record with a page notice. Ends with the first record whose result is not 0.
[[noreturn]] void dataProcess(ConnState *state, int sock, ScanKind kind, const char *base,
                              int devfd, VexaSocket socket)
{
    VexaReopenDbg();
    const bool usb = kind == USB_SCAN;
    int k = 0;
    int pageFd = -1;
    unsigned char *buffer = nullptr;
    uint16_t usbSize = 0;
    int tcpSize = 0;
    int r = 0;
    bool first = true;
    bool pageEnded = false; // the open page's end record has come
    do {
        USBScanRecordRes notice;
        std::memset(&notice, 0, sizeof notice);
        notice.fileIndex = k;
        ScanStatus st = SCAN_STATUS_OPERATION_CONTINUOUS;
        int len = 0;
        if (usb) {
            uint16_t length = 0;
            r = ScanRecord(devfd, &st, &buffer, &usbSize, &length);
            len = length;
        } else {
            r = vexa_tcp_ScanRecord(&socket, &st, &buffer, &tcpSize, &len);
            // The stream has no page start before the first page.
            if (first)
                st = SCAN_STATUS_BEGIN_OF_PAGE;
        }
        first = false;
        if (len < 0)
            len = 0;

        if (st == SCAN_STATUS_BEGIN_OF_PAGE) {
            char path[300];
            std::snprintf(path, sizeof path, "%s_%d.tmp", base, k);
            lockPages(state);
            if (pageFd >= 0)
                ::close(pageFd); // finished
            setPageOpen(state, -1);
            // The page is the client's to read, and nobody else's. A file
            // of the client's own at the name (left by an ended connection
            // of its user under a reused pid) is replaced; whatever else
            // holds the name stays, and the page fails.
            pageFd = createReplacingFileOf(path, 0600, state->peer);
            if (pageFd >= 0 && state->shared) {
                __atomic_store_n(&state->shared->pagesMade, k + 1, __ATOMIC_RELEASE);
                setPageOpen(state, k);
            }
            pageEnded = false;
            unlockPages(state);
            if (pageFd < 0) {
                notice.st = SCAN_STATUS_OPERATION_CONTINUOUS;
                notice.dataSize = 0;
                notice.result = SANE_STATUS_ACCESS_DENIED;
                if (!sendNotice(state, sock, kind, notice, true))
                    VexaDbgErr(usb ? "[VexaScanSDK] usb USBScanRecordRes err\n"
                                   : "[VexaScanSDK] usb TCPRecordRes err\n");
                break;
            }
            ++k;
        }

        notice.st = st;
        notice.dataSize = len;
        notice.result = r;
        // The scan ends here, or the page does: what the page holds is all
        // it gets, and it stays when the connection closes. It is marked
        // before its notice goes out: a kill in between keeps a whole page
        // rather than remove one the client has been told is finished.
        const bool pageEnds = usb && st == SCAN_STATUS_END_OF_PAGE && r == SANE_STATUS_GOOD;
        // Payload after a page's end (no scanner sends it) reopens the page.
        const bool pageGoesOn = pageEnded && r == SANE_STATUS_GOOD && len > 0 && pageFd >= 0;
        if (r != SANE_STATUS_GOOD || pageEnds || pageGoesOn) {
            lockPages(state);
            setPageOpen(state, pageGoesOn ? k - 1 : -1);
            unlockPages(state);
            pageEnded = pageEnds;
        }
        if (r == SANE_STATUS_GOOD && len > 0 && pageFd >= 0 &&
            !writePayload(pageFd, buffer, static_cast<size_t>(len))) {
            VexaDbgErr(usb ? "[VexaScanSDK] usb send scan data err\n"
                           : "[VexaScanSDK] send scan data err\n");
            notice.result = SANE_STATUS_IO_ERROR;
        }
        if (!sendNotice(state, sock, kind, notice, r != SANE_STATUS_GOOD)) {
            VexaDbgErr(usb ? "[VexaScanSDK] usb send scan data len err\n"
                           : "[VexaScanSDK] send scan data len err\n");
            break;
        }
    } while (r == SANE_STATUS_GOOD && flag);

    // A page cut short (the client gone, SIGQUIT) stays marked unfinished:
    // the connection process removes it.
    if (pageFd >= 0)
        ::close(pageFd);
    std::free(buffer);
    VexaDbgInfo(usb ? "[VexaScanSDK] usb scan record process exit:%d pid:%d\n"
                    : "[VexaScanSDK] tcp scan record process exit:%d pid:%d\n",
                r, static_cast<int>(::getpid()));
    ::_exit(0);
}

} // namespace

void watchDataProcesses()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = reapChildren;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, nullptr);
}

ChildSignalBlock::ChildSignalBlock()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &set, &m_before);
}

ChildSignalBlock::~ChildSignalBlock()
{
    restore();
}

void ChildSignalBlock::restore()
{
    ::sigprocmask(SIG_SETMASK, &m_before, nullptr);
}

bool scanRunning(ConnState *state)
{
    if (s_dataProcPid <= 0 || !s_dataProcRunning)
        return false;
    // Its last notice is sent under the lock, and the mark set with it.
    lockSend(state);
    const bool ended = state->shared && state->shared->scanEnded;
    unlockSend(state);
    return !ended;
}

bool reserveScan(ConnState *state, int *slot)
{
    awaitEndedScan();
    char why[128];
    if (state->filename_index == INT_MAX) {
        *slot = -1;
        VexaDbgErr("[VexaScanSDK] scan refused: scan counter spent\n");
        return false;
    }
    if (reserveProcess(state->peer, ::getpid(), slot, why, sizeof why))
        return true;
    VexaDbgErr("[VexaScanSDK] scan refused: %s\n", why);
    return false;
}

// Common part of both scan starts, after the scanner's start gave result:
// names the scan, starts its data process and sends the start reply, which
// always goes out before the data process's first notice.
void startScan(ConnState *state, int sock, ScanKind kind, int32_t result, int devfd,
               const VexaSocket &socket, int slot)
{
    const int counter = state->filename_index;
    char base[256];
    scanBase(counter, base);
    // Stops at INT_MAX, which reserveScan refuses: no name is handed out twice.
    if (state->filename_index < INT_MAX)
        ++state->filename_index;

    lockSend(state);
    if (result == SANE_STATUS_GOOD) {
        // The last scan's process has ended: its pages are all counted.
        lockPages(state);
        removeUnfinishedPage(state);
        keepPagesOfLastScan(state);
        if (state->shared) {
            state->shared->scanEnded = 0;
            state->shared->pagesMade = 0;
        }
        state->lastScan = counter;
        state->lastKind = kind;
        unlockPages(state);
        // A data process that ends at once must still be seen ending.
        ChildSignalBlock held;
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            // Nothing of a connection runs on without it, also when it is killed.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(0);
            held.restore();
            dataProcess(state, sock, kind, base, devfd, socket);
        }
        if (child < 0) {
            VexaDbgErr("[VexaScanSDK] create data proc err\n");
            result = SANE_STATUS_NO_MEM;
            releaseSlot(slot);
        } else {
            holdSlot(slot, child);
            s_dataProcPid = child;
            s_dataProcRunning = 1;
        }
    } else {
        releaseSlot(slot);
    }

    bool sent;
    if (kind == USB_SCAN) {
        USBScanStartRes reply;
        std::memset(&reply, 0, sizeof reply);
        reply.result = result;
        std::memcpy(reply.fileName, base, std::strlen(base));
        sent = serverTcpSendWithRetry(sock, &reply, sizeof reply, 0) == sizeof reply;
    } else {
        TCPScanStartRes reply;
        std::memset(&reply, 0, sizeof reply);
        reply.result = result;
        reply.socketDataFd = socket.tcpFromScanner;
        std::memcpy(reply.fileName, base, std::strlen(base));
        sent = serverTcpSendWithRetry(sock, &reply, sizeof reply, 0) == sizeof reply;
    }
    unlockSend(state);

    if (!sent)
        VexaDbgErr("[VexaScanSDK] send ScanStartReq result err\n");
    else
        VexaDbgInfo(kind == USB_SCAN ? "[VexaScanSDK] usb scanstart main process exit:%d pid:%d\n"
                                     : "[VexaScanSDK] tcp scanstart main process exit:%d pid:%d\n",
                    result, static_cast<int>(::getpid()));
}

void noticeLostScan(ConnState *state, int sock)
{
    if (!state->shared || state->lastScan < 0 || s_dataProcPid <= 0 || s_dataProcRunning)
        return;
    lockSend(state);
    if (!state->shared->scanEnded) {
        VexaDbgErr("[VexaScanSDK] data proc pid:%d ended without its last notice\n",
                   static_cast<int>(s_dataProcPid));
        USBScanRecordRes notice;
        std::memset(&notice, 0, sizeof notice);
        notice.st = SCAN_STATUS_OPERATION_CONTINUOUS;
        notice.fileIndex = __atomic_load_n(&state->shared->pagesMade, __ATOMIC_ACQUIRE);
        notice.result = SANE_STATUS_IO_ERROR;
        state->shared->scanEnded = 1;
        // Told of the scan's end, the client has the page as it stands, as
        // after a scanner lost mid-scan; a client gone leaves it unfinished.
        if (transmitNotice(sock, state->lastKind, notice)) {
            lockPages(state);
            setPageOpen(state, -1);
            unlockPages(state);
        }
    }
    unlockSend(state);
}

bool awaitRequest(ConnState *state, int sock)
{
    // Held but for the wait itself, so that a data process ending after the
    // look below still cuts the wait short.
    ChildSignalBlock held;
    for (;;) {
        noticeLostScan(state, sock);
        if (!flag)
            return false;
        pollfd ready{sock, POLLIN, 0};
        const int r = ::ppoll(&ready, 1, nullptr, &held.before());
        // An error is the receive's to meet and report.
        if (r > 0 || (r < 0 && errno != EINTR))
            return true;
    }
}

void endScan(ConnState *state, bool betweenRecords)
{
    // Holding the send lock means it dies between records, never inside one;
    // the page lock, that it is not creating a page. With SIGCHLD held, a
    // process not yet reaped keeps its pid: the signal cannot reach another.
    if (betweenRecords)
        lockSend(state);
    lockPages(state);
    {
        ChildSignalBlock held;
        if (s_dataProcPid > 0 && s_dataProcRunning) {
            ::kill(s_dataProcPid, SIGKILL);
            while (::waitpid(s_dataProcPid, nullptr, 0) < 0 && errno == EINTR) {
            }
            processEnded(s_dataProcPid);
        }
        s_dataProcPid = 0;
        s_dataProcRunning = 0;
    }
    removeUnfinishedPage(state);
    unlockPages(state);
    if (betweenRecords)
        unlockSend(state);
}

// Common part of both aborts, after the scanner's abort gave result.
void abortScan(ConnState *state, int sock, int32_t result, const char *fileName,
               const char *sendErrText)
{
    endScan(state, true);
    const long long counter = ownScanCounter(state, fileName);
    if (counter >= 0) {
        deleteFileList(PageFolder, fileName, state->peer, pagesOf(state, counter));
        forgetSpentScan(state, counter);
    }
    sendResult(state, sock, result, sendErrText);
}

bool isPageFileName(const char *name)
{
    const size_t prefix = std::strlen(PageFilePrefix);
    if (std::strncmp(name, PageFilePrefix, prefix) != 0)
        return false;
    const char *at = name + prefix;
    return pageNumbers(at, 3) && std::strcmp(at, ".tmp") == 0;
}

bool isPageFileBaseName(const char *name)
{
    const size_t prefix = std::strlen(PageFilePrefix);
    if (std::strncmp(name, PageFilePrefix, prefix) != 0)
        return false;
    const char *at = name + prefix;
    return pageNumbers(at, 2) && *at == '\0';
}

void deleteOwnPageFile(ConnState *state, const char *name)
{
    if (!isPageFileName(name))
        return;
    char base[256];
    const char *last = std::strrchr(name, '_');
    const size_t length = static_cast<size_t>(last - name);
    if (length >= sizeof base)
        return;
    std::memcpy(base, name, length);
    base[length] = '\0';
    const long long counter = ownScanCounter(state, base);
    if (counter < 0)
        return;
    char own[300];
    const long long page = std::strtoll(last + 1, nullptr, 10);
    std::snprintf(own, sizeof own, "%s_%lld.tmp", base, page);
    if (std::strcmp(own, name) != 0 || page >= pagesOf(state, counter))
        return;
    removeFileOwnedBy(name, state->peer);
    forgetSpentScan(state, counter);
}

int deleteFileList(const char *basePath, const char *baseName, uid_t owner, int pages)
{
    if (!isPageFileBaseName(baseName))
        return 0;
    DIR *folder = ::opendir(basePath);
    if (!folder)
        return -1;
    const size_t baseLength = std::strlen(baseName);
    while (const dirent *entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        char path[4096];
        if (std::snprintf(path, sizeof path, "%s/%s", basePath, entry->d_name) >=
            static_cast<int>(sizeof path))
            continue;
        if (std::strncmp(path, baseName, baseLength) != 0 || path[baseLength] != '_' ||
            !isPageFileName(path))
            continue;
        // Only a page the scan made, written as the daemon writes its names.
        errno = 0;
        const long long page = std::strtoll(path + baseLength + 1, nullptr, 10);
        char own[300];
        std::snprintf(own, sizeof own, "%s_%lld.tmp", baseName, page);
        if (errno != 0 || page >= pages || std::strcmp(own, path) != 0)
            continue;
        removeFileOwnedBy(path, owner);
    }
    ::closedir(folder);
    return 0;
}
