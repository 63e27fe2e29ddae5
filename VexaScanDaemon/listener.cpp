#include "listener.h"

#include "commDef.h"
#include "daemonHelper.h"
#include "daemonLog.h"
#include "peerUser.h"
#include "processTable.h"
#include "scanProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

int s_startNotice = -1;

// Ended connection processes free their slots at once, and so do data
// processes whose connection process was gone: the listening process adopts
// them.
void reapConnections(int)
{
    const int saved = errno;
    int status = 0;
    pid_t gone;
    while ((gone = ::waitpid(-1, &status, WNOHANG)) > 0)
        processEnded(gone);
    errno = saved;
}

void tellStarter(int32_t error)
{
    if (s_startNotice < 0)
        return;
    // A starter that is gone cannot be told; the daemon runs all the same.
    if (::write(s_startNotice, &error, sizeof error) != sizeof error) {
    }
    ::close(s_startNotice);
    s_startNotice = -1;
}

[[noreturn]] void cannotListen(const char *line)
{
    const int error = errno;
    VexaDbgErr("%s", line);
    tellStarter(error);
    std::exit(1);
}

} // namespace

void setStartNotice(int fd)
{
    s_startNotice = fd;
}

int mainProc()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    VexaDbgErr("[VexaScanSDK] bind port:%d\n", VEXA_DAEMON_PORT);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(VEXA_DAEMON_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
        cannotListen("[VexaScanSDK] bind err\n");
    if (::listen(listener, 20) < 0)
        cannotListen("[VexaScanSDK] listen err\n");
    if (!createProcessTable())
        cannotListen("[VexaScanSDK] process table err\n");
    // A data process whose connection process was killed comes to us, to be
    // reaped and counted off like the rest.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // Ended connection processes are counted off at once. Not restarted: a
    // SIGQUIT that comes with it must still end the waiting accept.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = reapConnections;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, nullptr);
    tellStarter(0);

    while (flag) {
        const int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            // A connection process that ended is no failure of the accept.
            if (errno != EINTR || !flag)
                VexaDbgErr("[VexaScanSDK] accept err\n");
            continue;
        }
        const int flags = ::fcntl(sock, F_GETFL);
        if (flags >= 0)
            ::fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
        // A connection process that ends before it is remembered would hold
        // its slot for ever.
        ChildSignalBlock held;
        uid_t peer = 0;
        if (!loopbackPeerUid(sock, &peer)) {
            VexaDbgErr("[VexaScanSDK] conn closed: user of the peer unknown\n");
            ::close(sock);
            continue;
        }
        int slot = -1;
        char why[128];
        if (!reserveProcess(peer, 0, &slot, why, sizeof why)) {
            VexaDbgErr("[VexaScanSDK] conn closed: %s\n", why);
            ::close(sock);
            continue;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            held.restore();
            ::close(listener);
            serveClient(sock, peer);
        }
        if (child < 0) {
            releaseSlot(slot);
            VexaDbgErr("[VexaScanSDK] fork pro err\n");
        } else {
            holdSlot(slot, child);
            VexaDbgInfo("[VexaScanSDK] new conn pid:%d\n", static_cast<int>(child));
        }
        ::close(sock);
    }
    VexaDbgInfo("[VexaScanSDK] parent pro exit\n");
    ::close(listener);
    return 0;
}
