#include "scanProcess.h"

#include "daemonLog.h"
#include "processTable.h"
#include "safeFile.h"
#include "tcpcommanddef.h"
#include "usbcommanddef.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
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
    return counter >= 0 && counter < static_cast<long long>(state->pageCounts.size())
               ? state->pageCounts[static_cast<size_t>(counter)]
               : 0;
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

// Sends a page notice whole; with the scan's last, marks the scan ended
// before any request can follow it.
bool sendNotice(ConnState *state, int sock, ScanKind kind, const USBScanRecordRes &notice,
                bool last)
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
    lockSend(state);
    const bool sent = serverTcpSendWithRetry(sock, record, size, 0) == static_cast<ssize_t>(size);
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
        if (r != SANE_STATUS_GOOD) {
            // The scan ends here: what its page holds is all it gets.
            lockPages(state);
            setPageOpen(state, -1);
            unlockPages(state);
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
    ++state->filename_index;

    lockSend(state);
    if (result == SANE_STATUS_GOOD) {
        // The last scan's process has ended: its pages are all counted.
        lockPages(state);
        removeUnfinishedPage(state);
        if (state->lastScan >= 0 && state->shared) {
            if (state->pageCounts.size() <= static_cast<size_t>(state->lastScan))
                state->pageCounts.resize(static_cast<size_t>(state->lastScan) + 1, 0);
            state->pageCounts[static_cast<size_t>(state->lastScan)] = state->shared->pagesMade;
        }
        if (state->shared) {
            state->shared->scanEnded = 0;
            state->shared->pagesMade = 0;
        }
        state->lastScan = counter;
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
    if (counter >= 0)
        deleteFileList(PageFolder, fileName, state->peer, pagesOf(state, counter));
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

bool isOwnPageFile(const ConnState *state, const char *name)
{
    if (!isPageFileName(name))
        return false;
    char base[256];
    const char *last = std::strrchr(name, '_');
    const size_t length = static_cast<size_t>(last - name);
    if (length >= sizeof base)
        return false;
    std::memcpy(base, name, length);
    base[length] = '\0';
    const long long counter = ownScanCounter(state, base);
    if (counter < 0)
        return false;
    char own[300];
    const long long page = std::strtoll(last + 1, nullptr, 10);
    std::snprintf(own, sizeof own, "%s_%lld.tmp", base, page);
    return std::strcmp(own, name) == 0 && page < pagesOf(state, counter);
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
