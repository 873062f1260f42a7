#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "keylib/ascii.h"
#include "keylib/host_port.h"

using namespace keylib;

TEST(WholeNumber, TheWholeTextInItsFormOrNothing) {
  const struct {
    const char* text;
    WholeNumberForm<uint32_t> form;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", {}, true, 0},
      {"0042", {}, true, 42},
      {"4294967295", {}, true, 4294967295u},
      {"4294967296", {}, false, 0},
      {"99999999999", {}, false, 0},
      {"", {}, false, 0},
      {"+1", {}, false, 0},
      {"-1", {}, false, 0},
      {"-0", {}, false, 0},
      {" 1", {}, false, 0},
      {"1 ", {}, false, 0},
      {"1\n", {}, false, 0},
      {"a", {}, false, 0},
      {"0x1f", {.base = 16}, false, 0},
      {"ABCDEF09", {.base = 16}, true, 0xABCDEF09u},
      {"abcdef09", {.base = 16}, true, 0xABCDEF09u},
      {"1g", {.base = 16}, false, 0},
      {"0042", {.mostDigits = 4}, true, 42},
      {"00042", {.mostDigits = 4}, false, 0},
      {"0", {.low = 1}, false, 0},
      {"1", {.low = 1}, true, 1},
      {"65535", {.high = 65535}, true, 65535},
      {"65536", {.high = 65535}, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t value = 7;
    EXPECT_EQ(ParseWholeNumber(c.text, value, c.form), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 7u) << c.text;  // untouched unless parsed
  }
}

TEST(WholeNumber, TheTypeBoundsTheValue) {
  uint8_t byte = 0;
  EXPECT_TRUE(ParseWholeNumber("255", byte));
  EXPECT_EQ(byte, 255);
  EXPECT_FALSE(ParseWholeNumber("256", byte));
  uint64_t wide = 0;
  EXPECT_TRUE(ParseWholeNumber("18446744073709551615", wide));
  EXPECT_EQ(wide, UINT64_MAX);
  EXPECT_FALSE(ParseWholeNumber("18446744073709551616", wide));
  int count = 0;
  EXPECT_TRUE(ParseWholeNumber("2147483647", count));
  EXPECT_FALSE(ParseWholeNumber("2147483648", count));
  static_assert([] {
    int n = 0;
    return ParseWholeNumber("255", n, {.high = 255}) && n == 255;
  }());
}

TEST(HostPort, EachFormAndItsRefusals) {
  const struct {
    const char* text;
    HostPortForm form;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"keys.example", {.defaultPort = 4770}, true, "keys.example", 4770},
      {"10.0.0.2:99", {.defaultPort = 4770}, true, "10.0.0.2", 99},
      {"[::1]", {.defaultPort = 4770}, true, "::1", 4770},
      {"[::1]:65535", {}, true, "::1", 65535},
      {"[keys.example]:1", {}, true, "keys.example", 1},
      {"::1", {}, false, "", 0},
      {"::1", {.defaultPort = 4770, .bareIpv6 = true}, true, "::1", 4770},
      {"h:000080", {}, false, "", 0},
      {"h:000080", {.mostPortDigits = 10}, true, "h", 80},
      {"h:0", {}, false, "", 0},
      {"h:65536", {}, false, "", 0},
      {"h:+1", {}, false, "", 0},
      {"host:", {}, false, "", 0},
      {":80", {}, false, "", 0},
      {"", {}, false, "", 0},
      {"[]:1", {}, false, "", 0},
      {"[::1", {}, false, "", 0},
      {"[::1]:", {}, false, "", 0},
      {"[::1]x", {}, false, "", 0},
      {"[::1]]", {}, false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host = "before";
    uint16_t port = 7;
    ASSERT_EQ(ParseHostPort(c.text, host, port, c.form), c.ok) << c.text;
    EXPECT_EQ(host, c.ok ? c.host : "before") << c.text;
    EXPECT_EQ(port, c.ok ? c.port : 7) << c.text;
  }
}
