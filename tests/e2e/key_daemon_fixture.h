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
#include "keylib/linux_platform.h"
#include "launcher.h"

namespace e2e {

class KeyDaemonTest : public ::testing::Test {
 protected:
  // Starts the daemon with these keys. False when the test is skipped (no
  // root or /dev/fuse) or failed; the test then returns at once.
  bool StartKeys(const std::vector<std::string>& keys,
                 keylib::Settings settings = keylib::Settings::ForLockprep()) {
    if (std::string why = keysim::DaemonLauncher::Unavailable(); !why.empty()) {
      [&] { GTEST_SKIP() << why; }();
      return false;
    }
    std::string error;
    if (!daemon_.Start(keys, error)) {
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
