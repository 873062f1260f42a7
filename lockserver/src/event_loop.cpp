// The loop: wait, handle what is ready, run what is due and what was posted.
#include "lockserver/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace lockserver {
namespace {

// Marks an event of the batch whose watcher was unwatched meanwhile.
char gone;

}  // namespace

EventLoop::~EventLoop() { Join(); }

bool EventLoop::Open(std::string& error) {
  epoll_ = keylib::FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
  wake_ = keylib::FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake-up: no watcher
  if (!epoll_.valid() || !wake_.valid() ||
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
    error = std::string("event loop: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool EventLoop::Start(std::string& error) {
  try {
    thread_ = std::thread([this] { Run(); });
    return true;
  } catch (const std::system_error& e) {
    error = std::string("no thread for an event loop: ") + e.what();
    return false;
  }
}

void EventLoop::Join() {
  if (thread_.joinable()) thread_.join();
}

void EventLoop::Run() {
  while (!quit_) {
    TakePosted();
    if (quit_) break;
    Wait();
    RunDueTimers();
  }
  std::lock_guard lock(postedMutex_);
  ended_ = true;
  posted_.clear();
}

// Sleeps only when nothing was posted; the events that came are handled.
void EventLoop::Wait() {
  bool sleep = false;
  {
    std::lock_guard lock(postedMutex_);
    sleep = asleep_ = posted_.empty();
  }
  const int count = ::epoll_wait(epoll_.get(), batch_, kEventsAtOnce, sleep ? SleepMilliseconds() : 0);
  if (sleep) {
    std::lock_guard lock(postedMutex_);
    asleep_ = false;
  }
  batchSize_ = std::max(count, 0);
  for (batchNext_ = 0; batchNext_ < batchSize_;) {
    const epoll_event& event = batch_[batchNext_++];
    if (event.data.ptr == &gone) continue;
    if (event.data.ptr == nullptr) {
      eventfd_t ignored;
      ::eventfd_read(wake_.get(), &ignored);
      continue;
    }
    static_cast<Watcher*>(event.data.ptr)->OnEvents(event.events);
  }
  batchSize_ = batchNext_ = 0;
}

// Until the next timer is due; without one, until something comes.
int EventLoop::SleepMilliseconds() const {
  if (timers_.empty()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

void EventLoop::RunDueTimers() {
  const Clock::time_point now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now && !quit_) {
    const TimerId id = timers_.begin()->second;
    timers_.erase(timers_.begin());
    auto found = timerTasks_.find(id);
    Task task = std::move(found->second.second);
    timerTasks_.erase(found);
    task();
  }
}

void EventLoop::TakePosted() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(postedMutex_);
    tasks.swap(posted_);
  }
  for (Task& task : tasks) task();
}

bool EventLoop::Watch(int fd, uint32_t events, Watcher* watcher) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = watcher;
  return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::Rewatch(int fd, uint32_t events, Watcher* watcher) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = watcher;
  return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::Unwatch(int fd, Watcher* watcher) {
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  for (int i = batchNext_; i < batchSize_; ++i)
    if (batch_[i].data.ptr == watcher) batch_[i].data.ptr = &gone;
}

EventLoop::TimerId EventLoop::AddTimer(Clock::time_point when, Task task) {
  const TimerId id = nextTimer_++;
  const auto at = timers_.emplace(when, id);
  timerTasks_.emplace(id, std::make_pair(at, std::move(task)));
  return id;
}

void EventLoop::CancelTimer(TimerId id) {
  const auto found = timerTasks_.find(id);
  if (found == timerTasks_.end()) return;
  timers_.erase(found->second.first);
  timerTasks_.erase(found);
}

void EventLoop::Post(Task task) {
  std::lock_guard lock(postedMutex_);
  if (ended_) return;
  posted_.push_back(std::move(task));
  if (std::exchange(asleep_, false)) ::eventfd_write(wake_.get(), 1);
}

}  // namespace lockserver
