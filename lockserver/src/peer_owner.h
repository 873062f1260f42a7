// The user owning the other end of a loopback TCP connection, as the kernel
// reports it through sock_diag (NETLINK_SOCK_DIAG, inet_diag): a local user
// can open many connections from many loopback addresses, but not under
// another uid.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "keylib/posix_io.h"

namespace lockserver {

// Keeps its sock_diag socket from one look-up to the next; one thread.
class PeerOwners {
 public:
  // peer and local: the accepted connection's addresses. None when the
  // kernel can't say (the peer's socket has gone, sock_diag is missing).
  std::optional<uint32_t> LoopbackPeerOwner(const sockaddr_storage& peer,
                                            const sockaddr_storage& local);

 private:
  keylib::FileDescriptor diag_;
};

}  // namespace lockserver
