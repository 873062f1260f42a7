/*
 * Turns a key's values into prefixed window texts, and texts already encoded by the caller into
 * the ordered byte fields of the saved record.
 */
#include "lockinfo/key_info_texts.h"

#include <cstring>

#include "ui/ui.h"

namespace lockinfo {

QString IdText(uint32_t id) {
  // Upper-case hexadecimal without padding: 0x00001A2B gives 1A2B.
  return QStringLiteral("当前智能锁ID是：") + QString::number(id, 16).toUpper();
}

QString VersionText(int32_t version) {
  return QStringLiteral("当前智能锁的版本是：") + QString::number(version);
}

QString BufferText(const char* buffer, std::size_t size) {
  // The length ends at the first zero byte or at size, so a full buffer without a terminator is
  // not overrun.
  return QString::fromLatin1(buffer, static_cast<qsizetype>(strnlen(buffer, size)));
}

QString RunTimeText(const RunTimePartBuffers& parts) {
  auto part = [](const char(&buffer)[keylib::kRunTimePartSize]) {
    return BufferText(buffer, sizeof buffer);
  };
  return QStringLiteral("当前智能锁运行时间为：") + part(parts.years) + QStringLiteral("年") +
         part(parts.months) + QStringLiteral("月") + part(parts.days) + QStringLiteral("日") +
         part(parts.hours) + QStringLiteral("小时") + part(parts.minutes) +
         QStringLiteral("分") + part(parts.seconds) + QStringLiteral("秒");
}

std::vector<QByteArray> KeyInfoRecord(const KeyInfoBytes& values) {
  // The zero byte counts in size(), so it reaches the file after each text; line breaks carry
  // none.
  auto text = [](QByteArray bytes) { return bytes.append('\0'); };
  const QByteArray lineBreak("\r\n", 2);
  return {
      text(values.idText),
      lineBreak,
      lineBreak,
      text(values.versionText),
      lineBreak,
      lineBreak,
      text(ui::ToGb2312(QStringLiteral("锁的长ID是："))),
      text(values.longIdText),
      lineBreak,
      lineBreak,
      text(ui::ToGb2312(QStringLiteral("锁的运行时间是："))),
      text(values.runTimeText),
      lineBreak,
  };
}

}  // namespace lockinfo
