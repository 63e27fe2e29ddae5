#include "daemonLog.h"

#include "safeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

volatile sig_atomic_t flag = 1;
FILE *outFile = nullptr;
FILE *errFile = nullptr;

namespace
{

// One of the two logs: its path, the name its previous part is kept under,
// the stream of this process, and what this process wrote since it last
// looked at the file's size.
struct Log {
    const char *path;
    const char *previous;
    FILE **stream;
    off_t room = 0;    // bytes it may write before it looks again
    off_t written = 0; // bytes written since it looked
    timespec looked{}; // when it looked (coarse monotonic clock)
};

Log s_info = {"/tmp/vexa_scan_info.log", "/tmp/vexa_scan_info.log.1", &outFile};
Log s_err = {"/tmp/vexa_scan_err.log", "/tmp/vexa_scan_err.log.1", &errFile};

// A look at the file costs a system call as dear as the write: a process
// looks after at most this much of its own lines, or after 100 ms, so that
// one that writes seldom still notices a file moved aside by another.
constexpr off_t LookEvery = 4096;

// Descriptor of the information log for the signal handler, which must not
// touch the stream.
volatile sig_atomic_t s_infoFd = -1;

// Only the daemon's own regular file is written: whatever another user put
// at the path in the shared /tmp leaves that log skipped.
FILE *openLog(const char *path, bool empty)
{
    const int fd = openOwnFileForAppend(path, 0644);
    if (fd < 0)
        return nullptr;
    if (empty && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE *stream = ::fdopen(fd, "a");
    if (!stream)
        ::close(fd);
    return stream;
}

// The signal handler never sees a descriptor that is being closed.
void replaceStream(Log &log, FILE *stream)
{
    if (&log == &s_info)
        s_infoFd = -1;
    if (*log.stream)
        std::fclose(*log.stream);
    *log.stream = stream;
    log.room = 0;
    if (&log == &s_info && stream)
        s_infoFd = fileno(stream);
}

// True when the log's last look is older than 100 ms (or there was none).
bool lookIsOld(const Log &log)
{
    timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
        return true;
    const long long ms =
        (now.tv_sec - log.looked.tv_sec) * 1000LL + (now.tv_nsec - log.looked.tv_nsec) / 1000000;
    return ms >= 100;
}

bool openLogs(bool empty)
{
    for (Log *log : {&s_info, &s_err}) {
        replaceStream(*log, openLog(log->path, empty));
        if (empty)
            removeOwnFile(log->previous);
    }
    return outFile && errFile;
}

// True while the file is still the one the log's path names.
bool stillNamed(const Log &log, const struct stat &file)
{
    struct stat named;
    return ::lstat(log.path, &named) == 0 && named.st_dev == file.st_dev &&
           named.st_ino == file.st_ino;
}

void startOver(int fd)
{
    if (::ftruncate(fd, 0) != 0) {
        // Nothing else to try; the line still goes out.
    }
}

// A log that would pass its bound is moved aside to its previous name and
// started afresh. Every process appends to the same file through a
// descriptor of its own: one of them moves the file, under a lock on it,
// and the others follow to the new file at their next line. A name in the
// way that is not ours, or a lock that someone else keeps, makes the log
// start over in place instead.
void keepWithinBound(Log &log, size_t length)
{
    if (log.written + off_t(length) <= log.room && !lookIsOld(log))
        return;
    log.written = 0;
    log.room = 0;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &log.looked);
    const int fd = fileno(*log.stream);
    struct stat file;
    if (::fstat(fd, &file) != 0)
        return;
    // A file moved aside had reached the bound but for the line that moved
    // it, far shorter than this; one removed since has no name left.
    const off_t nearBound = 64 * 1024;
    const off_t after = file.st_size + off_t(length);
    if (file.st_nlink == 0 || (after > VEXA_LOG_BOUND - nearBound && !stillNamed(log, file))) {
        replaceStream(log, openLog(log.path, false));
        return;
    }
    if (after <= VEXA_LOG_BOUND) {
        log.room = std::min(LookEvery, VEXA_LOG_BOUND - file.st_size);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (file.st_size > 2 * VEXA_LOG_BOUND)
            startOver(fd);
        return;
    }
    bool moved = false;
    if (::fstat(fd, &file) == 0 && stillNamed(log, file) &&
        file.st_size + off_t(length) > VEXA_LOG_BOUND) {
        struct stat previous;
        const bool free =
            ::lstat(log.previous, &previous) != 0 ? errno == ENOENT : isOwnRegularFile(previous);
        moved = free && ::rename(log.path, log.previous) == 0;
        if (!moved)
            startOver(fd);
    }
    ::flock(fd, LOCK_UN);
    if (moved)
        replaceStream(log, openLog(log.path, false));
}

void writeAll(int fd, const char *text, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t w = ::write(fd, text + done, length - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
}

// Every daemon process appends to the same two files. A line longer than the
// stream's buffer would leave it in several writes, between which another
// process's line could land; formatted first, it goes out in one write.
void writeLine(Log &log, const char *format, va_list arguments)
{
    if (!*log.stream)
        return;
    const int saved = errno;
    char small[1024];
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    if (length > 0) {
        const char *line = small;
        std::vector<char> large;
        if (static_cast<size_t>(length) >= sizeof small) {
            large.resize(static_cast<size_t>(length) + 1);
            std::vsnprintf(large.data(), large.size(), format, again);
            line = large.data();
        }
        keepWithinBound(log, static_cast<size_t>(length));
        // The stream's buffer is empty between lines, so writing past it keeps order.
        if (*log.stream) {
            writeAll(fileno(*log.stream), line, static_cast<size_t>(length));
            log.written += length;
        }
    }
    va_end(again);
    errno = saved;
}

} // namespace

bool VexaInitDbg()
{
    return openLogs(true);
}

bool VexaReopenDbg()
{
    return openLogs(false);
}

void VexaDbgInfo(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeLine(s_info, format, arguments);
    va_end(arguments);
}

void VexaDbgErr(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeLine(s_err, format, arguments);
    va_end(arguments);
}

void VexaDbgSignalLine(int signal)
{
    const int fd = s_infoFd;
    if (fd < 0)
        return;
    char line[80] = "[VexaScanSDK] I got a signal ";
    size_t at = std::strlen(line);
    char digits[12];
    int count = 0;
    unsigned value =
        signal < 0 ? 0u - static_cast<unsigned>(signal) : static_cast<unsigned>(signal);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (signal < 0)
        line[at++] = '-';
    while (count > 0)
        line[at++] = digits[--count];
    const char tail[] = "\nI'm quitting.\n";
    std::memcpy(line + at, tail, sizeof tail - 1);
    at += sizeof tail - 1;
    const int saved = errno;
    // The stream's buffer is empty between lines, so writing past it keeps order.
    ssize_t ignored = ::write(fd, line, at);
    (void)ignored;
    errno = saved;
}
