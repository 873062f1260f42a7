// What the dialog shows and tells the user when it refreshes.
#include <QAction>
#include <QTest>

#include "keylib/presets.h"
#include "lockinfo/messages.h"
#include "testsupport/dialog_fixture.h"
#include "testsupport/focus_cycle.h"
#include "ui/search_notice.h"

namespace lockinfo_test {
namespace {

using lockinfo::KeyInfoDialog;

// Opens the dialog over simulated keys and compares the texts in its window, the values it holds
// and the message boxes it asks for. The dialog refreshes once while it is being constructed, so
// keys must be added before Open(), and boxes and key commands from start-up are already counted
// when it returns. Boxes collect in shown_, which a test with several cases has to clear itself if
// it expects messages in each. Cases that need a key with particular values build their own
// machine and library.
const QString kNoKey = QStringLiteral("找不到指定的加密锁，请插入相应的加密锁后再进行操作。");
const QString kSeveralKeys =
    QStringLiteral("系统中存在着多把加密锁，请插入相应的加密锁后再进行操作。");
const QString kIdFailed = QStringLiteral("返回锁ID错误。");
const QString kRunTimeFailed = QStringLiteral("返回锁运行时间错误。");
const QString kZeroRunTime = QStringLiteral("当前智能锁运行时间为：0年0月0日0小时0分0秒");

TEST_F(KeyInfoDialogTest, NoKeyAtStartUpWarnsBeforeTheWindowAndShowsEmptyTexts) {
  auto dialog = Open();
  dialog->show();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message.text, kNoKey);
  EXPECT_EQ(shown_[0].message.title, QStringLiteral("lockinfo"));
  EXPECT_EQ(shown_[0].message.icon, ui::MessageIcon::Warning);
  // False because the box came up during construction, before show() was called.
  EXPECT_FALSE(shown_[0].windowVisible);
  EXPECT_EQ(TextsOf(dialog.get()), WindowTexts{});
}

TEST_F(KeyInfoDialogTest, WindowHasCaptionIconAboutItemAndNoMinimiseOrMaximiseBox) {
  auto dialog = Open();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("lockinfo"));
  EXPECT_FALSE(dialog->windowIcon().isNull());
  EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(dialog->contextMenuPolicy(), Qt::ActionsContextMenu);
  ASSERT_FALSE(dialog->actions().isEmpty());
  EXPECT_EQ(dialog->actions().back()->text(), QStringLiteral("关于 lockinfo(&A)..."));
}

TEST_F(KeyInfoDialogTest, SeveralKeysStopBothButtonsBeforeAnyKeyCommand) {
  keysim::EmulatedKey first, second;
  machine_.AddDriverKey(0, first);
  machine_.AddDriverKey(1, second);
  auto dialog = Open();
  QTest::mouseClick(Control<QPushButton>(dialog.get(), KeyInfoDialog::kRefreshButton),
                    Qt::LeftButton);
  QTest::mouseClick(Control<QPushButton>(dialog.get(), KeyInfoDialog::kSaveButton),
                    Qt::LeftButton);
  // One message from the refresh at start-up and one for each of the two clicks.
  EXPECT_EQ(MessageTexts(), std::vector<QString>(3, kSeveralKeys));
  // The number of keys is settled by the search alone; no command has reached either key when the
  // dialog gives up.
  EXPECT_EQ(first.commandCount() + second.commandCount(), 0u);
  EXPECT_EQ(TextsOf(dialog.get()), WindowTexts{});
  EXPECT_FALSE(QFile::exists(QStringLiteral("KeyInfo.txt")));
}

struct ShownValuesCase {
  keysim::KeyValues key;
  WindowTexts expected;
};

TEST_F(KeyInfoDialogTest, OneKeyShowsItsFourTextsWithoutAMessage) {
  const ShownValuesCase cases[] = {
      {KeyWith(0x00AB12CD, 17, 0, 56250000, 0xAB),
       {QStringLiteral("当前智能锁ID是：AB12CD"), QStringLiteral("当前智能锁的版本是：17"),
        kZeroRunTime, QString(512, QChar('A')).replace(QStringLiteral("AA"), "AB")}},
      // 147345 minutes and 9 seconds: 14734 periods, 5 min 9 s into the next.
      {KeyWith(0xFFFFFFFF, 255, 14734, 27281250, 0x05),
       {QStringLiteral("当前智能锁ID是：FFFFFFFF"), QStringLiteral("当前智能锁的版本是：255"),
        QStringLiteral("当前智能锁运行时间为：0年3月12日7小时45分9秒"),
        QString(512, QChar('0')).replace(QStringLiteral("00"), "05")}},
      {KeyWith(0x1, 0, 51840, 56250000, 0x00),
       {QStringLiteral("当前智能锁ID是：1"), QStringLiteral("当前智能锁的版本是：0"),
        QStringLiteral("当前智能锁运行时间为：1年0月0日0小时0分0秒"), QString(512, QChar('0'))}},
  };
  for (const ShownValuesCase& c : cases) {
    keysim::EmulatedKey key(c.key);
    keysim::SimulatedMachine machine;
    machine.AddDriverKey(0, key);
    keylib::KeyLibrary library(machine, keylib::presets::Lockinfo());
    KeyInfoDialog dialog(library, file_, presenter_);
    EXPECT_EQ(TextsOf(&dialog), c.expected);
    EXPECT_EQ(dialog.idText(), c.expected.id);
    EXPECT_EQ(dialog.runTimeText(), c.expected.runTime);
  }
  EXPECT_TRUE(shown_.empty());
}

