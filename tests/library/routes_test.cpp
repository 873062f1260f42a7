// Route selection, opening and closing, the library bindings and the ASPI
// request's tool differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "machine_checks.h"

using keylib::KeyLibrary;
using keylib::Settings;
using keylib::TransportRoute;
using keysim::EmulatedKey;
using keysim::SimulatedMachine;

namespace {

// Checks how KeyLibrary chooses a route from the text of a path, opens and closes keys, binds the
// ASPI and HID libraries and carries out ASPI requests, all on a simulated machine. Several tests
// use both the lockprep and the lockinfo settings and pin down where the two behave differently:
// letter case in paths, the HID binding, the ASPI wait and a missing event object. Tests that open
// a path without LocateKey call DetectPlatformFamily first. The ASPI fixture clears the machine's
// records after locating the key, so its tests see the command alone.
const std::string kMs = keylib::MassStoragePrefix;

TEST(SelectRoute, ByTheFormOfThePath) {
  char hid[32];
  keylib::HidPathPrefix(keylib::kDefaultHidVendorId, keylib::kDefaultHidProductId, hid);
  struct Case {
    std::string path;
    TransportRoute prep, info;
  };
  const Case cases[] = {
      {"\\\\.\\E:", TransportRoute::RouteDrive, TransportRoute::RouteDrive},
      {std::string("\\\\.\\") + char(30) + ":" + char(31), TransportRoute::RouteDrive,
       TransportRoute::RouteDrive},
      {kMs, TransportRoute::RouteMassStorage, TransportRoute::RouteMassStorage},
      {kMs + "#anything", TransportRoute::RouteMassStorage, TransportRoute::RouteMassStorage},
      {Upper(kMs) + "#X", TransportRoute::RouteDriver, TransportRoute::RouteMassStorage},
      {kMs.substr(0, kMs.size() - 1), TransportRoute::RouteDriver, TransportRoute::RouteDriver},
      {std::string(hid) + "#7&1", TransportRoute::RouteHid, TransportRoute::RouteHid},
      {Upper(hid), TransportRoute::RouteDriver, TransportRoute::RouteHid},
      {"\\\\.\\MyTokvar3", TransportRoute::RouteDriver, TransportRoute::RouteDriver},
      {"\\\\.\\E", TransportRoute::RouteDriver, TransportRoute::RouteDriver},
      {"", TransportRoute::RouteDriver, TransportRoute::RouteDriver},
  };
  SimulatedMachine machine;
  KeyLibrary prep(machine, keylib::presets::Lockprep());
  KeyLibrary info(machine, keylib::presets::Lockinfo());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(prep.SelectRoute(c.path.c_str()), c.prep);
    EXPECT_EQ(info.SelectRoute(c.path.c_str()), c.info);
  }
}

TEST(SelectRoute, HidPrefixIsLowerCaseHex) {
  // The prefix takes 25 characters and its terminator, so 32 are enough.
  char prefix[32];
  // The letters in 0xABCD must come out small: lockprep compares the prefix by case, and one in
  // capitals would send a HID path to the driver route.
  keylib::HidPathPrefix(0x1209, 0xABCD, prefix);
  EXPECT_STREQ(prefix, "\\\\?\\hid#vid_1209&pid_abcd");
}

TEST(OpenKey, AdapterAndTargetNameOn9xOpensNothing) {
  SimulatedMachine machine(keylib::PlatformFamily::Win9x);
  KeyLibrary lib(machine, keylib::presets::Lockprep());
  lib.DetectPlatformFamily();
  const std::string path = std::string("\\\\.\\") + char(30) + ":" + char(31);
  const keylib::OpenedKey key = lib.OpenKey(path.c_str(), keylib::kKeyOpenRequest);
  EXPECT_EQ(key.route, TransportRoute::RouteDrive);
  EXPECT_EQ(key.handle, 1);
  lib.CloseKey(key.route, key.handle);
  EXPECT_TRUE(machine.openAttempts().empty());
  EXPECT_EQ(machine.aspiLoadCalls(), 1);
  ExpectCleanMachine(machine);  // no Close of the value 1
}

TEST(OpenKey, VolumeIsOpenedReadWriteWhateverTheCallerAsks) {
  EmulatedKey key;
  SimulatedMachine machine;
  machine.AddKeyDrive('E', key);
  KeyLibrary lib(machine, keylib::presets::Lockprep());
  lib.DetectPlatformFamily();
  const keylib::OpenedKey opened = lib.OpenKey("\\\\.\\E:", keylib::OpenRequest{0, 0, 3, 0x80});
  ASSERT_NE(opened.handle, keylib::kInvalidKeyHandle);
  lib.CloseKey(opened.route, opened.handle);
  const auto attempts = machine.openAttempts();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].request.access, keylib::kGenericRead | keylib::kGenericWrite);
  EXPECT_EQ(attempts[0].request.shareMode, keylib::kShareRead | keylib::kShareWrite);
  EXPECT_EQ(attempts[0].request.flagsAndAttributes, 0u);
  ExpectCleanMachine(machine);
}

TEST(CloseKey, ReleasesRealHandlesOnBothFamiliesAndNeverHandleZero) {
  for (auto family : {keylib::PlatformFamily::Nt, keylib::PlatformFamily::Win9x}) {
    EmulatedKey key;
    SimulatedMachine machine(family);
    machine.AddDriverKey(0, key);
    KeyLibrary lib(machine, keylib::presets::Lockprep());
    lib.DetectPlatformFamily();
    const keylib::OpenedKey opened = lib.OpenKey("\\\\.\\MyTokvar0", keylib::kKeyOpenRequest);
    EXPECT_EQ(opened.route, TransportRoute::RouteDriver);
    EXPECT_EQ(machine.openHandles(), 1);
    lib.CloseKey(opened.route, opened.handle);
    lib.CloseKey(TransportRoute::RouteDriver, 0);
    ExpectCleanMachine(machine);
  }
}

