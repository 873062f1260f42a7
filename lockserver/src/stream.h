// One client connection as a byte stream with deadlines: plain TCP or TLS.
#pragma once
#include <memory>
#include <span>
#include <string>

#include "keylib/tls.h"

namespace lockserver {

using keylib::tls::Deadline;
using keylib::tls::IoStatus;

class Stream {
 public:
  virtual ~Stream() = default;
  // Closed: the peer ended the connection before the first byte.
  virtual IoStatus Read(std::span<uint8_t> buffer, Deadline deadline) = 0;
  virtual IoStatus Write(std::span<const uint8_t> bytes, Deadline deadline) = 0;
};

// The streams use the (non-blocking) descriptor; its owner closes it after
// the stream is gone.
std::unique_ptr<Stream> PlainStream(int fd);
// Runs the TLS handshake; nullptr with the reason in error when it fails or
// the deadline passes (one deadline for the whole handshake).
std::unique_ptr<Stream> TlsStream(int fd, ssl_ctx_st* context, Deadline deadline,
                                  std::string& error);

}  // namespace lockserver
