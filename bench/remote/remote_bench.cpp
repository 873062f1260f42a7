// lockserver on loopback against a bare thread-per-connection server of the
// same request and reply sizes, with the key emulated by the keysim daemon.
// Run inside keysim-run (see README.md here):
//
//   1. one ReadIdVersion through the library locally: the local exchange;
//   2. 1, 8, 64 and 256 clients sending ReadIdVersion for SECONDS each:
//      over a fresh connection per request (each client a thread; a TLS
//      connection resumes its client's last session) or one kept connection
//      (one thread drives them all), plain TCP and TLS 1.3, to lockserver
//      and to the bare server; throughput, p50, p99, failures. With ROUNDS,
//      each row's four levels are measured ROUNDS times, the levels taking
//      turns, and the goals are judged on each level's medians;
//   3. the goals: at 256 clients at least 0.9x the best level's throughput;
//      p99 at 64 clients at most 64 local exchanges; a kept-connection
//      request at most 1.2x (bare round trip + local exchange), the three
//      measured round by round;
//   4. the keysim daemon's count of overlapping exchanges (must be 0), and
//      lockserver's resident memory with 1,000 idle connections.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench_channel.h"
#include "event_clients.h"
#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "keylib/remote_protocol.h"
#include "testsupport/loopback_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace tls = keylib::tls;
constexpr uint16_t kPlainPort = 14770, kBarePort = 14771, kTlsPort = 14772, kBareTlsPort = 14773;
constexpr int kLevels[] = {1, 8, 64, 256};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A CA, a server certificate for 127.0.0.1 and a client certificate, made
// with the openssl program for this run.
bool MakeCertificates(const std::string& dir) {
  const std::string req = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 ";
  const std::string in = "cd " + dir + " && ";
  auto run = [](const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; };
  auto cert = [&](const std::string& name, const std::string& ext) {
    return run(in + req + "-subj /CN=" + name + " -keyout " + name + ".key -out " + name + ".csr") &&
           run(in + "printf '%s\\n' '" + ext + "' >" + name + ".ext") &&
           run(in + "openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial " +
               "-days 1 -extfile " + name + ".ext -out " + name + ".pem");
  };
  return run(in + req + "-x509 -subj /CN=ca -keyout ca.key -out ca.pem") &&
         cert("server", "subjectAltName=IP:127.0.0.1") && cert("client", "extendedKeyUsage=clientAuth");
}

pid_t StartServer(const char* lockserver, uint16_t port, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {lockserver, "--listen", "127.0.0.1:" + std::to_string(port),
                                   "--max-connections", "2000", "--max-per-client", "2000",
                                   "--idle-timeout", "600000"};
  args.insert(args.end(), extra.begin(), extra.end());
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(lockserver, argv.data());
    _exit(127);
  }
  return pid;
}

// The bare server's reply, or lockserver's with result 0.
bool Succeeded(const std::vector<uint8_t>& reply) {
  if (reply[0] == 0x5A) return true;
  return reply[0] == keylib::remote::kMagic0 && reply[6] == 0 && reply[7] == 0 && reply[8] == 0 && reply[9] == 0;
}

struct Cell {
  double perSecond = 0, p50 = 0, p99 = 0;
  int failures = 0;
  double exchangesPerRequest = 0;  // the key's commands over the requests served
};

// The keysim daemon's status line: "overlaps=N commands=N".
std::string DaemonStatus() {
  const char* mount = std::getenv("KEYSIM_MOUNT");
  if (mount == nullptr) return "unknown (not run by keysim-run)";
  std::ifstream status(std::string(mount) + "/status");
  std::string line;
  std::getline(status, line);
  return line;
}

long DaemonCommands() {
  const std::string status = DaemonStatus();
  const std::size_t at = status.find("commands=");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 9);
}

Cell CellOf(const std::vector<double>& latencies, int failures, Clock::time_point start, long commands) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double served = static_cast<double>(latencies.size());
  return {served / seconds, Percentile(latencies, 0.5), Percentile(latencies, 0.99), failures,
          served > 0 ? static_cast<double>(commands) / served : 0};
}

