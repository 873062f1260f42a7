// Plain and TLS client streams.
#include "stream.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "keylib/posix_io.h"
#include "keylib/remote_protocol.h"

namespace lockserver {
namespace {

using keylib::tls::WaitReady;

class Plain : public Stream {
 public:
  explicit Plain(int fd) : fd_(fd) {}

  // Reads go through a buffer of one whole request: a request that arrives
  // in one segment costs one recv, not one for each part of it. A client
  // mostly waits for a reply before it sends more, so when the buffer is
  // empty the next bytes are rarely there yet: waiting before each recv
  // saves the recv that would find nothing.
  IoStatus Read(std::span<uint8_t> buffer, Deadline deadline) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      if (start_ < end_) {
        const std::size_t n = std::min(end_ - start_, buffer.size() - done);
        std::memcpy(buffer.data() + done, pending_ + start_, n);
        start_ += n;
        done += n;
        continue;
      }
      if (!WaitReady(fd_, false, deadline)) return IoStatus::TimedOut;
      const ssize_t got =
          keylib::RetryInterrupted([&] { return ::recv(fd_, pending_, sizeof pending_, 0); });
      if (got > 0) {
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
      } else if (got == 0) {
        return done == 0 ? IoStatus::Closed : IoStatus::Failed;
      } else if (errno != EAGAIN) {
        return IoStatus::Failed;
      }
    }
    return IoStatus::Ok;
  }

  IoStatus Write(std::span<const uint8_t> bytes, Deadline deadline) override {
    bool timedOut = false;
    // The socket doesn't block: a full send buffer is waited for until the deadline.
    const auto sendSome = [&](const uint8_t* data, std::size_t count) -> ssize_t {
      for (;;) {
        const ssize_t sent = ::send(fd_, data, count, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EAGAIN) return sent;
        if (!WaitReady(fd_, true, deadline)) {
          timedOut = true;
          return -1;
        }
      }
    };
    if (keylib::WriteAll(bytes, sendSome)) return IoStatus::Ok;
    return timedOut ? IoStatus::TimedOut : IoStatus::Failed;
  }

 private:
  int fd_;
  uint8_t pending_[keylib::remote::kMaxRequestSize];
  std::size_t start_ = 0, end_ = 0;
};

class Tls : public Stream {
 public:
  Tls(int fd, keylib::tls::Session session) : fd_(fd), session_(std::move(session)) {}

  // As on a plain connection: with nothing buffered, the wait comes first.
  IoStatus Read(std::span<uint8_t> buffer, Deadline deadline) override {
    if (SSL_has_pending(session_.get()) == 0 && !WaitReady(fd_, false, deadline))
      return IoStatus::TimedOut;
    return keylib::tls::ReadExact(session_.get(), fd_, buffer, deadline);
  }
  IoStatus Write(std::span<const uint8_t> bytes, Deadline deadline) override {
    return keylib::tls::WriteAll(session_.get(), fd_, bytes, deadline);
  }

 private:
  int fd_;
  keylib::tls::Session session_;
};

}  // namespace

std::unique_ptr<Stream> PlainStream(int fd) { return std::make_unique<Plain>(fd); }

std::unique_ptr<Stream> TlsStream(int fd, ssl_ctx_st* context, Deadline deadline,
                                  std::string& error) {
  using namespace keylib::tls;
  Session session = NewSession(context, fd, Role::Server, {});
  // A client that closes its connection without a TLS close notice has ended
  // it as much as one that closes a plain connection (the library's client
  // does so): not a failure worth a log line.
  // Read-ahead takes a record's header and body in one read.
  if (session) {
    SSL_set_options(session.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_read_ahead(session.get(), 1);
  }
  const IoStatus status = session ? Handshake(session.get(), fd, deadline) : IoStatus::Failed;
  if (status != IoStatus::Ok) {
    error = status == IoStatus::TimedOut ? "TLS handshake timed out"
                                         : "TLS handshake failed: " + LastErrorText();
    return nullptr;
  }
  return std::make_unique<Tls>(fd, std::move(session));
}

}  // namespace lockserver
