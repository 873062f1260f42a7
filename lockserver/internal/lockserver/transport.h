// A client connection's bytes, plain TCP or TLS, without waiting: each call
// does what the socket allows now and says what it waits for otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "keylib/tls/tls.h"

namespace lockserver {

using keylib::tls::Step;

class Transport {
 public:
  virtual ~Transport() = default;
  // Done once the connection can carry requests (at once when plain).
  virtual Step Handshake() = 0;
  // Done with got > 0 bytes; Closed when the peer ended the connection.
  virtual Step Read(std::span<uint8_t> buffer, std::size_t& got) = 0;
  // Done with wrote > 0 bytes. After WantRead or WantWrite the same bytes
  // are offered again.
  virtual Step Write(std::span<const uint8_t> bytes, std::size_t& wrote) = 0;
  // Bytes taken from the socket and not yet read: the socket's readiness
  // says nothing about them.
  virtual bool Buffered() const = 0;
  // After a Read: whether it took everything the socket held, so that more
  // comes with the next readiness.
  virtual bool Drained() const = 0;
};

// The transports use the (non-blocking) descriptor; its owner closes it
// after the transport is gone.
std::unique_ptr<Transport> PlainTransport(int fd);
// nullptr with the reason in error when OpenSSL can't make the session.
std::unique_ptr<Transport> TlsTransport(int fd, ssl_ctx_st* context, std::string& error);

}  // namespace lockserver
