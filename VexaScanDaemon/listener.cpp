#include "listener.h"

#include "commDef.h"
#include "daemonHelper.h"
#include "daemonLog.h"
#include "peerUser.h"
#include "scanProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

[[noreturn]] void cannotListen(const char *line)
{
    VexaDbgErr("%s", line);
    std::exit(1);
}

} // namespace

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

    while (flag) {
        const int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            VexaDbgErr("[VexaScanSDK] accept err\n");
            continue;
        }
        const int flags = ::fcntl(sock, F_GETFL);
        if (flags >= 0)
            ::fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
        uid_t peer = 0;
        if (!loopbackPeerUid(sock, &peer)) {
            VexaDbgErr("[VexaScanSDK] conn closed: user of the peer unknown\n");
            ::close(sock);
            continue;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(listener);
            serveClient(sock, peer);
        }
        if (child < 0) {
            VexaDbgErr("[VexaScanSDK] fork pro err\n");
        } else {
            VexaDbgInfo("[VexaScanSDK] new conn pid:%d\n", static_cast<int>(child));
        }
        ::close(sock);
    }
    VexaDbgInfo("[VexaScanSDK] parent pro exit\n");
    ::close(listener);
    return 0;
}
