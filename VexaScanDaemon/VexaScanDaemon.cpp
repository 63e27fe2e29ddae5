// The scan daemon: detaches itself, then serves scanner clients on
// 127.0.0.1:7000 until it receives SIGQUIT. It reads no options, no
// environment and no configuration file.
#include "commDef.h"
#include "daemonLog.h"
#include "listener.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Clears the run flag; the process ends when its loop next tests it.
void handler(int signal)
{
    VexaDbgSignalLine(signal);
    flag = 0;
}

// Forks; true in the parent. The program ends when it cannot fork.
bool forkParent()
{
    const pid_t child = ::fork();
    if (child < 0) {
        std::printf("fork error");
        std::fflush(stdout);
        std::exit(1);
    }
    return child > 0;
}

// The starter ends with the outcome the listening process reports on
// notice, so that a daemon that cannot listen is never started "well". A
// daemon that ends before it can report closes the pipe's last write end.
[[noreturn]] void leaveOnceListening(int notice)
{
    int32_t error = -1;
    ssize_t got;
    do
        got = ::read(notice, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error) && error == 0)
        std::exit(0);
    if (got == static_cast<ssize_t>(sizeof error))
        std::fprintf(stderr, "VexaScanDaemon: cannot listen on 127.0.0.1:%d: %s\n",
                     VEXA_DAEMON_PORT, std::strerror(error));
    else
        std::fprintf(stderr, "VexaScanDaemon: ended before it listened on 127.0.0.1:%d\n",
                     VEXA_DAEMON_PORT);
    std::exit(1);
}

// Detaches from the starter and any terminal; returns in the grandchild
// only, with the descriptor on which it tells the starter whether it listens.
int create_daemon()
{
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    int notice[2];
    if (::pipe2(notice, O_CLOEXEC) < 0) {
        std::printf("pipe error");
        std::fflush(stdout);
        std::exit(1);
    }
    // Above the standard descriptors, which the daemon closes below.
    int tell = ::fcntl(notice[1], F_DUPFD_CLOEXEC, 3);
    if (tell < 0)
        tell = notice[1];
    else
        ::close(notice[1]);
    if (forkParent()) {
        ::close(tell);
        leaveOnceListening(notice[0]);
    }
    ::close(notice[0]);
    if (::setsid() < 0) {
        std::printf("setsid error");
        std::fflush(stdout);
        std::exit(1);
    }
    if (forkParent())
        std::exit(0);
    if (::chdir("/") < 0) {
        // "/" always exists; nothing to do if it cannot be entered.
    }
    ::close(0);
    ::close(1);
    ::close(2);
    // Keep the standard descriptors taken, so that a stray write to them
    // can never reach a log, a client or a scanner opened later.
    for (int fd = 0; fd < 3; ++fd) {
        if (::open("/dev/null", O_RDWR) < 0)
            break;
    }
    ::umask(022);
    std::signal(SIGCHLD, SIG_IGN);
    return tell;
}

} // namespace

int main(int, char **)
{
    setStartNotice(create_daemon());
    VexaInitDbg();
    // A client that goes away makes a send fail, never end the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // an interrupted accept or receive is not restarted
    if (::sigaction(SIGQUIT, &action, nullptr) < 0) {
        VexaDbgErr("[VexaScanSDK] sigaction error.\n");
        return 0;
    }
    mainProc();
    return 0;
}
