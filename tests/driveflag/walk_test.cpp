// Both buttons against keys on a simulated machine: what the user is told, in
// order and with which icon, and which keys end up with the new setting.
#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <string>
#include <vector>

#include "driveflag/drive_flag_dialog.h"
#include "testsupport/recording_presenter.h"
#include "testsupport/simulated_keys.h"
#include "ui/ui.h"

namespace driveflag {
namespace {

using ui::MessageIcon;

// The texts are compared whole, as UTF-8, so punctuation counts: kSomeFailed, unlike the others,
// ends without a full stop.
const char* const kNoKey = "没有找到智能卡，请插入智能卡再进行操作。";
const char* const kNoSuitableKey = "没有找到符合要求的智能卡，请插入符合要求的智能卡再进行操作。";
const char* const kAllShown = "已成功设置所有智能卡显示有盘符。";
const char* const kAllHidden = "已成功设置所有智能卡为不显示盘符。";
const char* const kSomeFailed = "部分智能卡设置失败";

// The defaulted comparison lets a vector of these be matched in order, text and icon together, so
// an extra, missing or swapped message fails the case.
struct Told {
  std::string text;
  MessageIcon icon;
  bool operator==(const Told&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Told;
// the icon prints as its number.
void PrintTo(const Told& told, std::ostream* os) {
  *os << "\"" << told.text << "\" icon " << static_cast<int>(told.icon);
}

struct WalkCase {
  const char* name;
  std::vector<KeySpec> keys;
  int32_t mode;
  std::vector<Told> told;
  std::vector<std::size_t> setKeys;  // the keys that take the new mode
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// The filled vector takes numbers 0 to 254, so the pushed key gets 255. A walk that went one
// number further would set it and report success instead of finding nothing suitable.
std::vector<KeySpec> ManyUnsuitableKeysThenOneSuitable() {
  std::vector<KeySpec> keys(255, KeySpec{16});
  keys.push_back(KeySpec{17});  // number 255: past the end of the walk
  return keys;
}

// Versions 17, 19 and 21 are expected to be set, and so are 117 and 119, which count as 17 and 19;
// 16, 18, 100 and 101 are passed over. A key that refuses the setting is named by its number from
// 0, and the closing message then depends on whether another key was set: kSomeFailed if so,
// kNoSuitableKey if not. A key that can't be read is no failure, so the walk around it still ends
// with the full success text.
const WalkCase kCases[] = {
    {"NoKey", {}, 1, {{kNoKey, MessageIcon::Error}}, {}},
    {"NoKeyHiding", {}, 0, {{kNoKey, MessageIcon::Error}}, {}},
    {"NoneSuitable", {{16}, {18}, {100}, {101}}, 0, {{kNoSuitableKey, MessageIcon::Error}}, {}},
    {"VersionAboveHundredCountsLessHundred", {{117}}, 1, {{kAllShown, MessageIcon::Warning}}, {0}},
    {"OnlySuitableKeyFails",
     {{16}, {17, KeyFault::SettingFails}},
     1,
     {{"设置第1个智能卡时错误。", MessageIcon::Error}, {kNoSuitableKey, MessageIcon::Error}},
     {}},
    {"FirstKeyFailsSecondIsSet",
     {{17, KeyFault::SettingFails}, {19}},
     1,
     {{"设置第0个智能卡时错误。", MessageIcon::Error}, {kSomeFailed, MessageIcon::Information}},
     {1}},
    {"SuitableKeysShownOthersSkipped",
     {{16}, {17}, {100}, {119}, {21}},
     1,
     {{kAllShown, MessageIcon::Warning}},
     {1, 3, 4}},
    {"SuitableKeysHiddenOthersSkipped",
     {{16}, {17}, {100}, {119}, {21}},
     0,
     {{kAllHidden, MessageIcon::Warning}},
     {1, 3, 4}},
    {"UnreadableKeyBetweenSuitableKeysIsSkipped",
     {{17}, {17, KeyFault::ReadFails}, {19}},
     0,
     {{kAllHidden, MessageIcon::Warning}},
     {0, 2}},
    {"OnlyKeysUpTo254AreWalked", ManyUnsuitableKeysThenOneSuitable(), 1,
     {{kNoSuitableKey, MessageIcon::Error}}, {}},
};

class WalkTest : public testing::TestWithParam<WalkCase> {
 protected:
  // Checks each title along the way. EXPECT_EQ fits here because the ASSERT macros can't be used
  // in a function that returns a value.
  std::vector<Told> WhatTheUserWasTold() const {
    std::vector<Told> told;
    for (const ui::Message& message : presenter_.messages) {
      EXPECT_EQ(message.title, QStringLiteral("driveflag"));
      told.push_back({message.text.toStdString(), message.icon});
    }
    return told;
  }

  keytools_test::RecordingPresenter presenter_;
};

TEST_P(WalkTest, TellsTheUserAndSetsTheSuitableKeys) {
  const WalkCase& c = GetParam();
  // Keys start in the opposite mode, so a key that was set differs from one left alone: for mode 1
  // they start at 0.
  const int32_t startingMode = 1 - c.mode;
  SimulatedKeys keys(c.keys, startingMode);
  DriveFlagDialog dialog(keys, presenter_);

  (c.mode == 1 ? dialog.showButton() : dialog.hideButton())->click();

  // click() emits its signal before it returns and no event loop runs here, so the whole walk has
  // to finish inside the click.
  EXPECT_EQ(WhatTheUserWasTold(), c.told);
  // Goes over every key, not just those in setKeys, so a setting sent to a key that should be
  // skipped fails too.
  for (std::size_t n = 0; n < keys.keyCount(); ++n) {
    const bool set = std::find(c.setKeys.begin(), c.setKeys.end(), n) != c.setKeys.end();
    EXPECT_EQ(keys.key(n).values().driveLetterMode, set ? c.mode : startingMode) << "key " << n;
  }
}

// GoogleTest accepts only unique names made of letters, digits and underscores, so new cases need
// such a name.
std::string WalkCaseName(const testing::TestParamInfo<WalkCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Keys, WalkTest, testing::ValuesIn(kCases), WalkCaseName);

TEST(WalkRepeat, EachPressStartsAFreshWalk) {
  keytools_test::RecordingPresenter presenter;
  SimulatedKeys keys({{17}}, 0);
  DriveFlagDialog dialog(keys, presenter);

  dialog.showButton()->click();
  // Makes the same key unsuitable between the presses. The second walk must read the version
  // again: one that remembered 17 would hide the key and report success. The mode therefore stays
  // at the 1 left by the first press.
  keys.key(0).values().version = 16;
  dialog.hideButton()->click();

  std::vector<std::string> told;
  for (const ui::Message& m : presenter.messages) told.push_back(m.text.toStdString());
  EXPECT_EQ(told, (std::vector<std::string>{kAllShown, kNoSuitableKey}));
  EXPECT_EQ(keys.key(0).values().driveLetterMode, 1);
}

}  // namespace
}  // namespace driveflag
