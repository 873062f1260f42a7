// Keys kept open from one command to the next: the same results as opening
// for every command, with fewer opens, and a handle that outlived its device
// opened afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "keylib/kept_keys.h"
#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "machine_checks.h"

using keylib::KeyLibrary;
using keylib::OpenedKey;
using keylib::TransportRoute;
using keysim::EmulatedKey;
using keysim::SimulatedMachine;

namespace {

// Runs commands through a KeyLibrary that keeps key handles open, on a simulated machine whose
// trace of opens and closes shows how often a device was really opened. The fixture repeats its
// tests for the four routes: SetUp finds the key, turns keeping on and then clears the records, so
// the counts cover the test body alone. TearDown ends the library before it checks the machine,
// because a kept handle still counts as open. The last two tests stand apart from the fixture: one
// loses a key in the middle of an exchange, the other drives the KeptKeys store directly.
enum class KeptPlace { Driver, Drive, MassStorage, Hid };

// Supplies the last part of each generated test name. GoogleTest takes only letters, digits and
// underscores there, and the names must differ from one another.
std::string KeptPlaceName(KeptPlace p) {
  switch (p) {
    case KeptPlace::Driver: return "Driver";
    case KeptPlace::Drive: return "Drive";
    case KeptPlace::MassStorage: return "MassStorage";
    case KeptPlace::Hid: return "Hid";
  }
  return "?";
}

// One key on one route, located, its library keeping keys open.
class KeptKey : public ::testing::TestWithParam<KeptPlace> {
 protected:
  void SetUp() override {
    key_.values().id = 0x0BADCAFE;
    const keylib::Settings settings = keylib::presets::Lockprep();
    std::string hidPath;
    switch (GetParam()) {
      case KeptPlace::Driver: machine_.AddDriverKey(4, key_); break;
      case KeptPlace::Drive: machine_.AddKeyDrive('K', key_); break;
      case KeptPlace::MassStorage: machine_.AddMassStorageKey(key_); break;
      case KeptPlace::Hid:
        hidPath = machine_.AddHidKey(settings.HidVendorId, settings.HidProductId, &key_);
        break;
    }
    lib_ = std::make_unique<KeyLibrary>(machine_, settings);
    if (hidPath.empty()) {
      ASSERT_EQ(lib_->LocateKey(0, path_), 0);
    } else {
      lib_->DetectPlatformFamily();
      std::strcpy(path_, hidPath.c_str());
    }
    lib_->KeepKeysOpen(true);
    machine_.ClearRecords();
    key_.ClearWireLog();
  }

  void TearDown() override {
    lib_.reset();  // the library's end closes what it kept
    ExpectCleanMachine(machine_);
  }

  // Clears id_ first, so a failed read cannot pass with the number left by an earlier one.
  int32_t ReadId() {
    id_ = 0;
    int32_t version = 0;
    return lib_->ReadIdVersion(id_, version, path_, true);
  }

  // rfind with position 0 can match only at the start of a line, so this counts trace lines that
  // begin with the prefix.
  int Count(const std::string& prefix) const {
    const auto trace = machine_.trace();
    return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    }));
  }

  EmulatedKey key_;
  SimulatedMachine machine_;
  // Declared after machine_, so it is destroyed before the machine it was built on.
  std::unique_ptr<KeyLibrary> lib_;
  char path_[keylib::kKeyPathSize] = {};
  uint32_t id_ = 0;
};

TEST_P(KeptKey, OpensOnceForManyCommandsAndClosesWhenAsked) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ReadId(), keylib::kResultSuccess);
    EXPECT_EQ(id_, 0x0BADCAFEu);
  }
  uint8_t longId[keylib::kLongIdSize];
  char text[keylib::kLongIdTextSize];
  EXPECT_EQ(lib_->ReadLongId(longId, text, path_), keylib::kResultSuccess);
  // Three ReadId calls and one ReadLongId make four commands, yet they share one open; the lock
  // count below still rises to four.
  EXPECT_EQ(Count("open "), 1);
  EXPECT_EQ(Count("close"), 0);
  EXPECT_EQ(machine_.deviceLockAcquisitions(), 4);  // every exchange still locks the device
  EXPECT_EQ(machine_.deviceLocksHeld(), 0);
  EXPECT_FALSE(machine_.lockHeld());
  EXPECT_EQ(machine_.openHandles(), 1);
  lib_->CloseKeptKeys();
  EXPECT_EQ(machine_.openHandles(), 0);
}

