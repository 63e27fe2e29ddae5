#include "peerUser.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

// Asks for the one socket whose own end is the client's address and whose
// other end is ours.
bool askFor(int query, const sockaddr_in &client, const sockaddr_in &server)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message = {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET; // also finds an IPv6 socket on a mapped address
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = client.sin_port;
    message.request.id.idiag_dport = server.sin_port;
    message.request.id.idiag_src[0] = client.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = server.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(query, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

// The owner in the kernel's answer, when the answer is the client's socket
// and that socket is still open: a closed one lingers without an owner
// (reported as uid 0) or is gone.
bool ownerIn(const unsigned char *answer, ssize_t size, const sockaddr_in &client,
             const sockaddr_in &server, uid_t *uid)
{
    int length = static_cast<int>(size);
    for (auto *header = reinterpret_cast<const nlmsghdr *>(answer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
        if (found->id.idiag_sport != client.sin_port || found->id.idiag_dport != server.sin_port ||
            found->idiag_inode == 0 || found->idiag_state == TCP_LISTEN ||
            found->idiag_state == TCP_TIME_WAIT)
            continue;
        *uid = found->idiag_uid;
        return true;
    }
    return false;
}

} // namespace

bool loopbackPeerUid(int sock, uid_t *uid)
{
    sockaddr_in server = {}, client = {};
    socklen_t serverSize = sizeof server, clientSize = sizeof client;
    if (::getsockname(sock, reinterpret_cast<sockaddr *>(&server), &serverSize) != 0 ||
        ::getpeername(sock, reinterpret_cast<sockaddr *>(&client), &clientSize) != 0 ||
        server.sin_family != AF_INET || client.sin_family != AF_INET)
        return false;
    const int query = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (query < 0)
        return false;
    // The kernel answers at once; the bound is for a kernel that does not.
    const timeval bound = {1, 0};
    ::setsockopt(query, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    bool known = false;
    if (askFor(query, client, server)) {
        alignas(nlmsghdr) unsigned char answer[8192];
        const ssize_t size = ::recv(query, answer, sizeof answer, 0);
        known = size > 0 && ownerIn(answer, size, client, server, uid);
    }
    ::close(query);
    return known;
}
