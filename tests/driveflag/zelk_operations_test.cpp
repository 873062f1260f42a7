// libzelk's operations against keys on a simulated machine.
#include <gtest/gtest.h>

#include "keylib/result_codes.h"
#include "testsupport/simulated_keys.h"

namespace driveflag {
namespace {

// Holds both the result code and the key's mode afterwards, since a code alone doesn't show
// whether the key changed.
struct SettingCase {
  const char* name;
  KeySpec key;
  bool unplugged;
  int32_t result;
  int32_t modeAfter;  // the key starts hidden and is asked to show
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

// A key of version 16 and a version 17 key that refuses the command give the same code, so a
// caller can't tell them apart by it; only a path that no longer opens has a code of its own.
const SettingCase kSettingCases[] = {
    {"Confirmed", {17}, false, 0, 1},
    {"KeyWithoutTheSetting", {16}, false, keylib::kResultNotConfirmed, 0},
    {"KeyRefuses", {17, KeyFault::SettingFails}, false, keylib::kResultNotConfirmed, 0},
    {"PathGone", {17}, true, keylib::kResultPathNotOpened, 0},
};

class SetDiskMethodTest : public testing::TestWithParam<SettingCase> {};

// The path is looked up while the key is still plugged in, so PathGone tests a path that has gone
// stale, not a failed lookup.
TEST_P(SetDiskMethodTest, ResultTellsWhetherTheKeyTookTheSetting) {
  const SettingCase& c = GetParam();
  SimulatedKeys keys({c.key}, 0);
  char path[driveletters::kKeyPathSize] = {};
  ASSERT_EQ(keys.FindKeyPath(0, path), 0);
  if (c.unplugged) keys.machine().Unplug(keys.key(0));

  EXPECT_EQ(keys.SetDiskMethod(1, path), c.result);
  // The key object belongs to SimulatedKeys, not to the machine, so its values can still be read
  // after Unplug.
  EXPECT_EQ(keys.key(0).values().driveLetterMode, c.modeAfter);
}

std::string SettingCaseName(const testing::TestParamInfo<SettingCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Keys, SetDiskMethodTest, testing::ValuesIn(kSettingCases), SettingCaseName);

// The 7s are markers that show whether the outputs were written. The unreadable key, number 1, has
// to be asked first, because the successful read overwrites them. Version 119 comes back as it is;
// nothing is subtracted at this level.
TEST(GetIdAndVersion, WritesItsPlacesOnlyWhenTheKeyAnswers) {
  SimulatedKeys keys({{119}, {17, KeyFault::ReadFails}}, 0);
  char path[driveletters::kKeyPathSize] = {};
  uint32_t id = 7;
  int32_t version = 7;

  ASSERT_EQ(keys.FindKeyPath(1, path), 0);
  EXPECT_EQ(keys.GetIdAndVersion(&id, &version, path), keylib::kResultNotConfirmed);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(version, 7);

  ASSERT_EQ(keys.FindKeyPath(0, path), 0);
  EXPECT_EQ(keys.GetIdAndVersion(&id, &version, path), 0);
  EXPECT_EQ(id, keys.key(0).values().id);
  EXPECT_EQ(version, 119);
}

// With two keys the valid numbers are 0 and 1, so 2 is the first to fail. A null path gives the
// same code even though key 0 exists.
TEST(FindKeyPath, EndsAfterTheLastKey) {
  SimulatedKeys keys({{17}, {17}}, 0);
  char path[driveletters::kKeyPathSize] = {};
  EXPECT_EQ(keys.FindKeyPath(1, path), 0);
  EXPECT_STREQ(path, "\\\\.\\MyTokvar1");
  EXPECT_EQ(keys.FindKeyPath(2, path), keylib::kResultNoSuchKey);
  EXPECT_EQ(keys.FindKeyPath(0, nullptr), keylib::kResultNoSuchKey);
}

}  // namespace
}  // namespace driveflag
