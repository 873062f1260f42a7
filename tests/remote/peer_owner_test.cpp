// The owner of a loopback peer's socket: sock_diag's answer read, and real
// sockets of another user kept, half closed or closed before the accept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>

#include "lockserver/peer_owner.h"
#include "testsupport/loopback_socket.h"

namespace lockserver {
void PrintTo(const LoopbackOwner& owner, std::ostream* out) {
  static const char* const kKinds[] = {"unknown", "nobody", "uid "};
  *out << kKinds[static_cast<int>(owner.kind)];
  if (owner.kind == LoopbackOwner::Kind::User) *out << owner.uid;
}
}  // namespace lockserver

using namespace lockserver;

namespace {

TEST(PeerOwner, AClosedSocketIsNobodysNotRoots) {
  struct Case {
    uint8_t state;
    uint32_t inode, uid;
    LoopbackOwner owner;
  } cases[] = {
      {TCP_ESTABLISHED, 4711, 1000, LoopbackOwner::User(1000)},
      {TCP_ESTABLISHED, 4711, 0, LoopbackOwner::User(0)},
      {TCP_FIN_WAIT2, 4711, 1000, LoopbackOwner::User(1000)},  // shut down for writing
      {TCP_FIN_WAIT2, 0, 0, LoopbackOwner::Nobody()},
      {TCP_FIN_WAIT1, 0, 0, LoopbackOwner::Nobody()},
      {TCP_LAST_ACK, 0, 0, LoopbackOwner::Nobody()},
      {TCP_TIME_WAIT, 0, 0, LoopbackOwner::Nobody()},
  };
  for (const Case& c : cases) {
    inet_diag_msg message{};
    message.idiag_state = c.state;
    message.idiag_inode = c.inode;
    message.idiag_uid = c.uid;
    EXPECT_EQ(OwnerOf(message), c.owner) << int(c.state) << " " << c.inode;
  }
}

enum class End { Kept, ShutDown, Closed };

bool WaitReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 10000) == 1;
}

// A child running as uid connects to the listener and ends its socket as
// told; then the parent accepts the connection and asks who the peer is.
LoopbackOwner OwnerSeenAfter(End end, uid_t uid) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = remote_test::Loopback(0);
  socklen_t size = sizeof address;
  int ready[2], done[2];
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe2(ready, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no listener";
    return std::nullopt;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(done[1]);
    if (uid != getuid() && setuid(uid) != 0) _exit(1);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);  // its owner: the uid now
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
    if (end == End::ShutDown) shutdown(fd, SHUT_WR);
    if (end == End::Closed) close(fd);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    (void)!read(done[0], &byte, 1);  // until the parent has looked
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  LoopbackOwner owner;
  char byte = 0;
  if (child > 0 && WaitReadable(ready[0]) && read(ready[0], &byte, 1) == 1) {
    sockaddr_storage peer{}, local{};
    socklen_t peerSize = sizeof peer, localSize = sizeof local;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize);
    owner = PeerOwners().LoopbackPeerOwner(peer, local);
    close(fd);
  } else {
    ADD_FAILURE() << "the child did not connect";
  }
  close(done[1]);
  close(ready[0]);
  close(listener);
  if (child > 0) waitpid(child, nullptr, 0);
  return owner;
}

TEST(PeerOwner, AConnectionClosedBeforeTheAcceptCountsAsNobodys) {
  // Another user's when the tests may take one: the answer must name it, not root.
  const uid_t uid = getuid() == 0 ? 65534 : getuid();
  const LoopbackOwner kept = OwnerSeenAfter(End::Kept, uid);
  if (kept.kind == LoopbackOwner::Kind::Unknown) GTEST_SKIP() << "sock_diag is not available";
  EXPECT_EQ(kept, LoopbackOwner::User(uid));
  EXPECT_EQ(OwnerSeenAfter(End::ShutDown, uid), LoopbackOwner::User(uid));
  EXPECT_EQ(OwnerSeenAfter(End::Closed, uid), LoopbackOwner::Nobody());
}

}  // namespace
