// Owners of what the platform hands out: each releases its resource exactly
// once, when its scope ends or earlier where the order of calls asks for it.
// (Device interface sets come as std::unique_ptr<DeviceInterfaceSet>; the
// named lock has KeyLockGuard in keylib/key_lock.h.)
#pragma once
#include "keylib/platform/platform.h"

namespace keylib {

// Holds a value the facet handed out and gives it back through release; a
// value equal to invalid (nothing was handed out) is never given back.
template <typename Facet, typename Value, Value invalid, void (Facet::*release)(Value)>
class PlatformOwned {
 public:
  PlatformOwned(Facet& facet, Value value) : facet_(facet), value_(value) {}
  ~PlatformOwned() { Release(); }
  PlatformOwned(const PlatformOwned&) = delete;
  PlatformOwned& operator=(const PlatformOwned&) = delete;

  bool valid() const { return value_ != invalid; }
  Value get() const { return value_; }
  // Gives the value back now; later calls and the destructor do nothing.
  void Release() {
    if (value_ == invalid) return;
    (facet_.*release)(value_);
    value_ = invalid;
  }

 private:
  Facet& facet_;
  Value value_;
};

// A device file opened through DeviceFiles::Open.
using DeviceHandle = PlatformOwned<DeviceFiles, OsHandle, kInvalidOsHandle, &DeviceFiles::Close>;
inline DeviceHandle OpenDevice(DeviceFiles& files, const char* path, const OpenRequest& request) {
  return DeviceHandle(files, files.Open(path, request));
}

// An event object made through AspiLayer::CreateEvent.
using AspiEvent = PlatformOwned<AspiLayer, EventHandle, kInvalidEvent, &AspiLayer::CloseEvent>;
inline AspiEvent MakeAspiEvent(AspiLayer& aspi) { return AspiEvent(aspi, aspi.CreateEvent()); }

}  // namespace keylib
