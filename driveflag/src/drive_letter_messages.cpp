#include "driveflag/drive_letter_messages.h"

namespace driveflag {

UserMessage KeyFailedMessage(int32_t number) {
  return {QString::asprintf("设置第%d个智能卡时错误。", number), ui::MessageIcon::Error};
}

UserMessage ClosingMessage(const driveletters::WalkOutcome& outcome, int32_t mode) {
  if (!outcome.anyKey) {
    return {QStringLiteral("没有找到智能卡，请插入智能卡再进行操作。"), ui::MessageIcon::Error};
  }
  if (!outcome.anySet) {
    return {QStringLiteral("没有找到符合要求的智能卡，请插入符合要求的智能卡再进行操作。"),
            ui::MessageIcon::Error};
  }
  // Reached only when some key was set. With no failure the text depends on the mode; one key set
  // and another refused leaves both flags true and falls through to the last text.
  if (!outcome.anyFailed) {
    return {mode == driveletters::kShowDriveLetter
                ? QStringLiteral("已成功设置所有智能卡显示有盘符。")
                : QStringLiteral("已成功设置所有智能卡为不显示盘符。"),
            ui::MessageIcon::Warning};
  }
  return {QStringLiteral("部分智能卡设置失败"), ui::MessageIcon::Information};
}

}  // namespace driveflag
