// Key discovery on simulated machines: route order, numbering, recognition.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "machine_checks.h"

using keylib::KeyLibrary;
using keylib::Settings;
using keysim::EmulatedKey;
using keysim::SimulatedMachine;

namespace {

using Keys = std::array<EmulatedKey, 16>;
using Paths = std::vector<std::string>;

std::string AdapterTargetName(int adapter, int target) {
  return std::string("\\\\.\\") + static_cast<char>(adapter + 30) + ":" +
         static_cast<char>(target + 30);
}

const std::string kKeyInterface = keysim::MassStorageInterfacePath("7&1&0&1");
const std::string kOtherDisk =
    "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_8.07#7&2&0&1#{53f56307-b6bf-11d0-94f2-"
    "00a0c91efb8b}";

struct Scenario {
  const char* name;
  std::function<void(SimulatedMachine&, Keys&)> build;
  Paths expected;                     // key paths of keys 0, 1, ... in order
  std::optional<Paths> lockinfoDiffers;  // when lockinfo finds something else
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = {
      {"no key", [](SimulatedMachine&, Keys&) {}, {}, {}},
      {"numbering runs on across routes, drives last to first",
       [](SimulatedMachine& m, Keys& k) {
         m.AddDriverKey(3, k[3]);
         m.AddKeyDrive('E', k[2]);
         m.AddKeyDrive('F', k[1]);
         m.AddDiskInterface(kOtherDisk);
         m.AddDiskInterface(kKeyInterface, &k[0]);
         m.AddDrive('C', keylib::kDriveFixed, 8, 1000000);
       },
       {kKeyInterface, "\\\\.\\F:", "\\\\.\\E:", "\\\\.\\MyTokvar3"},
       {}},
      {"A: and B: never, nor CD-ROM, remote or undetermined drives",
       [](SimulatedMachine& m, Keys& k) {
         m.AddKeyDrive('A', k[0]);
         m.AddKeyDrive('b', k[1]);
         m.AddDrive('D', keylib::kDriveCdrom, 4, 63858, &k[2]);
         m.AddDrive('G', keylib::kDriveRemote, 4, 63858, &k[3]);
         m.AddDrive('H', keylib::kDriveUnknown, 4, 63858, &k[3]);
       },
       {},
       {}},
      {"wrong geometry and failed free-space query are skipped",
       [](SimulatedMachine& m, Keys& k) {
         m.AddDrive('E', keylib::kDriveRemovable, 8, 63858, &k[0]);
         m.AddDrive('F', keylib::kDriveRemovable, 4, 63857, &k[1]);
         m.AddKeyDrive('G', k[2]);
         m.FailFreeSpace('G');
       },
       {},
       {}},
      {"a volume of key geometry answering as another product is not a key",
       [](SimulatedMachine& m, Keys& k) {
         m.AddDrive('E', keylib::kDriveRemovable, 4, 63858, &k[0], "2.00");
         m.AddDrive('F', keylib::kDriveRemovable, 4, 63858, nullptr);
         m.AddKeyDrive('G', k[1]);
       },
       {"\\\\.\\G:"},
       {}},
      {"upper-case interface prefix is a key only when case is ignored",
       [](SimulatedMachine& m, Keys& k) { m.AddDiskInterface(Upper(kKeyInterface), &k[0]); },
       {},
       Paths{Upper(kKeyInterface)}},
      {"driver devices 0 and 2 get consecutive numbers",
       [](SimulatedMachine& m, Keys& k) {
         m.AddDriverKey(2, k[1]);
         m.AddDriverKey(0, k[0]);
         m.AddDriverDevice(255);
       },
       {"\\\\.\\MyTokvar0", "\\\\.\\MyTokvar2", "\\\\.\\MyTokvar255"},
       {}},
      {"a refused or unplugged driver device holds no key",
       [](SimulatedMachine& m, Keys& k) {
         m.AddDriverKey(4, k[0]);
         m.AddDriverKey(6, k[1]);
         m.AddDriverKey(8, k[2]);
         m.DenyAccess("\\\\.\\MyTokvar4");
         m.Unplug(k[1]);
       },
       {"\\\\.\\MyTokvar8"},
       {}},
      {"overlong interface path is skipped",
       [](SimulatedMachine& m, Keys& k) {
         m.AddDiskInterface(keysim::MassStorageInterfacePath(std::string(220, 'x')), &k[0]);
         m.AddDiskInterface(kKeyInterface, &k[1]);
       },
       {kKeyInterface},
       {}},
      {"unreadable interface details end the interface step only",
       [](SimulatedMachine& m, Keys& k) {
         m.AddDiskInterface(kKeyInterface, &k[0]);
         m.AddUnreadableInterface(keylib::InterfaceClass::Disk);
         m.AddMassStorageKey(k[1]);
         m.AddDriverKey(1, k[2]);
       },
       {kKeyInterface, "\\\\.\\MyTokvar1"},
       {}},
      {"no disk interface set: drives and drivers still searched",
       [](SimulatedMachine& m, Keys& k) {
         m.FailInterfaceSet(keylib::InterfaceClass::Disk);
         m.AddDiskInterface(kKeyInterface, &k[0]);
         m.AddKeyDrive('E', k[1]);
       },
       {"\\\\.\\E:"},
       {}},
      {"drive list longer than its buffer is clamped",
       [](SimulatedMachine& m, Keys& k) {
         m.AddKeyDrive('E', k[0]);
         m.ForceDriveListLength(100000);
       },
       {"\\\\.\\E:"},
       {}},
      {"9x family: ASPI targets instead of drive letters",
       [](SimulatedMachine& m, Keys& k) {
         m.SetFamily(keylib::PlatformFamily::Win9x);
         m.AddKeyDrive('E', k[3]);
         m.AddAspiAdapter();
         m.AddAspiAdapter();
         m.AddAspiTarget(1, 2, &k[1]);
         m.AddAspiTarget(0, 1, &k[0]);
         m.AddAspiTarget(0, 3, &k[2], "2.00");
         m.AddAspiTarget(0, 4, nullptr);
         m.AddDriverKey(0, k[2]);
       },
       {AdapterTargetName(0, 1), AdapterTargetName(1, 2), "\\\\.\\MyTokvar0"},
       {}},
      {"9x family without host adapters: driver devices still probed",
       [](SimulatedMachine& m, Keys& k) {
         m.SetFamily(keylib::PlatformFamily::Win9x);
         m.AddDriverKey(5, k[0]);
       },
       {"\\\\.\\MyTokvar5"},
       {}},
      {"9x family without the ASPI library",
       [](SimulatedMachine& m, Keys& k) {
         m.SetFamily(keylib::PlatformFamily::Win9x);
         m.SetAspiLibrary(keylib::AspiBinding::LibraryMissing);
         m.AddAspiAdapter();
         m.AddAspiTarget(0, 0, &k[0]);
         m.AddDriverKey(7, k[1]);
       },
       {"\\\\.\\MyTokvar7"},
       {}},
      {"9x family: no event object ends the ASPI route",
       [](SimulatedMachine& m, Keys& k) {
         m.SetFamily(keylib::PlatformFamily::Win9x);
         m.FailEventCreation(true);
         m.AddAspiAdapter();
         m.AddAspiTarget(0, 0, &k[0]);
         m.AddDriverKey(1, k[1]);
       },
       {"\\\\.\\MyTokvar1"},
       {}},
      {"9x family: a target that never completes is not a key",
       [](SimulatedMachine& m, Keys& k) {
         m.SetFamily(keylib::PlatformFamily::Win9x);
         m.SetAspiNeverCompletes(true);
         m.AddAspiAdapter();
         m.AddAspiTarget(0, 0, &k[0]);
       },
       {},
       {}},
      {"one key on each route of the NT family",
       [](SimulatedMachine& m, Keys& k) {
         m.AddDriverKey(9, k[2]);
         m.AddKeyDrive('G', k[1]);
         m.AddDiskInterface(kKeyInterface, &k[0]);
       },
       {kKeyInterface, "\\\\.\\G:", "\\\\.\\MyTokvar9"},
       {}},
      {"sixteen keys mixed over every route",
       [](SimulatedMachine& m, Keys& k) {
         for (int i = 0; i < 3; ++i) m.AddMassStorageKey(k[i]);
         m.AddDiskInterface(kOtherDisk);
         m.AddKeyDrive('E', k[3]);
         m.AddDrive('F', keylib::kDriveFixed, 8, 1000000);
         m.AddKeyDrive('H', k[4]);
         m.AddKeyDrive('K', k[5]);
         for (int i = 6; i < 16; ++i) m.AddDriverKey(3 * i + 1, k[i]);
         m.AddDriverDevice(200);
       },
       [] {
         Paths p;
         for (int i = 0; i < 3; ++i)
           p.push_back(keysim::MassStorageInterfacePath("7&1a2b3c4d&0&" + std::to_string(i)));
         for (const char* drive : {"\\\\.\\K:", "\\\\.\\H:", "\\\\.\\E:"}) p.push_back(drive);
         for (int i = 6; i < 16; ++i) p.push_back("\\\\.\\MyTokvar" + std::to_string(3 * i + 1));
         p.push_back("\\\\.\\MyTokvar200");
         return p;
       }(),
       {}},
  };
  return all;
}

void CheckScenario(const Scenario& s, const Settings& settings, const Paths& expected, bool listsDevices) {
  Keys keys;
  SimulatedMachine machine;
  s.build(machine, keys);
  machine.RefuseDeviceListing(!listsDevices);
  KeyLibrary lib(machine, settings);
  char path[keylib::kKeyPathSize];
  for (std::size_t n = 0; n <= expected.size(); ++n) {
    std::memset(path, 'X', sizeof path);
    const int32_t rc = lib.LocateKey(static_cast<int32_t>(n), path);
    if (n < expected.size()) {
      ASSERT_EQ(rc, 0) << "key " << n;
      EXPECT_EQ(std::string(path), expected[n]) << "key " << n;
    } else {
      EXPECT_EQ(rc, keylib::kResultNoSuchKey);
      EXPECT_EQ(std::string(path, 4), std::string(4, '\0'));
    }
  }
  ExpectCleanMachine(machine);

  // One search numbers the same keys in the same order; a second search on
  // the same library starts afresh.
  for (int round = 0; round < 2; ++round) {
    machine.ClearRecords();
    Paths all = {"stale"};
    EXPECT_EQ(lib.LocateAll(all), keylib::kResultSuccess);
    EXPECT_EQ(all, expected) << "round " << round;
    ExpectCleanMachine(machine);
  }
}

class DiscoveryScenario : public ::testing::TestWithParam<std::size_t> {};

// Whether or not the machine can list its device files, the same keys.
TEST_P(DiscoveryScenario, LocatesKeysInRouteOrderForBothTools) {
  const Scenario& s = Scenarios()[GetParam()];
  SCOPED_TRACE(s.name);
  for (const bool listsDevices : {true, false}) {
    SCOPED_TRACE(listsDevices ? "device files listed" : "device files not listed");
    {
      SCOPED_TRACE("lockprep");
      CheckScenario(s, keylib::presets::Lockprep(), s.expected, listsDevices);
    }
    {
      SCOPED_TRACE("lockinfo");
      CheckScenario(s, keylib::presets::Lockinfo(), s.lockinfoDiffers.value_or(s.expected), listsDevices);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DiscoveryScenario,
                         ::testing::Range<std::size_t>(0, Scenarios().size()));

// Where the machine lists its device files, the driver devices it doesn't
// list are never opened; where it can't, each of the 256 names is.
TEST(DriverDevices, OnlyListedOnesAreOpenedUnlessTheMachineCantList) {
  for (const bool listsDevices : {true, false}) {
    SCOPED_TRACE(listsDevices ? "device files listed" : "device files not listed");
    EmulatedKey key;
    SimulatedMachine machine;
    machine.AddDriverKey(7, key);
    machine.AddDriverDevice(200);
    machine.RefuseDeviceListing(!listsDevices);
    KeyLibrary lib(machine, keylib::presets::Lockinfo());
    Paths all;
    ASSERT_EQ(lib.LocateAll(all), keylib::kResultSuccess);
    EXPECT_EQ(all, (Paths{"\\\\.\\MyTokvar7", "\\\\.\\MyTokvar200"}));
    const std::vector<std::string> trace = machine.trace();
    const auto driverOpens = std::count_if(trace.begin(), trace.end(), [](const std::string& line) {
      return line.rfind("open \\\\.\\MyTokvar", 0) == 0;
    });
    EXPECT_EQ(driverOpens, listsDevices ? 2 : keylib::kDriverDeviceCount);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "list \\\\.\\MyTokvar"), 1);
  }
}

// Ordered subsequence check on the machine's trace.
bool InOrder(const std::vector<std::string>& trace, const std::vector<std::string>& wanted) {
  auto it = trace.begin();
  for (const auto& w : wanted) {
    it = std::find(it, trace.end(), w);
    if (it == trace.end()) return false;
    ++it;
  }
  return true;
}

TEST(DriveScan, MeasuresBeforeInquiryAndLocksOnlyTheInquiry) {
  for (bool info : {false, true}) {
    EmulatedKey key;
    SimulatedMachine machine;
    machine.AddKeyDrive('E', key);
    machine.AddDrive('F', keylib::kDriveRemovable, 8, 63858, &key);
    KeyLibrary lib(machine, info ? keylib::presets::Lockinfo() : keylib::presets::Lockprep());
    char path[keylib::kKeyPathSize];
    ASSERT_EQ(lib.LocateKey(0, path), 0);

    const auto trace = machine.trace();
    EXPECT_TRUE(InOrder(trace, {"freespace E:", "open \\\\.\\E:", "lock", "scsi 12", "unlock",
                                "close"}));
    EXPECT_FALSE(machine.WasOpened("\\\\.\\F:"));
    EXPECT_EQ(machine.lockAcquisitions(), 1);
    if (info) {
      EXPECT_TRUE(InOrder(trace, {"errormode 1", "freespace F:", "errormode 0", "errormode 1",
                                  "freespace E:", "errormode 0"}));
    } else {
      EXPECT_TRUE(machine.errorModeCalls().empty());
    }
    const auto inquiry = machine.lastScsiRequest();
    ASSERT_TRUE(inquiry.has_value());
    EXPECT_EQ(inquiry->cdbLength, 6);
    EXPECT_EQ(inquiry->targetId, 1);
    EXPECT_EQ(inquiry->senseInfoLength, 24);
    EXPECT_EQ(inquiry->timeoutSeconds, 100u);
    EXPECT_EQ(inquiry->dataLength, 36u);
    EXPECT_EQ(inquiry->direction, keylib::Direction::In);
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(0, std::memcmp(inquiry->cdb, cdb, 6));
    ExpectCleanMachine(machine);
  }
}

TEST(AspiScan, WaitsAndLocksAsEachToolDoes) {
  struct Case {
    Settings settings;
    uint32_t wait;
    int locks;
  };
  for (const Case& c : {Case{keylib::presets::Lockprep(), 1000, 0},
                        Case{keylib::presets::Lockinfo(), 100, 8}}) {
    EmulatedKey key;
    SimulatedMachine machine(keylib::PlatformFamily::Win9x);
    machine.AddAspiAdapter();
    machine.AddAspiTarget(0, 7, &key);
    KeyLibrary lib(machine, c.settings);
    char path[keylib::kKeyPathSize];
    ASSERT_EQ(lib.LocateKey(0, path), 0);
    EXPECT_EQ(std::string(path), AdapterTargetName(0, 7));
    const auto waits = machine.eventWaits();
    ASSERT_EQ(waits.size(), 8u);  // targets 0..7, each answered after a wait
    EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [&](uint32_t w) { return w == c.wait; }));
    EXPECT_EQ(machine.lockAcquisitions(), c.locks);
    EXPECT_EQ(machine.aspiLoadCalls(), 1);
    ExpectCleanMachine(machine);
  }
}

