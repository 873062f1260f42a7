// The key commands on every route against the emulated key.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "keylib/key_lock.h"
#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "machine_checks.h"

using keylib::KeyLibrary;
using keylib::Settings;
using keysim::EmulatedKey;
using keysim::SimulatedMachine;

namespace {

enum class Place { Driver, Drive, MassStorage, Hid, Aspi };

const char* Name(Place p) {
  switch (p) {
    case Place::Driver: return "Driver";
    case Place::Drive: return "Drive";
    case Place::MassStorage: return "MassStorage";
    case Place::Hid: return "Hid";
    case Place::Aspi: return "Aspi";
  }
  return "?";
}

// One key on one route of a fresh machine, located as the tools do.
class CommandOnRoute : public ::testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    key_.values().id = 0x12345678;
    key_.values().version = 3;
    for (int i = 0; i < 256; ++i) key_.values().longId[i] = static_cast<uint8_t>(i);
    key_.values().periods = 7;
    key_.values().countdown = 56250000u - 75u * 93750u;

    const Settings settings = keylib::presets::Lockprep();
    switch (GetParam()) {
      case Place::Driver: machine_.AddDriverKey(4, key_); break;
      case Place::Drive: machine_.AddKeyDrive('K', key_); break;
      case Place::MassStorage: machine_.AddMassStorageKey(key_); break;
      case Place::Hid:
        hidPath_ = machine_.AddHidKey(settings.HidVendorId, settings.HidProductId, &key_);
        key_.faults().hidTimeouts = 3;  // the answer is late: get-feature times out first
        break;
      case Place::Aspi:
        machine_.SetFamily(keylib::PlatformFamily::Win9x);
        machine_.AddAspiAdapter();
        machine_.AddAspiTarget(0, 2, &key_);
        break;
    }
    lib_ = std::make_unique<KeyLibrary>(machine_, settings);
    if (GetParam() == Place::Hid) {
      lib_->DetectPlatformFamily();
      std::strcpy(path_, hidPath_.c_str());
    } else {
      ASSERT_EQ(lib_->LocateKey(0, path_), 0);
    }
    machine_.ClearRecords();
  }

  void TearDown() override { ExpectCleanMachine(machine_); }

  EmulatedKey key_;
  SimulatedMachine machine_;
  std::unique_ptr<KeyLibrary> lib_;
  std::string hidPath_;
  char path_[keylib::kKeyPathSize] = {};
};

TEST_P(CommandOnRoute, EveryCommandReadsTheKey) {
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(lib_->ReadIdVersion(id, version, path_, true), 0);
  EXPECT_EQ(id, 0x12345678u);
  EXPECT_EQ(version, 3);

  uint8_t longId[keylib::kLongIdSize] = {};
  char text[keylib::kLongIdTextSize] = {};
  EXPECT_EQ(lib_->ReadLongId(longId, text, path_), 0);
  EXPECT_EQ(longId[200], 200);
  EXPECT_EQ(std::string(text, 4), "7F7E");

  char y[10], mo[10], d[10], h[10], mi[10], s[10];
  EXPECT_EQ(lib_->ReadRunTimeText(y, mo, d, h, mi, s, path_), 0);
  EXPECT_STREQ(h, "1");
  EXPECT_STREQ(mi, "11");
  EXPECT_STREQ(s, "15");

  EXPECT_EQ(machine_.lockAcquisitions(), 3);
  // An ASPI target has no device file to lock.
  const int deviceLocks = GetParam() == Place::Aspi ? 0 : 3;
  EXPECT_EQ(machine_.deviceLockAcquisitions(), deviceLocks);
  EXPECT_EQ(lib_->InitKey(path_), 0);
  EXPECT_TRUE(key_.values().initialised);
  EXPECT_EQ(lib_->ReadIdVersion(id, version, path_, false), 0);
  EXPECT_EQ(machine_.lockAcquisitions(), 3);  // neither took the key lock,
  EXPECT_EQ(machine_.deviceLockAcquisitions(), GetParam() == Place::Aspi ? 0 : 5);  // both the device's
}

