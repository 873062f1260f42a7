#include <gtest/gtest.h>

#include "ui/ui.h"

namespace {

TEST(Gb2312, EncodesTheLabelsByteForByte) {
  // "锁的长ID是：" is 12 bytes in GB2312.
  const QByteArray expected("\xCB\xF8\xB5\xC4\xB3\xA4" "ID" "\xCA\xC7\xA3\xBA", 12);
  EXPECT_EQ(ui::ToGb2312(QStringLiteral("锁的长ID是：")), expected);
  EXPECT_EQ(ui::FromGb2312(expected), QStringLiteral("锁的长ID是："));
}

TEST(Gb2312, ReplacesWhatItCannotHold) {
  EXPECT_EQ(ui::ToGb2312(QStringLiteral("A\U0001F600B")), QByteArray("A?B"));
}

TEST(DialogUnits, ScaleByTheBaseUnits) {
  // Base units 6 x 12: four horizontal units are 6 pixels, eight vertical 12.
  EXPECT_EQ(ui::DialogUnitsToPixels(QRect(126, 92, 66, 21), QSize(6, 12)),
            QRect(189, 138, 99, 32));
}

}  // namespace
