// The machine's device events through libudev, as watch's change source:
// each event's action and device node, as udev passes it on once its rules
// have run (a node's owner and mode are then set).
// Waiting also ends on SIGINT or SIGTERM, which the caller has blocked: they
// are let through only while waiting, so none is lost between two waits.
#pragma once
#include <libudev.h>

#include <memory>
#include <string>
#include <vector>

#include "lockctl/watch.h"

namespace lockctl {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using UdevHandle = std::unique_ptr<udev, UdevDeleter>;
using UdevMonitorHandle = std::unique_ptr<udev_monitor, UdevDeleter>;

class UdevChangeSource : public ChangeSource {
 public:
  // Listens to udev's events; without a udev (a container, no udevd) it
  // still waits and lets watch look again every kRescanMs.
  UdevChangeSource();
  Wake Wait(int timeoutMs, int wakeFd, std::vector<DeviceChange>& changes) override;

  // Blocks SIGINT and SIGTERM and notes their arrival for Wait.
  static void CatchStopSignals();

 private:
  void DrainEvents(std::vector<DeviceChange>& changes);
  UdevHandle udev_;
  UdevMonitorHandle monitor_;
};

}  // namespace lockctl
