// Remote mode against lockserver on loopback, with the key emulated by the
// keysim daemon. Run inside keysim-run (see README.md here):
//
//   1. one ReadIdVersion: remote, local, and a bare TCP request and reply of
//      the same sizes over a fresh connection, interleaved round by round;
//   2. 64 clients (or CLIENTS) x 500 ReadIdVersion on one key: throughput, p50/p99,
//      failures, and the daemon's count of overlapping exchanges;
//   3. lockserver's resident memory with 1,000 idle connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux_network.h"
#include "keylib/linux_platform.h"
#include "loopback_socket.h"
#include "zelk/library_settings.h"

namespace {

using remote_test::Loopback;
using remote_test::ReadFull;

using Clock = std::chrono::steady_clock;
constexpr uint16_t kPort = 14770;
constexpr uint16_t kBarePort = 14771;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

pid_t StartServer(const char* lockserver) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(lockserver, lockserver, "--listen", ("127.0.0.1:" + std::to_string(kPort)).c_str(),
          "--max-connections", "2000", "--max-per-client", "2000", "--idle-timeout", "600000",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return pid;
}

// A bare TCP service: takes requestSize bytes, answers replySize bytes.
void BareServer(int listener, std::size_t requestSize, std::size_t replySize) {
  std::vector<uint8_t> in(requestSize), out(replySize, 0x5A);
  for (;;) {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    if (ReadFull(c, in.data(), in.size())) send(c, out.data(), out.size(), MSG_NOSIGNAL);
    close(c);
  }
}

// One bare round trip over a fresh connection, as remote mode makes one.
bool BareRoundTrip(std::size_t requestSize, std::size_t replySize) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a = Loopback(kBarePort);
  std::vector<uint8_t> request(requestSize, 0xA5), reply(replySize);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size()) &&
                  ReadFull(fd, reply.data(), reply.size());
  close(fd);
  return ok;
}

void SingleRequest(const char* path) {
  const std::size_t requestSize = keylib::remote::kRequestHeaderSize + std::strlen(path);
  const std::size_t replySize = keylib::remote::kReplyHeaderSize + 8;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(kBarePort);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 64);
  std::thread(BareServer, listener, requestSize, replySize).detach();

  keylib::LinuxPlatform os;
  keylib::LinuxNetwork network;  // outlives remote, which closes its connection through it
  keylib::KeyLibrary local(os, zelk::LibrarySettings());
  keylib::KeyLibrary remote(os, zelk::LibrarySettings());
  remote.UseRemoteService({"127.0.0.1", kPort}, network);
  std::vector<double> tRemote, tLocal, tBare;
  uint32_t id = 0;
  int32_t version = 0;
  int failures = 0;
  for (int round = 0; round < 2000; ++round) {
    auto t0 = Clock::now();
    failures += remote.ReadIdVersion(id, version, path, true) != 0;
    auto t1 = Clock::now();
    failures += local.ReadIdVersion(id, version, path, true) != 0;
    auto t2 = Clock::now();
    failures += !BareRoundTrip(requestSize, replySize);
    auto t3 = Clock::now();
    if (round < 100) continue;  // warm-up
    tRemote.push_back(Micros(t1 - t0));
    tLocal.push_back(Micros(t2 - t1));
    tBare.push_back(Micros(t3 - t2));
  }
  const double r = Percentile(tRemote, 0.5), l = Percentile(tLocal, 0.5), b = Percentile(tBare, 0.5);
  std::printf("single ReadIdVersion (median of 1900 interleaved rounds, us): remote %.1f, local %.1f, "
              "bare TCP %zu/%zu bytes %.1f\n", r, l, requestSize, replySize, b);
  std::printf("  protocol overhead: remote / (local + bare TCP) = %.2f; failures %d\n", r / (l + b),
              failures);
}

void ManyClients(const char* path, int kClients) {
  constexpr int kRequests = 500;
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      keylib::LinuxPlatform os;
      keylib::LinuxNetwork network;  // outlives library, which closes its connection through it
      keylib::KeyLibrary library(os, zelk::LibrarySettings());
      library.UseRemoteService({"127.0.0.1", kPort}, network);
      for (int i = 0; i < kRequests; ++i) {
        uint32_t id = 0;
        int32_t version = 0;
        const auto t0 = Clock::now();
        if (library.ReadIdVersion(id, version, path, true) != 0 || id == 0) ++failures;
        latencies[c].push_back(Micros(Clock::now() - t0));
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::printf("%d clients x 500 ReadIdVersion: %.0f requests/s, p50 %.0f us, p99 %.0f us, failures %d\n",
              kClients, static_cast<double>(all.size()) / seconds, Percentile(all, 0.5), Percentile(all, 0.99),
              failures.load());
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void IdleConnections(pid_t server) {
  rlimit limit{4096, 4096};
  setrlimit(RLIMIT_NOFILE, &limit);
  const long before = RssKiB(server);
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(kPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) fds.push_back(fd);
    else close(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = RssKiB(server);
  std::printf("lockserver RSS: %ld KiB before, %ld KiB with %zu idle connections (%.1f KiB each)\n",
              before, after, fds.size(), static_cast<double>(after - before) / static_cast<double>(fds.size()));
  for (int fd : fds) close(fd);
}

std::string Overlaps() {
  const char* mount = std::getenv("KEYSIM_MOUNT");
  if (mount == nullptr) return "unknown (not run by keysim-run)";
  std::ifstream status(std::string(mount) + "/status");
  std::string line;
  std::getline(status, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: keysim-run --key driver:0 -- remote_bench LOCKSERVER [CLIENTS]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const pid_t server = StartServer(argv[1]);
  char path[keylib::kKeyPathSize] = "";
  keylib::LinuxPlatform os;
  keylib::KeyLibrary probe(os, zelk::LibrarySettings());
  if (probe.LocateKey(0, path) != 0) {
    std::fprintf(stderr, "no key 0: run inside keysim-run\n");
    kill(server, SIGTERM);
    return 77;
  }
  SingleRequest(path);
  ManyClients(path, argc == 3 ? std::max(1, std::atoi(argv[2])) : 64);
  std::printf("key daemon: %s\n", Overlaps().c_str());
  IdleConnections(server);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
