// The metrics' HTTP/1.x responder: GET /metrics only, one request per
// connection, a bounded request, a deadline per scrape and a few scrapers at
// once. It shares nothing with the key service but its atomic counters, so
// a scraper can never stall it.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lockserver/address_rules.h"
#include "lockserver/event_loop.h"
#include "lockserver/listening_socket.h"
#include "lockserver/options.h"

namespace lockserver {

inline constexpr std::size_t kMaxScrapeRequest = 4096;
inline constexpr std::size_t kMaxScrapers = 16;
inline constexpr std::chrono::milliseconds kScrapeDeadline{5000};

// The reply to what a scraper sent so far: empty while its request head is
// incomplete and still within kMaxScrapeRequest. body makes the metrics.
// Pure.
std::string ScrapeReply(std::string_view received, const std::function<std::string()>& body);

// The metrics port on an event loop: scrapers are admitted by the same rule
// as clients (allow), each with one deadline for its whole scrape; when
// kMaxScrapers are connected, the one that has waited longest for its
// request is closed to make room, so silent connections can't keep a
// scraper out.
class MetricsEndpoint {
 public:
  explicit MetricsEndpoint(EventLoop& loop) : loop_(loop) {}
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Serves address (nothing when none), binding anew when it changed;
  // false with the reason, and the endpoint as it was.
  bool Serve(const std::optional<ListenAddress>& address, std::vector<Cidr> allow,
             std::string& error);
  void Close();

 private:
  struct Scraper final : Watcher {
    MetricsEndpoint& endpoint;
    keylib::FileDescriptor fd;
    EventLoop::TimerId deadline = 0;
    std::string received;
    std::string reply;
    std::size_t sent = 0;
    Scraper(MetricsEndpoint& e, keylib::FileDescriptor f) : endpoint(e), fd(std::move(f)) {}
    void OnEvents(uint32_t events) override {
      if (!Step(events)) endpoint.End(this);  // nothing after it
    }
    // False when the scraper is done with.
    bool Step(uint32_t events);
  };
  void Accepted(keylib::FileDescriptor fd, const sockaddr_storage& peer);
  void End(Scraper* scraper);

  EventLoop& loop_;
  std::optional<ListenAddress> address_;
  std::vector<Cidr> allow_;
  std::unique_ptr<ListeningSocket> listener_;
  std::list<std::unique_ptr<Scraper>> scrapers_;  // the oldest first
};

}  // namespace lockserver
