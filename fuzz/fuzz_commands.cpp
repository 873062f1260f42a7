// KeyLibrary's discovery and key commands over a platform whose every answer
// (device paths, drive lists, reads, reports, SCSI and ASPI outcomes) comes
// from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_bytes.h"
#include "keylib/key_volume.h"
#include "keylib/keylib.h"

namespace {

using namespace keylib;
using keytools_fuzz::FillFromInput;
using keytools_fuzz::TouchAll;

constexpr std::size_t kLongestDevicePath = 600;  // well past a key path buffer
constexpr int kMostCommands = 8;

// A device path, often behind one of the prefixes the library looks for.
std::string DevicePath(FuzzedDataProvider& in) {
  char hidPrefix[32];
  HidPathPrefix(kDefaultHidVendorId, kDefaultHidProductId, hidPrefix);
  const char* prefix = in.PickValueInArray<const char*>({"", MassStoragePrefix, hidPrefix});
  return prefix + in.ConsumeRandomLengthString(kLongestDevicePath);
}

class InputInterfaceSet : public DeviceInterfaceSet {
 public:
  explicit InputInterfaceSet(FuzzedDataProvider& in) : in_(in) {}
  InterfaceStep PathAt(uint32_t, std::string& path) override {
    const auto step = in_.PickValueInArray(
        {InterfaceStep::NoMoreItems, InterfaceStep::Found, InterfaceStep::DetailsFailed});
    if (step == InterfaceStep::Found) path = DevicePath(in_);
    return step;
  }

