#include "keysim/usb/usb_options.h"

#include <gtest/gtest.h>

namespace keysim::usb {
namespace {

TEST(UsbOptions, ReadsStorageAndHidKeys) {
  UsbOptions options;
  std::string error;
  ASSERT_TRUE(ParseUsbOptions({"--key", "storage rev=2.00 id=CAFE0001 dropoff", "--key",
                               "hid:hidraw3 timeouts=2", "--wire-log", "/run/w", "--control",
                               "/run/c", "--enumerate-timeout", "9"},
                              options, error))
      << error;
  ASSERT_EQ(options.keys.size(), 2u);
  const KeyDescription& storage = options.keys[0];
  EXPECT_EQ(storage.kind, KeyKind::Storage);
  EXPECT_EQ(storage.revision, "2.00");
  EXPECT_EQ(storage.vendorId, 0x1209);
  EXPECT_EQ(storage.productId, 0x0002);
  EXPECT_EQ(storage.values.id, 0xCAFE0001u);
  EXPECT_TRUE(storage.faults.dropOff);
  EXPECT_EQ(options.keys[1].kind, KeyKind::Hid);
  EXPECT_EQ(options.keys[1].productId, 0x0001);
  EXPECT_EQ(options.keys[1].faults.hidTimeouts, 2);
  EXPECT_EQ(options.wireLog, "/run/w");
  EXPECT_EQ(options.control, "/run/c");
  EXPECT_EQ(options.enumerateTimeoutSeconds, 9);
}

TEST(UsbOptions, TakesValuesAfterEqualsOrAsNextWord) {
  const std::vector<std::vector<std::string>> forms = {
      {"--key=storage id=CAFE0001", "--wire-log=/run/w", "--control=/run/c", "--enumerate-timeout=9"},
      {"--key", "storage id=CAFE0001", "--wire-log=/run/w", "--control", "/run/c",
       "--enumerate-timeout", "9"},
  };
  for (const auto& args : forms) {
    UsbOptions options;
    std::string error;
    ASSERT_TRUE(ParseUsbOptions(args, options, error)) << args[0] << ": " << error;
    ASSERT_EQ(options.keys.size(), 1u);
    EXPECT_EQ(options.keys[0].values.id, 0xCAFE0001u);
    EXPECT_EQ(options.wireLog, "/run/w");
    EXPECT_EQ(options.control, "/run/c");
    EXPECT_EQ(options.enumerateTimeoutSeconds, 9);
  }
}

TEST(UsbOptions, HelpAndVersionNeedNoKey) {
  struct Case {
    std::vector<std::string> args;
    bool help, version;
  };
  const Case cases[] = {{{"--help"}, true, false},
                        {{"-h"}, true, false},
                        {{"--version"}, false, true},
                        {{"-V"}, false, true},
                        {{"--key=storage", "--version", "--bogus"}, false, true}};
  for (const Case& c : cases) {
    UsbOptions options;
    std::string error;
    ASSERT_TRUE(ParseUsbOptions(c.args, options, error)) << c.args[0] << ": " << error;
    EXPECT_EQ(options.help, c.help) << c.args[0];
    EXPECT_EQ(options.version, c.version) << c.args[0];
  }
}

TEST(UsbOptions, StorageKeyTakesRevisionAndIds) {
  KeyDescription key;
  std::string error;
  ASSERT_TRUE(ParseKeyDescription("storage:4 vid=abcd pid=1234", key, error)) << error;
  EXPECT_EQ(key.revision, "1.00");
  EXPECT_EQ(key.FileName(), "storage4");
  EXPECT_EQ(key.vendorId, 0xABCD);
  EXPECT_EQ(key.productId, 0x1234);
  for (const char* bad : {"storage rev=2.0", "storage rev=2.000", "storage rev", "hid:0 rev=2.00",
                          "storage:x", "storage:256", "storages"}) {
    EXPECT_FALSE(ParseKeyDescription(bad, key, error)) << bad;
  }
}

TEST(UsbOptions, RefusesWhatCannotBePlugged) {
  const std::vector<std::vector<std::string>> bad = {
      {},                                        // no key
      {"--key", "driver:0"},                     // no USB form
      {"--key", "storage", "--wire-log"},        // needs a value
      {"--key", "storage", "--enumerate-timeout", "0"},
      {"--key", "storage", "--enumerate-timeout", "5s"},
      {"--key", "storage", "--mount", "/x"},     // the daemon's option
      {"--key", "storage", "--wire-log="},       // an empty value
      {"--key", ""},
      {"--key", "storage", "-x"},
      {"--key", "storage", "storage"},           // no operands
  };
  for (const auto& args : bad) {
    UsbOptions options;
    std::string error;
    EXPECT_FALSE(ParseUsbOptions(args, options, error)) << args.size();
    EXPECT_FALSE(error.empty());
  }
  UsbOptions options;
  std::string error;
  EXPECT_FALSE(ParseUsbOptions({"--key=storage", "--bogus=1"}, options, error));
  EXPECT_EQ(error, "unknown option '--bogus'");
}

}  // namespace
}  // namespace keysim::usb
