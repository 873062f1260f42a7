// Blocking sockets on both ends: the deadlines of the TLS calls never come
// into play.
#include "bench_channel.h"

#include <netinet/tcp.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testsupport/loopback_socket.h"

namespace bench {
namespace {

namespace tls = keylib::tls;
using remote_test::Loopback;
using remote_test::ReadFull;

tls::Deadline Far() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

// A null session selects plain TCP. There a short send counts as failure, and MSG_NOSIGNAL makes a
// closed peer a false result instead of a SIGPIPE.
bool SendAll(int fd, ssl_st* session, std::span<const uint8_t> bytes) {
  if (session) return tls::WriteAll(session, fd, bytes, Far()) == tls::IoStatus::Ok;
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool ReceiveAll(int fd, ssl_st* session, std::span<uint8_t> bytes) {
  if (session) return tls::ReadExact(session, fd, bytes, Far()) == tls::IoStatus::Ok;
  return ReadFull(fd, bytes.data(), bytes.size());
}

// Without this, Nagle's algorithm could hold back a small write until an earlier one is
// acknowledged, and that wait would show up in the measured latencies.
void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void ServeBare(int fd, ssl_ctx_st* context, std::size_t requestSize, std::size_t replySize) {
  NoDelay(fd);
  tls::Session session;
  if (context) session = tls::NewSession(context, fd, tls::Role::Server, {});
  if (!context || (session && tls::Handshake(session.get(), fd, Far()) == tls::IoStatus::Ok)) {
    // remote_bench.cpp recognises a bare reply by its first byte, 0x5A, so the two must change
    // together.
    std::vector<uint8_t> in(requestSize), out(replySize, 0x5A);
    while (ReceiveAll(fd, session.get(), in) && SendAll(fd, session.get(), out)) {
    }
  }
  // The session goes before its descriptor: once closed, the number can be given to another
  // thread's new connection.
  session.reset();
  close(fd);
}

}  // namespace

bool Channel::Open(const Endpoint& endpoint) {
  // Closing first also saves the previous session's ticket, which the handshake below can then
  // offer.
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  NoDelay(fd_);
  const sockaddr_in a = Loopback(endpoint.port);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Close(), false;
  if (!endpoint.tls) return true;
  session_ = tls::NewSession(endpoint.tls, fd_, tls::Role::Client, "127.0.0.1");
  if (session_ && ticket_) tls::OfferTicket(session_.get(), ticket_.get());
  if (session_ && tls::Handshake(session_.get(), fd_, Far()) == tls::IoStatus::Ok) return true;
  tls::LastErrorText();
  return Close(), false;
}

bool Channel::Exchange(std::span<const uint8_t> request, std::span<uint8_t> reply) {
  return SendAll(fd_, session_.get(), request) && ReceiveAll(fd_, session_.get(), reply);
}

void Channel::Close() {
  if (session_) {
    // TLS 1.3 tickets arrive after the handshake, so the newest is taken here, before the session
    // is freed. With none to take, the earlier ticket stays.
    if (ssl_session_st* latest = tls::ResumableSession(session_.get())) ticket_ = tls::CopyTicket(latest);
  }
  session_.reset();
  if (fd_ >= 0) close(fd_);
  // Makes a repeated Close, such as the destructor's, do nothing.
  fd_ = -1;
}

bool StartBareServer(uint16_t port, ssl_ctx_st* tls, std::size_t requestSize, std::size_t replySize) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = Loopback(port);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(listener, 512) != 0)
    return close(listener), false;
  // The detached threads outlive this call, hence the captures by value; the context behind tls
  // must stay alive as long as they serve.
  std::thread([=] {
    for (;;) {
      const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) std::thread(ServeBare, c, tls, requestSize, replySize).detach();
    }
  }).detach();
  return true;
}

}  // namespace bench