 private:
  FuzzedDataProvider& in_;
};

class InputPlatform : public PlatformOf<InputPlatform>,
                      public DeviceFiles,
                      public ScsiTransport,
                      public HidDevices,
                      public LogicalDrives,
                      public NamedLocks,
                      public SystemServices,
                      public AspiLayer {
 public:
  explicit InputPlatform(FuzzedDataProvider& in) : in_(in) {}

  PlatformFamily Family() override {
    return in_.ConsumeBool() ? PlatformFamily::Win9x : PlatformFamily::Nt;
  }

  OsHandle Open(const char* path, const OpenRequest&) override {
    TouchAll(reinterpret_cast<const uint8_t*>(path), std::strlen(path) + 1);
    return in_.ConsumeBool() ? in_.ConsumeIntegralInRange<OsHandle>(-1, 64) : kInvalidOsHandle;
  }
  void Close(OsHandle) override {}
  DeviceLockOutcome LockDevice(OsHandle, std::chrono::milliseconds) override {
    return in_.PickValueInArray(
        {DeviceLockOutcome::Locked, DeviceLockOutcome::Busy, DeviceLockOutcome::Unlockable});
  }
  void UnlockDevice(OsHandle) override {}
  long Write(OsHandle, const uint8_t* bytes, std::size_t count) override {
    TouchAll(bytes, count);
    return in_.ConsumeIntegral<long>();
  }
  long Read(OsHandle, uint8_t* buffer, std::size_t count) override {
    FillFromInput(in_, buffer, count);
    return in_.ConsumeIntegral<long>();
  }

  bool ScsiPassThrough(OsHandle, ScsiRequest& request) override {
    if (request.direction == Direction::Out) {
      TouchAll(request.data, request.dataLength);
    } else {
      FillFromInput(in_, request.data, request.dataLength);
    }
    request.scsiStatus = in_.PickValueInArray<uint8_t>({0, 2, 0xFF});
    return in_.ConsumeBool();
  }

  AspiBinding LoadAspi(bool) override {
    return in_.PickValueInArray(
        {AspiBinding::Bound, AspiBinding::LibraryMissing, AspiBinding::EntryMissing});
  }
  uint32_t AspiSupportInfo() override {
    // Status completed most of the time, and a few adapters at most.
    const uint32_t status = in_.ConsumeBool() ? kAspiStatusCompleted : in_.ConsumeIntegral<uint8_t>();
    return status << 8 | in_.ConsumeIntegralInRange<uint32_t>(0, 4);
  }
  uint8_t AspiSend(const std::shared_ptr<AspiRequestBlock>& request) override {
    TouchAll(request->buffer.data(), request->buffer.size());
    if (in_.ConsumeBool()) request->buffer.resize(in_.ConsumeIntegralInRange<std::size_t>(0, 64));
    FillFromInput(in_, request->buffer.data(), request->buffer.size());
    request->status = in_.PickValueInArray<uint8_t>({kAspiStatusPending, kAspiStatusCompleted, 4});
    return in_.ConsumeBool() ? request->status : in_.ConsumeIntegral<uint8_t>();
  }
  EventHandle CreateEvent() override { return in_.ConsumeBool() ? 7 : kInvalidEvent; }
  void ResetEvent(EventHandle) override {}
  bool WaitEvent(EventHandle, uint32_t) override { return in_.ConsumeBool(); }
  void CloseEvent(EventHandle) override {}

  bool LoadHid() override { return in_.ConsumeBool(); }
  bool HidSetFeature(OsHandle, const uint8_t* report, std::size_t size) override {
    TouchAll(report, size);
    return in_.ConsumeBool();
  }
  HidGetOutcome HidGetFeature(OsHandle, uint8_t* report, std::size_t size) override {
    FillFromInput(in_, report, size);
    return in_.PickValueInArray(
        {HidGetOutcome::Done, HidGetOutcome::TimedOut, HidGetOutcome::Failed});
  }
  bool HidGetAttributes(OsHandle, uint16_t& vendorId, uint16_t& productId) override {
    const bool theKey = in_.ConsumeBool();
    vendorId = theKey ? kDefaultHidVendorId : in_.ConsumeIntegral<uint16_t>();
    productId = theKey ? kDefaultHidProductId : in_.ConsumeIntegral<uint16_t>();
    return in_.ConsumeBool();
  }

  std::unique_ptr<DeviceInterfaceSet> OpenInterfaceSet(InterfaceClass) override {
    if (!in_.ConsumeBool()) return nullptr;
    return std::make_unique<InputInterfaceSet>(in_);
  }

  // Any bytes up to the buffer's size, and any length at all.
  uint32_t LogicalDriveStrings(char* buffer, uint32_t size) override {
    FillFromInput(in_, reinterpret_cast<uint8_t*>(buffer), size);
    return in_.ConsumeIntegral<uint32_t>();
  }
  uint32_t DriveType(const char* drive) override {
    TouchAll(reinterpret_cast<const uint8_t*>(drive), std::strlen(drive) + 1);
    return in_.ConsumeIntegralInRange<uint32_t>(kDriveUnknown, kDriveRamdisk + 1);
  }
  bool GetDiskFreeSpace(const char*, DiskFreeSpace& space) override {
    if (in_.ConsumeBool()) {
      space = {kKeySectorsPerCluster, 512, 0, kKeyTotalClusters};
    } else {
      space = {in_.ConsumeIntegral<uint32_t>(), in_.ConsumeIntegral<uint32_t>(),
               in_.ConsumeIntegral<uint32_t>(), in_.ConsumeIntegral<uint32_t>()};
    }
    return in_.ConsumeBool();
  }
  uint32_t SetErrorMode(uint32_t) override { return 0; }
  LockHandle AcquireNamedLock(const char*) override {
    return in_.ConsumeBool() ? 3 : kInvalidLock;
  }
  NamedLockTry TryNamedLock(const char*) override {
    if (in_.ConsumeBool()) return {3, false};
    return {kInvalidLock, in_.ConsumeBool()};
  }
  void ReleaseNamedLock(LockHandle) override {}

  // Reached only by the error reports of remote mode, which this target leaves alone.
  LocalTime Now() override { return {}; }
  std::string ErrorText(uint32_t) override { return {}; }
  bool AppendRecord(const char*, std::span<const uint8_t>, std::span<const uint8_t>) override {
    return false;
  }

 private:
  FuzzedDataProvider& in_;
};

Settings InputSettings(FuzzedDataProvider& in) {
  Settings s;
  s.prefixIgnoresCase = in.ConsumeBool();
  s.aspiFailsWithoutEvent = in.ConsumeBool();
  s.aspiResetsAfterWait = in.ConsumeBool();
  s.aspiReleasesIncompleteLibrary = in.ConsumeBool();
  s.hidRoute = in.ConsumeBool();
  s.failCriticalErrorsAroundFreeSpace = in.ConsumeBool();
  s.inquiryPendingByStatus = in.ConsumeBool();
  s.inquiryResetsAfterWait = in.ConsumeBool();
  s.inquiryTakesLock = in.ConsumeBool();
  return s;
}

// A zero-terminated text of exactly its own length on the heap.
std::unique_ptr<char[]> ExactText(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

void RunOneCommand(KeyLibrary& lib, FuzzedDataProvider& in, const char* path) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: lib.InitKey(path); break;
    case 1: {
      uint32_t id = 0;
      int32_t version = 0;
      lib.ReadIdVersion(id, version, path, in.ConsumeBool());
      break;
    }
    case 2: {
      auto longId = std::make_unique<uint8_t[]>(kLongIdSize);
      auto text = std::make_unique<char[]>(kLongIdTextSize);
      lib.ReadLongId(longId.get(), text.get(), path);
      break;
    }
    case 3: {
      uint32_t periods = 0, countdown = 0;
      lib.ReadRunTime(periods, countdown, path);
      break;
    }
    case 4: {
      std::unique_ptr<char[]> parts[6];
      for (auto& part : parts) part = std::make_unique<char[]>(kRunTimePartSize);
      lib.ReadRunTimeText(parts[0].get(), parts[1].get(), parts[2].get(), parts[3].get(),
                          parts[4].get(), parts[5].get(), path);
      break;
    }
    default: {
      // RunCommand carries no send data; the receive buffer is exactly as long as asked.
      const auto receiveLength = in.ConsumeIntegralInRange<uint16_t>(0, 1100);
      const CommandBlock block = BuildCommand(in.ConsumeIntegral<uint8_t>(), 0, receiveLength,
                                              in.ConsumeIntegral<uint32_t>());
      std::unique_ptr<uint8_t[]> receive;
      if (receiveLength > 0) receive = std::make_unique<uint8_t[]>(receiveLength);
      StatusReply status;
      lib.RunCommand(path, block, in.ConsumeBool(), receive.get(), status);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  InputPlatform os(in);
  KeyLibrary lib(os, InputSettings(in));

  auto located = std::make_unique<char[]>(kKeyPathSize);
  for (int i = 0; i < kMostCommands && in.remaining_bytes() > 0; ++i) {
    const int32_t n = in.ConsumeIntegralInRange<int32_t>(-1, 3);
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: lib.LocateKey(n, located.get()); break;
      case 1: {
        int32_t counter = 0;
        lib.LocateHidKey(n, counter, located.get());
        break;
      }
      case 2: RunOneCommand(lib, in, located.get()); break;
      default: {
        const auto path = ExactText(DevicePath(in));
        RunOneCommand(lib, in, path.get());
        break;
      }
    }
  }
  return 0;
}
