// Counting, and writing the counts in Prometheus' text format.
#include "lockserver/metrics.h"

#include <cstdio>
#include <iterator>
#include <optional>

#include "keylib/result_codes.h"

#ifndef KEYTOOLS_VERSION
// Must stay a string literal: Exposition joins it to its neighbours at compile time to form the
// version label.
#define KEYTOOLS_VERSION "unknown"
#endif

namespace lockserver {
namespace {

using keylib::remote::Request;
// Each counter stands alone and no other data is published through it, so atomicity is enough and
// no ordering is needed. A scrape may therefore see two counters at slightly different moments.
constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr const char* kRequestNames[] = {"locate", "id_version", "long_id", "run_time", "invalid"};
constexpr int32_t kKnownResults[] = {keylib::kResultSuccess, keylib::kResultNotConfirmed,
                                     keylib::kResultPathNotOpened, keylib::kResultNoSuchKey,
                                     keylib::kResultRemoteLength};
constexpr const char* kResultNames[] = {"0", "-50", "-51", "-53", "-2003", "other"};
constexpr const char* kRouteNames[] = {"driver", "drive", "mass_storage", "hid"};
constexpr const char* kRefusalNames[] = {"not_allowed", "too_many", "too_many_from_client",
                                         "other"};
static_assert(std::size(kRefusalNames) == static_cast<std::size_t>(RefusalReason::kCount));
constexpr std::size_t kInvalidRequest = 4;

// A value outside the four cases, possible when the enum was cast from a number, lands in the
// invalid row instead of outside the array.
std::size_t RequestIndex(Request code) {
  switch (code) {
    case Request::LocateKey: return 0;
    case Request::ReadIdVersion: return 1;
    case Request::ReadLongId: return 2;
    case Request::ReadRunTime: return 3;
  }
  return kInvalidRequest;
}

// A code that is not listed runs the loop to its end and gives 5, the "other" column;
// kResultNoSuchKey gives 3.
std::size_t ResultIndex(int32_t result) {
  std::size_t i = 0;
  while (i < std::size(kKnownResults) && kKnownResults[i] != result) ++i;
  return i;
}

// Nine significant digits without trailing zeros: 0.0005 stays "0.0005" and 5.0 becomes "5". The
// longest such text, with sign, point and exponent, fits well within 32 bytes.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Goes once before the samples of its family. help is written unescaped, so it must hold no line
// break or backslash.
void Header(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// labels is the finished text between the braces, quotes included, and is not escaped here.
// Without labels the braces go too: "name 3" rather than "name{} 3".
void Sample(std::string& out, const std::string& name, const std::string& labels, uint64_t value) {
  out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(value) + "\n";
}

// A gauge or counter without labels, with its HELP and TYPE.
void Single(std::string& out, const char* name, const char* type, const char* help,
            const std::string& value) {
  Header(out, name, type, help);
  out += std::string(name) + " " + value + "\n";
}

// Seconds to the hundredth, a Unix time whole: not %g's nine digits.
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// Raises just one bucket, the first whose bound is not below the duration; Exposition does the
// adding up. 3 ms passes 0.0005 and 0.001 and lands at index 2 (0.005); 7 s passes all nine bounds
// and lands in the extra bucket. A duration equal to a bound belongs to that bound, as "le"
// requires.
void DurationHistogram::Observe(std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  std::size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  buckets_[i].fetch_add(1, kRelaxed);
  // A negative duration adds 0: cast to unsigned, it would add a huge number to the sum.
  sumNanoseconds_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(duration.count(), 0)), kRelaxed);
}

std::string DurationHistogram::Exposition(const char* name, const char* help) const {
  std::string out;
  Header(out, name, "histogram", help);
  const std::string family = name;
  // Prometheus buckets are cumulative: stored counts of 1, 0 and 2 are written as 1, 1 and 3.
  uint64_t cumulative = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    cumulative += buckets_[i].load(kRelaxed);
    const std::string le = i < kBounds.size() ? Number(kBounds[i]) : "+Inf";
    Sample(out, family + "_bucket", "le=\"" + le + "\"", cumulative);
  }
  out += family + "_sum " + Number(static_cast<double>(sumNanoseconds_.load(kRelaxed)) / 1e9) + "\n";
  // Taken from the running total rather than a counter of its own, so it equals the +Inf bucket
  // even while Observe runs in another thread.
  Sample(out, family + "_count", "", cumulative);
  return out;
}

void Metrics::CountRequest(Request code, int32_t result) {
  requests_[RequestIndex(code)][ResultIndex(result)].fetch_add(1, kRelaxed);
}

// Uses the row and column that Exposition treats as usual for invalid requests, so this series
// exists from the first scrape.
void Metrics::CountRefusedRequest() {
  requests_[kInvalidRequest][ResultIndex(keylib::kResultRemoteLength)].fetch_add(1, kRelaxed);
}

void Metrics::CountKeyFound(keylib::TransportRoute route) {
  // The bound check drops a route without a slot; a negative value becomes huge in the cast and is
  // dropped as well.
  const auto i = static_cast<std::size_t>(route);
  if (i < kRoutes) keysFound_[i].fetch_add(1, kRelaxed);
}

// The accepted count only rises, while the open count falls again in ConnectionClosed.
// OpenConnection pairs the two calls through its constructor and destructor.
void Metrics::ConnectionOpened() {
  connectionsAccepted_.fetch_add(1, kRelaxed);
  connectionsOpen_.fetch_add(1, kRelaxed);
}

void Metrics::ConnectionClosed() { connectionsOpen_.fetch_sub(1, kRelaxed); }

void Metrics::CountRoomMade() { roomMade_.fetch_add(1, kRelaxed); }

void Metrics::CountKeyExchange() { keyExchanges_.fetch_add(1, kRelaxed); }


