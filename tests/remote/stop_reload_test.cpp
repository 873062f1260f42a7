// lockserver stopped (SIGTERM) under load: no request it read goes
// unanswered, and it exits 0 within its stop time-out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "keylib/remote_protocol.h"
#include "lockserver_fixture.h"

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

}  // namespace
}  // namespace remote_test