TEST(Bindings, EachAttemptedOncePerLibrary) {
  struct Case {
    keylib::AspiBinding binding;
    int32_t expected;
  };
  for (const Case& c : {Case{keylib::AspiBinding::Bound, 0},
                        Case{keylib::AspiBinding::LibraryMissing, keylib::kResultAspiNotLoaded},
                        Case{keylib::AspiBinding::EntryMissing, keylib::kResultAspiEntryMissing}}) {
    SimulatedMachine machine;
    machine.SetAspiLibrary(c.binding);
    machine.SetHidLibraryMissing(true);
    KeyLibrary lib(machine, keylib::presets::Lockprep());
    EXPECT_EQ(lib.BindAspi(), c.expected);
    EXPECT_EQ(lib.BindAspi(), c.expected);
    EXPECT_FALSE(lib.BindHid());
    EXPECT_FALSE(lib.BindHid());
    EXPECT_EQ(machine.aspiLoadCalls(), 1);
    EXPECT_EQ(machine.hidLoadCalls(), 1);
  }
  SimulatedMachine machine;
  KeyLibrary info(machine, keylib::presets::Lockinfo());
  EXPECT_FALSE(info.BindHid());  // this build has no HID binding at all
  EXPECT_EQ(machine.hidLoadCalls(), 0);
}

TEST(HidRoute, KeyPathCannotBeServedWithoutHidBinding) {
  EmulatedKey key;
  SimulatedMachine machine;
  const Settings info = keylib::presets::Lockinfo();
  const std::string path = machine.AddHidKey(info.HidVendorId, info.HidProductId, &key);
  KeyLibrary lib(machine, info);
  lib.DetectPlatformFamily();
  EXPECT_EQ(lib.InitKey(path.c_str()), keylib::kResultNotConfirmed);
  EXPECT_FALSE(key.values().initialised);
  ExpectCleanMachine(machine);
}

// A 9x key reached through ASPI, located and then commanded.
class AspiRequestTest : public ::testing::Test {
 protected:
  // A method rather than SetUp, since each test picks its own settings. Clearing the records at
  // the end keeps the search's own requests out of the trace and the list of waits.
  void Locate(const Settings& settings) {
    machine_.AddAspiAdapter();
    machine_.AddAspiTarget(0, 0, &key_);
    lib_ = std::make_unique<KeyLibrary>(machine_, settings);
    ASSERT_EQ(lib_->LocateKey(0, path_), 0);
    machine_.ClearRecords();
  }
  // The number and version are dropped; these tests look only at the result code.
  int32_t ReadId() {
    uint32_t id = 0;
    int32_t version = 0;
    return lib_->ReadIdVersion(id, version, path_, true);
  }
  EmulatedKey key_;
  SimulatedMachine machine_{keylib::PlatformFamily::Win9x};
  std::unique_ptr<KeyLibrary> lib_;
  char path_[keylib::kKeyPathSize] = {};
};

TEST_F(AspiRequestTest, WaitsAsLongAsTheToolSays) {
  for (const auto& [settings, wait] :
       {std::pair{keylib::presets::Lockprep(), 10000u}, std::pair{keylib::presets::Lockinfo(), 100000u}}) {
    SimulatedMachine machine(keylib::PlatformFamily::Win9x);
    machine.AddAspiAdapter();
    machine.AddAspiTarget(0, 0, &key_);
    KeyLibrary lib(machine, settings);
    char path[keylib::kKeyPathSize];
    ASSERT_EQ(lib.LocateKey(0, path), 0);
    machine.ClearRecords();
    uint32_t periods = 0, countdown = 0;
    EXPECT_EQ(lib.ReadRunTime(periods, countdown, path), 0);
    EXPECT_EQ(machine.eventWaits(), (std::vector<uint32_t>{wait, wait}));  // send and receive
    ExpectCleanMachine(machine);
  }
}

TEST_F(AspiRequestTest, LockprepGoesOnWithoutEventObject) {
  Locate(keylib::presets::Lockprep());
  machine_.SetAspiCompletesAtOnce(true);
  machine_.FailEventCreation(true);
  EXPECT_EQ(ReadId(), 0);
  ExpectCleanMachine(machine_);
}

TEST_F(AspiRequestTest, LockinfoFailsWithoutEventObject) {
  Locate(keylib::presets::Lockinfo());
  machine_.SetAspiCompletesAtOnce(true);
  machine_.FailEventCreation(true);
  EXPECT_EQ(ReadId(), keylib::kResultNotConfirmed);
  const auto trace = machine_.trace();
  EXPECT_TRUE(std::none_of(trace.begin(), trace.end(),
                           [](const std::string& t) { return t.rfind("aspi", 0) == 0; }));
  ExpectCleanMachine(machine_);
}

TEST_F(AspiRequestTest, RequestThatStaysPendingFails) {
  Locate(keylib::presets::Lockinfo());
  machine_.SetAspiNeverCompletes(true);
  EXPECT_EQ(ReadId(), keylib::kResultNotConfirmed);
  EXPECT_EQ(machine_.eventWaits(), (std::vector<uint32_t>{100000u}));
  ExpectCleanMachine(machine_);
}

}  // namespace