// Client c sends requests[c % requests.size()] over a fresh connection each
// time, from a thread of its own. Before the clock starts each client makes
// one exchange, leaving it the TLS ticket its next connection resumes with.
Cell MeasureFresh(const bench::Endpoint& endpoint, int clients, std::chrono::milliseconds span,
                  const std::vector<std::vector<uint8_t>>& requests, std::size_t replySize) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::latch ready(clients), go(1);
  Clock::time_point end;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      const std::vector<uint8_t>& request = requests[static_cast<std::size_t>(c) % requests.size()];
      bench::Channel channel;
      std::vector<uint8_t> reply(replySize);
      if (channel.Open(endpoint)) channel.Exchange(request, reply);
      channel.Close();
      ready.count_down();
      go.wait();
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        const bool ok = channel.Open(endpoint) && channel.Exchange(request, reply) && Succeeded(reply);
        channel.Close();
        if (!ok) ++failures;
        else latencies[static_cast<std::size_t>(c)].push_back(Micros(Clock::now() - t0));
      }
    });
  ready.wait();
  const long commandsBefore = DaemonCommands();
  const Clock::time_point start = Clock::now();
  end = start + span;
  go.count_down();
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  return CellOf(all, failures.load(), start, DaemonCommands() - commandsBefore);
}

// Client c keeps one connection (opened, and one exchange made, before the
// clock starts) and sends requests[c % requests.size()] over it; one thread
// drives every connection (event_clients.h says why).
Cell MeasureKept(const bench::Endpoint& endpoint, int clients, std::chrono::milliseconds span,
                 const std::vector<std::vector<uint8_t>>& requests, std::size_t replySize) {
  std::vector<bench::Channel> channels(static_cast<std::size_t>(clients));
  std::vector<uint8_t> warmUp(replySize);
  int failures = 0;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    if (channels[c].Open(endpoint) && channels[c].Exchange(requests[c % requests.size()], warmUp)) continue;
    channels[c].Close();
    ++failures;
  }
  const long commandsBefore = DaemonCommands();
  const Clock::time_point start = Clock::now();
  const bench::Load load = bench::DriveKeptConnections(channels, requests, replySize, start + span, Succeeded);
  return CellOf(load.latencies, failures + load.failures, start, DaemonCommands() - commandsBefore);
}

Cell Measure(const bench::Endpoint& endpoint, bool kept, int clients, std::chrono::milliseconds span,
             const std::vector<std::vector<uint8_t>>& requests, std::size_t replySize) {
  return (kept ? MeasureKept : MeasureFresh)(endpoint, clients, span, requests, replySize);
}

double LocalExchange(const char* path) {
  keylib::LinuxPlatform os;
  keylib::KeyLibrary local(os, keylib::presets::Zelk());
  std::vector<double> t;
  uint32_t id = 0;
  int32_t version = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto t0 = Clock::now();
    local.ReadIdVersion(id, version, path, true);
    if (i >= 100) t.push_back(Micros(Clock::now() - t0));
  }
  return Percentile(t, 0.5);
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void IdleConnections(pid_t server) {
  const long before = RssKiB(server);
  std::vector<bench::Channel> idle(1000);
  std::size_t opened = 0;
  for (auto& c : idle) opened += c.Open({kPlainPort, nullptr});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = RssKiB(server);
  std::printf("lockserver RSS: %ld KiB before, %ld KiB with %zu idle connections (%.1f KiB each)\n",
              before, after, opened, static_cast<double>(after - before) / static_cast<double>(opened));
}

struct Row {
  const char* target;
  bool tls, kept;
  std::vector<Cell> rounds[std::size(kLevels)];  // each level's cells, round by round
  Cell cells[std::size(kLevels)];                 // each level's medians
};

double Median(const std::vector<Cell>& cells, double Cell::*figure) {
  std::vector<double> values;
  for (const Cell& c : cells) values.push_back(c.*figure);
  return Percentile(values, 0.5);
}

void TakeMedians(Row& row) {
  for (std::size_t i = 0; i < std::size(kLevels); ++i) {
    const std::vector<Cell>& r = row.rounds[i];
    int failures = 0;
    for (const Cell& c : r) failures += c.failures;
    row.cells[i] = {Median(r, &Cell::perSecond), Median(r, &Cell::p50), Median(r, &Cell::p99), failures,
                    Median(r, &Cell::exchangesPerRequest)};
  }
}

void PrintCell(const Row& row, int clients, const Cell& c, const char* round) {
  std::printf("| %s | %s | %s | %d | %s | %.0f | %.0f | %.0f | %d | %.2f |\n", row.target, row.tls ? "TLS" : "plain",
              row.kept ? "kept" : "fresh", clients, round, c.perSecond, c.p50, c.p99, c.failures,
              c.exchangesPerRequest);
  std::fflush(stdout);
}

const Row* BareRowLike(const std::vector<Row>& rows, const Row& like) {
  for (const Row& r : rows)
    if (std::strcmp(r.target, "bare") == 0 && r.tls == like.tls && r.kept == like.kept) return &r;
  return nullptr;
}

