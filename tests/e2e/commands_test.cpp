// The library against emulated keys served through FUSE: discovery, every
// command, the bytes on the wire and the failures a caller can meet.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "key_daemon_fixture.h"

namespace e2e {
namespace {

using keylib::kResultNoSuchKey;
using keylib::kResultNotConfirmed;
using keylib::kResultPathNotOpened;
using keylib::kResultSuccess;

// The id is given in hexadecimal, the version and both runtime numbers in decimal; the tests below
// compare against these same values. With longid=seq each byte of the long ID equals its index.
constexpr const char* kFullKey =
    "driver:0 id=CAFE0001 version=19 longid=seq runtime=5,1000";

// The text form reverses each 128-byte half on its own: bytes 127 down to 0, then 255 down to 128.
// For the sequential ID it starts with 7F7E, has 00FF in the middle and ends with 8180, 512 digits
// in all.
std::string SeqLongIdText() {
  std::string text;
  char hex[3];
  for (int half : {0, 128}) {
    for (int i = half + 127; i >= half; --i) {
      std::snprintf(hex, sizeof hex, "%02X", i);
      text += hex;
    }
  }
  return text;
}

using Discovery = KeyDaemonTest;

// Devices 2, 0 and 9 become numbers 0, 1 and 2: the order of the list and the gaps between devices
// don't matter. The path buffer starts with text in it to show that a failed lookup empties it.
TEST_F(Discovery, DriverDevicesGetConsecutiveNumbersInDeviceOrder) {
  if (!StartKeys({"driver:2", "driver:0", "driver:9"})) return;
  EXPECT_EQ(Locate(0), "\\\\.\\MyTokvar0");
  EXPECT_EQ(Locate(1), "\\\\.\\MyTokvar2");
  EXPECT_EQ(Locate(2), "\\\\.\\MyTokvar9");
  char path[keylib::kKeyPathSize] = "not cleared";
  EXPECT_EQ(library().LocateKey(3, path), kResultNoSuchKey);
  EXPECT_STREQ(path, "");
}

using Commands = KeyDaemonTest;

TEST_F(Commands, ReturnTheKeysValues) {
  if (!StartKeys({kFullKey})) return;
  std::string path = Locate(0);
  ASSERT_FALSE(path.empty());

  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(library().ReadIdVersion(id, version, path.c_str(), true), kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0001u);
  EXPECT_EQ(version, 19);

  uint8_t longId[keylib::kLongIdSize] = {};
  char text[keylib::kLongIdTextSize] = {};
  EXPECT_EQ(library().ReadLongId(longId, text, path.c_str()), kResultSuccess);
  // ASSERT stops at the first wrong byte instead of reporting up to 256 of them.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(longId[i], i) << "byte " << i;
  EXPECT_EQ(std::string(text), SeqLongIdText());

  uint32_t periods = 0, countdown = 0;
  EXPECT_EQ(library().ReadRunTime(periods, countdown, path.c_str()), kResultSuccess);
  EXPECT_EQ(periods, 5u);
  EXPECT_EQ(countdown, 1000u);

  EXPECT_EQ(library().InitKey(path.c_str()), kResultSuccess);
  EXPECT_EQ(daemon().Overlaps(), 0);
}

TEST_F(Commands, InitKeyPutsTheExactBlockOnTheWire) {
  if (!StartKeys({"driver:0"})) return;
  std::string path = Locate(0);
  // Cleared after Locate, so that the log compared below holds InitKey's block and nothing sent
  // earlier.
  ASSERT_TRUE(daemon().Control("clear-wire"));
  EXPECT_EQ(library().InitKey(path.c_str()), kResultSuccess);
  EXPECT_EQ(daemon().Read("wire"),
            "MyTokvar0 0 A5 00 00 00 00 00 80 10 00 00 00 00 01 00 00 00\n");
}

struct FaultCase {
  const char* name;
  const char* key;
  int32_t first;   // the first command
  int32_t second;  // the command after it
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.key; }

class Faults : public KeyDaemonTest, public ::testing::WithParamInterface<FaultCase> {};

// The path is located before any fault shows, so both commands use the same path. The key that
// drops off still opens for the first command but gives no confirmation; by the second its path is
// gone, hence the different code. The other keys stay in place and fail the same way twice.
TEST_P(Faults, FailAsTheKeyBehaves) {
  if (!StartKeys({GetParam().key})) return;
  std::string path = Locate(0);
  ASSERT_FALSE(path.empty());
  uint32_t id = 7;
  int32_t version = 7;
  EXPECT_EQ(library().ReadIdVersion(id, version, path.c_str(), true), GetParam().first);
  EXPECT_EQ(library().InitKey(path.c_str()), GetParam().second);
  EXPECT_EQ(id, 7u);  // outputs untouched on failure
  EXPECT_EQ(version, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Faults,
    ::testing::Values(
        FaultCase{"Refusing", "driver:0 refuse", kResultNotConfirmed, kResultNotConfirmed},
        FaultCase{"RefusingWith7F", "driver:0 refuse=7F", kResultNotConfirmed, kResultNotConfirmed},
        FaultCase{"Silent", "driver:0 silent", kResultNotConfirmed, kResultNotConfirmed},
        FaultCase{"DroppingOff", "driver:0 dropoff", kResultNotConfirmed, kResultPathNotOpened}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// A path stays tied to its device, while numbers close up: once MyTokvar0 is gone, number 0 means
// MyTokvar1 and number 1 means nothing. A number kept across an unplug can therefore point to
// another key.
TEST_F(Commands, UnpluggedPathNoLongerOpens) {
  if (!StartKeys({"driver:0", "driver:1"})) return;
  std::string path = Locate(0);
  ASSERT_TRUE(daemon().Control("unplug MyTokvar0"));
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(library().ReadIdVersion(id, version, path.c_str(), true), kResultPathNotOpened);
  EXPECT_EQ(Locate(0), "\\\\.\\MyTokvar1");
  int32_t result = 0;
  Locate(1, &result);
  EXPECT_EQ(result, kResultNoSuchKey);
}

// The overlap count the concurrency tests rely on does see two exchanges at once.
TEST_F(Commands, DaemonCountsInterleavedExchanges) {
  if (!StartKeys({"driver:0"})) return;
  const std::string file = daemon().mountPoint() + "/MyTokvar0";
  // Only eight bytes are listed; the language sets the remaining eight to zero, which makes up the
  // full 16-byte block.
  const uint8_t block[16] = {0xA5, 0, 0, 0, 4, 0, 0x80, 0x28};
  int a = open(file.c_str(), O_RDWR | O_CLOEXEC);
  int b = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(write(a, block, sizeof block), 16);
  // The second block arrives while the first exchange is still unfinished, as nothing has read an
  // answer and both descriptors are open. That makes one overlap, not two; closing a before this
  // write would take away what the test is meant to provoke.
  EXPECT_EQ(write(b, block, sizeof block), 16);
  close(a);
  close(b);
  EXPECT_EQ(daemon().Overlaps(), 1);
}

using Hid = KeyDaemonTest;

// This is GUID_DEVINTERFACE_HID, the interface class that ends the device path of a HID device on
// Windows.
constexpr const char* kHidInterfaceSuffix = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The path is put together by hand from prefix, device name and interface suffix, so this test
// doesn't depend on LocateHidKey. The key is started with timeouts=2, and the read must succeed
// all the same.
TEST_F(Hid, CommandsTravelAsFeatureReports) {
  if (!StartKeys({"hid:hidraw0 id=CAFE0002 version=21 timeouts=2"})) return;
  char prefix[32];
  keylib::HidPathPrefix(0x1209, 0x0001, prefix);
  const std::string path = std::string(prefix) + "#hidraw0" + kHidInterfaceSuffix;
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(library().ReadIdVersion(id, version, path.c_str(), true), kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0002u);
  EXPECT_EQ(version, 21);

  // Drops the log of the read above, leaving InitKey's report as the only line to compare.
  ASSERT_TRUE(daemon().Control("clear-wire"));
  EXPECT_EQ(library().InitKey(path.c_str()), kResultSuccess);
  // The key never sees the signature: report id 2 takes its place.
  EXPECT_EQ(daemon().Read("wire"), "hidraw0 3 02 00 00 00 00 00 80 10 00 00 00 00 01 00 00 00\n");
}

// hidraw1 has another vendor and product ID, so it takes up no index: index 1 is hidraw2 and index
// 2 finds nothing.
TEST_F(Hid, LocateHidKeyCountsOnlyTheKeyFamily) {
  if (!StartKeys({"hid:hidraw0 id=CAFE0002", "hid:hidraw1 vid=dead pid=beef",
                  "hid:hidraw2 id=CAFE0003"})) {
    return;
  }
  char path[keylib::kKeyPathSize];
  // The counter is passed by reference, so it is set back to 0 before every lookup to give each
  // the same start.
  int32_t counter = 0;
  ASSERT_EQ(library().LocateHidKey(0, counter, path), kResultSuccess);
  std::string first = path;
  counter = 0;
  ASSERT_EQ(library().LocateHidKey(1, counter, path), kResultSuccess);
  std::string second = path;
  counter = 0;
  EXPECT_EQ(library().LocateHidKey(2, counter, path), kResultNoSuchKey);
  EXPECT_NE(first.find("#hidraw0#"), std::string::npos) << first;
  EXPECT_NE(second.find("#hidraw2#"), std::string::npos) << second;

  // Reading the ID through the second path shows that it opens hidraw2 itself and doesn't merely
  // carry its name.
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(library().ReadIdVersion(id, version, second.c_str(), true), kResultSuccess);
  EXPECT_EQ(id, 0xCAFE0003u);
}

}  // namespace
}  // namespace e2e
