/*
 * Walks the keys by number, sets the mode on those whose version qualifies, and words the outcome
 * for the user. The walk gathers three flags that ClosingMessage then tests in a fixed order.
 */
#include "drive_letter_walk.h"

namespace driveflag {

bool SupportsDriveLetterMode(int32_t version) {
  // 117 becomes 17 and qualifies, 118 becomes 18 and fails as even, 101 becomes 1 and is too low;
  // 100 itself is not reduced.
  const int32_t reduced = version > 100 ? version - 100 : version;
  return reduced >= 17 && reduced % 2 != 0;
}

WalkOutcome SetDriveLetterModeOfAllKeys(KeyDriver& driver, int32_t mode,
                                        const std::function<void(int32_t)>& keyFailed) {
  WalkOutcome outcome;
  for (int32_t number = 0; number < kWalkKeyLimit; ++number) {
    char path[kKeyPathSize] = {};
    // Any non-zero result ends the walk, whereas the failures further down only move on to the
    // next number.
    if (driver.FindKeyPath(number, path) != 0) break;
    outcome.anyKey = true;
    uint32_t id = 0;
    int32_t version = 0;
    if (driver.GetIdAndVersion(&id, &version, path) != 0) continue;
    if (!SupportsDriveLetterMode(version)) continue;
    if (driver.SetDiskMethod(mode, path) == 0) {
      // The flags are only ever raised, so one success and one refusal leave both set, whatever
      // their order.
      outcome.anySet = true;
    } else {
      outcome.anyFailed = true;
      keyFailed(number);
    }
  }
  return outcome;
}

UserMessage KeyFailedMessage(int32_t number) {
  return {QString::asprintf("设置第%d个智能卡时错误。", number), ui::MessageIcon::Error};
}

UserMessage ClosingMessage(const WalkOutcome& outcome, int32_t mode) {
  if (!outcome.anyKey) {
    return {QStringLiteral("没有找到智能卡，请插入智能卡再进行操作。"), ui::MessageIcon::Error};
  }
  if (!outcome.anySet) {
    return {QStringLiteral("没有找到符合要求的智能卡，请插入符合要求的智能卡再进行操作。"),
            ui::MessageIcon::Error};
  }
  if (!outcome.anyFailed) {
    return {mode == kShowDriveLetter ? QStringLiteral("已成功设置所有智能卡显示有盘符。")
                                     : QStringLiteral("已成功设置所有智能卡为不显示盘符。"),
            ui::MessageIcon::Warning};
  }
  return {QStringLiteral("部分智能卡设置失败"), ui::MessageIcon::Information};
}

}  // namespace driveflag
