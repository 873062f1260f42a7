// lockserver as a child process on a free loopback port, and a library in
// remote mode to be its client.
#pragma once
#include <gtest/gtest.h>

#include "keylib/keylib.h"
#include "keylib/linux/linux_network.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "testsupport/socket_support.h"

namespace remote_test {

class LockserverFixture : public ::testing::Test {
 protected:
  // openFiles: lockserver's RLIMIT_NOFILE when not 0.
  bool Start(std::vector<std::string> extra = {}, rlim_t openFiles = 0) {
    port_ = FreePort();
    extra.insert(extra.begin(), {"--listen", "127.0.0.1:" + std::to_string(port_)});
    return server_.Start(extra, openFiles);
  }
  void UseServer() { library_.UseRemoteService({"127.0.0.1", port_}, network_); }

  ScratchDirectory scratch_;
  ServerProcess server_;
  uint16_t port_ = 0;
  keylib::LinuxPlatform os_;
  keylib::LinuxNetwork network_{std::chrono::milliseconds(10000)};
  keylib::KeyLibrary library_{os_, keylib::presets::Lockinfo()};
};

}  // namespace remote_test
