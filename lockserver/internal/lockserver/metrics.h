// What the key service counts for a fleet's monitoring, and its Prometheus
// text exposition (format 0.0.4). Counting is lock-free (relaxed atomics),
// so the key service never waits for a scrape. No key ID or key path is
// ever counted: requests by type and result code, keys by route. The page
// also carries the process's own figures, as Prometheus' client libraries
// expose them.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "keylib/remote_protocol.h"
#include "keylib/route_ops.h"
#include "lockserver/client_accounting.h"
#include "lockserver/process_metrics.h"

namespace lockserver {

// A histogram of durations with fixed buckets.
class DurationHistogram {
 public:
  static constexpr std::array<double, 9> kBounds = {0.0005, 0.001, 0.005, 0.01, 0.05,
                                                    0.1,    0.5,   1.0,   5.0};
  void Observe(std::chrono::nanoseconds duration);
  // The histogram's lines for the family name, with HELP and TYPE.
  std::string Exposition(const char* name, const char* help) const;

 private:
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};  // the last: beyond all bounds
  std::atomic<uint64_t> sumNanoseconds_{0};
};

class Metrics {
 public:
  // A request that was served, with the result code of its reply.
  void CountRequest(keylib::remote::Request code, int32_t result);
  // A request refused at its header (answered with -2003).
  void CountRefusedRequest();
  void ObserveExchange(std::chrono::nanoseconds duration) { exchange_.Observe(duration); }
  void ObserveSearch(std::chrono::nanoseconds duration) { search_.Observe(duration); }
  void CountKeyFound(keylib::TransportRoute route);
  // One exchange with a key, however many requests it answered.
  void CountKeyExchange();
  void ConnectionOpened();
  void ConnectionClosed();
  void CountRefusedConnection(RefusalReason why);
  // An admitted connection closed to make room for a newcomer.
  void CountRoomMade();
  void CountTlsHandshake(bool succeeded);
  // The configuration was loaded (at start) or loaded again; ok: it took
  // effect. Until the first call it counts as loaded at the process's start.
  void ConfigLoaded(bool ok, std::chrono::system_clock::time_point when);

  // The counts and the process's figures read now.
  std::string Exposition() const;

 private:
  static constexpr std::size_t kRequestKinds = 5;  // four requests and the refused ones
  static constexpr std::size_t kResultKinds = 6;   // 0, -50, -51, -53, -2003, other
  static constexpr std::size_t kRoutes = 4;

  std::array<std::array<std::atomic<uint64_t>, kResultKinds>, kRequestKinds> requests_{};
  DurationHistogram exchange_;
  DurationHistogram search_;
  std::array<std::atomic<uint64_t>, kRoutes> keysFound_{};
  std::atomic<uint64_t> keyExchanges_{0};
  std::atomic<int64_t> connectionsOpen_{0};
  std::atomic<uint64_t> connectionsAccepted_{0};
  std::array<std::atomic<uint64_t>, static_cast<std::size_t>(RefusalReason::kCount)> refused_{};
  std::atomic<uint64_t> roomMade_{0};
  std::atomic<uint64_t> tlsHandshakes_{0};
  std::atomic<uint64_t> tlsFailures_{0};
  std::atomic<bool> configOk_{true};
  std::atomic<double> configLoadedAt_{0};  // the last success, Unix time; 0: the process's start
};

// The process_* families for the figures: those known. Pure.
std::string ProcessExposition(const ProcessFigures& figures);

// The service's one set of counters.
Metrics& ServiceMetrics();

// Times a stretch of code into one of the histograms when it goes out of
// scope: one line at the start of what is timed.
template <void (Metrics::*Observe)(std::chrono::nanoseconds)>
class ScopedTimer {
 public:
  ScopedTimer() = default;
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ~ScopedTimer() { (ServiceMetrics().*Observe)(std::chrono::steady_clock::now() - start_); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
// A key search: one LocateKey, or a check of the key paths.
using SearchTimer = ScopedTimer<&Metrics::ObserveSearch>;

// An open connection, counted while it lives.
class OpenConnection {
 public:
  OpenConnection() { ServiceMetrics().ConnectionOpened(); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  ~OpenConnection() { ServiceMetrics().ConnectionClosed(); }
};

}  // namespace lockserver
