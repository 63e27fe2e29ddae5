// libFuzzer target for the daemon's request reader: the input is the byte
// stream a client sends on one connection. The real request loop reads and
// serves it over a socket pair, with the fuzzer's scanner behind it. Besides
// the sanitizers, every input must leave no descriptor open.
#include "daemonHelper.h"
#include "daemonLog.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Open descriptors of the process, counted in /proc.
int openDescriptors()
{
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        std::abort();
    int count = 0;
    while (::readdir(folder))
        ++count;
    ::closedir(folder);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Page-file deletes act on /tmp: give them a private one where possible.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
    // Log lines are formatted as in the daemon, then thrown away.
    outFile = std::fopen("/dev/null", "a");
    errFile = std::fopen("/dev/null", "a");
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The whole stream must fit into the socket pair before it is served.
    if (size > 32768)
        return 0;
    const int descriptors = openDescriptors();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0)
        std::abort();
    const int buffer = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    size_t written = 0;
    while (written < size) {
        const ssize_t w = ::write(pair[0], data + written, size - written);
        if (w <= 0)
            std::abort();
        written += size_t(w);
    }
    ::shutdown(pair[0], SHUT_WR);
    // Replies that do not fit make a send fail instead of blocking.
    ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);

    ConnState state;
    initConnection(&state, ::geteuid());
    serveConnection(&state, pair[1]);
    closeConnection(&state);
    ::close(pair[0]);
    ::close(pair[1]);

    // Every device handle a request opened is closed with the connection.
    if (openDescriptors() != descriptors)
        __builtin_trap();
    return 0;
}
