// A listening socket served by an event loop: the connections waiting are
// accepted a few at a time and handed on. Out of descriptors, accept()
// can't take the waiting connection and it stays ready: rather than spin on
// it, the socket rests for a moment (and says so at most once a second).
#pragma once
#include <sys/socket.h>

#include <functional>
#include <string>

#include "keylib/linux/posix_io.h"
#include "lockserver/event_loop.h"
#include "lockserver/log.h"

namespace lockserver {

class ListeningSocket final : public Watcher {
 public:
  using Accepted = std::function<void(keylib::FileDescriptor fd, const sockaddr_storage& peer)>;
  // what: how the log names it ("accept", "metrics accept").
  ListeningSocket(EventLoop& loop, keylib::FileDescriptor fd, std::string what, Accepted accepted);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  bool Start();
  int fd() const { return fd_.get(); }
  void OnEvents(uint32_t events) override;

 private:
  void Rest(int error);

  EventLoop& loop_;
  keylib::FileDescriptor fd_;
  const std::string what_;
  const Accepted accepted_;
  EventLoop::TimerId resting_ = 0;
  RateLimit shortageLog_;
};

}  // namespace lockserver
