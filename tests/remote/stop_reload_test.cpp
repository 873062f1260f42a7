// lockserver stopped (SIGTERM) or reloaded (SIGHUP) under load: no request
// it read goes unanswered, a reload takes the new allow-list and
// certificates and keeps what it may keep, a broken file changes nothing,
// and a stop exits 0 within its time-out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <chrono>
#include <thread>
#include <vector>

#include "keylib/presets.h"
#include "keylib/remote_protocol.h"
#include "keylib/tls/tls_network.h"
#include "lockserver_fixture.h"
#include "test_certificates.h"

namespace remote_test {
namespace {

namespace remote = keylib::remote;
using Clock = std::chrono::steady_clock;

// What a client on a kept connection saw of the stop.
struct Outcome {
  int replies = 0;
  // A request sent whose connection then ended in order without a reply,
  // and whose bytes the server's end had taken: the service read it and
  // dropped it. (Bytes that reach a socket already closed are refused with
  // a reset, which SO_ERROR shows.)
  int lost = 0;
};

Outcome AskUntilClosed(uint16_t port, const std::atomic<bool>& go) {
  Outcome outcome;
  const int fd = Connect(port);
  if (fd < 0) return outcome;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const uint8_t ninetyNine[4] = {99, 0, 0, 0};
  const auto request = remote::EncodeRequest(remote::Request::LocateKey, ninetyNine);
  while (!go) std::this_thread::yield();
  for (;;) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      break;
    uint8_t reply[remote::kMaxReplySize];
    const ssize_t got = recv(fd, reply, remote::kReplyHeaderSize, MSG_WAITALL);
    if (got == static_cast<ssize_t>(remote::kReplyHeaderSize)) {
      ++outcome.replies;
      continue;
    }
    if (got == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a reset on its way
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) ++outcome.lost;
    }
    break;
  }
  close(fd);
  return outcome;
}

class Stopping : public LockserverFixture {};

TEST_F(Stopping, UnderLoadEveryRequestReadIsAnsweredAndTheExitIsClean) {
  ASSERT_TRUE(Start());
  constexpr int kClients = 64;
  std::atomic<bool> go{false};
  std::vector<Outcome> outcomes(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { outcomes[i] = AskUntilClosed(port_, go); });
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto stopAt = Clock::now();
  ASSERT_EQ(kill(server_.pid(), SIGTERM), 0);
  const int status = server_.Reap();
  const auto took = Clock::now() - stopAt;
  for (auto& client : clients) client.join();
  int replies = 0, lost = 0;
  for (const Outcome& o : outcomes) replies += o.replies, lost += o.lost;
  const std::string log = server_.Log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_LT(took, std::chrono::seconds(5)) << log;  // the stop time-out, never reached here
  EXPECT_GT(replies, kClients) << log;
  EXPECT_EQ(lost, 0) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("still busy"), std::string::npos) << log;
}

// Clients on kept TLS connections asking without a pause: every answer
// must be the service's (no key 99 here), none a failed exchange.
class Askers {
 public:
  Askers(uint16_t port, const keylib::tls::Files& files, int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this, port, files] {
        keylib::TlsNetwork network(files, std::chrono::milliseconds(10000));
        keylib::LinuxPlatform os;
        keylib::KeyLibrary library(os, keylib::presets::Lockinfo());
        library.UseRemoteService({"127.0.0.1", port}, network);
        char path[keylib::kKeyPathSize];
        for (bool first = true; !stop_; first = false) {
          if (library.LocateKey(99, path) == keylib::kResultNoSuchKey)
            ++answered_;
          else
            ++failed_;
          if (first) Connected();
        }
      });
  }
  ~Askers() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Until every asker has its connection (and so keeps it through reloads).
  void AwaitConnections() {
    std::unique_lock lock(mutex_);
    connectedChanged_.wait(lock, [&] { return connected_ == threads_.size(); });
  }
  int answered() const { return answered_; }
  int failed() const { return failed_; }

 private:
  void Connected() {
    std::lock_guard lock(mutex_);
    ++connected_;
    connectedChanged_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable connectedChanged_;
  std::size_t connected_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0}, failed_{0};
  std::vector<std::thread> threads_;
};

