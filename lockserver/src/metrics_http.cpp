// Answering scrapers.
#include "metrics_http.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include "keylib/posix_io.h"
#include "metrics.h"

namespace lockserver {
namespace {

using Clock = std::chrono::steady_clock;

// extra holds whole header lines, each with its own CRLF, because the blank line that ends the
// head follows it directly.
std::string Reply(const char* status, const std::string& body, const char* extra = "") {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " +
         (std::strncmp(status, "200", 3) == 0 ? "text/plain; version=0.0.4; charset=utf-8"
                                              : "text/plain; charset=utf-8") +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra + "\r\n" + body;
}

// The request line: "METHOD TARGET HTTP/1.x".
bool SplitRequestLine(std::string_view line, std::string_view& method, std::string_view& target) {
  // Splits at the first and the last space, so a target containing a space is still caught by the
  // final check. "GET /metrics HTTP/1.1" has them at 3 and 12, which leaves the 8 characters of
  // "/metrics".
  const auto first = line.find(' ');
  const auto second = line.rfind(' ');
  if (first == std::string_view::npos || second == first) return false;
  method = line.substr(0, first);
  target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  return version.substr(0, 7) == "HTTP/1." && target.find(' ') == std::string_view::npos;
}

// An empty reply means the request is still being read; once reply is set, the scraper is only
// written to, and sent marks how far.
struct Scraper {
  keylib::FileDescriptor fd;
  Clock::time_point deadline;
  std::string received;
  std::string reply;
  std::size_t sent = 0;
};

// One thread runs it all, so scrapers_ needs no lock. Moving is required: StartMetricsServer moves
// the object into its thread.
class MetricsServer {
 public:
  MetricsServer(int listener, std::vector<Cidr> allow) : listener_(listener), allow_(std::move(allow)) {}
  void Run();

 private:
  void Accept();
  // False when the scraper is done with.
  bool Step(Scraper& scraper, short events);

  int listener_;
  std::vector<Cidr> allow_;
  std::list<Scraper> scrapers_;
};

void MetricsServer::Run() {
  for (;;) {
    std::vector<pollfd> entries;
    // With all places taken, the listener is polled for nothing and newcomers wait in the backlog;
    // asking for POLLIN would make poll return at once, over and over.
    entries.push_back({listener_, static_cast<short>(scrapers_.size() < kMaxScrapers ? POLLIN : 0), 0});
    auto nearest = Clock::now() + kScrapeDeadline;
    for (const Scraper& s : scrapers_) {
      entries.push_back({s.fd.get(), static_cast<short>(s.reply.empty() ? POLLIN : POLLOUT), 0});
      nearest = std::min(nearest, s.deadline);
    }
    // Rounded up, since a remainder of 0.4 ms cut to 0 would spin until the deadline. A negative
    // wait becomes 0, because poll takes a negative timeout as endless.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
    if (::poll(entries.data(), entries.size(), static_cast<int>(std::max<int64_t>(wait.count(), 0))) < 0 &&
        errno != EINTR)
      return;
    // Entry 0 is the listener; the others follow the order of scrapers_. The loop advances entry
    // even when a scraper is erased, which keeps the pairs matched.
    auto entry = entries.begin() + 1;
    const auto now = Clock::now();
    for (auto s = scrapers_.begin(); s != scrapers_.end(); ++entry) {
      const bool keep = now < s->deadline && Step(*s, entry->revents);
      s = keep ? std::next(s) : scrapers_.erase(s);
    }
    // Comes after the loop, as a new scraper has no entry in this round. One accept per round,
    // polled for only while a place is free, keeps the count within kMaxScrapers.
    if (entries.front().revents & POLLIN) Accept();
  }
}

void MetricsServer::Accept() {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  keylib::FileDescriptor fd(::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size,
                                      SOCK_NONBLOCK | SOCK_CLOEXEC));
  uint8_t bytes[16];
  if (!fd.valid() || !PeerBytes(peer, bytes) || !PeerAllowed(allow_, bytes)) return;
  // The deadline is set once for the whole exchange and never extended, so sending a byte at a
  // time gains a peer nothing.
  scrapers_.push_back({std::move(fd), Clock::now() + kScrapeDeadline, {}, {}, 0});
}

bool MetricsServer::Step(Scraper& s, short events) {
  if (events & (POLLERR | POLLNVAL)) return false;
  if (s.reply.empty()) {
    if (!(events & (POLLIN | POLLHUP))) return true;
    char buffer[1024];
    // While reading goes on, received is shorter than kMaxScrapeRequest, or ScrapeReply would have
    // answered. At 4095 bytes room is 2; it never reaches 0, which would make recv return 0 and
    // look like a closed connection.
    const std::size_t room = std::min(sizeof buffer, kMaxScrapeRequest + 1 - s.received.size());
    const ssize_t got = ::recv(s.fd.get(), buffer, room, 0);
    // 0 means that the peer closed before its head was complete; EAGAIN and EINTR just wait for
    // the next poll.
    if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EINTR);
    s.received.append(buffer, static_cast<std::size_t>(got));
    s.reply = ScrapeReply(s.received, [] { return ServiceMetrics().Exposition(); });
    return true;
  }
  if (!(events & POLLOUT)) return true;
  // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. A partial send
  // resumes at sent in a later round.
  const ssize_t put = ::send(s.fd.get(), s.reply.data() + s.sent, s.reply.size() - s.sent, MSG_NOSIGNAL);
  if (put < 0) return errno == EAGAIN || errno == EINTR;
  s.sent += static_cast<std::size_t>(put);
  return s.sent < s.reply.size();
}

}  // namespace

std::string ScrapeReply(std::string_view received, const std::function<std::string()>& body) {
  const auto end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (received.size() < kMaxScrapeRequest) return {};
    return Reply("431 Request Header Fields Too Large", "request too large\n");
  }
  // The 4 counts the blank line: a head whose terminator starts at 4092 is just 4096 bytes long
  // and passes, one at 4093 does not.
  if (end + 4 > kMaxScrapeRequest) return Reply("431 Request Header Fields Too Large", "request too large\n");
  std::string_view method, target;
  if (!SplitRequestLine(received.substr(0, received.find("\r\n")), method, target))
    return Reply("400 Bad Request", "bad request\n");
  if (method != "GET") return Reply("405 Method Not Allowed", "only GET\n", "Allow: GET\r\n");
  // A query string is accepted and ignored, but "/metricsx" gets the 404.
  if (target != "/metrics" && target.substr(0, 9) != "/metrics?")
    return Reply("404 Not Found", "only /metrics\n");
  return Reply("200 OK", body());
}

bool StartMetricsServer(int listener, const std::vector<Cidr>& allow, std::string& error) {
  try {
    // Starting a thread throws when the system has none to give. The listener is then still open,
    // and closing it is left to the caller, as ServeMetrics does.
    std::thread([server = MetricsServer(listener, allow)]() mutable { server.Run(); }).detach();
    return true;
  } catch (const std::system_error& e) {
    error = std::string("no thread for the metrics: ") + e.what();
    return false;
  }
}

}  // namespace lockserver