TEST(AspiScan, ProbeWithoutEventObjectAndWithoutAdapters) {
  SimulatedMachine machine(keylib::PlatformFamily::Win9x);
  KeyLibrary lib(machine, keylib::presets::Lockinfo());
  int32_t counter = 0;
  char path[keylib::kKeyPathSize] = {};
  EXPECT_EQ(lib.ScanAspiTargets(0, counter, path), keylib::kResultAspiNoAdapter);
  machine.AddAspiAdapter();
  machine.FailEventCreation(true);
  EXPECT_EQ(lib.ProbeAspiInquiry(0, 0), keylib::kResultNoEventObject);
  machine.SetAspiSupportStatus(4);
  EXPECT_EQ(lib.ScanAspiTargets(0, counter, path), keylib::kResultAspiNoAdapter);
  ExpectCleanMachine(machine);
}

TEST(HidDiscovery, FindsKeysByTheConfiguredIds) {
  EmulatedKey a, b;
  const Settings prep = keylib::presets::Lockprep();
  SimulatedMachine machine;
  machine.AddHidKey(0x046d, 0xc077, nullptr);  // a mouse
  const std::string first = machine.AddHidKey(prep.HidVendorId, prep.HidProductId, &a);
  const std::string broken = machine.AddHidKey(prep.HidVendorId, prep.HidProductId, &b);
  machine.FailHidAttributes(broken);
  const std::string second = machine.AddHidKey(prep.HidVendorId, prep.HidProductId, &b);
  KeyLibrary lib(machine, prep);

  char path[keylib::kKeyPathSize] = {};
  const std::vector<std::string> expected = {first, second};
  for (int32_t n = 0; n < 2; ++n) {
    int32_t counter = 0;
    ASSERT_EQ(lib.LocateHidKey(n, counter, path), 0);
    EXPECT_EQ(std::string(path), expected[static_cast<std::size_t>(n)]);
  }
  int32_t counter = 0;
  EXPECT_EQ(lib.LocateHidKey(2, counter, path), keylib::kResultNoSuchKey);
  EXPECT_EQ(counter, 2);
  std::vector<std::string> all;
  EXPECT_EQ(lib.LocateAllHid(all), keylib::kResultSuccess);
  EXPECT_EQ(all, expected);
  for (const auto& attempt : machine.openAttempts()) EXPECT_EQ(attempt.request.access, 0u);
  ExpectCleanMachine(machine);
}

