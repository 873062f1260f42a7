// The library over the real Linux backend, the guest kernel's real drivers and
// keys emulated at the USB level by keysim-usb (tests/guest/keys.sh starts it):
// discovery, every command, the bytes on the wire, HID time-outs, unplugging.
//
// The keys (as keys.sh describes them to keysim-usb):
//   key0  storage rev=2.00 id=CAFE0002 version=18                  (disk interface)
//   key1  storage id=CAFE0001 version=19 longid=seq runtime=5,1000 (drive letter)
//   key2  hid id=CAFE0003 version=21
// and in a second phase, for the time-out and unplug tests:
//   key0  storage id=00AB12CD ...   key1  hid id=CAFE0003 timeouts=1
// KEYTOOLS_GUEST_WIRE names keysim-usb's wire log, KEYTOOLS_GUEST_CONTROL its
// control pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "keylib/run_time.h"

namespace {

using keylib::kResultNoSuchKey;
using keylib::kResultNotConfirmed;
using keylib::kResultPathNotOpened;
using keylib::kResultSuccess;

constexpr const char* kDiskGuid = "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kHidGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The wire log's lines that start with prefix.
std::string WireLines(const std::string& prefix) {
  std::istringstream log(ReadAll(Env("KEYTOOLS_GUEST_WIRE")));
  std::string line, lines;
  while (std::getline(log, line)) {
    if (line.rfind(prefix, 0) == 0) lines += line + "\n";
  }
  return lines;
}

std::size_t CountLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class GuestKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KEYTOOLS_GUEST_WIRE").empty()) GTEST_SKIP() << "run by tests/guest/keys.sh in the guest kernel";
  }
  std::string Locate(int32_t n, int32_t* result = nullptr) {
    char path[keylib::kKeyPathSize] = {};
    int32_t rc = library_.LocateKey(n, path);
    if (result) *result = rc;
    return path;
  }
  std::string LocateHid(int32_t n) {
    char path[keylib::kKeyPathSize] = {};
    int32_t counter = 0;
    return hidLibrary_.LocateHidKey(n, counter, path) == kResultSuccess ? path : "";
  }
  static std::string DiskName(const std::string& path) {
    std::size_t end = path.rfind('#');
    std::size_t start = path.rfind('#', end - 1);
    return path.substr(start + 1, end - start - 1);
  }

  keylib::LinuxPlatform os_;
  keylib::KeyLibrary library_{os_, keylib::presets::Lockinfo()};
  keylib::KeyLibrary hidLibrary_{os_, keylib::presets::Lockprep()};  // lockinfo's has no HID route
};

TEST_F(GuestKeys, DiskInterfaceKeyComesFirstThenTheDriveLetterKey) {
  std::string first = Locate(0);
  EXPECT_EQ(first.rfind("\\\\?\\usbstor#disk&ven_tokvar&prod_tokvarco._&rev_2.00#sd", 0), 0u) << first;
  EXPECT_NE(first.find(kDiskGuid), std::string::npos) << first;
  std::string second = Locate(1);
  ASSERT_EQ(second.size(), 6u) << second;
  EXPECT_EQ(second.substr(0, 4), "\\\\.\\");
  EXPECT_EQ(second[5], ':');
  int32_t result = 0;
  EXPECT_EQ(Locate(2, &result), "");
  EXPECT_EQ(result, kResultNoSuchKey);
}

TEST_F(GuestKeys, CommandsOverScsiReturnTheKeysValues) {
  std::string path = Locate(1);
  ASSERT_FALSE(path.empty());
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(library_.ReadIdVersion(id, version, path.c_str(), true), kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0001u);
  EXPECT_EQ(version, 19);
  uint8_t longId[keylib::kLongIdSize] = {};
  char text[keylib::kLongIdTextSize] = {};
  EXPECT_EQ(library_.ReadLongId(longId, text, path.c_str()), kResultSuccess);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(longId[i], i) << "byte " << i;
  EXPECT_EQ(std::string(text, 4), "7F7E");
  uint32_t periods = 0, countdown = 0;
  EXPECT_EQ(library_.ReadRunTime(periods, countdown, path.c_str()), kResultSuccess);
  EXPECT_EQ(periods, 5u);
  EXPECT_EQ(countdown, 1000u);

  char y[keylib::kRunTimePartSize], mo[keylib::kRunTimePartSize], d[keylib::kRunTimePartSize],
      h[keylib::kRunTimePartSize], mi[keylib::kRunTimePartSize], s[keylib::kRunTimePartSize];
  EXPECT_EQ(library_.ReadRunTimeText(y, mo, d, h, mi, s, path.c_str()), kResultSuccess);
  // Five periods of ten minutes and all but 1000 ticks of the sixth.
  EXPECT_STREQ(h, "0");
  EXPECT_STREQ(mi, "59");
  EXPECT_STREQ(s, "59");

  path = Locate(0);
  EXPECT_EQ(library_.ReadIdVersion(id, version, path.c_str(), false), kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0002u);
  EXPECT_EQ(version, 18);
}

