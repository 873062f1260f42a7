#include "lockctl/udev_source.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>

namespace lockctl {
namespace {

volatile sig_atomic_t stopRequested = 0;
sigset_t waitMask;  // the mask while waiting: the stop signals let through

void NoteStop(int) { stopRequested = 1; }

constexpr std::size_t kMaxChanges = 4096;

}  // namespace

void UdevChangeSource::CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
}

UdevChangeSource::UdevChangeSource() : udev_(udev_new()) {
  if (!udev_) return;
  UdevMonitorHandle monitor(udev_monitor_new_from_netlink(udev_.get(), "udev"));
  if (!monitor || udev_monitor_enable_receiving(monitor.get()) < 0) return;
  monitor_ = std::move(monitor);
}

void UdevChangeSource::DrainEvents(std::vector<DeviceChange>& changes) {
  // One look serves every event that has arrived by now; what it needs to
  // know of them is bounded, however many there are.
  while (udev_device* device = udev_monitor_receive_device(monitor_.get())) {
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action && node && changes.size() < kMaxChanges) changes.push_back({action, node});
    udev_device_unref(device);
  }
}

Wake UdevChangeSource::Wait(int timeoutMs, int wakeFd, std::vector<DeviceChange>& changes) {
  if (stopRequested) return Wake::Stop;
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};  // a negative fd is not polled
  if (monitor_) fds[1].fd = udev_monitor_get_fd(monitor_.get());
  const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  const int ready = ppoll(fds, 2, &timeout, &waitMask);
  if (stopRequested) return Wake::Stop;
  if (ready < 0) return errno == EINTR ? Wake::TimedOut : Wake::Stop;
  if ((fds[1].revents & POLLIN) == 0) return Wake::TimedOut;
  DrainEvents(changes);
  return Wake::Changed;
}

}  // namespace lockctl
