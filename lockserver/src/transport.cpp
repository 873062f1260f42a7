// Plain and TLS transports.
#include "lockserver/transport.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

#include "keylib/linux/posix_io.h"

namespace lockserver {
namespace {

class Plain : public Transport {
 public:
  explicit Plain(int fd) : fd_(fd) {}

  Step Handshake() override { return Step::Done; }

  Step Read(std::span<uint8_t> buffer, std::size_t& got) override {
    got = 0;
    const ssize_t n =
        keylib::RetryInterrupted([&] { return ::recv(fd_, buffer.data(), buffer.size(), 0); });
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      drained_ = got < buffer.size();
      return Step::Done;
    }
    if (n == 0) return Step::Closed;
    return errno == EAGAIN ? Step::WantRead : Step::Failed;
  }

  Step Write(std::span<const uint8_t> bytes, std::size_t& wrote) override {
    wrote = 0;
    const ssize_t n = keylib::RetryInterrupted(
        [&] { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (n > 0) {
      wrote = static_cast<std::size_t>(n);
      return Step::Done;
    }
    return n < 0 && errno == EAGAIN ? Step::WantWrite : Step::Failed;
  }

  bool Buffered() const override { return false; }
  bool Drained() const override { return drained_; }

 private:
  int fd_;
  bool drained_ = false;
};

class Tls : public Transport {
 public:
  explicit Tls(keylib::tls::Session session) : session_(std::move(session)) {}

  Step Handshake() override { return keylib::tls::HandshakeStep(session_.get()); }
  Step Read(std::span<uint8_t> buffer, std::size_t& got) override {
    keylib::tls::TakeSocketDrained(session_.get());  // only this read's recv counts
    const Step step = keylib::tls::ReadSome(session_.get(), buffer, got);
    drained_ = keylib::tls::TakeSocketDrained(session_.get());
    return step;
  }
  Step Write(std::span<const uint8_t> bytes, std::size_t& wrote) override {
    return keylib::tls::WriteSome(session_.get(), bytes, wrote);
  }
  bool Buffered() const override { return SSL_has_pending(session_.get()) != 0; }
  bool Drained() const override { return drained_; }

 private:
  keylib::tls::Session session_;
  bool drained_ = false;
};

}  // namespace

std::unique_ptr<Transport> PlainTransport(int fd) { return std::make_unique<Plain>(fd); }

std::unique_ptr<Transport> TlsTransport(int fd, ssl_ctx_st* context, std::string& error) {
  keylib::tls::Session session = keylib::tls::NewSession(context, fd, keylib::tls::Role::Server, {});
  if (!session) {
    error = "TLS handshake failed: " + keylib::tls::LastErrorText();
    return nullptr;
  }
  // A client that closes its connection without a TLS close notice has ended
  // it as much as one that closes a plain connection (the library's client
  // does so): not a failure worth a log line.
  SSL_set_options(session.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A connection waiting for its next request holds no record buffers (two
  // of about 17 KiB each): they are taken again for the next record.
  SSL_set_mode(session.get(), SSL_MODE_RELEASE_BUFFERS);
  // Read-ahead takes a record's header and body in one read, and tells a
  // drained socket by a short read: about 15% less CPU time a request on
  // kept connections. Its buffer is given back too once it holds nothing.
  SSL_set_read_ahead(session.get(), 1);
  return std::make_unique<Tls>(std::move(session));
}

}  // namespace lockserver
