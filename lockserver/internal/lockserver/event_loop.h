// The one kind of loop every thread of the service runs: epoll over the
// descriptors it owns, timers that set how long it sleeps, and tasks posted
// from other threads (an eventfd wakes it, written only while it sleeps).
// Everything registered with a loop is used on its thread only.
#pragma once
#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "keylib/linux/posix_io.h"

namespace lockserver {

// What a watched descriptor's readiness is handed to.
class Watcher {
 public:
  virtual void OnEvents(uint32_t events) = 0;

 protected:
  ~Watcher() = default;
};

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;
  using TimerId = uint64_t;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Makes the epoll and wake-up descriptors; false with the reason.
  bool Open(std::string& error);
  // Runs the loop on the calling thread until Quit.
  void Run();
  // Runs the loop on a thread of its own, joined by Join (or the destructor).
  bool Start(std::string& error);
  void Join();

  // From the loop's thread.
  bool Watch(int fd, uint32_t events, Watcher* watcher);
  bool Rewatch(int fd, uint32_t events, Watcher* watcher);
  // The watcher gets no further events, not even those of the batch being
  // handed out, so it may be destroyed as soon as this returns.
  void Unwatch(int fd, Watcher* watcher);
  TimerId AddTimer(Clock::time_point when, Task task);
  void CancelTimer(TimerId id);
  void Quit() { quit_ = true; }

  // From any thread: task runs on the loop's thread, in the order posted.
  // Tasks posted after the loop has ended are dropped unrun.
  void Post(Task task);

 private:
  void Wait();
  int SleepMilliseconds() const;
  void RunDueTimers();
  void TakePosted();

  static constexpr int kEventsAtOnce = 64;

  keylib::FileDescriptor epoll_;
  keylib::FileDescriptor wake_;
  std::mutex postedMutex_;
  std::vector<Task> posted_;
  bool asleep_ = false;  // in epoll_wait with nothing posted: a post must wake it
  bool ended_ = false;
  // The loop thread's own.
  bool quit_ = false;
  epoll_event batch_[kEventsAtOnce];  // the events being handed out, from batchNext_ on
  int batchSize_ = 0;
  int batchNext_ = 0;
  std::multimap<Clock::time_point, TimerId> timers_;
  std::unordered_map<TimerId, std::pair<std::multimap<Clock::time_point, TimerId>::iterator, Task>>
      timerTasks_;
  TimerId nextTimer_ = 1;
  std::thread thread_;
};

}  // namespace lockserver
