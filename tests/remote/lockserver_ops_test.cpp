// lockserver's operations side: its command line, its log lines and their
// rate limit, the metrics and their HTTP responder, and where it listens.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>

#include "keylib/keylib.h"
#include "keylib/linux/linux_network.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "lockserver/client_accounting.h"
#include "lockserver/listeners.h"
#include "lockserver/log.h"
#include "lockserver/metrics.h"
#include "lockserver/metrics_http.h"
#include "lockserver/options.h"
#include "testsupport/socket_support.h"

using namespace lockserver;
using namespace remote_test;

namespace {

// The options, or the parse error as the text.
std::string Parse(std::vector<const char*> args, Options& options) {
  args.insert(args.begin(), "lockserver");
  std::string error;
  return ParseOptions(static_cast<int>(args.size()), args.data(), options, error) ? "" : error;
}

std::string Addresses(const std::vector<ListenAddress>& list) {
  std::string text;
  for (const auto& a : list) text += a.host + "/" + std::to_string(a.port) + " ";
  return text;
}

TEST(LockserverOptions, ListenAddresses) {
  const struct {
    std::vector<const char*> args;
    std::string listen;
  } cases[] = {
      {{}, "127.0.0.1/4770 "},
      {{"--listen", "10.0.0.1"}, "10.0.0.1/4770 "},
      {{"--listen=10.0.0.1:99"}, "10.0.0.1/99 "},
      {{"--listen", "127.0.0.1", "--listen=[::1]:5000"}, "127.0.0.1/4770 ::1/5000 "},
      {{"--listen", "0.0.0.0", "--listen", "[::]"}, "0.0.0.0/4770 ::/4770 "},
      {{"--idle-timeout=100", "--"}, "127.0.0.1/4770 "},
  };
  for (const auto& c : cases) {
    Options options;
    ASSERT_EQ(Parse(c.args, options), "") << c.listen;
    EXPECT_EQ(Addresses(ListenAddresses(options)), c.listen);
  }
}

TEST(LockserverOptions, ValuesAndErrors) {
  Options options;
  ASSERT_EQ(Parse({"--max-connections=7", "--request-timeout", "250", "--metrics", "9200"}, options), "");
  EXPECT_EQ(options.maxConnections, 7);
  EXPECT_EQ(options.requestTimeout.count(), 250);
  ASSERT_TRUE(options.metrics);
  EXPECT_EQ(Addresses({*options.metrics}), "127.0.0.1/9200 ");
  Options v6;
  ASSERT_EQ(Parse({"--metrics=[::1]"}, v6), "");
  EXPECT_EQ(Addresses({*v6.metrics}), "::1/9108 ");
  Options version;
  ASSERT_EQ(Parse({"--version"}, version), "");
  EXPECT_TRUE(version.version);
  EXPECT_FALSE(Options().metrics);  // off unless asked

  const struct {
    std::vector<const char*> args;
    const char* error;
  } bad[] = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"--listen"}, "--listen needs a value"},
      {{"--listen=name.example"}, "bad value for --listen: name.example"},
      {{"--metrics", "0"}, "bad value for --metrics: 0"},
      {{"--max-per-client=0"}, "bad value for --max-per-client: 0"},
      {{"stray"}, "unexpected argument: stray"},
      {{"--", "--listen", "1.2.3.4"}, "unexpected argument: --listen"},
      {{"--insecure-plain=yes"}, "unknown option: --insecure-plain=yes"},
  };
  for (const auto& c : bad) {
    Options o;
    EXPECT_EQ(Parse(c.args, o), c.error);
  }
}

TEST(LockserverLog, LinesCarryTheirPriority) {
  EXPECT_EQ(FormatLogLine(Priority::Error, "TLS: no key", false), "<3>TLS: no key\n");
  EXPECT_EQ(FormatLogLine(Priority::Debug, "x", false), "<7>x\n");
  EXPECT_EQ(FormatLogLine(Priority::Warning, "x", true), "lockserver: x\n");
  EXPECT_EQ(FormatLogLine(Priority::Error, "TLS: a\nb\x1b[2J", false), "<3>TLS: a b [2J\n");
  EXPECT_EQ(EventKind("10.0.0.1: refused: unknown request"), "refused: unknown request");
  EXPECT_EQ(EventKind("::1: connection refused: too many connections"),
            "connection refused: too many connections");
  EXPECT_EQ(EventKind("accept failed"), "accept failed");
}