TEST_P(CommandOnRoute, TheDeviceIsLockedInsideTheKeyLockAroundTheExchange) {
  uint32_t id = 0;
  int32_t version = 0;
  ASSERT_EQ(lib_->ReadIdVersion(id, version, path_, true), 0);
  std::vector<std::string> steps;
  for (const std::string& line : machine_.trace()) {
    if (line == "lock" || line == "unlock" || line == "lock device" || line == "unlock device" ||
        line == "close" || line.rfind("open ", 0) == 0 || line.rfind("scsi ", 0) == 0)
      steps.push_back(line.rfind("open ", 0) == 0 ? "open" : line);
  }
  std::vector<std::string> expected = {"open", "lock", "lock device"};
  if (GetParam() == Place::Drive || GetParam() == Place::MassStorage) {
    expected.insert(expected.end(), {"scsi dd", "scsi d1"});
  }
  expected.insert(expected.end(), {"unlock device", "unlock", "close"});
  if (GetParam() == Place::Aspi) expected = {"lock", "unlock"};
  EXPECT_EQ(steps, expected);
}

// What each failing key makes of every command: the code, and outputs untouched.
void ExpectEveryCommandFails(KeyLibrary& lib, const char* path, int32_t code) {
  uint32_t id = 11;
  int32_t version = 22;
  EXPECT_EQ(lib.ReadIdVersion(id, version, path, true), code);
  EXPECT_EQ(id, 11u);
  EXPECT_EQ(version, 22);
  uint32_t periods = 33, countdown = 44;
  EXPECT_EQ(lib.ReadRunTime(periods, countdown, path), code);
  EXPECT_EQ(periods, 33u);
  EXPECT_EQ(countdown, 44u);
  uint8_t longId[keylib::kLongIdSize] = {};
  char text[keylib::kLongIdTextSize] = "untouched";
  EXPECT_EQ(lib.ReadLongId(longId, text, path), code);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(lib.InitKey(path), code);
}

TEST_P(CommandOnRoute, RefusalIsNotConfirmed) {
  key_.faults().refuse = true;
  key_.faults().refuseResult = 0x00;
  ExpectEveryCommandFails(*lib_, path_, keylib::kResultNotConfirmed);
}

TEST_P(CommandOnRoute, NoAnswerIsNotConfirmed) {
  key_.faults().answerNothing = true;
  ExpectEveryCommandFails(*lib_, path_, keylib::kResultNotConfirmed);
}

