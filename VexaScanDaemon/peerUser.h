// The local user behind a client's connection. The daemon listens on the
// loopback interface only, so every client runs on this machine, and the
// kernel's socket table names the owner of the client's end.
#pragma once

#include <sys/types.h>

// The uid that owns the client's socket of the accepted TCP connection sock,
// learnt from the kernel (NETLINK_SOCK_DIAG). False when it cannot be
// learnt, also when the client has already closed its socket: the table then
// keeps no owner for it.
bool loopbackPeerUid(int sock, uid_t *uid);
