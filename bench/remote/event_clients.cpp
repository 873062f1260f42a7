// One epoll loop over every connection; a connection's socket stays
// non-blocking while the loop drives it.
#include "event_clients.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

enum class Progress { Waiting, Whole, Failed };

struct Client {
  Channel* channel;
  const std::vector<uint8_t>* request;
  std::vector<uint8_t> reply;
  std::size_t got = 0;
  Clock::time_point sentAt;
  bool alive = true;
};

// Reads what has come of the reply, until it is whole or nothing more is there.
Progress ReadSome(Client& c) {
  const int fd = c.channel->fd();
  ssl_st* session = c.channel->session();
  while (c.got < c.reply.size()) {
    uint8_t* to = c.reply.data() + c.got;
    const std::size_t want = c.reply.size() - c.got;
    if (session != nullptr) {
      std::size_t n = 0;
      if (SSL_read_ex(session, to, want, &n) == 1) {
        c.got += n;
        continue;
      }
      return SSL_get_error(session, 0) == SSL_ERROR_WANT_READ ? Progress::Waiting : Progress::Failed;
    }
    const ssize_t n = ::recv(fd, to, want, 0);
    if (n > 0) {
      c.got += static_cast<std::size_t>(n);
      continue;
    }
    return n < 0 && errno == EAGAIN ? Progress::Waiting : Progress::Failed;
  }
  return Progress::Whole;
}

// A request of a few bytes always fits the empty send buffer of a
// connection whose client waits for each reply: one call sends it.
bool Send(Client& c) {
  c.got = 0;
  c.sentAt = Clock::now();
  const std::vector<uint8_t>& r = *c.request;
  if (ssl_st* session = c.channel->session()) {
    std::size_t n = 0;
    return SSL_write_ex(session, r.data(), r.size(), &n) == 1 && n == r.size();
  }
  return ::send(c.channel->fd(), r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size());
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

Load DriveKeptConnections(std::vector<Channel>& channels, const std::vector<std::vector<uint8_t>>& requests,
                          std::size_t replySize, Clock::time_point end, Succeeded succeeded) {
  Load load;
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Client> clients;
  clients.reserve(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    clients.push_back({&channels[i], &requests[i % requests.size()], std::vector<uint8_t>(replySize), 0, {}, true});
    Client& c = clients.back();
    c.alive = c.channel->open();  // one that failed to open is its caller's failure
    if (!c.alive) continue;
    const int fd = c.channel->fd();
    epoll_event event{EPOLLIN, {.ptr = &c}};
    c.alive = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 &&
              epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) == 0 && Send(c);
    load.failures += c.alive ? 0 : 1;
  }
  epoll_event ready[256];
  while (Clock::now() < end) {
    const int n = epoll_wait(poller, ready, 256, 100);
    for (int i = 0; i < n; ++i) {
      Client& c = *static_cast<Client*>(ready[i].data.ptr);
      if (!c.alive) continue;
      const Progress progress = ReadSome(c);
      if (progress == Progress::Waiting) continue;
      if (progress == Progress::Whole && succeeded(c.reply))
        load.latencies.push_back(Micros(Clock::now() - c.sentAt));
      else
        ++load.failures;
      c.alive = progress == Progress::Whole && Send(c);
      if (!c.alive) epoll_ctl(poller, EPOLL_CTL_DEL, c.channel->fd(), nullptr);
    }
  }
  close(poller);
  return load;
}

}  // namespace bench