// One exchange with the service on a fresh connection.
int32_t AskOnce(uint16_t port, const keylib::tls::Files& files) {
  keylib::TlsNetwork network(files, std::chrono::milliseconds(5000));
  keylib::LinuxPlatform os;
  keylib::KeyLibrary library(os, keylib::presets::Lockinfo());
  library.UseRemoteService({"127.0.0.1", port}, network);
  char path[keylib::kKeyPathSize];
  return library.LocateKey(99, path);
}

// A connection from another loopback address, left in its handshake.
int ConnectFrom(const char* source, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class Reloading : public LockserverFixture {
 protected:
  void Write(const std::string& text) { std::ofstream(config_) << text; }
  static std::string Tls(const keylib::tls::Files& server) {
    return "tls-cert = " + server.certificate + "\ntls-key = " + server.privateKey +
           "\ntls-client-ca = " + server.peerCa + "\n";
  }
  // Sends SIGHUP and waits until the log tells how it ended.
  bool Reload() {
    const std::size_t before = Ended(server_.Log());
    kill(server_.pid(), SIGHUP);
    for (int i = 0; i < 1000; ++i) {
      if (Ended(server_.Log()) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::size_t Ended(const std::string& log) {
    std::size_t n = 0;
    for (const char* mark : {"configuration reloaded", "the running configuration stays"})
      for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    return n;
  }

  const std::string config_ = std::filesystem::current_path() / "lockserver.conf";
};

TEST_F(Reloading, UnderLoadNoRequestIsLostAndEachReloadTakesEffect) {
  const TestCertificates renewed;  // from a new CA, as a renewal brings them
  ASSERT_TRUE(Certificates().made() && renewed.made());
  const std::string limits = "request-timeout = 30000\n";
  Write("allow = 127.0.0.1/32\n" + limits + Tls(Certificates().For("server")));
  ASSERT_TRUE(Start({"--config", config_}));
  Askers askers(port_, Certificates().For("client"), 16);
  askers.AwaitConnections();

  // Widened: a client from 127.0.0.3, refused before, comes in.
  uint8_t byte;
  const int early = ConnectFrom("127.0.0.3", port_);
  ASSERT_GE(early, 0);
  EXPECT_LE(recv(early, &byte, 1, 0), 0);
  close(early);
  Write("allow = 127.0.0.0/8\n" + limits + Tls(Certificates().For("server")));
  ASSERT_TRUE(Reload());
  const int outsider = ConnectFrom("127.0.0.3", port_);
  ASSERT_GE(outsider, 0);

  // Renewed: a client of the new CA is served; the kept connections stay.
  EXPECT_NE(AskOnce(port_, renewed.For("client")), keylib::kResultNoSuchKey);
  Write("allow = 127.0.0.0/8\n" + limits + Tls(renewed.For("server")));
  ASSERT_TRUE(Reload());
  EXPECT_EQ(AskOnce(port_, renewed.For("client")), keylib::kResultNoSuchKey);

  // Broken: nothing changes.
  Write("allow = 127.0.0.0/8\nbogus = 1\n");
  ASSERT_TRUE(Reload());
  EXPECT_NE(server_.Log().find("<3>reload: " + config_ + ":2: unknown option"), std::string::npos)
      << server_.Log();
  EXPECT_EQ(AskOnce(port_, renewed.For("client")), keylib::kResultNoSuchKey);

  // Narrowed: the client from 127.0.0.3 is closed, with a line that says why.
  Write("allow = 127.0.0.1/32\n" + limits + Tls(renewed.For("server")));
  ASSERT_TRUE(Reload());
  EXPECT_LE(recv(outsider, &byte, 1, 0), 0);
  close(outsider);
  const std::string log = server_.Log();
  const auto closed = log.find("<5>127.0.0.3 (");
  EXPECT_NE(closed, std::string::npos) << log;
  EXPECT_EQ(log.find("): connection closed: no longer in the allowed networks"), log.find(')', closed)) << log;

  askers.Stop();
  EXPECT_GT(askers.answered(), 0);
  EXPECT_EQ(askers.failed(), 0) << server_.Log();
  kill(server_.pid(), SIGTERM);
  const int status = server_.Reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server_.Log();
}

}  // namespace
}  // namespace remote_test
