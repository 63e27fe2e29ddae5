#include "daemonLog.h"

#include "safeFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

volatile sig_atomic_t flag = 1;
FILE *outFile = nullptr;
FILE *errFile = nullptr;

namespace
{

const char *const InfoLogPath = "/tmp/vexa_scan_info.log";
const char *const ErrLogPath = "/tmp/vexa_scan_err.log";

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

void closeLogs()
{
    s_infoFd = -1;
    if (outFile)
        std::fclose(outFile);
    if (errFile)
        std::fclose(errFile);
    outFile = nullptr;
    errFile = nullptr;
}

bool openLogs(bool empty)
{
    outFile = openLog(InfoLogPath, empty);
    if (outFile)
        s_infoFd = fileno(outFile);
    errFile = openLog(ErrLogPath, empty);
    return outFile && errFile;
}

// Every daemon process appends to the same two files. A line longer than the
// stream's buffer would leave it in several writes, between which another
// process's line could land; formatted first, it goes out in one write.
void writeLine(FILE *stream, const char *format, va_list arguments)
{
    if (!stream)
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
        // The stream's buffer is empty between lines, so writing past it keeps order.
        const int fd = fileno(stream);
        size_t done = 0;
        while (done < static_cast<size_t>(length)) {
            const ssize_t w = ::write(fd, line + done, static_cast<size_t>(length) - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
    }
    va_end(again);
    errno = saved;
}

} // namespace

bool VexaInitDbg()
{
    closeLogs();
    return openLogs(true);
}

bool VexaReopenDbg()
{
    closeLogs();
    return openLogs(false);
}

void VexaDbgInfo(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeLine(outFile, format, arguments);
    va_end(arguments);
}

void VexaDbgErr(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeLine(errFile, format, arguments);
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
