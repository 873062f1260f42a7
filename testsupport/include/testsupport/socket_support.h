// Real sockets on loopback for the remote tests: a one-shot fake service, a
// free port, a raw client, the lockserver program, a scratch directory to
// hold "ServerLog.txt", and the check of one record in it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/loopback_socket.h"

namespace remote_test {

// The key path the remote tests ask the service for.
inline const char* const kPath = "\\\\.\\MyTokvar0";

// "错误,原因为：" in GB2312.
inline const std::string kPhrase = "\xB4\xED\xCE\xF3,\xD4\xAD\xD2\xF2\xCE\xAA\xA3\xBA";

// The record of a report: a time stamp, then exactly these bytes.
inline void ExpectOneRecord(const std::string& log, const std::string& message) {
  const std::string tail = message + std::string("\0\r\n", 3);
  ASSERT_GT(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  const std::string stamp = log.substr(0, log.size() - tail.size());
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}--[1-9]\d?--[1-9]\d? \d{1,2}:\d{1,2}:\d{1,2} )")))
      << stamp;
}

inline uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// A port on loopback that nothing listens on (just now).
inline uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const uint16_t port = PortOf(fd);
  close(fd);
  return port;
}

// Accepts one connection, reads one request and answers with reply(request).
class FakeService {
 public:
  explicit FakeService(std::function<std::vector<uint8_t>(std::vector<uint8_t>)> reply) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    port_ = PortOf(fd_);
    thread_ = std::thread([this, reply] {
      const int c = accept(fd_, nullptr, nullptr);
      std::vector<uint8_t> request(6);
      if (c >= 0 && ReadFull(c, request.data(), 6)) {
        request.resize(6 + (request[4] | (request[5] << 8)));
        ReadFull(c, request.data() + 6, request.size() - 6);
        const auto bytes = reply(request);
        send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      if (c >= 0) close(c);
    });
  }
  ~FakeService() {
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Runs the test body's file writes in a fresh directory.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(std::filesystem::current_path()) {
    char name[] = "/tmp/remote-test.XXXXXX";
    path_ = mkdtemp(name);
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  std::string Read(const std::string& file) const {
    std::ifstream in(path_ / file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// lockserver as a child process; its standard error goes to a file.
class ServerProcess {
 public:
  // openFiles: the child's RLIMIT_NOFILE (soft and hard) when not 0.
  bool Start(const std::vector<std::string>& args, rlim_t openFiles = 0) {
    log_ = std::filesystem::temp_directory_path() / ("lockserver-" + std::to_string(getpid()) + ".log");
    pid_ = fork();
    if (pid_ == 0) {
      if (std::freopen(log_.c_str(), "w", stderr) == nullptr) _exit(126);
      const rlimit limit{openFiles, openFiles};
      if (openFiles != 0) setrlimit(RLIMIT_NOFILE, &limit);
      std::vector<char*> argv{const_cast<char*>(LOCKSERVER_PATH)};
      // Never the machine's own configuration file: an empty one unless the test gives its own.
      const std::string empty = log_.string() + ".conf";
      if (std::find(args.begin(), args.end(), "--config") == args.end()) {
        std::ofstream{empty};
        argv.insert(argv.end(), {const_cast<char*>("--config"), const_cast<char*>(empty.c_str())});
      }
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(LOCKSERVER_PATH, argv.data());
      _exit(127);
    }
    // Ready once the log says it listens (or it ended). A loaded machine and
    // a sanitized build may take seconds to get there.
    for (int i = 0; i < 1000; ++i) {
      if (Log().find("listening on") != std::string::npos) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(log_);
    std::filesystem::remove(log_.string() + ".conf");
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int exitStatus() const { return exitStatus_; }
  pid_t pid() const { return pid_; }
  // Waits for the child to end: its wait status.
  int Reap() {
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  std::filesystem::path log_;
};

// A raw connection to a port on loopback.
inline int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace remote_test