// p99 at 64 clients is also given in turns of the service's queue: the
// cell's own time per key exchange (1 / exchanges a second). 64 clients
// that each wait for their reply keep 64 requests in the queue; unshared,
// the mean is 64 turns (Little's law), and p99 in turns shows how far the
// unluckiest requests wait beyond their one round. Requests for the same
// read of the same key that wait together share one exchange, so with one
// key there are fewer turns than requests (key exchanges a request < 1).
// The bare server's p99 at 64 shows what the machine itself adds.
void PrintGoals(const std::vector<Row>& rows, double local) {
  for (const Row& r : rows) {
    if (std::strcmp(r.target, "lockserver") != 0) continue;
    double best = 0;
    for (const Cell& c : r.cells) best = std::max(best, c.perSecond);
    const double atMost = r.cells[3].perSecond / best;
    const double p99Exchanges = r.cells[2].p99 / local;
    const double p99Turns = r.cells[2].p99 * r.cells[2].perSecond * r.cells[2].exchangesPerRequest / 1e6;
    const Row* bare = BareRowLike(rows, r);
    std::printf("goal %s %s: 256 clients %.2fx the best level (>= 0.9: %s); p99 at 64 = %.0f exchanges (<= 64: %s)"
                " = %.0f turns of the queue (%.2f key exchanges a request); bare server's p99 at 64 = %.0f exchanges\n",
                r.tls ? "TLS" : "plain", r.kept ? "kept" : "fresh", atMost, atMost >= 0.9 ? "met" : "MISSED",
                p99Exchanges, p99Exchanges <= 64 ? "met" : "MISSED", p99Turns, r.cells[2].exchangesPerRequest,
                bare != nullptr ? bare->cells[2].p99 / local : 0.0);
  }
}

