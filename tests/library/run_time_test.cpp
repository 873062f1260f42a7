// Running-time arithmetic and the long-ID text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "keylib/keylib.h"

namespace {

TEST(RunTime, SplitsOnA360DayCalendar) {
  constexpr uint32_t kFresh = 56250000u;
  struct Case {
    uint32_t periods, countdown;
    const char* expected;  // years months days hours minutes seconds
  };
  const Case cases[] = {
      {0, kFresh, "0 0 0 0 0 0"},
      {0, 0, "0 0 0 0 10 0"},
      {1, kFresh - 75u * 93750u, "0 0 0 0 11 15"},
      {6, kFresh, "0 0 0 1 0 0"},
      {144, kFresh, "0 0 1 0 0 0"},
      {4320, kFresh, "0 1 0 0 0 0"},
      {51840, kFresh, "1 0 0 0 0 0"},
      {0, kFresh - 93749u, "0 0 0 0 0 0"},
      // A countdown above a full period wraps in unsigned arithmetic.
      {0, kFresh + 1u, "0 0 0 12 43 32"},
      // Ten times the periods wraps as well: 429496730 periods are 4 minutes.
      {429496730u, kFresh, "0 0 0 0 4 0"},
  };
  for (const auto& c : cases) {
    char y[keylib::kRunTimePartSize], mo[keylib::kRunTimePartSize], d[keylib::kRunTimePartSize],
        h[keylib::kRunTimePartSize], mi[keylib::kRunTimePartSize], s[keylib::kRunTimePartSize];
    keylib::SplitRunTime(c.periods, kFresh - c.countdown, y, mo, d, h, mi, s);
    const std::string got = std::string(y) + " " + mo + " " + d + " " + h + " " + mi + " " + s;
    EXPECT_EQ(got, c.expected) << c.periods << "/" << c.countdown;
  }
}

TEST(LongIdText, HalvesShownMostSignificantByteFirst) {
  uint8_t longId[keylib::kLongIdSize];
  for (int i = 0; i < 256; ++i) longId[i] = static_cast<uint8_t>(i);
  char text[keylib::kLongIdTextSize];
  keylib::FormatLongIdText(longId, text);
  const std::string t = text;
  ASSERT_EQ(t.size(), 512u);
  EXPECT_EQ(t.substr(0, 4), "7F7E");
  EXPECT_EQ(t.substr(252, 4), "0100");
  EXPECT_EQ(t.substr(256, 4), "FFFE");
  EXPECT_EQ(t.substr(508, 4), "8180");
}

}  // namespace
