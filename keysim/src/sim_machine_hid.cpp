// The simulated machine: HID feature reports and attributes.
#include "keysim/sim_machine_device.h"

namespace keysim {

using keylib::InterfaceClass;
using keylib::OsHandle;
using namespace sim;

// ---- HID --------------------------------------------------------------------

bool SimulatedMachine::LoadHid() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  ++hidLoadCalls_;
  hidLoaded_ = !hidMissing_;
  return hidLoaded_;
}

bool SimulatedMachine::HidSetFeature(OsHandle handle, const uint8_t* report, std::size_t size) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!hidLoaded_) ++unboundCalls_;
  Device* d = ReachableByHandle(handle);
  if (d == nullptr || !d->hid) return false;
  return d->hid->SetFeature(report, size);
}

keylib::HidGetOutcome SimulatedMachine::HidGetFeature(OsHandle handle, uint8_t* report,
                                                      std::size_t size) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!hidLoaded_) ++unboundCalls_;
  Device* d = ReachableByHandle(handle);
  if (d == nullptr || !d->hid) return keylib::HidGetOutcome::Failed;
  return d->hid->GetFeature(report, size);
}

bool SimulatedMachine::HidGetAttributes(OsHandle handle, uint16_t& vendorId,
                                        uint16_t& productId) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!hidLoaded_) ++unboundCalls_;
  trace_.push_back("hidattr");
  Device* d = FindByHandle(handle);
  if (d == nullptr || d->kind != Device::Kind::Hid || d->attributesFail) return false;
  vendorId = d->vendorId;
  productId = d->productId;
  return true;
}

}  // namespace keysim