TEST(LockserverLog, RateLimitAdmitsOneASecondAndCountsTheRest) {
  RateLimit limit;
  const RateLimit::Clock::time_point t0{std::chrono::seconds(100)};
  uint64_t suppressed = 99;
  EXPECT_TRUE(limit.Admit(t0, suppressed));
  EXPECT_EQ(suppressed, 0u);
  for (int i = 1; i <= 5; ++i)
    EXPECT_FALSE(limit.Admit(t0 + std::chrono::milliseconds(100 * i), suppressed));
  EXPECT_TRUE(limit.Admit(t0 + std::chrono::milliseconds(1000), suppressed));
  EXPECT_EQ(suppressed, 5u);
  EXPECT_FALSE(limit.Admit(t0 + std::chrono::milliseconds(1999), suppressed));
  EXPECT_TRUE(limit.Admit(t0 + std::chrono::seconds(60), suppressed));
  EXPECT_EQ(suppressed, 1u);
}

TEST(LockserverMetrics, ScrapeReplies) {
  const auto body = [] { return std::string("m 1\n"); };
  const struct {
    std::string request;
    std::string statusLine;  // empty: still waiting for the rest
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n", ""},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"POST /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /metrics HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /metrics HTTP/1.1\r\nX: " + std::string(kMaxScrapeRequest, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    const std::string reply = ScrapeReply(c.request, body);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << c.request;
  }
  const std::string ok = ScrapeReply("GET /metrics HTTP/1.1\r\n\r\n", body);
  EXPECT_NE(ok.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  EXPECT_NE(ok.find("Content-Length: 4\r\n"), std::string::npos);
  EXPECT_EQ(ok.substr(ok.size() - 8), "\r\n\r\nm 1\n");
}

TEST(LockserverMetrics, CountsAppearInTheExposition) {
  Metrics m;
  m.CountRequest(keylib::remote::Request::ReadLongId, keylib::kResultSuccess);
  m.CountRequest(keylib::remote::Request::ReadLongId, -90001);
  m.CountKeyFound(keylib::TransportRoute::RouteHid);
  m.CountRefusedConnection(RefusalReason::NotAllowed);
  m.CountTlsHandshake(false);
  m.ObserveSearch(std::chrono::milliseconds(3));
  m.ObserveSearch(std::chrono::seconds(9));
  const std::string text = m.Exposition();
  for (const char* line :
       {"lockserver_requests_total{request=\"long_id\",result=\"0\"} 1\n",
        "lockserver_requests_total{request=\"long_id\",result=\"other\"} 1\n",
        "lockserver_keys_found_total{route=\"hid\"} 1\n",
        "lockserver_connections_refused_total{reason=\"not_allowed\"} 1\n",
        "lockserver_tls_handshake_failures_total 1\n",
        "lockserver_search_duration_seconds_bucket{le=\"0.001\"} 0\n",
        "lockserver_search_duration_seconds_bucket{le=\"0.005\"} 1\n",
        "lockserver_search_duration_seconds_bucket{le=\"5\"} 1\n",
        "lockserver_search_duration_seconds_bucket{le=\"+Inf\"} 2\n",
        "lockserver_search_duration_seconds_sum 9.003\n",
        "lockserver_search_duration_seconds_count 2\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// A refused connection is counted under the reason the admission rule gave.
TEST(LockserverMetrics, ARefusalIsCountedUnderItsAdmissionReason) {
  const std::chrono::steady_clock::time_point t{};
  const struct {
    std::vector<Held> held;
    const char* newcomer;
    int maxConnections, maxPerClient;
    const char* label;
  } cases[] = {
      {{{"a", false, t}}, "a", 9, 1, "too_many_from_client"},  // its own one is being served
      {{{"a", true, t}}, "b", 1, 9, "too_many"},               // nobody holds more than it would
  };
  for (const auto& c : cases) {
    const Admission admission = Admit(c.held, c.newcomer, c.maxConnections, c.maxPerClient);
    ASSERT_FALSE(admission.admit) << c.label;
    Metrics m;
    m.CountRefusedConnection(admission.refusal);
    const std::string text = m.Exposition();
    for (const char* label : {"not_allowed", "too_many", "too_many_from_client", "other"}) {
      const std::string sample =
          std::string("lockserver_connections_refused_total{reason=\"") + label + "\"} ";
      EXPECT_NE(text.find(sample + (label == std::string(c.label) ? "1\n" : "0\n")), std::string::npos)
          << sample << text;
    }
  }
}

TEST(LockserverMetrics, ProcessStatLines) {
  // Fields 14, 15, 22, 23 and 24 of a real line, under names that fool a
  // parser counting from the first ')' or splitting at every space.
  const std::string tail =
      " R 15300 15300 7044 0 -1 4194304 99 0 0 0 731 42 0 0 20 0 1 0 46490 3133440 392 "
      "18446744073709551615 94270838026240 0\n";
  for (const char* name : {"(lockserver)", "(a) b)", "(x (y) z)"}) {
    ProcessStat stat;
    ASSERT_TRUE(ParseProcessStat("15302 " + std::string(name) + tail, stat)) << name;
    EXPECT_EQ(stat.userTicks, 731u);
    EXPECT_EQ(stat.systemTicks, 42u);
    EXPECT_EQ(stat.startTicks, 46490u);
    EXPECT_EQ(stat.virtualBytes, 3133440u);
    EXPECT_EQ(stat.residentPages, 392u);
  }
  for (const std::string& bad : {std::string("15302 lockserver") + tail,  // no name's end
                                 "15302 (x)" + tail.substr(0, 60),       // cut short
                                 "15302 (x) R 1 2 3 4 5 6 7 8 9 10 x 12" + tail.substr(40)}) {
    ProcessStat stat;
    EXPECT_FALSE(ParseProcessStat(bad, stat)) << bad;
  }
}

TEST(LockserverMetrics, ProcessFamiliesOfTheFiguresKnown) {
  ProcessFigures figures;
  figures.cpuSeconds = 7.73;
  figures.startTimeSeconds = 1766062345.67;
  figures.residentBytes = 1605632;
  figures.openFds = 12;
  const std::string text = ProcessExposition(figures);
  for (const char* lines :
       {"# TYPE process_cpu_seconds_total counter\nprocess_cpu_seconds_total 7.73\n",
        "# TYPE process_start_time_seconds gauge\nprocess_start_time_seconds 1766062345.67\n",
        "# TYPE process_resident_memory_bytes gauge\nprocess_resident_memory_bytes 1605632\n",
        "# TYPE process_open_fds gauge\nprocess_open_fds 12\n"})
    EXPECT_NE(text.find(lines), std::string::npos) << lines << text;
  EXPECT_EQ(text.find("process_max_fds"), std::string::npos) << text;
  EXPECT_EQ(text.find("process_virtual_memory_bytes"), std::string::npos) << text;
}

TEST(LockserverMetrics, ThisProcessesFiguresAreRead) {
  const ProcessFigures f = ReadProcessFigures();
  ASSERT_TRUE(f.cpuSeconds && f.startTimeSeconds && f.virtualBytes && f.residentBytes && f.openFds &&
              f.maxFds);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(*f.startTimeSeconds, now - 86400);  // this test's process started just now
  EXPECT_LT(*f.startTimeSeconds, now + 1);
  EXPECT_GT(*f.residentBytes, 0u);
  EXPECT_GE(*f.virtualBytes, *f.residentBytes);
  EXPECT_GE(*f.openFds, 3u);
  EXPECT_LE(*f.openFds, *f.maxFds);
}

TEST(LockserverMetrics, TheLastConfigurationLoadIsExposed) {
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point loaded(seconds(1766062345)), failed(seconds(1766065000));
  Metrics m;
  EXPECT_NE(m.Exposition().find("\nlockserver_config_last_reload_successful 1\n"), std::string::npos);
  m.ConfigLoaded(true, loaded);
  m.ConfigLoaded(false, failed);
  const std::string text = m.Exposition();
  EXPECT_NE(text.find("\nlockserver_config_last_reload_successful 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlockserver_config_last_reload_success_timestamp_seconds 1766062345.00\n"),
            std::string::npos)
      << text;
}

// [::] listens on IPv6 only, so that listening on IPv4 too takes a second
// --listen: IPV6_V6ONLY is set, whatever the system's default.
TEST(LockserverListeners, TheIpv6WildcardIsIpv6Only) {
  std::string error;
  const int fd = BindListener("::", 0, error);
  ASSERT_GE(fd, 0) << error;
  int v6only = 0;
  socklen_t size = sizeof v6only;
  ASSERT_EQ(getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size), 0);
  EXPECT_EQ(v6only, 1);
  sockaddr_in6 bound{};
  socklen_t boundSize = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);
  EXPECT_EQ(Connect(ntohs(bound.sin6_port)), -1);  // 127.0.0.1 on that port: nobody
  close(fd);
}

// TCP_NODELAY of a connection the listener accepts (-1: none accepted).
int NoDelayOfAccepted(int listener) {
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) return -1;
  const int client = Connect(ntohs(bound.sin_port));
  pollfd ready{listener, POLLIN, 0};
  const int accepted = client < 0 || poll(&ready, 1, 10000) != 1 ? -1 : accept(listener, nullptr, nullptr);
  int noDelay = -1;
  socklen_t size = sizeof noDelay;
  if (accepted >= 0 && getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) != 0) noDelay = -1;
  for (const int fd : {client, accepted})
    if (fd >= 0) close(fd);
  return noDelay;
}