TEST_P(CommandOnRoute, UnpluggedKey) {
  machine_.Unplug(key_);
  // An adapter-and-target name opens nothing, so it cannot fail to open.
  const int32_t code = GetParam() == Place::Aspi ? keylib::kResultNotConfirmed
                                                  : keylib::kResultPathNotOpened;
  const int locksBefore = machine_.lockAcquisitions();
  ExpectEveryCommandFails(*lib_, path_, code);
  if (code == keylib::kResultPathNotOpened) {
    EXPECT_EQ(machine_.lockAcquisitions(), locksBefore);  // the lock was never taken
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, CommandOnRoute,
                         ::testing::Values(Place::Driver, Place::Drive, Place::MassStorage,
                                           Place::Hid, Place::Aspi),
                         [](const auto& p) { return std::string(Name(p.param)); });

// One driver key, located, with an empty wire log.
// A device's lock belongs to the open handle that took it: another handle of
// the same device waits (a process that can't take the key lock still can't
// exchange at the same time), and closing the handle, as the end of its
// process does, lets the other one in.
TEST(DeviceLock, AnotherHandleWaitsUntilTheHolderClosesItsHandle) {
  EmulatedKey key;
  SimulatedMachine machine;
  machine.AddDriverKey(0, key);
  const keylib::OsHandle holder = machine.Open("\\\\.\\MyTokvar0", keylib::kKeyOpenRequest);
  const keylib::OsHandle other = machine.Open("\\\\.\\MyTokvar0", keylib::kKeyOpenRequest);
  {
    const keylib::ExchangeLockGuard locked(machine, holder);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
      // Without the key lock, as a command that asks for none.
      ASSERT_EQ(machine.LockDevice(other, keylib::kDeviceLockWait), keylib::DeviceLockOutcome::Locked);
      entered = true;
      machine.UnlockDevice(other);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    machine.Close(holder);
    waiter.join();
    EXPECT_TRUE(entered);
  }
  machine.Close(other);
  EXPECT_EQ(machine.deviceLockAcquisitions(), 2);
  EXPECT_EQ(machine.deviceLockOrderErrors(), 0);
  EXPECT_EQ(machine.deviceLocksHeld(), 0);
  EXPECT_EQ(machine.LockDevice(holder, keylib::kDeviceLockWait),  // a closed handle locks nothing
            keylib::DeviceLockOutcome::Unlockable);
}

// Driver key 0, and another open of it, as another process's, that holds the
// device's lock.
class DeviceLockHeld : public testing::Test {
 protected:
  void SetUp() override { machine_.AddDriverKey(0, key_); }
  // Finds key 0 through lib, takes its device's lock on a handle of its own
  // and starts the records afresh.
  void Hold(KeyLibrary& lib) {
    ASSERT_EQ(lib.LocateKey(0, path_), 0);
    holder_ = machine_.Open(path_, keylib::kKeyOpenRequest);
    ASSERT_EQ(machine_.LockDevice(holder_, keylib::kDeviceLockWait), keylib::DeviceLockOutcome::Locked);
    machine_.ClearRecords();
  }
  bool Traced(const std::string& line) const {
    const std::vector<std::string> trace = machine_.trace();
    return std::find(trace.begin(), trace.end(), line) != trace.end();
  }

  EmulatedKey key_;
  SimulatedMachine machine_;
  char path_[keylib::kKeyPathSize] = {};
  keylib::OsHandle holder_ = keylib::kInvalidOsHandle;
};

// A command that runs without the key lock (initialising the key) still
// takes the device's lock, so it never overlaps another process's exchange.
TEST_F(DeviceLockHeld, ACommandWithoutTheKeyLockStillWaitsForTheDevice) {
  KeyLibrary lib{machine_, keylib::presets::Lockprep()};
  ASSERT_NO_FATAL_FAILURE(Hold(lib));
  std::atomic<int32_t> result{-1};
  std::thread command([&] { result = lib.InitKey(path_); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result, -1);  // still waiting for the device
  machine_.Close(holder_);
  command.join();
  EXPECT_EQ(result, keylib::kResultSuccess);
  EXPECT_TRUE(Traced("lock device"));
  EXPECT_FALSE(Traced("lock"));
  EXPECT_EQ(machine_.deviceLockOrderErrors(), 0);
  EXPECT_EQ(machine_.deviceLocksHeld(), 0);
}

// Someone who opens the device and never lets go of its lock holds up an
// exchange for kDeviceLockWait only: the command then fails without touching
// the device, gives the key lock back, and the next one goes through once the
// device is free.
TEST_F(DeviceLockHeld, AHolderWhoNeverLetsGoMakesTheCommandFailAfterTheWait) {
  key_.values().id = 0x1234;
  KeyLibrary lib{machine_, keylib::presets::Lockinfo()};
  ASSERT_NO_FATAL_FAILURE(Hold(lib));

  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(lib.ReadIdVersion(id, version, path_, true), keylib::kResultNotConfirmed);
  EXPECT_TRUE(Traced("device busy"));
  EXPECT_EQ(lib.LastCommandErrorNumber(), EBUSY);
  EXPECT_NE(lib.ExplainResult(keylib::kResultNotConfirmed, path_).find("busy"), std::string::npos);
  EXPECT_FALSE(Traced("lock device"));
  EXPECT_EQ(key_.commandCount(), 0u);
  EXPECT_FALSE(machine_.lockHeld());

  machine_.Close(holder_);
  EXPECT_EQ(lib.ReadIdVersion(id, version, path_, true), keylib::kResultSuccess);
  EXPECT_EQ(id, 0x1234u);
  EXPECT_EQ(lib.LastCommandErrorNumber(), 0);
  EXPECT_EQ(machine_.deviceLocksHeld(), 0);
}

// The key lock is free while an exchange waits for a device someone else
// holds, so other processes' exchanges with other keys go on meanwhile. Once
// the device is free the exchange only tries the key lock: found taken, it
// lets the device go rather than wait for the key lock holding it, and goes
// through once both are free.
TEST_F(DeviceLockHeld, TheKeyLockIsFreeWhileTheDeviceIsAwaited) {
  key_.values().id = 0x1234;
  KeyLibrary lib{machine_, keylib::presets::Lockinfo()};
  ASSERT_NO_FATAL_FAILURE(Hold(lib));
  std::atomic<int32_t> result{-1};
  std::thread command([&] {
    uint32_t id = 0;
    int32_t version = 0;
    result = lib.ReadIdVersion(id, version, path_, true);
  });
  ASSERT_TRUE(machine_.AwaitDeviceWaiter(keylib::kDeviceLockWait));
  const keylib::NamedLockTry other = machine_.TryNamedLock(keylib::kKeyLockName);  // as another process
  EXPECT_NE(other.lock, keylib::kInvalidLock);
  machine_.Close(holder_);
  if (other.lock != keylib::kInvalidLock) machine_.ReleaseNamedLock(other.lock);
  command.join();
  EXPECT_EQ(result, keylib::kResultSuccess);
  EXPECT_EQ(machine_.deviceWaitsUnderLock(), 0);
  EXPECT_EQ(machine_.deviceLockOrderErrors(), 0);
  EXPECT_EQ(machine_.deviceLocksHeld(), 0);
  EXPECT_FALSE(machine_.lockHeld());
}

struct LocatedDriverKey : ::testing::Test {
  void SetUp() override {
    machine.AddDriverKey(0, key);
    ASSERT_EQ(lib.LocateKey(0, path), 0);
    key.ClearWireLog();
  }
  EmulatedKey key;
  SimulatedMachine machine;
  KeyLibrary lib{machine, keylib::presets::Lockinfo()};
  char path[keylib::kKeyPathSize] = {};
};

TEST_F(LocatedDriverKey, BlocksOnTheWire) {
  ASSERT_EQ(lib.InitKey(path), 0);
  uint32_t periods = 0, countdown = 0;
  ASSERT_EQ(lib.ReadRunTime(periods, countdown, path), 0);
  const auto wire = key.wireLog();
  ASSERT_EQ(wire.size(), 2u);
  const keylib::BlockBytes init = {0xA5, 0, 0, 0, 0, 0, 0x80, 0x10, 0, 0, 0, 0, 1, 0, 0, 0};
  const keylib::BlockBytes runTime = {0xA5, 0, 0, 0, 8, 0, 0x80, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(wire[0].bytes, init);
  EXPECT_EQ(wire[1].bytes, runTime);
}

TEST_F(LocatedDriverKey, BlockAnnouncingSendDataIsRefusedUnsent) {
  keylib::StatusReply status;
  EXPECT_EQ(lib.RunCommand(path, keylib::BuildCommand(0x2A, 4, 0), true, nullptr, status), -50);
  EXPECT_TRUE(key.wireLog().empty());
}

TEST(Commands, PassThroughRequestValues) {
  EmulatedKey key;
  SimulatedMachine machine;
  machine.AddMassStorageKey(key);
  KeyLibrary lib(machine, keylib::presets::Lockprep());
  char path[keylib::kKeyPathSize];
  ASSERT_EQ(lib.LocateKey(0, path), 0);
  uint32_t id = 0;
  int32_t version = 0;
  ASSERT_EQ(lib.ReadIdVersion(id, version, path, true), 0);
  const auto request = machine.lastScsiRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->targetId, 1);
  EXPECT_EQ(request->cdbLength, 16);
  EXPECT_EQ(request->senseInfoLength, 24);
  EXPECT_EQ(request->timeoutSeconds, 100u);
  EXPECT_EQ(request->direction, keylib::Direction::In);
  EXPECT_EQ(request->dataLength, 9u);
  EXPECT_EQ(request->cdb[0], 0xD1);
  EXPECT_EQ(request->cdb[1], 0xFE);
  EXPECT_EQ(request->cdb[4], 4);
  EXPECT_EQ(request->cdb[7], 0x28);
}

}  // namespace