TEST_F(GuestKeys, InitKeyPutsTheExactBlockOnTheWire) {
  for (int32_t n : {0, 1}) {
    std::string path = Locate(n);
    ASSERT_FALSE(path.empty());
    std::string key = "key" + std::to_string(n) + " 2 DD";
    std::string before = WireLines(key);
    EXPECT_EQ(library_.InitKey(path.c_str()), kResultSuccess);
    EXPECT_EQ(WireLines(key), before + key + " FE 00 00 00 00 80 10 00 00 00 00 01 00 00 00\n");
  }
}

TEST_F(GuestKeys, HidKeyOverRealHidraw) {
  std::string path = LocateHid(0);
  ASSERT_EQ(path.rfind("\\\\?\\hid#vid_1209&pid_0001#hidraw", 0), 0u) << path;
  EXPECT_NE(path.find(kHidGuid), std::string::npos);
  EXPECT_EQ(LocateHid(1), "");
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(hidLibrary_.ReadIdVersion(id, version, path.c_str(), true), kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0003u);
  EXPECT_EQ(version, 21);
  std::string before = WireLines("key2 3");
  EXPECT_EQ(hidLibrary_.InitKey(path.c_str()), kResultSuccess);
  // The key never sees the signature: report id 2 takes its place.
  EXPECT_EQ(WireLines("key2 3"), before + "key2 3 02 00 00 00 00 00 80 10 00 00 00 00 01 00 00 00\n");
}

// With timeouts=1 the key leaves each command's first get-feature request
// unanswered: the exchange asks again and gets the answer; the report is sent
// once.
TEST_F(GuestKeys, TimedOutHidRequestIsRepeated) {
  std::string path = LocateHid(0);
  ASSERT_FALSE(path.empty());
  const std::size_t before = CountLines(WireLines("key"));
  uint32_t id = 0;
  int32_t version = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hidLibrary_.ReadIdVersion(id, version, path.c_str(), true), kResultSuccess);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(id, 0xCAFE0003u);
  EXPECT_EQ(CountLines(WireLines("key")), before + 1);
  std::printf("ReadIdVersion with one time-out: %.1f s\n", seconds);
}

// Unplugged while another thread sends commands: the commands fail as an
// absent key does, nothing hangs, and discovery no longer counts the key.
TEST_F(GuestKeys, UnpluggedMidRunFailsLikeAnAbsentKeyAndNothingHangs) {
  const std::string control = Env("KEYTOOLS_GUEST_CONTROL");
  ASSERT_FALSE(control.empty());
  std::string path = Locate(0);
  ASSERT_FALSE(path.empty());
  auto commands = std::async(std::launch::async, [&] {
    keylib::LinuxPlatform os;
    keylib::KeyLibrary library(os, keylib::presets::Lockinfo());
    int32_t result = kResultSuccess;
    for (int i = 0; i < 10000 && result == kResultSuccess; ++i) {
      uint32_t id = 0;
      int32_t version = 0;
      result = library.ReadIdVersion(id, version, path.c_str(), true);
    }
    return result;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ofstream(control) << "unplug 0" << std::endl;
  ASSERT_EQ(commands.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "commands hang";
  int32_t last = commands.get();
  EXPECT_TRUE(last == kResultPathNotOpened || last == kResultNotConfirmed) << last;
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(library_.ReadIdVersion(id, version, path.c_str(), true), kResultPathNotOpened);
  int32_t result = 0;
  Locate(0, &result);
  EXPECT_EQ(result, kResultNoSuchKey);
}

}  // namespace
