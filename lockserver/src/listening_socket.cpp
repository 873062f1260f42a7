// Accepting, and resting when out of descriptors.
#include "lockserver/listening_socket.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

#include "lockserver/log.h"

namespace lockserver {
namespace {

// Accepted at one readiness before the loop turns to its other descriptors.
constexpr int kAcceptsAtOnce = 32;
constexpr std::chrono::milliseconds kRest{100};

bool IsDescriptorShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

ListeningSocket::ListeningSocket(EventLoop& loop, keylib::FileDescriptor fd, std::string what,
                                 Accepted accepted)
    : loop_(loop), fd_(std::move(fd)), what_(std::move(what)), accepted_(std::move(accepted)) {}

ListeningSocket::~ListeningSocket() {
  if (resting_ != 0) loop_.CancelTimer(resting_);
  if (fd_.valid()) loop_.Unwatch(fd_.get(), this);
}

bool ListeningSocket::Start() { return loop_.Watch(fd_.get(), EPOLLIN, this); }

void ListeningSocket::OnEvents(uint32_t) {
  for (int i = 0; i < kAcceptsAtOnce; ++i) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    keylib::FileDescriptor fd(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &size,
                                        SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (IsDescriptorShortage(errno)) return Rest(errno);
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
        LogLine(PeerPriority::Warning, what_ + " failed: " + std::strerror(errno));
      return;
    }
    accepted_(std::move(fd), peer);
  }
}

void ListeningSocket::Rest(int error) {
  const auto now = std::chrono::steady_clock::now();
  if (std::string note; shortageLog_.Pass(now, note))
    LogLine(Priority::Warning, what_ + " failed: " + std::strerror(error) +
                                   "; not accepting for a moment" + note);
  loop_.Rewatch(fd_.get(), 0, this);
  resting_ = loop_.AddTimer(now + kRest, [this] {
    resting_ = 0;
    loop_.Rewatch(fd_.get(), EPOLLIN, this);
  });
}

}  // namespace lockserver
