// The user owning the other end of a loopback TCP connection, as the kernel
// reports it through sock_diag (NETLINK_SOCK_DIAG, inet_diag): a local user
// can open many connections from many loopback addresses, but not under
// another uid.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "keylib/linux/posix_io.h"
#include "lockserver/client_accounting.h"

struct inet_diag_msg;

namespace lockserver {

// Keeps its sock_diag socket from one look-up to the next; one thread.
class PeerOwners {
 public:
  // peer and local: the accepted connection's addresses. Unknown when the
  // kernel can't say (the peer's socket has gone, sock_diag is missing).
  LoopbackOwner LoopbackPeerOwner(const sockaddr_storage& peer, const sockaddr_storage& local);

 private:
  keylib::FileDescriptor diag_;
};

// The owner sock_diag's answer names. A socket its process has closed (in
// FIN_WAIT1, FIN_WAIT2, TIME_WAIT...) has no file, so no inode, and the
// kernel gives uid 0 for it: that is nobody's, not root's. A socket only
// half closed (shutdown) keeps its file and its owner. Pure.
LoopbackOwner OwnerOf(const inet_diag_msg& message);

}  // namespace lockserver