TEST(HidDiscovery, FailuresOfTheEnumeration) {
  struct Case {
    const char* name;
    std::function<void(SimulatedMachine&)> build;
    Settings settings;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"no device set", [](SimulatedMachine& m) { m.FailInterfaceSet(keylib::InterfaceClass::Hid); },
       keylib::presets::Lockprep(), keylib::kResultNoHidDeviceSet},
      {"unreadable details",
       [](SimulatedMachine& m) { m.AddUnreadableInterface(keylib::InterfaceClass::Hid); },
       keylib::presets::Lockprep(), keylib::kResultInterfaceDetails},
      {"library missing", [](SimulatedMachine& m) { m.SetHidLibraryMissing(true); },
       keylib::presets::Lockprep(), keylib::kResultNoSuchKey},
      {"build without HID", [](SimulatedMachine&) {}, keylib::presets::Lockinfo(),
       keylib::kResultNoSuchKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedKey key;
    SimulatedMachine machine;
    c.build(machine);
    machine.AddHidKey(c.settings.HidVendorId, c.settings.HidProductId, &key);
    KeyLibrary lib(machine, c.settings);
    int32_t counter = 0;
    char path[keylib::kKeyPathSize] = {};
    EXPECT_EQ(lib.LocateHidKey(0, counter, path), c.expected);
    std::vector<std::string> all = {"stale"};
    const int32_t whole = c.expected == keylib::kResultNoSuchKey ? 0 : c.expected;
    EXPECT_EQ(lib.LocateAllHid(all), whole);
    EXPECT_TRUE(all.empty());
    EXPECT_LE(machine.hidLoadCalls(), 1);
    ExpectCleanMachine(machine);
  }
}

}  // namespace
