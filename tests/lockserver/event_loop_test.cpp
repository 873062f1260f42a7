// The event loop hands no event to a watcher that was unwatched while the
// batch it belongs to was being handed out.
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lockserver/event_loop.h"

using namespace lockserver;

namespace {

// Ready at once; on its first event it unwatches and destroys the other.
struct Ready final : Watcher {
  explicit Ready(EventLoop& owner) : loop(owner), fd(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  void OnEvents(uint32_t) override {
    ++events;
    if (other && *other) {
      loop.Unwatch((*other)->fd.get(), other->get());
      other->reset();
    }
    loop.Quit();
  }
  EventLoop& loop;
  keylib::FileDescriptor fd;
  std::unique_ptr<Ready>* other = nullptr;
  int events = 0;
};

TEST(EventLoop, AWatcherUnwatchedDuringABatchGetsNoMoreOfIt) {
  EventLoop loop;
  std::string error;
  ASSERT_TRUE(loop.Open(error)) << error;
  auto first = std::make_unique<Ready>(loop), second = std::make_unique<Ready>(loop);
  first->other = &second;
  second->other = &first;
  ASSERT_TRUE(loop.Watch(first->fd.get(), EPOLLIN, first.get()));
  ASSERT_TRUE(loop.Watch(second->fd.get(), EPOLLIN, second.get()));
  loop.Run();  // both are ready in the first batch: whichever comes first ends the other
  ASSERT_TRUE((first == nullptr) != (second == nullptr));
  EXPECT_EQ((first ? first : second)->events, 1);
}

}  // namespace