void Metrics::CountRefusedConnection(RefusalReason why) {
  refused_[static_cast<std::size_t>(why)].fetch_add(1, kRelaxed);
}

// Failures are counted on top of the total, so the successes are the difference of the two.
void Metrics::CountTlsHandshake(bool succeeded) {
  tlsHandshakes_.fetch_add(1, kRelaxed);
  if (!succeeded) tlsFailures_.fetch_add(1, kRelaxed);
}

void Metrics::ConfigLoaded(bool ok, std::chrono::system_clock::time_point when) {
  if (ok)
    configLoadedAt_.store(std::chrono::duration<double>(when.time_since_epoch()).count(), kRelaxed);
  configOk_.store(ok, kRelaxed);
}

std::string ProcessExposition(const ProcessFigures& f) {
  using Text = std::optional<std::string>;
  const auto whole = [](std::optional<uint64_t> n) { return n ? Text(std::to_string(*n)) : Text(); };
  const auto seconds = [](std::optional<double> s) { return s ? Text(Seconds(*s)) : Text(); };
  const struct {
    const char* name;
    const char* type;
    const char* help;
    Text value;
  } families[] = {
      {"process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
       seconds(f.cpuSeconds)},
      {"process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
       seconds(f.startTimeSeconds)},
      {"process_open_fds", "gauge", "Number of open file descriptors.", whole(f.openFds)},
      {"process_max_fds", "gauge", "Maximum number of open file descriptors.", whole(f.maxFds)},
      {"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", whole(f.virtualBytes)},
      {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", whole(f.residentBytes)},
  };
  std::string out;
  for (const auto& family : families)
    if (family.value) Single(out, family.name, family.type, family.help, *family.value);
  return out;
}

std::string Metrics::Exposition() const {
  const ProcessFigures process = ReadProcessFigures();
  std::string out;
  Header(out, "lockserver_build_info", "gauge", "The lockserver build; always 1.");
  Sample(out, "lockserver_build_info", "version=\"" KEYTOOLS_VERSION "\"", 1);
  Header(out, "lockserver_requests_total", "counter",
         "Requests answered, by request and result code (invalid: refused at the header).");
  for (std::size_t r = 0; r < kRequestKinds; ++r) {
    // Each request's usual result is there from the start, even at 0.
    const std::size_t usual = r == kInvalidRequest ? ResultIndex(keylib::kResultRemoteLength) : 0;
    for (std::size_t c = 0; c < kResultKinds; ++c)
      if (const uint64_t n = requests_[r][c].load(kRelaxed); n > 0 || c == usual)
        Sample(out, "lockserver_requests_total",
               std::string("request=\"") + kRequestNames[r] + "\",result=\"" + kResultNames[c] + "\"",
               n);
  }
  out += exchange_.Exposition("lockserver_exchange_duration_seconds",
                              "Time from a complete request to its reply written.");
  out += search_.Exposition("lockserver_search_duration_seconds",
                            "Time of one key search (a LocateKey, or a check of the key paths).");
  Header(out, "lockserver_keys_found_total", "counter", "Keys found by LocateKey requests, by route.");
  for (std::size_t i = 0; i < kRoutes; ++i)
    Sample(out, "lockserver_keys_found_total", std::string("route=\"") + kRouteNames[i] + "\"",
           keysFound_[i].load(kRelaxed));
  Header(out, "lockserver_key_exchanges_total", "counter",
         "Exchanges with the keys; requests for the same read that waited together share one.");
  Sample(out, "lockserver_key_exchanges_total", "", keyExchanges_.load(kRelaxed));
  Header(out, "lockserver_connections_open", "gauge", "Client connections open now.");
  out += "lockserver_connections_open " + std::to_string(connectionsOpen_.load(kRelaxed)) + "\n";
  Header(out, "lockserver_connections_accepted_total", "counter", "Client connections admitted.");
  Sample(out, "lockserver_connections_accepted_total", "", connectionsAccepted_.load(kRelaxed));
  Header(out, "lockserver_connections_refused_total", "counter",
         "Client connections closed at once, by reason.");
  for (std::size_t i = 0; i < refused_.size(); ++i)
    Sample(out, "lockserver_connections_refused_total",
           std::string("reason=\"") + kRefusalNames[i] + "\"", refused_[i].load(kRelaxed));
  Header(out, "lockserver_connections_closed_for_room_total", "counter",
         "Admitted connections closed to make room for a new client.");
  Sample(out, "lockserver_connections_closed_for_room_total", "", roomMade_.load(kRelaxed));
  Header(out, "lockserver_tls_handshakes_total", "counter", "TLS handshakes begun.");
  Sample(out, "lockserver_tls_handshakes_total", "", tlsHandshakes_.load(kRelaxed));
  Header(out, "lockserver_tls_handshake_failures_total", "counter", "TLS handshakes that failed.");
  Sample(out, "lockserver_tls_handshake_failures_total", "", tlsFailures_.load(kRelaxed));
  const double loadedAt = configLoadedAt_.load(kRelaxed);
  Single(out, "lockserver_config_last_reload_successful", "gauge",
         "Whether the last load of the configuration took effect.", configOk_.load(kRelaxed) ? "1" : "0");
  if (loadedAt > 0 || process.startTimeSeconds)
    Single(out, "lockserver_config_last_reload_success_timestamp_seconds", "gauge",
           "When the configuration last took effect, in Unix time.",
           Seconds(loadedAt > 0 ? loadedAt : *process.startTimeSeconds));
  return out + ProcessExposition(process);
}

// Built on the first call; C++ makes that initialization safe when several threads arrive at once.
Metrics& ServiceMetrics() {
  static Metrics metrics;
  return metrics;
}

}  // namespace lockserver