// A listener as systemd might pass one: without TCP_NODELAY.
int PlainListener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

// The setting is the listener's: accepted connections inherit it, those of
// our own listeners and of systemd's, which come without it.
TEST(LockserverListeners, AcceptedConnectionsSendWithoutDelay) {
  const int plain = PlainListener();
  ASSERT_GE(plain, 0);
  EXPECT_EQ(NoDelayOfAccepted(plain), 0);  // what getsockopt shows of one without it
  close(plain);

  std::string error;
  const int own = BindListener("127.0.0.1", 0, error);
  ASSERT_GE(own, 0) << error;
  EXPECT_EQ(NoDelayOfAccepted(own), 1);
  close(own);

  // In a child: the descriptor systemd's protocol puts at 3 is this process's own.
  EXPECT_EXIT(
      {
        const int passed = PlainListener();
        if (passed < 0 || dup2(passed, SD_LISTEN_FDS_START) != SD_LISTEN_FDS_START) _exit(2);
        setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        setenv("LISTEN_FDS", "1", 1);
        const std::vector<int> fds = SystemdListeners();
        _exit(fds == std::vector<int>{SD_LISTEN_FDS_START} && NoDelayOfAccepted(fds[0]) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class LockserverOps : public ::testing::Test {
 protected:
  ScratchDirectory scratch_;
  ServerProcess server_;
  keylib::LinuxPlatform os_;
  keylib::LinuxNetwork network_{std::chrono::milliseconds(3000)};
  keylib::KeyLibrary library_{os_, keylib::presets::Lockinfo()};

  int32_t Locate(const std::string& host, uint16_t port) {
    library_.UseRemoteService({host, port}, network_);
    char path[keylib::kKeyPathSize];
    return library_.LocateKey(99, path);
  }
};

TEST_F(LockserverOps, ListensOnEveryListenAddress) {
  const uint16_t port = FreePort();
  const std::string p = std::to_string(port);
  ASSERT_TRUE(server_.Start({"--listen", "127.0.0.1:" + p, "--listen=[::1]:" + p})) << server_.Log();
  EXPECT_EQ(Locate("127.0.0.1", port), keylib::kResultNoSuchKey);
  EXPECT_EQ(Locate("::1", port), keylib::kResultNoSuchKey);
  const std::string log = server_.Log();
  EXPECT_NE(log.find("<5>listening on 127.0.0.1 port " + p), std::string::npos) << log;
  EXPECT_NE(log.find("<5>listening on ::1 port " + p), std::string::npos) << log;
}

TEST_F(LockserverOps, APeersBadRequestIsAWarning) {
  const uint16_t port = FreePort();
  ASSERT_TRUE(server_.Start({"--listen", "127.0.0.1:" + std::to_string(port)}));
  const int fd = Connect(port);
  const uint8_t bad[] = {'K', 'T', 9, 10, 4, 0};
  send(fd, bad, sizeof bad, MSG_NOSIGNAL);
  uint8_t reply[64];
  recv(fd, reply, sizeof reply, 0);
  close(fd);
  EXPECT_NE(server_.Log().find("<4>127.0.0.1: refused: unsupported protocol version"),
            std::string::npos)
      << server_.Log();
}

TEST_F(LockserverOps, MetricsBeyondLoopbackNeedAnAllowList) {
  EXPECT_FALSE(server_.Start({"--listen", "127.0.0.1:" + std::to_string(FreePort()), "--metrics",
                              "0.0.0.0:" + std::to_string(FreePort())}));
  EXPECT_EQ(server_.exitStatus(), 2);
  EXPECT_NE(server_.Log().find("<3>refusing to start: serving metrics beyond loopback needs --allow"),
            std::string::npos)
      << server_.Log();
}

}  // namespace