// One kept-connection request to lockserver, one local exchange and one bare
// round trip, round by round, so that all three see the same machine.
void KeptRequestGoal(const char* transport, const bench::Endpoint& server, const bench::Endpoint& bare,
                     const char* path, const std::vector<uint8_t>& request, std::size_t replySize) {
  bench::Channel toServer, toBare;
  keylib::LinuxPlatform os;
  keylib::KeyLibrary local(os, keylib::presets::Zelk());
  if (!toServer.Open(server) || !toBare.Open(bare)) return void(std::printf("goal %s kept request: no connection\n", transport));
  std::vector<uint8_t> reply(replySize);
  std::vector<double> tServer, tLocal, tBare;
  uint32_t id = 0;
  int32_t version = 0;
  for (int round = 0; round < 1500; ++round) {
    const auto t0 = Clock::now();
    toServer.Exchange(request, reply);
    const auto t1 = Clock::now();
    local.ReadIdVersion(id, version, path, true);
    const auto t2 = Clock::now();
    toBare.Exchange(request, reply);
    const auto t3 = Clock::now();
    if (round < 100) continue;
    tServer.push_back(Micros(t1 - t0));
    tLocal.push_back(Micros(t2 - t1));
    tBare.push_back(Micros(t3 - t2));
  }
  const double s = Percentile(tServer, 0.5), l = Percentile(tLocal, 0.5), b = Percentile(tBare, 0.5);
  const double ratio = s / (b + l);
  std::printf("goal %s kept request (medians of 1400 interleaved rounds): %.0f us = %.2fx (bare %.0f + local %.0f) (<= 1.2: %s)\n",
              transport, s, ratio, b, l, ratio <= 1.2 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: keysim-run --key driver:0 -- remote_bench LOCKSERVER [SECONDS [plain|tls|both [ROUNDS]]]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const auto span = std::chrono::milliseconds(argc >= 3 ? std::max(1, std::atoi(argv[2])) * 1000 : 2000);
  char path[keylib::kKeyPathSize] = "";
  keylib::LinuxPlatform os;
  keylib::KeyLibrary probe(os, keylib::presets::Zelk());
  if (probe.LocateKey(0, path) != 0) {
    std::fprintf(stderr, "no key 0: run inside keysim-run\n");
    return 77;
  }
  char dirName[] = "/tmp/remote-bench.XXXXXX";
  const std::string dir = mkdtemp(dirName);
  if (!MakeCertificates(dir)) return std::fprintf(stderr, "openssl could not make certificates\n"), 1;
  std::string error;
  const tls::Context clientTls = tls::MakeContext(tls::Role::Client, {dir + "/client.pem", dir + "/client.key", dir + "/ca.pem"}, error);
  const tls::Context serverTls = tls::MakeContext(tls::Role::Server, {dir + "/server.pem", dir + "/server.key", dir + "/ca.pem"}, error);
  const pid_t plain = StartServer(argv[1], kPlainPort, {});
  const pid_t secure = StartServer(argv[1], kTlsPort, {"--tls-cert", dir + "/server.pem", "--tls-key",
                                                       dir + "/server.key", "--tls-client-ca", dir + "/ca.pem"});
  const auto request = keylib::remote::EncodeRequest(
      keylib::remote::Request::ReadIdVersion, std::span(reinterpret_cast<const uint8_t*>(path), std::strlen(path)));
  const std::size_t replySize = keylib::remote::kReplyHeaderSize + 8;
  // With several keys, client c reads key c % keys (the bare server takes
  // key 0's request size from every client).
  std::vector<std::string> keys;
  probe.LocateAll(keys);
  std::vector<std::vector<uint8_t>> keyRequests;
  for (const std::string& key : keys)
    keyRequests.push_back(keylib::remote::EncodeRequest(
        keylib::remote::Request::ReadIdVersion,
        std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size())));
  const std::vector<std::vector<uint8_t>> bareRequests{request};
  const bool bareListens = bench::StartBareServer(kBarePort, nullptr, request.size(), replySize) &&
                           bench::StartBareServer(kBareTlsPort, serverTls.get(), request.size(), replySize);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A server that can't listen (a port held by one left from an earlier run)
  // would leave the cells to whatever answers there.
  if (!bareListens || waitpid(plain, nullptr, WNOHANG) == plain ||
      waitpid(secure, nullptr, WNOHANG) == secure) {
    std::fprintf(stderr, "a server could not start: are ports 14770 to 14773 free?\n");
    kill(plain, SIGTERM);
    kill(secure, SIGTERM);
    return 1;
  }

  const double local = LocalExchange(path);
  std::printf("local exchange (ReadIdVersion in this process), median: %.0f us\n", local);
  const auto searchStart = Clock::now();
  char beyond[keylib::kKeyPathSize];
  probe.LocateKey(static_cast<int32_t>(keys.size()), beyond);
  std::printf("one search of the machine (LocateKey past the last key): %.0f us\n",
              Micros(Clock::now() - searchStart));
  const int roundCount = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
  std::printf("request %zu bytes, reply %zu bytes, %lld ms a cell, %d round(s), %zu key(s)\n\n", request.size(),
              replySize, static_cast<long long>(span.count()), roundCount, keys.size());
  const char* header =
      "| target | transport | connection | clients | round | requests/s | p50 us | p99 us | failures | key exchanges a request |\n"
      "|---|---|---|---:|---|---:|---:|---:|---:|---:|\n";
  std::printf("%s", header);
  std::vector<Row> rows;
  const std::string only = argc >= 4 && std::strcmp(argv[3], "both") != 0 ? argv[3] : "";
  for (bool secureRow : {false, true})
    for (bool kept : {true, false})
      if (only.empty() || only == (secureRow ? "tls" : "plain"))
      for (const char* target : {"lockserver", "bare"}) {
        Row row{target, secureRow, kept, {}, {}};
        const bool bare = std::strcmp(target, "bare") == 0;
        const bench::Endpoint endpoint{secureRow ? (bare ? kBareTlsPort : kTlsPort) : (bare ? kBarePort : kPlainPort),
                                       secureRow ? clientTls.get() : nullptr};
        for (int round = 1; round <= roundCount; ++round)
          for (std::size_t i = 0; i < std::size(kLevels); ++i) {
            row.rounds[i].push_back(
                Measure(endpoint, kept, kLevels[i], span, bare ? bareRequests : keyRequests, replySize));
            PrintCell(row, kLevels[i], row.rounds[i].back(), std::to_string(round).c_str());
          }
        TakeMedians(row);
        rows.push_back(row);
      }
  std::printf("\nmedians over the rounds (failures: the sum)\n%s", header);
  for (const Row& row : rows)
    for (std::size_t i = 0; i < std::size(kLevels); ++i) PrintCell(row, kLevels[i], row.cells[i], "median");
  std::printf("\n");
  PrintGoals(rows, local);
  if (only.empty() || only == "plain")
    KeptRequestGoal("plain", {kPlainPort, nullptr}, {kBarePort, nullptr}, path, request, replySize);
  if (only.empty() || only == "tls")
    KeptRequestGoal("TLS", {kTlsPort, clientTls.get()}, {kBareTlsPort, clientTls.get()}, path, request, replySize);
  std::printf("key daemon: %s\n", DaemonStatus().c_str());
  IdleConnections(plain);
  kill(plain, SIGTERM);
  kill(secure, SIGTERM);
  waitpid(plain, nullptr, 0);
  waitpid(secure, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
