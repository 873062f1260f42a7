// Why a search passed over devices: kept beside the result codes, which stay
// as they were.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"

namespace {

using keylib::PassOverReason;

TEST(SearchDiagnostics, ADeviceThisUserMayNotOpenIsKeptAndTheResultStays) {
  keysim::EmulatedKey denied, open;
  keysim::SimulatedMachine machine;
  machine.AddDriverKey(1, denied);
  machine.DenyAccess("\\\\.\\MyTokvar1");
  keylib::KeyLibrary library(machine, keylib::presets::Lockinfo());
  char path[keylib::kKeyPathSize];
  path[0] = 'x';
  EXPECT_EQ(library.LocateKey(0, path), keylib::kResultNoSuchKey);
  EXPECT_STREQ(path, "");
  ASSERT_EQ(library.LastSearchDiagnostics().size(), 1u);  // the 255 missing names are no reason
  const keylib::SearchDiagnostic& d = library.LastSearchDiagnostics()[0];
  EXPECT_EQ(d.keyPath, "\\\\.\\MyTokvar1");
  EXPECT_EQ(d.reason, PassOverReason::PermissionDenied);
  EXPECT_EQ(d.errorNumber, EACCES);
  EXPECT_TRUE(keylib::AnyPermissionDenied(library.LastSearchDiagnostics()));

  machine.AddDriverKey(0, open);  // the next search starts afresh and stops at key 0
  EXPECT_EQ(library.LocateKey(0, path), keylib::kResultSuccess);
  EXPECT_TRUE(library.LastSearchDiagnostics().empty());
}

TEST(SearchDiagnostics, ACommandKeepsWhyItsKeyPathDidNotOpen) {
  keysim::EmulatedKey key;
  keysim::SimulatedMachine machine;
  const std::string path = machine.AddMassStorageKey(key);
  keylib::KeyLibrary library(machine, keylib::presets::Lockinfo());
  uint32_t id = 0;
  int32_t version = 0;
  ASSERT_EQ(library.ReadIdVersion(id, version, path.c_str(), true), keylib::kResultSuccess);
  EXPECT_EQ(library.LastOpenErrorNumber(), 0);
  machine.DenyAccess(path);
  EXPECT_EQ(library.ReadIdVersion(id, version, path.c_str(), true), keylib::kResultPathNotOpened);
  EXPECT_EQ(library.LastOpenErrorNumber(), EACCES);
  machine.Unplug(key);
  EXPECT_EQ(library.InitKey(path.c_str()), keylib::kResultPathNotOpened);
  EXPECT_EQ(library.DescribeOpenFailure(path.c_str()).reason, PassOverReason::Vanished);
}

TEST(SearchDiagnostics, AVolumeOfTheKeyGeometryThatIsNoKeyIsSaidSo) {
  keysim::SimulatedMachine machine;
  machine.AddDrive('E', keylib::kDriveRemovable, 4, 63858, nullptr);
  keylib::KeyLibrary library(machine, keylib::presets::Lockinfo());
  char path[keylib::kKeyPathSize];
  EXPECT_EQ(library.LocateKey(0, path), keylib::kResultNoSuchKey);
  ASSERT_EQ(library.LastSearchDiagnostics().size(), 1u);
  EXPECT_EQ(library.LastSearchDiagnostics()[0].keyPath, "\\\\.\\E:");
  EXPECT_EQ(library.LastSearchDiagnostics()[0].reason, PassOverReason::NotAKey);
}

TEST(SearchDiagnostics, Sentences) {
  keylib::SearchDiagnostic denied{"\\\\.\\MyTokvar3", "/dev/MyTokvar3",
                                  PassOverReason::PermissionDenied, EACCES};
  EXPECT_EQ(keylib::DescribeDiagnostic(denied),
            "key device /dev/MyTokvar3 passed over: permission denied (errno 13: " +
                std::string(std::strerror(EACCES)) +
                "); install the udev rules 70-keytools.rules and add the user to the group "
                "keytools (then log in again)");
  keylib::SearchDiagnostic busy{"\\\\.\\E:", "", PassOverReason::Busy, EBUSY};
  EXPECT_EQ(keylib::ExplainSearch({busy, denied}), keylib::DescribeDiagnostic(denied));
  EXPECT_EQ(keylib::ExplainSearch({busy}), "key device \\\\.\\E: passed over: busy (errno 16: " +
                                                std::string(std::strerror(EBUSY)) + ")");
  EXPECT_EQ(keylib::ExplainSearch({}), "");
}

}  // namespace
