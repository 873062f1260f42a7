// A platform on which every operation fails or does nothing: a base for small
// fakes that override only the operations a test is about.
#pragma once
#include "keylib/platform.h"

namespace keysim {

class NullPlatform : public keylib::Platform {
 public:
  keylib::PlatformFamily Family() override { return keylib::PlatformFamily::Nt; }

  keylib::OsHandle Open(const char*, const keylib::OpenRequest&) override {
    return keylib::kInvalidOsHandle;
  }
  void Close(keylib::OsHandle) override {}
  long Write(keylib::OsHandle, const uint8_t*, std::size_t) override { return -1; }
  long Read(keylib::OsHandle, uint8_t*, std::size_t) override { return -1; }

  bool ScsiPassThrough(keylib::OsHandle, keylib::ScsiRequest&) override { return false; }

  keylib::AspiBinding LoadAspi(bool) override { return keylib::AspiBinding::LibraryMissing; }
  uint32_t AspiSupportInfo() override { return 0; }
  uint8_t AspiSend(const std::shared_ptr<keylib::AspiRequestBlock>&) override { return 0; }
  keylib::EventHandle CreateEvent() override { return keylib::kInvalidEvent; }
  void ResetEvent(keylib::EventHandle) override {}
  bool WaitEvent(keylib::EventHandle, uint32_t) override { return false; }
  void CloseEvent(keylib::EventHandle) override {}

  bool LoadHid() override { return false; }
  bool HidSetFeature(keylib::OsHandle, const uint8_t*, std::size_t) override { return false; }
  keylib::HidGetOutcome HidGetFeature(keylib::OsHandle, uint8_t*, std::size_t) override {
    return keylib::HidGetOutcome::Failed;
  }
  bool HidGetAttributes(keylib::OsHandle, uint16_t&, uint16_t&) override { return false; }

  std::unique_ptr<keylib::DeviceInterfaceSet> OpenInterfaceSet(keylib::InterfaceClass) override {
    return nullptr;
  }

  uint32_t LogicalDriveStrings(char* buffer, uint32_t size) override {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  uint32_t DriveType(const char*) override { return keylib::kDriveNoRootDir; }
  bool GetDiskFreeSpace(const char*, keylib::DiskFreeSpace&) override { return false; }
  uint32_t SetErrorMode(uint32_t) override { return 0; }

  keylib::LockHandle AcquireNamedLock(const char*) override { return keylib::kInvalidLock; }
  void ReleaseNamedLock(keylib::LockHandle) override {}

  keylib::LocalTime Now() override { return {}; }
  std::string ErrorText(uint32_t) override { return {}; }
  bool AppendRecord(const char*, std::span<const uint8_t>, std::span<const uint8_t>) override {
    return false;
  }
};

}  // namespace keysim