// A refusal is an answer that came over a working handle, so it gives no cause to drop that
// handle: the read after it adds no second open.
TEST_P(KeptKey, AKeyThatAnswersNoIsStillKept) {
  key_.faults().refuse = true;
  key_.faults().refuseResult = 0x00;
  EXPECT_EQ(ReadId(), keylib::kResultNotConfirmed);
  key_.faults().refuse = false;
  EXPECT_EQ(ReadId(), keylib::kResultSuccess);
  EXPECT_EQ(Count("open "), 1);
}

TEST_P(KeptKey, AnUnpluggedKeyFailsToOpenAsWithoutKeeping) {
  ASSERT_EQ(ReadId(), keylib::kResultSuccess);
  machine_.Unplug(key_);
  EXPECT_EQ(ReadId(), keylib::kResultPathNotOpened);
  EXPECT_EQ(lib_->LastOpenErrorNumber(), ENOENT);
  // Asked again to show that the first failure left nothing behind that changes the result.
  EXPECT_EQ(ReadId(), keylib::kResultPathNotOpened);
  EXPECT_EQ(machine_.openHandles(), 0);  // nothing kept of a device that is gone
}

TEST_P(KeptKey, AKeyPluggedAgainIsReadThroughAFreshHandle) {
  ASSERT_EQ(ReadId(), keylib::kResultSuccess);
  // The wire log was emptied in SetUp, so its size here is exactly one exchange.
  const std::size_t oneExchange = key_.wireLog().size();
  machine_.Unplug(key_);
  machine_.Replug(key_);  // the kept handle is dead, the path opens again
  key_.ClearWireLog();
  // A new number proves that the next answer was read from the key now, not remembered from the
  // first read.
  key_.values().id = 0x600DF00D;
  EXPECT_EQ(ReadId(), keylib::kResultSuccess);
  EXPECT_EQ(id_, 0x600DF00Du);
  EXPECT_EQ(key_.wireLog().size(), oneExchange);  // the failed first try never reached it
  // The trace was not cleared after the first read: one open from then, one for the fresh handle.
  EXPECT_EQ(Count("open "), 2);
  EXPECT_EQ(machine_.openHandles(), 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, KeptKey,
                         ::testing::Values(KeptPlace::Driver, KeptPlace::Drive, KeptPlace::MassStorage,
                                           KeptPlace::Hid),
                         [](const auto& p) { return KeptPlaceName(p.param); });

TEST(KeptDriverKey, AKeyLostMidExchangeIsNotAskedTwiceNorKept) {
  EmulatedKey key;
  SimulatedMachine machine;
  machine.AddDriverKey(0, key);
  KeyLibrary lib(machine, keylib::presets::Lockprep());
  char path[keylib::kKeyPathSize] = {};
  ASSERT_EQ(lib.LocateKey(0, path), 0);
  lib.KeepKeysOpen(true);
  uint32_t id = 0;
  int32_t version = 0;
  ASSERT_EQ(lib.ReadIdVersion(id, version, path, true), keylib::kResultSuccess);
  key.ClearWireLog();
  key.faults().dropOff = true;  // takes the block, then vanishes
  EXPECT_EQ(lib.ReadIdVersion(id, version, path, true), keylib::kResultNotConfirmed);
  EXPECT_EQ(key.wireLog().size(), 1u);
  EXPECT_EQ(machine.openHandles(), 0);
  lib.KeepKeysOpen(false);
  ExpectCleanMachine(machine);
}

TEST(KeptKeys, TheLeastRecentlyUsedMakesRoom) {
  keylib::KeptKeys kept;
  const auto key = [](int handle) { return OpenedKey{TransportRoute::RouteDriver, handle}; };
  for (int i = 0; i < static_cast<int>(keylib::KeptKeys::kCapacity); ++i)
    EXPECT_FALSE(kept.Keep("k" + std::to_string(i), key(i)));
  // Take removes the entry and Keep puts it back as the newest, which leaves k1, with handle 1, as
  // the oldest. The store is full again, so keeping "new" pushes k1 out and hands it back to the
  // caller.
  ASSERT_TRUE(kept.Take("k0"));  // used, so no longer the oldest
  EXPECT_FALSE(kept.Keep("k0", key(0)));
  const auto pushedOut = kept.Keep("new", key(999));
  ASSERT_TRUE(pushedOut);
  EXPECT_EQ(pushedOut->handle, 1);
  EXPECT_FALSE(kept.Take("k1"));
  EXPECT_EQ(kept.Take("new")->handle, 999);
  // The store was full until "new" was taken out, hence one less than the capacity.
  EXPECT_EQ(kept.TakeAll().size(), keylib::KeptKeys::kCapacity - 1);
  EXPECT_EQ(kept.size(), 0u);
}

}  // namespace
