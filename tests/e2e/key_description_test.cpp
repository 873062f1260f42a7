#include "keysim/key_description.h"

#include <gtest/gtest.h>

#include "keysim/daemon/served_keys.h"
#include "keysim/daemon/sys_tree.h"

namespace keysim {
namespace {

TEST(KeyDescription, ReadsEveryOption) {
  KeyDescription key;
  std::string error;
  ASSERT_TRUE(ParseKeyDescription(
      "driver:7 id=0xCAFE0001 version=19 longid=seq runtime=5,1000 initialised "
      "driveletter=hide refuse=7F silent dropoff",
      key, error))
      << error;
  EXPECT_EQ(key.kind, KeyKind::Driver);
  EXPECT_EQ(key.FileName(), "MyTokvar7");
  EXPECT_EQ(key.values.id, 0xCAFE0001u);
  EXPECT_EQ(key.values.version, 19);
  EXPECT_EQ(key.values.longId[0], 0);
  EXPECT_EQ(key.values.longId[255], 255);
  EXPECT_EQ(key.values.periods, 5u);
  EXPECT_EQ(key.values.countdown, 1000u);
  EXPECT_TRUE(key.values.initialised);
  EXPECT_EQ(key.values.driveLetterMode, 0);
  EXPECT_TRUE(key.faults.refuse);
  EXPECT_EQ(key.faults.refuseResult, 0x7F);
  EXPECT_TRUE(key.faults.answerNothing);
  EXPECT_TRUE(key.faults.dropOff);

  ASSERT_TRUE(ParseKeyDescription("hid:hidraw12 vid=abcd pid=0002 timeouts=3 longid=0102ff",
                                  key, error))
      << error;
  EXPECT_EQ(key.FileName(), "hidraw12");
  EXPECT_EQ(key.vendorId, 0xABCD);
  EXPECT_EQ(key.productId, 0x0002);
  EXPECT_EQ(key.faults.hidTimeouts, 3);
  EXPECT_EQ(key.values.longId[2], 0xFF);
  EXPECT_EQ(key.values.longId[3], 0x00);
  EXPECT_NE(HidUeventText(key).find("HID_ID=0003:0000ABCD:00000002\n"), std::string::npos);
}

TEST(KeyDescription, RefusesMalformedText) {
  const char* bad[] = {
      "",                      // no device
      "driver:256",            // beyond MyTokvar255
      "usb:0",                 // unknown kind
      "driver:0 id=xyz",       // not hex
      "driver:0 version=300",  // beyond a byte
      "driver:0 runtime=5",    // needs periods,countdown
      "driver:0 longid=abc",   // odd number of digits
      "driver:0 vid=1209",     // ids belong to HID keys
      "driver:0 colour=red",   // unknown option
      "hid:hidraw0 timeouts",  // needs a value
  };
  for (const char* text : bad) {
    KeyDescription key;
    std::string error;
    EXPECT_FALSE(ParseKeyDescription(text, key, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(KeyDescription, ConfigSkipsCommentsAndNamesTheBadLine) {
  std::vector<KeyDescription> keys;
  std::string error;
  ASSERT_TRUE(ParseKeyConfig("# keys\n\ndriver:0 id=1  # first\n  hid:hidraw1\n", keys, error));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].values.id, 1u);
  EXPECT_EQ(keys[1].kind, KeyKind::Hid);

  keys.clear();
  EXPECT_FALSE(ParseKeyConfig("driver:0\ndriver:x\n", keys, error));
  EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;

  keys.clear();
  ASSERT_TRUE(ParseKeyConfig("driver:3\ndriver:MyTokvar3\n", keys, error));
  EXPECT_FALSE(CheckDistinctFiles(keys, error));
}

TEST(ServedKeys, ControlUnplugsAndRefusesUnknownLines) {
  KeyDescription driver;
  std::string error;
  ASSERT_TRUE(ParseKeyDescription("driver:1", driver, error));
  ServedKeys keys({driver});
  ASSERT_NE(keys.FindPresent("MyTokvar1"), nullptr);
  EXPECT_TRUE(keys.Control("unplug MyTokvar1\n", error));
  EXPECT_EQ(keys.FindPresent("MyTokvar1"), nullptr);
  EXPECT_FALSE(keys.Control("unplug MyTokvar1", error));  // already gone
  EXPECT_FALSE(keys.Control("reboot", error));
  EXPECT_EQ(keys.StatusText().rfind("overlaps=0 commands=0\nMyTokvar1 present=0", 0), 0u);
  EXPECT_TRUE(keys.Control("plug MyTokvar1", error));
  EXPECT_NE(keys.FindPresent("MyTokvar1"), nullptr);
  EXPECT_FALSE(keys.Control("plug MyTokvar7", error));
}

}  // namespace
}  // namespace keysim
