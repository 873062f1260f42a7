// What lockserver tells systemd, as read from a notification socket of our
// own (NOTIFY_SOCKET).
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lockserver/systemd_notify.h"

using namespace lockserver;

namespace {

uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

class NotifySocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lockserver-notify-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "notify").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
    std::filesystem::remove_all(dir_);
  }
  // The message sent (sd_notify has sent it when it returns), or "".
  std::string Received() {
    char buffer[512];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

  std::filesystem::path dir_;
  int fd_ = -1;
};

TEST_F(NotifySocket, StatesAndStatus) {
  NotifyReady();
  EXPECT_EQ(Received(), "READY=1");
  NotifyStopping();
  EXPECT_EQ(Received(), "STOPPING=1");
  NotifyStatus("serving 3 connections\nREADY=1");
  EXPECT_EQ(Received(), "STATUS=serving 3 connections READY=1");
}

// systemd takes a reload's start only with the monotonic time of now.
TEST_F(NotifySocket, ReloadingCarriesTheMonotonicTime) {
  const uint64_t before = MonotonicMicroseconds();
  NotifyReloading();
  const uint64_t after = MonotonicMicroseconds();
  const std::string message = Received();
  const std::string head = "RELOADING=1\nMONOTONIC_USEC=";
  ASSERT_EQ(message.rfind(head, 0), 0u) << message;
  const uint64_t sent = std::stoull(message.substr(head.size()));
  EXPECT_GE(sent, before);
  EXPECT_LE(sent, after);
  EXPECT_EQ(ReloadingMessage(sent), message);
}

}  // namespace
