// The dialog as it opens: caption, frame, geometry in dialog units, focus,
// and no key touched before a button is pressed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "driveflag/drive_flag_dialog.h"
#include "testsupport/focus_cycle.h"
#include "testsupport/recording_presenter.h"
#include "testsupport/simulated_keys.h"
#include "ui/ui.h"

namespace driveflag {
namespace {

// The expected sizes follow the metrics of the 9-point font where the test runs, so they aren't
// fixed pixel counts.
QRect Pixels(const QRect& dialogUnits) {
  return ui::DialogUnitsToPixels(dialogUnits, ui::DialogBaseUnits(ui::SongFontPoints(9)));
}

TEST(DriveFlagDialog, OpensAsLaidOutWithoutTouchingAKey) {
  SimulatedKeys keys({{17}}, 1);
  keytools_test::RecordingPresenter presenter;
  DriveFlagDialog dialog(keys, presenter);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  QApplication::processEvents();

  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("driveflag"));
  EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(dialog.windowIcon().isNull());
  EXPECT_EQ(dialog.size(), Pixels({0, 0, 251, 115}).size());
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());

  EXPECT_EQ(dialog.showButton()->text(), QStringLiteral("设置为显示盘符"));
  EXPECT_EQ(dialog.hideButton()->text(), QStringLiteral("设置不显示盘符"));
  EXPECT_EQ(dialog.showButton()->geometry(), Pixels({46, 19, 153, 26}));
  EXPECT_EQ(dialog.hideButton()->geometry(), Pixels({49, 63, 153, 26}));

  EXPECT_TRUE(keys.machine().openAttempts().empty());
  EXPECT_EQ(keys.key(0).commandCount(), 0u);
  EXPECT_TRUE(presenter.messages.empty());
}

TEST(DriveFlagDialog, TabVisitsTheButtonsInTheirOrder) {
  SimulatedKeys keys({}, 1);
  keytools_test::RecordingPresenter presenter;
  keytools_test::ExpectTabOrder(
      [&] { return std::make_unique<DriveFlagDialog>(keys, presenter); },
      {QStringLiteral("设置为显示盘符"), QStringLiteral("设置不显示盘符")});
  EXPECT_TRUE(presenter.messages.empty());
}

TEST(DriveFlagDialog, EscapeClosesIt) {
  SimulatedKeys keys({}, 1);
  keytools_test::RecordingPresenter presenter;
  DriveFlagDialog dialog(keys, presenter);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  // The key press goes to the button. A push button ignores Escape, so it passes up to the dialog,
  // where QDialog rejects.
  QTest::keyClick(dialog.showButton(), Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace driveflag
