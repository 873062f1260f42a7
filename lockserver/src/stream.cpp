// Plain and TLS client streams.
#include "stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lockserver {
namespace {

using keylib::tls::WaitReady;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class Plain : public Stream {
 public:
  explicit Plain(int fd) : fd_(fd) {}

  IoStatus Read(std::span<uint8_t> buffer, Deadline deadline) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::recv(fd_.get(), buffer.data() + done, buffer.size() - done, 0);
      if (got > 0) {
        done += static_cast<std::size_t>(got);
      } else if (got == 0) {
        return done == 0 ? IoStatus::Closed : IoStatus::Failed;
      } else if (errno == EAGAIN) {
        if (!WaitReady(fd_.get(), false, deadline)) return IoStatus::TimedOut;
      } else if (errno != EINTR) {
        return IoStatus::Failed;
      }
    }
    return IoStatus::Ok;
  }

  IoStatus Write(std::span<const uint8_t> bytes, Deadline deadline) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
      } else if (sent < 0 && errno == EAGAIN) {
        if (!WaitReady(fd_.get(), true, deadline)) return IoStatus::TimedOut;
      } else if (sent < 0 && errno != EINTR) {
        return IoStatus::Failed;
      }
    }
    return IoStatus::Ok;
  }

 private:
  Descriptor fd_;
};

class Tls : public Stream {
 public:
  Tls(int fd, keylib::tls::Session session) : fd_(fd), session_(std::move(session)) {}

  IoStatus Read(std::span<uint8_t> buffer, Deadline deadline) override {
    return keylib::tls::ReadExact(session_.get(), fd_.get(), buffer, deadline);
  }
  IoStatus Write(std::span<const uint8_t> bytes, Deadline deadline) override {
    return keylib::tls::WriteAll(session_.get(), fd_.get(), bytes, deadline);
  }

 private:
  Descriptor fd_;  // closed after the session is freed
  keylib::tls::Session session_;
};

}  // namespace

std::unique_ptr<Stream> PlainStream(int fd) { return std::make_unique<Plain>(fd); }

std::unique_ptr<Stream> TlsStream(int fd, ssl_ctx_st* context, Deadline deadline,
                                  std::string& error) {
  using namespace keylib::tls;
  Session session = NewSession(context, fd, Role::Server, {});
  const IoStatus status = session ? Handshake(session.get(), fd, deadline) : IoStatus::Failed;
  if (status != IoStatus::Ok) {
    error = status == IoStatus::TimedOut ? "TLS handshake timed out"
                                         : "TLS handshake failed: " + LastErrorText();
    session.reset();
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Tls>(fd, std::move(session));
}

}  // namespace lockserver
