// The scan daemon: detaches itself, then serves scanner clients on
// 127.0.0.1:7000 until it receives SIGQUIT. It reads no options, no
// environment and no configuration file.
#include "daemonLog.h"
#include "listener.h"

#include <csignal>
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

void forkAndLeave()
{
    const pid_t child = ::fork();
    if (child < 0) {
        std::printf("fork error");
        std::fflush(stdout);
        std::exit(1);
    }
    if (child > 0)
        std::exit(0);
}

// Detaches from the starter and any terminal; returns in the grandchild only.
void create_daemon()
{
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    forkAndLeave();
    if (::setsid() < 0) {
        std::printf("setsid error");
        std::fflush(stdout);
        std::exit(1);
    }
    forkAndLeave();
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
}

} // namespace

int main(int, char **)
{
    create_daemon();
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
