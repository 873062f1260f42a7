// The connection remote mode keeps to the key service: one socket, owned, and
// whether an exchange has gone over it already (only then may the service
// have closed it while it sat unused).
#pragma once
#include "keylib/network.h"

namespace keylib {

class ServiceConnection {
 public:
  explicit ServiceConnection(Network& network) : network_(network) {}
  ~ServiceConnection() {
    if (open()) network_.CloseSocket(socket_);  // a failure has nobody left to tell
  }
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  bool open() const { return socket_ != kInvalidSocket; }
  bool reused() const { return open() && served_; }
  SocketHandle socket() const { return socket_; }

  // Takes over a connected socket.
  void Adopt(SocketHandle socket) {
    socket_ = socket;
    served_ = false;
  }
  void MarkServed() { served_ = true; }
  // Gives the socket up to the caller to close.
  SocketHandle Release() {
    const SocketHandle socket = socket_;
    socket_ = kInvalidSocket;
    return socket;
  }

 private:
  Network& network_;
  SocketHandle socket_ = kInvalidSocket;
  bool served_ = false;
};

}  // namespace keylib
