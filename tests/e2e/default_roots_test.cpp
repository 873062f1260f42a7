// Run by scripts/keysim-run (see CMakeLists.txt): the keys are then under the
// real /dev and /sys of a private mount namespace, and the library uses the
// backend's default roots. Outside keysim-run there is nothing to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"

namespace e2e {
namespace {

// The keys the CTest entry starts: driver:0 id=CAFE0001 version=19,
// driver:2 id=CAFE0002, hid:hidraw0 id=CAFE0003.
TEST(DefaultRoots, FindsAndReadsKeysUnderDev) {
  if (std::getenv("KEYSIM_MOUNT") == nullptr) GTEST_SKIP() << "runs only under keysim-run";
  keylib::LinuxPlatform os;
  keylib::KeyLibrary library(os, keylib::presets::Lockprep());

  char path[keylib::kKeyPathSize];
  uint32_t id = 0;
  int32_t version = 0;
  ASSERT_EQ(library.LocateKey(0, path), keylib::kResultSuccess);
  EXPECT_STREQ(path, "\\\\.\\MyTokvar0");
  EXPECT_EQ(library.ReadIdVersion(id, version, path, true), keylib::kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0001u);
  EXPECT_EQ(version, 19);

  ASSERT_EQ(library.LocateKey(1, path), keylib::kResultSuccess);
  EXPECT_STREQ(path, "\\\\.\\MyTokvar2");
  EXPECT_EQ(library.ReadIdVersion(id, version, path, true), keylib::kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0002u);
  EXPECT_EQ(library.LocateKey(2, path), keylib::kResultNoSuchKey);

  int32_t counter = 0;
  ASSERT_EQ(library.LocateHidKey(0, counter, path), keylib::kResultSuccess);
  EXPECT_EQ(library.ReadIdVersion(id, version, path, true), keylib::kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0003u);
}

}  // namespace
}  // namespace e2e
