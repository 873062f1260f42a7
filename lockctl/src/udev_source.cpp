#include "udev_source.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>

namespace lockctl {
namespace {

volatile sig_atomic_t stopRequested = 0;
sigset_t waitMask;  // the mask while waiting: the stop signals let through

void NoteStop(int) { stopRequested = 1; }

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

void UdevChangeSource::DrainEvents() {
  // One look serves every event that has arrived by now.
  while (udev_device* device = udev_monitor_receive_device(monitor_.get())) udev_device_unref(device);
}

Wake UdevChangeSource::Wait(int timeoutMs) {
  if (stopRequested) return Wake::Stop;
  pollfd fds[1] = {};
  nfds_t count = 0;
  if (monitor_) {
    fds[0].fd = udev_monitor_get_fd(monitor_.get());
    fds[0].events = POLLIN;
    count = 1;
  }
  const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  const int ready = ppoll(fds, count, &timeout, &waitMask);
  if (stopRequested) return Wake::Stop;
  if (ready < 0) return errno == EINTR ? Wake::TimedOut : Wake::Stop;
  if (ready == 0) return Wake::TimedOut;
  DrainEvents();
  return Wake::Changed;
}

}  // namespace lockctl
