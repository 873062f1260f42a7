// Shared set-up for the lockinfo dialog tests: a temporary current directory,
// a simulated machine, and a record of every message box the dialog shows.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "lockinfo/key_info_dialog.h"
#include "lockinfo/key_info_file.h"
#include "testsupport/expected_record.h"
#include "testsupport/recording_presenter.h"
#include "ui/ui.h"

namespace lockinfo_test {

// A simulated machine that lets a test act just before each open, e.g. to
// make the key refuse from a given command on.
class HookedMachine : public keysim::SimulatedMachine {
 public:
  std::function<void()> beforeOpen;
  keylib::OsHandle Open(const char* path, const keylib::OpenRequest& request) override {
    if (beforeOpen) beforeOpen();
    return SimulatedMachine::Open(path, request);
  }
};

struct Shown {
  ui::Message message;
  bool windowVisible;  // some top-level window was visible at the time
};

struct WindowTexts {
  QString id, version, runTime, longId;
  bool operator==(const WindowTexts&) const = default;
};
inline void PrintTo(const WindowTexts& t, std::ostream* os) {
  *os << "{" << t.id.toStdString() << " | " << t.version.toStdString() << " | "
      << t.runTime.toStdString() << " | " << t.longId.toStdString() << "}";
}

inline keysim::KeyValues KeyWith(uint32_t id, uint8_t version, uint32_t periods,
                                 uint32_t countdown, uint8_t longIdFill) {
  keysim::KeyValues values;
  values.id = id;
  values.version = version;
  values.periods = periods;
  values.countdown = countdown;
  values.longId.fill(longIdFill);
  return values;
}

class KeyInfoDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    previousDir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    presenter_.onPresent = [this](const ui::Message& message) {
      bool visible = false;
      for (QWidget* w : QApplication::topLevelWidgets()) visible = visible || w->isVisible();
      shown_.push_back({message, visible});
    };
  }
  void TearDown() override { QDir::setCurrent(previousDir_); }

  std::unique_ptr<lockinfo::KeyInfoDialog> Open(lockinfo::KeyInfoFile& file) {
    return std::make_unique<lockinfo::KeyInfoDialog>(library_, file, presenter_);
  }
  std::unique_ptr<lockinfo::KeyInfoDialog> Open() { return Open(file_); }

  template <class W>
  static W* Control(QWidget* dialog, int id) {
    return dialog->findChild<W*>(QString::number(id));
  }
  static WindowTexts TextsOf(QWidget* dialog) {
    using D = lockinfo::KeyInfoDialog;
    return {Control<QLabel>(dialog, D::kIdStatic)->text(),
            Control<QLabel>(dialog, D::kVersionStatic)->text(),
            Control<QLabel>(dialog, D::kRunTimeStatic)->text(),
            Control<QLineEdit>(dialog, D::kLongIdEdit)->text()};
  }
  // Presses "生成加密锁信息" in a dialog over library, whose only key is the
  // one of ExpectedRecord(), and checks the message and the file saved.
  void ExpectSavesTheExpectedRecord(keylib::KeyLibrary& library) {
    lockinfo::KeyInfoDialog dialog(library, file_, presenter_);
    dialog.show();
    QTest::mouseClick(Control<QPushButton>(&dialog, lockinfo::KeyInfoDialog::kSaveButton), Qt::LeftButton);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{QStringLiteral("已生成锁信息文件：KeyInfo.txt")});
    EXPECT_EQ(ReadFile(QStringLiteral("KeyInfo.txt")).toHex(' '), ExpectedRecord().toHex(' '));
  }
  std::vector<QString> MessageTexts() const {
    std::vector<QString> texts;
    for (const Shown& s : shown_) texts.push_back(s.message.text);
    return texts;
  }

  QTemporaryDir dir_;
  QString previousDir_;
  HookedMachine machine_;
  keylib::KeyLibrary library_{machine_, keylib::presets::Lockinfo()};
  lockinfo::PosixKeyInfoFile file_;
  keytools_test::RecordingPresenter presenter_;
  std::vector<Shown> shown_;
};

}  // namespace lockinfo_test
