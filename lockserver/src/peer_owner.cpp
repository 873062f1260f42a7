// One exact sock_diag look-up of the connecting socket.
#include "lockserver/peer_owner.h"

#include "lockserver/address_rules.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>

#include <cstring>


namespace lockserver {
namespace {

// The fields are seconds and microseconds, so this is 0.2 s. The look-up runs inside the accept
// loop, which stands still for as long as the answer is awaited.
constexpr timeval kAnswerWait{0, 200 * 1000};

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// An IPv4 address fills only out[0]. The other three words keep the zeros that LookUp gave them by
// value-initialising the request.
void CopyAddress(const sockaddr_storage& address, __be32 (&out)[4]) {
  if (address.ss_family == AF_INET6)
    std::memcpy(out, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
  else
    std::memcpy(out, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
}

// The socket whose own end is the peer's address and whose other end is ours.
DiagRequest LookUp(const sockaddr_storage& peer, const sockaddr_storage& local) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = static_cast<uint8_t>(peer.ss_family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = htons(PortOf(peer));
  request.body.id.idiag_dport = htons(PortOf(local));
  CopyAddress(peer, request.body.id.idiag_src);
  CopyAddress(local, request.body.id.idiag_dst);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

}  // namespace

LoopbackOwner OwnerOf(const inet_diag_msg& message) {
  const bool closed = message.idiag_inode == 0 || message.idiag_state == TCP_TIME_WAIT;
  return closed ? LoopbackOwner::Nobody() : LoopbackOwner::User(message.idiag_uid);
}

LoopbackOwner PeerOwners::LoopbackPeerOwner(const sockaddr_storage& peer,
                                            const sockaddr_storage& local) {
  if (peer.ss_family != local.ss_family ||
      (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
    return std::nullopt;
  if (!diag_.valid()) {
    diag_ = keylib::FileDescriptor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag_.valid()) return std::nullopt;
    ::setsockopt(diag_.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait);
  }
  const DiagRequest request = LookUp(peer, local);
  alignas(nlmsghdr) uint8_t answer[1024];
  // Each request has exactly one answer; a socket that lost track (a late
  // answer after a time-out) is replaced.
  const ssize_t got =
      ::send(diag_.get(), &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)
          ? keylib::RetryInterrupted([&] { return ::recv(diag_.get(), answer, sizeof answer, 0); })
          : -1;
  if (got < 0) diag_ = keylib::FileDescriptor();
  if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) return std::nullopt;
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len > static_cast<uint32_t>(got) ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  return OwnerOf(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
}

}  // namespace lockserver