struct FailedRefreshCase {
  // Counted over the key's whole life, so 3, 4 and 5 are the ID, run time and long ID commands of
  // the second refresh.
  uint64_t refuseFromCommand;  // commands of the first refresh: 0, 1, 2
  QString message;
  bool valuesHoldNewId;  // the ID was read before the failing step
};

TEST_F(KeyInfoDialogTest, FailedRefreshAfterAGoodOneKeepsTheWindowAsItWas) {
  const FailedRefreshCase cases[] = {
      {3, kIdFailed, false},
      {4, kRunTimeFailed, true},
      {5, kRunTimeFailed, true},  // the long ID has no message of its own
  };
  for (const FailedRefreshCase& c : cases) {
    shown_.clear();
    keysim::EmulatedKey key(KeyWith(0x00AB12CD, 17, 0, 56250000, 0xAB));
    HookedMachine machine;
    machine.AddDriverKey(0, key);
    machine.beforeOpen = [&key, &c] {
      if (key.commandCount() >= c.refuseFromCommand) key.faults().refuse = true;
    };
    keylib::KeyLibrary library(machine, keylib::presets::Lockinfo());
    KeyInfoDialog dialog(library, file_, presenter_);
    const WindowTexts before = TextsOf(&dialog);
    ASSERT_EQ(before.id, QStringLiteral("当前智能锁ID是：AB12CD"));
    key.values().id = 0x77;
    QTest::mouseClick(Control<QPushButton>(&dialog, KeyInfoDialog::kRefreshButton),
                      Qt::LeftButton);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{c.message});
    EXPECT_EQ(TextsOf(&dialog), before);
    EXPECT_EQ(dialog.idText(), c.valuesHoldNewId ? QStringLiteral("当前智能锁ID是：77") : before.id);
  }
}

TEST_F(KeyInfoDialogTest, TabVisitsTheControlsInTheirOrder) {
  keytools_test::ExpectTabOrder([this] { return Open(); },
                                {QStringLiteral("刷新"), QStringLiteral("1003"),
                                 QStringLiteral("生成加密锁信息")});
}

TEST_F(KeyInfoDialogTest, EnterPressesAFocusedButtonOnlyAndEscapeCloses) {
  keysim::EmulatedKey key;
  machine_.AddDriverKey(0, key);
  auto dialog = Open();
  dialog->show();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  auto* refresh = Control<QPushButton>(dialog.get(), KeyInfoDialog::kRefreshButton);
  ASSERT_EQ(QApplication::focusWidget(), refresh);

  const uint64_t afterSetUp = key.commandCount();
  QTest::keyClick(refresh, Qt::Key_Return);  // a focused button takes Enter
  EXPECT_GT(key.commandCount(), afterSetUp);

  QTest::keyClick(refresh, Qt::Key_Tab);
  auto* edit = Control<QLineEdit>(dialog.get(), KeyInfoDialog::kLongIdEdit);
  ASSERT_EQ(QApplication::focusWidget(), edit);
  const uint64_t commands = key.commandCount();
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(key.commandCount(), commands);
  EXPECT_TRUE(dialog->isVisible());

  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(KeyInfoDialogTest, TheLongIdBoxIsNamedForScreenReaders) {
  auto dialog = Open();
  auto* edit = Control<QLineEdit>(dialog.get(), KeyInfoDialog::kLongIdEdit);
  EXPECT_EQ(edit->accessibleName(), QStringLiteral("锁的长ID"));
}

// A key this user may not open reads as "no key" in the window's own words;
// a second box names the device and how to be given access.
TEST_F(KeyInfoDialogTest, AKeyThisUserMayNotOpenGetsASecondBoxSayingWhy) {
  keysim::EmulatedKey key;
  machine_.AddDriverKey(2, key);
  machine_.DenyAccess("\\\\.\\MyTokvar2");
  testing::internal::CaptureStderr();
  auto dialog = Open();
  // Ends the capture and drops its text. Google Test allows one stderr capture at a time, so it
  // must be closed before another starts.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].message.text, kNoKey);
  EXPECT_EQ(shown_[1].message.text, ui::PermissionDeniedText(QStringLiteral("\\\\.\\MyTokvar2")));
  EXPECT_EQ(shown_[1].message.title, QStringLiteral("lockinfo"));
  EXPECT_EQ(shown_[1].message.icon, ui::MessageIcon::Warning);
  // The second box also comes before the window is shown.
  EXPECT_FALSE(shown_[1].windowVisible);
}

TEST_F(KeyInfoDialogTest, NoSecondBoxWhenNothingWasRefused) {
  // The counterpart of the test above: with no key at all, the general message stands alone.
  auto dialog = Open();
  EXPECT_EQ(MessageTexts(), std::vector<QString>{kNoKey});
}

}  // namespace
}  // namespace lockinfo_test
