// Answering scrapers.
#include "lockserver/metrics_http.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "keylib/linux/posix_io.h"
#include "lockserver/listeners.h"
#include "lockserver/log.h"
#include "lockserver/metrics.h"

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

bool MetricsEndpoint::Scraper::Step(uint32_t events) {
  if (events & EPOLLERR) return false;
  while (reply.empty()) {
    char buffer[1024];
    const std::size_t room = std::min(sizeof buffer, kMaxScrapeRequest + 1 - received.size());
    const ssize_t got = ::recv(fd.get(), buffer, room, 0);
    if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EINTR);
    received.append(buffer, static_cast<std::size_t>(got));
    reply = ScrapeReply(received, [] { return ServiceMetrics().Exposition(); });
  }
  while (sent < reply.size()) {
    const ssize_t put = ::send(fd.get(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (put < 0) return errno == EAGAIN || errno == EINTR;
    sent += static_cast<std::size_t>(put);
  }
  return false;
}

MetricsEndpoint::~MetricsEndpoint() { Close(); }

bool MetricsEndpoint::Serve(const std::optional<ListenAddress>& address, std::vector<Cidr> allow,
                            std::string& error) {
  const bool same = address.has_value() == address_.has_value() &&
                    (!address || (address->host == address_->host && address->port == address_->port));
  if (!same) {
    std::unique_ptr<ListeningSocket> listener;
    if (address) {
      keylib::FileDescriptor fd(BindListener(address->host, address->port, error));
      if (!fd.valid()) return false;
      listener = std::make_unique<ListeningSocket>(
          loop_, std::move(fd), "metrics accept",
          [this](keylib::FileDescriptor accepted, const sockaddr_storage& peer) {
            Accepted(std::move(accepted), peer);
          });
      if (!listener->Start()) return (error = std::string("metrics: ") + std::strerror(errno)), false;
      LogLine(Priority::Notice, "metrics on " + ListenerText(listener->fd()) + " (HTTP, GET /metrics)");
    }
    listener_ = std::move(listener);
    address_ = address;
  }
  allow_ = std::move(allow);
  return true;
}

void MetricsEndpoint::Close() {
  while (!scrapers_.empty()) End(scrapers_.front().get());
  listener_.reset();
  address_.reset();
}

void MetricsEndpoint::Accepted(keylib::FileDescriptor fd, const sockaddr_storage& peer) {
  uint8_t bytes[16];
  if (!PeerBytes(peer, bytes) || !PeerAllowed(allow_, bytes)) return;
  if (scrapers_.size() >= kMaxScrapers) {
    // The one that has waited longest for its request makes room; one
    // being answered finishes.
    const auto silent = std::find_if(scrapers_.begin(), scrapers_.end(),
                                     [](const auto& s) { return s->reply.empty(); });
    if (silent == scrapers_.end()) return;
    End(silent->get());
  }
  auto owned = std::make_unique<Scraper>(*this, std::move(fd));
  Scraper* scraper = owned.get();
  if (!loop_.Watch(scraper->fd.get(), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, scraper)) return;
  scraper->deadline = loop_.AddTimer(Clock::now() + kScrapeDeadline, [this, scraper] {
    scraper->deadline = 0;
    End(scraper);
  });
  scrapers_.push_back(std::move(owned));
}

void MetricsEndpoint::End(Scraper* scraper) {
  if (scraper->deadline != 0) loop_.CancelTimer(scraper->deadline);
  loop_.Unwatch(scraper->fd.get(), scraper);
  scrapers_.remove_if([scraper](const auto& s) { return s.get() == scraper; });
}

}  // namespace lockserver
