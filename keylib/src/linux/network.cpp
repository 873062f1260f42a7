// TCP sockets for remote mode, every wait ending at a deadline.
#include "keylib/linux/linux_network.h"
#include "keylib/linux/posix_io.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace keylib {
namespace {

// getaddrinfo has its own error codes; they are turned into errno values so that lastError_ holds
// a single kind of number. EAI_SYSTEM means that errno has the cause, with EIO standing in if it
// is zero.
int ResolveError(int rc) {
  switch (rc) {
    case EAI_SYSTEM: return errno != 0 ? errno : EIO;
    case EAI_AGAIN: return EAGAIN;
    case EAI_MEMORY: return ENOMEM;
    default: return ENXIO;  // the name has no address we can use
  }
}

}  // namespace

// True means that poll reported something, which may also be an error or a hang-up: the caller's
// next socket call finds out which. On false, errno holds the reason, ETIMEDOUT once the deadline
// has passed. The time left is worked out anew on each pass, so interruptions don't lengthen the
// wait.
bool WaitUntilReady(int fd, short events, Deadline deadline) {
  for (;;) {
    // Rounded up, so that a wait never ends just before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd entry{fd, events, 0};
    // poll takes an int: a longer wait is cut to INT32_MAX milliseconds, and the loop then waits
    // for the rest.
    const int rc = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

LinuxNetwork::LinuxNetwork(std::chrono::milliseconds timeout) : timeout_(timeout) {}

// Returns false so that a caller can record the error and fail in one statement.
bool LinuxNetwork::Fail(int errorNumber) {
  lastError_ = static_cast<uint32_t>(errorNumber);
  return false;
}

// Takes the first address getaddrinfo lists, IPv4 or IPv6; later ones aren't tried. The lookup
// itself has no deadline.
bool LinuxNetwork::Resolve(const char* host, uint16_t port, SocketAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  // Cleared so that ResolveError doesn't pick up an errno left by an earlier call.
  errno = 0;
  const int rc = ::getaddrinfo(host, service.c_str(), &hints, &found);
  if (rc != 0) return Fail(ResolveError(rc));
  // The length is checked before the copy, which would otherwise run past address.bytes.
  const bool fits = found != nullptr && found->ai_addrlen <= sizeof address.bytes;
  if (fits) {
    std::memcpy(address.bytes, found->ai_addr, found->ai_addrlen);
    address.length = static_cast<uint32_t>(found->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return fits ? true : Fail(ENXIO);
}

SocketHandle LinuxNetwork::OpenSocket(const SocketAddress& address) {
  // Copied into properly aligned storage to read the family. address.bytes must not be larger than
  // sockaddr_storage.
  sockaddr_storage storage{};
  std::memcpy(&storage, address.bytes, sizeof address.bytes);
  // Non-blocking, so that connect, send and recv return at once and the waiting is left to
  // WaitUntilReady, which knows the deadline.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    Fail(errno);
    return kInvalidSocket;
  }
  // Sends small requests at once instead of holding them back to be merged. The result is ignored,
  // as the connection works without it.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool LinuxNetwork::Connect(SocketHandle socket, const SocketAddress& address,
                           Deadline deadline) {
  const auto* peer = reinterpret_cast<const sockaddr*>(address.bytes);
  if (::connect(socket, peer, address.length) == 0) return true;
  if (errno != EINPROGRESS) return Fail(errno);
  if (!WaitUntilReady(socket, POLLOUT, deadline)) return Fail(errno);
  // Writable means that the attempt has ended, not that it succeeded; SO_ERROR holds the outcome,
  // for example ECONNREFUSED.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Fail(errno);
  return error == 0 ? true : Fail(error);
}

bool LinuxNetwork::SendAll(SocketHandle socket, std::span<const uint8_t> bytes,
                           Deadline deadline) {
  // The socket doesn't block: a full send buffer is waited for, until the deadline.
  const auto sendSome = [&](const uint8_t* data, std::size_t count) -> ssize_t {
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE could end
      // the process.
      const ssize_t sent = ::send(socket, data, count, MSG_NOSIGNAL);
      if (sent >= 0 || errno != EAGAIN) return sent;
      if (!WaitUntilReady(socket, POLLOUT, deadline)) return -1;
    }
  };
  return WriteAll(bytes, sendSome) ? true : Fail(errno);
}

bool LinuxNetwork::ReceiveExact(SocketHandle socket, std::span<uint8_t> buffer,
                                Deadline deadline) {
  // TCP keeps no message boundaries: 10 bytes may come as 4 and then 6, so done counts up until
  // the buffer is full. An empty buffer succeeds without a read.
  std::size_t done = 0;
  while (done < buffer.size()) {
    // Reads before it waits, so bytes that have already arrived are taken even if the deadline has
    // just passed.
    const ssize_t got =
        RetryInterrupted([&] { return ::recv(socket, buffer.data() + done, buffer.size() - done, 0); });
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      return Fail(ECONNRESET);  // the service closed before the reply was complete
    } else if (errno != EAGAIN) {
      return Fail(errno);
    } else if (!WaitUntilReady(socket, POLLIN, deadline)) {
      return Fail(errno);
    }
  }
  return true;
}

bool LinuxNetwork::CloseSocket(SocketHandle socket) {
  // close() releases the descriptor even when it reports an error; never retry it.
  return ::close(socket) == 0 ? true : Fail(errno);
}

}  // namespace keylib
