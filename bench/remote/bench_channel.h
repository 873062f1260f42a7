// The benchmark's two ends over loopback: a client connection that sends a
// request and reads a reply of known size, plain or TLS (resuming its last
// session), and a bare thread-per-connection server that answers any
// request of one size with a reply of another (what the network and the
// threads cost, without the key service).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "keylib/tls/tls.h"

namespace bench {

// Where to connect; tls is null for plain TCP.
struct Endpoint {
  uint16_t port = 0;
  ssl_ctx_st* tls = nullptr;
};

class Channel {
 public:
  ~Channel() { Close(); }
  bool Open(const Endpoint& endpoint);
  // Sends request, reads exactly reply.size() bytes.
  bool Exchange(std::span<const uint8_t> request, std::span<uint8_t> reply);
  void Close();
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  ssl_st* session() const { return session_.get(); }

 private:
  int fd_ = -1;
  keylib::tls::Session session_;
  // The latest ticket from the server, offered by the next connection (as
  // the library's remote mode does): a fresh TLS connection resumes.
  keylib::tls::Ticket ticket_;
};

// Listens on 127.0.0.1:port and serves every connection in a thread of its
// own until the client closes: requestSize bytes in, replySize bytes out.
// Runs until the process ends.
bool StartBareServer(uint16_t port, ssl_ctx_st* tls, std::size_t requestSize, std::size_t replySize);

}  // namespace bench
