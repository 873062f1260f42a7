// A key service on loopback for the tests of kept connections: it accepts
// connection after connection (counting them), plain or TLS, and serves
// requests on each as a plan says: so many whole replies, then the connection
// closed, or a reply cut short, or a reply trickled out a byte at a time.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "keylib/remote_protocol.h"
#include "keylib/tls/tls.h"
#include "testsupport/socket_support.h"

namespace remote_test {

// What one connection gets: `replies` whole replies, then `end`.
struct ConnectionPlan {
  // Reset: closed with a reset instead of an orderly end, once the test
  // calls ResetIdle() (when the client has read the replies).
  enum class End { Serve, Close, Reset, PartialReply, TrickleReply };
  int replies = 0;
  End end = End::Serve;  // Serve: replies for as long as the client asks
};

class LoopbackService {
 public:
  using Reply = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

  // Connections beyond the plans are served for as long as the client asks.
  // tls: a server context, or nullptr for plain TCP.
  LoopbackService(Reply reply, std::vector<ConnectionPlan> plans, ssl_ctx_st* tls = nullptr,
                  std::chrono::milliseconds trickle = std::chrono::milliseconds(50))
      : reply_(std::move(reply)), plans_(std::move(plans)), tls_(tls), trickle_(trickle) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 8);
    port_ = PortOf(listener_);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackService() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      resetNow_.notify_all();
      if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    }
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  int accepts() const { return accepts_; }
  int resumed() const { return resumed_; }  // TLS handshakes that resumed a session
  int requests() const { return requests_; }
  void ResetIdle() {
    std::lock_guard lock(mutex_);
    resetAllowed_ = true;
    resetNow_.notify_all();
  }
  // Waits (two seconds at the most) until n connections have been closed.
  bool WaitForEnded(int n) const {
    for (int i = 0; i < 200 && ended_ < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended_ >= n;
  }

 private:
  // The connection's byte stream, plain or inside TLS.
  struct Link {
    int fd;
    ssl_st* tls;
    bool Read(uint8_t* p, std::size_t n) const {
      if (tls == nullptr) return ReadFull(fd, p, n);
      return keylib::tls::ReadExact(tls, fd, {p, n}, Later()) == keylib::tls::IoStatus::Ok;
    }
    bool Write(const uint8_t* p, std::size_t n) const {
      if (tls == nullptr) return send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
      return keylib::tls::WriteAll(tls, fd, {p, n}, Later()) == keylib::tls::IoStatus::Ok;
    }
    static keylib::tls::Deadline Later() {
      return std::chrono::steady_clock::now() + std::chrono::seconds(20);
    }
  };

  void Run() {
    for (std::size_t n = 0; !stopping_; ++n) {
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      ++accepts_;
      {
        std::lock_guard lock(mutex_);
        connection_ = c;
      }
      const ConnectionPlan plan = n < plans_.size() ? plans_[n] : ConnectionPlan{};
      Serve(c, plan);
      if (plan.end == ConnectionPlan::End::Reset) {
        std::unique_lock lock(mutex_);
        resetNow_.wait(lock, [this] { return resetAllowed_ || stopping_; });
        const linger abort{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      {
        std::lock_guard lock(mutex_);
        connection_ = -1;
        close(c);
      }
      ++ended_;
    }
  }

  void Serve(int fd, const ConnectionPlan& plan) {
    keylib::tls::Session session;
    if (tls_ != nullptr) {
      session = keylib::tls::NewSession(tls_, fd, keylib::tls::Role::Server, {});
      if (!session || keylib::tls::Handshake(session.get(), fd, Link::Later()) !=
                          keylib::tls::IoStatus::Ok)
        return;
      if (keylib::tls::Resumed(session.get())) ++resumed_;
    }
    const Link link{fd, session.get()};
    for (int served = 0;; ++served) {
      std::vector<uint8_t> request(keylib::remote::kRequestHeaderSize);
      if (!link.Read(request.data(), request.size())) return;
      request.resize(request.size() + (request[4] | (request[5] << 8)));
      if (!link.Read(request.data() + 6, request.size() - 6)) return;
      ++requests_;
      const std::vector<uint8_t> reply = reply_(request);
      const bool closes = plan.end == ConnectionPlan::End::Close || plan.end == ConnectionPlan::End::Reset;
      const bool whole = plan.end == ConnectionPlan::End::Serve || served < plan.replies;
      if (whole) {
        if (!link.Write(reply.data(), reply.size())) return;
      } else if (plan.end == ConnectionPlan::End::PartialReply) {
        link.Write(reply.data(), 3);
        return;
      } else if (plan.end == ConnectionPlan::End::TrickleReply) {
        for (std::size_t i = 0; i < reply.size() && !stopping_; ++i) {
          if (!link.Write(reply.data() + i, 1)) return;
          std::this_thread::sleep_for(trickle_);
        }
        return;
      } else {
        return;  // Close, Reset: the request is read and never answered
      }
      if (closes && served + 1 == plan.replies) return;
    }
  }

  Reply reply_;
  std::vector<ConnectionPlan> plans_;
  ssl_ctx_st* tls_;
  std::chrono::milliseconds trickle_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable resetNow_;
  bool resetAllowed_ = false;
  int connection_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepts_{0}, resumed_{0}, requests_{0}, ended_{0};
  std::thread thread_;
};

}  // namespace remote_test
