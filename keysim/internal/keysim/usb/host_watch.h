// The host's side of a gadget, seen through sysfs (both sides live in the
// same kernel): the USB device that dummy_hcd shows for a dummy_udc
// controller, and the disk, SCSI generic or hidraw node its drivers made.
#pragma once
#include <optional>
#include <string>

#include "keysim/usb/descriptors.h"

namespace keysim::usb {

struct HostNodes {
  std::string primary;    // sdX or hidrawN
  std::string secondary;  // sgN of the disk, empty when none
};

// dummy_udc.N -> /sys/devices/platform/dummy_hcd.N
std::string HostControllerDir(const std::string& udc);

// The nodes once the drivers have made them and /dev has them; nullopt before.
std::optional<HostNodes> FindHostNodes(const std::string& udc, GadgetKind kind);

// True while the host still shows a device on the controller.
bool HostDevicePresent(const std::string& udc);

}  // namespace keysim::usb
