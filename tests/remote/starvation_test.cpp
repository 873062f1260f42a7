// lockserver under attack from one local user: many loopback addresses and
// as many connections as it can get; a request dripped byte by byte; the
// process out of descriptors. Nobody else may starve, nothing may spin.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>

#include "keylib/keylib.h"
#include "keylib/linux/linux_network.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "lockserver_fixture.h"

using namespace keylib;
using namespace remote_test;

namespace {

constexpr uid_t kNobody = 65534;

// The attacker's program where another user may run it (the build tree may
// be private to its owner).
class HogCopy {
 public:
  HogCopy() {
    char name[] = "/tmp/connection-hog.XXXXXX";
    dir_ = mkdtemp(name);
    chmod(dir_.c_str(), 0755);
    std::filesystem::copy_file(CONNECTION_HOG_PATH, dir_ / "connection_hog");
    chmod((dir_ / "connection_hog").c_str(), 0755);
  }
  ~HogCopy() { std::filesystem::remove_all(dir_); }
  std::string path() const { return dir_ / "connection_hog"; }

 private:
  std::filesystem::path dir_;
};

// Runs the hog (as nobody when we are root); its report goes to a pipe.
pid_t StartHog(const std::string& hog, std::vector<std::string> args, int& report) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(126);
    std::vector<char*> argv{const_cast<char*>(hog.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(hog.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  report = fds[0];
  return pid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LockserverUnderAttack : public LockserverFixture {};

TEST_F(LockserverUnderAttack, ManyLoopbackAddressesOfOneUserStarveNobody) {
  ASSERT_TRUE(Start({"--max-connections", "48", "--max-per-client", "16", "--idle-timeout", "60000"}));
  const HogCopy hog;
  int report = -1;
  // 40 addresses 127.0.1.1 ... 127.0.1.40, up to 200 connections, 20 s.
  const pid_t attacker =
      StartHog(hog.path(), {"127.0.0.1", std::to_string(port_), "127.0.1.1", "40", "200", "20"}, report);
  ASSERT_GT(attacker, 0);
  // Until the service turns the attacker away, it is not yet at its limit.
  for (int i = 0; i < 100 && server_.Log().find("connection refused") == std::string::npos &&
                  server_.Log().find("to make room") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  UseServer();
  char path[kKeyPathSize];
  uint32_t id = 0;
  int32_t version = 0;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(library_.LocateKey(99, path), kResultNoSuchKey) << "request " << i;
    EXPECT_EQ(library_.ReadIdVersion(id, version, "\\\\.\\MyTokvar200", true), kResultPathNotOpened)
        << "request " << i;
  }
  kill(attacker, SIGTERM);
  int status = 0;
  waitpid(attacker, &status, 0);
  ReadAll(report);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the attacker ended before the good client was done";
  EXPECT_NE(server_.Log().find("127.0.1."), std::string::npos) << server_.Log();
}

TEST_F(LockserverUnderAttack, ADrippedRequestEndsAtItsDeadline) {
  ASSERT_TRUE(Start({"--request-timeout", "500"}));
  const int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  // A header for the longest path, then the path a byte every 100 ms: 26 s
  // to finish, if nothing stopped it.
  const uint8_t header[] = {'K', 'T', 1, 20, 3, 1};
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    const uint8_t byte = i < 6 ? header[i] : 'x';
    closed = send(fd, &byte, 1, MSG_NOSIGNAL) != 1;
    pollfd entry{fd, POLLIN, 0};
    closed = closed || poll(&entry, 1, 100) > 0;  // the service's end: EOF
  }
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_NE(server_.Log().find(": timed out"), std::string::npos) << server_.Log();
}

TEST_F(LockserverUnderAttack, MoreConnectionsThanOpenFilesAreRefusedAtStart) {
  EXPECT_FALSE(Start({"--max-connections", "1024"}, 64));
  EXPECT_EQ(server_.exitStatus(), 2);
  EXPECT_NE(server_.Log().find("--max-connections 1024 needs"), std::string::npos) << server_.Log();
}

long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A scrape of GET /metrics on a fresh connection: the reply's status line,
// empty when none came within Prometheus' own time-out (10 s).
std::string Scrape(uint16_t port) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  const timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const char request[] = "GET /metrics HTTP/1.1\r\nHost: lockserver\r\n\r\n";
  send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

TEST_F(LockserverUnderAttack, SilentMetricsConnectionsKeepNoScraperOut) {
  const uint16_t metrics = FreePort();
  ASSERT_TRUE(Start({"--metrics", std::to_string(metrics)}));
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(Connect(metrics));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Scrape(metrics), "HTTP/1.1 200 OK") << server_.Log();
  for (int fd : silent) close(fd);
}

// The clients' port and the metrics port alike.
class OutOfDescriptors : public LockserverUnderAttack, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(ClientsAndMetrics, OutOfDescriptors, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Metrics" : "Clients"; });

TEST_P(OutOfDescriptors, NeitherSpinsNorFloodsTheLog) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan checks an object's type by copying its memory through a pipe; with
  // no descriptor left it finds every object bad and stops the process.
  GTEST_SKIP() << "a sanitizer build can't run without descriptors";
#endif
  const bool onMetrics = GetParam();
  const uint16_t metrics = FreePort();
  ASSERT_TRUE(Start({"--max-connections", "8", "--idle-timeout", "60000", "--metrics", std::to_string(metrics)}));
  // Descriptors run out below --max-connections: the limit lowered under it.
  std::size_t open = 0;
  for ([[maybe_unused]] auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(server_.pid()) + "/fd"))
    ++open;
  const rlimit low{open + 2, open + 2};
  ASSERT_EQ(prlimit(server_.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> held;
  for (int i = 0; i < 20; ++i) held.push_back(Connect(onMetrics ? metrics : port_));
  const long before = CpuTicks(server_.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long used = CpuTicks(server_.pid()) - before;
  const std::string log = server_.Log();
  // A spinning accept loop takes a whole core: 300 ticks in 3 s.
  EXPECT_LT(used, 60) << log;
  EXPECT_GE(Count(log, "Too many open files"), 1u) << log;
  EXPECT_LE(Count(log, "Too many open files"), 5u) << log;
  for (int fd : held) close(fd);
  // Room again: the waiting connections are taken and a new client is served.
  if (onMetrics) {
    EXPECT_EQ(Scrape(metrics), "HTTP/1.1 200 OK") << server_.Log();
    return;
  }
  UseServer();
  char path[kKeyPathSize];
  EXPECT_EQ(library_.LocateKey(99, path), kResultNoSuchKey);
}

}  // namespace
