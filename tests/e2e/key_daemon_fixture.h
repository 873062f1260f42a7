// A keysim daemon on a private mount point, and the library over it through
// the real Linux backend: LinuxPlatform(sysRoot = the daemon's tree,
// devRoot = its mount point), so every command goes through the kernel.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "keysim/daemon/launcher.h"

namespace e2e {

// Reads the long ID of a "longid=seq" key count times; returns how many
// commands failed or returned other bytes.
inline int ReadLongIdRepeatedly(keylib::Platform& os, const std::string& path, int count) {
  keylib::KeyLibrary library(os, keylib::presets::Lockinfo());
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t longId[keylib::kLongIdSize] = {};
    char text[keylib::kLongIdTextSize];
    if (library.ReadLongId(longId, text, path.c_str()) != keylib::kResultSuccess ||
        longId[200] != 200) {
      ++failures;
    }
  }
  return failures;
}

class KeyDaemonTest : public ::testing::Test {
 protected:
  // Starts the daemon with these keys. False when the test is skipped (no
  // root or /dev/fuse) or failed; the test then returns at once.
  // With keyGroup, the key files are root:keyGroup 0660 and open to other users.
  bool StartKeys(const std::vector<std::string>& keys,
                 keylib::Settings settings = keylib::presets::Lockprep(),
                 long keyGroup = -1) {
    if (std::string why = keysim::DaemonLauncher::Unavailable(); !why.empty()) {
      [&] { GTEST_SKIP() << why; }();
      return false;
    }
    std::string error;
    const bool started = keyGroup < 0 ? daemon_.Start(keys, error)
                                      : daemon_.StartForGroup(keys, static_cast<gid_t>(keyGroup), error);
    if (!started) {
      ADD_FAILURE() << error;
      return false;
    }
    os_ = std::make_unique<keylib::LinuxPlatform>(daemon_.tree(), daemon_.mountPoint());
    library_ = std::make_unique<keylib::KeyLibrary>(*os_, settings);
    return true;
  }

  // The key path of key n, or "" with the result in result.
  std::string Locate(int32_t n, int32_t* result = nullptr) {
    char path[keylib::kKeyPathSize];
    std::fill(std::begin(path), std::end(path), 'x');
    int32_t r = library_->LocateKey(n, path);
    if (result != nullptr) *result = r;
    return r == keylib::kResultSuccess ? std::string(path) : std::string();
  }

  keylib::KeyLibrary& library() { return *library_; }
  keysim::DaemonLauncher& daemon() { return daemon_; }

 private:
  keysim::DaemonLauncher daemon_;
  std::unique_ptr<keylib::LinuxPlatform> os_;
  std::unique_ptr<keylib::KeyLibrary> library_;
};

}  // namespace e2e
