// lockinfo over the real Linux backend and a key served by the keysim daemon
// through the kernel: "生成加密锁信息" pressed in the real dialog.
#include <string>

#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "keysim/daemon/launcher.h"
#include "testsupport/dialog_fixture.h"

namespace lockinfo_test {
namespace {


using KeyInfoEndToEndTest = KeyInfoDialogTest;

TEST_F(KeyInfoEndToEndTest, SavesKeyInfoOfAKeyServedThroughTheKernel) {
  if (std::string why = keysim::DaemonLauncher::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  keysim::DaemonLauncher daemon;
  std::string error;
  const std::string key = "driver:0 id=00AB12CD version=17 runtime=0,56250000 longid=";
  std::string longId;
  for (int i = 0; i < 256; ++i) longId += "AB";
  ASSERT_TRUE(daemon.Start({key + longId}, error)) << error;

  keylib::LinuxPlatform os(daemon.tree(), daemon.mountPoint());
  keylib::KeyLibrary library(os, keylib::presets::Lockinfo());
  ExpectSavesTheExpectedRecord(library);
}

}  // namespace
}  // namespace lockinfo_test
