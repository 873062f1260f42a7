// lockinfo over the real Linux backend and a mass-storage key that keysim-usb
// emulates at the USB level in the guest kernel (tests/guest/keys.sh):
// "生成加密锁信息" pressed in the real dialog saves the exact "KeyInfo.txt".
#include <cstdlib>

#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "testsupport/dialog_fixture.h"

namespace lockinfo_test {
namespace {

using GuestKeyInfo = KeyInfoDialogTest;

// keys.sh's only mass-storage key in its second phase: storage id=00AB12CD version=17 runtime=0,56250000 longid=AB...
TEST_F(GuestKeyInfo, SavesKeyInfoOfAMassStorageKey) {
  if (std::getenv("KEYTOOLS_GUEST_WIRE") == nullptr) GTEST_SKIP() << "run by tests/guest/keys.sh in the guest kernel";
  keylib::LinuxPlatform os;
  keylib::KeyLibrary library(os, keylib::presets::Lockinfo());
  ExpectSavesTheExpectedRecord(library);
}

}  // namespace
}  // namespace lockinfo_test
