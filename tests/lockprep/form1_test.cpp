#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "lockprep/form1.h"
#include "lockprep/program.h"
#include "testsupport/focus_cycle.h"
#include "testsupport/recording_presenter.h"
#include "ui/search_notice.h"
#include "ui/ui.h"

namespace {

using keylib::TransportRoute;
using lockprep::TForm1;

// The simulated machine with a hook that runs whenever the library opens a
// path or writes to an open key, to look at the window while a command runs.
class ObservedMachine : public keysim::SimulatedMachine {
 public:
  std::function<void()> onKeyAccess;

  keylib::OsHandle Open(const char* path, const keylib::OpenRequest& request) override {
    if (onKeyAccess) onKeyAccess();
    return SimulatedMachine::Open(path, request);
  }
  long Write(keylib::OsHandle handle, const uint8_t* bytes, std::size_t count) override {
    if (onKeyAccess) onKeyAccess();
    return SimulatedMachine::Write(handle, bytes, count);
  }
};

class Form1Test : public testing::Test {
 protected:
  void SetUp() override {
    testProgramName_ = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("lockprep"));  // as the installed binary
  }
  void TearDown() override { QCoreApplication::setApplicationName(testProgramName_); }

  std::unique_ptr<TForm1> MakeForm() { return std::make_unique<TForm1>(keys, presenter); }

  // The texts shown so far, each checked for the program's title and no icon.
  std::vector<QString> Texts() const {
    std::vector<QString> texts;
    for (const ui::Message& m : presenter.messages) {
      EXPECT_EQ(m.title, QStringLiteral("lockprep"));
      EXPECT_EQ(m.icon, ui::MessageIcon::None);
      texts.push_back(m.text);
    }
    return texts;
  }

  ObservedMachine machine;
  keysim::EmulatedKey key;
  keylib::KeyLibrary keys{machine, keylib::presets::Lockprep()};
  keytools_test::RecordingPresenter presenter;
  QString testProgramName_;
};

TEST_F(Form1Test, WindowHasItsControlsCaptionsAndPlaces) {
  machine.AddDriverKey(0, key);
  auto form = MakeForm();

  EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
  EXPECT_STREQ(form->metaObject()->className(), "lockprep::TForm1");
  EXPECT_EQ(form->windowTitle(), QStringLiteral("32位智能锁初始化工具"));
  EXPECT_EQ(form->font().pixelSize(), 12);
  EXPECT_EQ(form->font().weight(), QFont::Normal);
  EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));

  struct Expected {
    QWidget* widget;
    const char* name;
    QWidget* parent;
    QRect geometry;
    QString shownCaption;
    QString caption;
  };
  const Expected controls[] = {
      {form->GroupBox3, "GroupBox3", form.get(), {16, 16, 537, 81}, form->GroupBox3->title(),
       QStringLiteral("初始化")},
      {form->Button17, "Button17", form->GroupBox3, {152, 16, 193, 49}, form->Button17->text(),
       QStringLiteral("初始化加密锁")},
      {form->Button1, "Button1", form.get(), {224, 104, 97, 33}, form->Button1->text(),
       QStringLiteral("检查锁的版本")},
  };
  for (const Expected& c : controls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.widget->objectName(), QString::fromLatin1(c.name));
    EXPECT_EQ(c.widget->parentWidget(), c.parent);
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    EXPECT_EQ(c.shownCaption, c.caption);
  }
  for (QPushButton* button : {form->Button17, form->Button1}) {
    EXPECT_FALSE(button->isDefault());
    EXPECT_FALSE(button->autoDefault());
  }

  // Offscreen there is no frame: the client area takes the whole outer size.
  // A resize leaves every control where it was.
  form->show();
  EXPECT_EQ(form->frameGeometry().size(), QSize(589, 182));
  const QRect screen = form->screen()->availableGeometry();
  EXPECT_EQ(form->frameGeometry().topLeft(),
            screen.topLeft() + QPoint((screen.width() - 589) / 2, (screen.height() - 182) / 2));
  form->resize(900, 500);
  EXPECT_EQ(form->Button1->geometry(), QRect(224, 104, 97, 33));
  EXPECT_EQ(form->GroupBox3->geometry(), QRect(16, 16, 537, 81));
  EXPECT_TRUE(presenter.messages.empty());
}

// The group box comes first in tab order and takes no focus itself, so the
// window opens with the focus on its button.
TEST_F(Form1Test, TabVisitsTheButtonsInTheirOrder) {
  machine.AddDriverKey(0, key);
  keytools_test::ExpectTabOrder([this] { return MakeForm(); },
                                {QStringLiteral("初始化加密锁"), QStringLiteral("检查锁的版本")});
  EXPECT_TRUE(presenter.messages.empty());
}

TEST_F(Form1Test, StartingWithoutAKeyTellsTheUserAndEndsWithoutShowingTheWindow) {
  struct ShowWatcher : QObject {
    bool formShown = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("Form1"))
        formShown = true;
      return false;
    }
  } watcher;
  qApp->installEventFilter(&watcher);
  // Only a guard against a hang: a program that never quits fails with 99.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(60000);

  const int exitCode = lockprep::RunProgram(keys, presenter);
  qApp->removeEventFilter(&watcher);

  EXPECT_EQ(exitCode, 1);  // no key
  EXPECT_FALSE(watcher.formShown);
  EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("未找到加密锁,请插入加密锁后，再进行操作。")});
}

TEST_F(Form1Test, AKeyThisUserMayNotOpenKeepsTheMessageAndSaysWhyInASecondBoxAndOnStderr) {
  machine.AddDriverKey(2, key);
  machine.DenyAccess("\\\\.\\MyTokvar2");
  QTimer guard;  // only against a hang
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(60000);
  testing::internal::CaptureStderr();
  const int exitCode = lockprep::RunProgram(keys, presenter);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(exitCode, 3);  // present, but may not be opened
  // The window's own words first, then a second box naming the device and the way in.
  EXPECT_EQ(Texts(), (std::vector<QString>{
                         QStringLiteral("未找到加密锁,请插入加密锁后，再进行操作。"),
                         ui::PermissionDeniedText(QStringLiteral("\\\\.\\MyTokvar2"))}));
  ASSERT_EQ(presenter.messages.size(), 2u);
  EXPECT_TRUE(presenter.messages[1].text.contains(QStringLiteral("keytools 组")));
  EXPECT_TRUE(presenter.messages[1].text.contains(QStringLiteral("70-keytools.rules")));
  EXPECT_NE(stderrText.find("lockprep: key device \\\\.\\MyTokvar2 passed over: permission denied"),
            std::string::npos)
      << stderrText;
  EXPECT_NE(stderrText.find("group keytools"), std::string::npos);
}

// A key that goes away or stops confirming after start-up.
enum class Breakage { PulledOut, SwappedForAnother, Refusing };

const char* Describe(Breakage breakage) {
  switch (breakage) {
    case Breakage::PulledOut: return "PulledOut";
    case Breakage::SwappedForAnother: return "SwappedForAnother";
    case Breakage::Refusing: return "Refusing";
  }
  return "Unknown";
}
void PrintTo(Breakage breakage, std::ostream* os) { *os << Describe(breakage); }
std::string BreakageName(const testing::TestParamInfo<Breakage>& info) {
  return Describe(info.param);
}

class BrokenKeyTest : public Form1Test, public testing::WithParamInterface<Breakage> {};

TEST_P(BrokenKeyTest, BothButtonsReportTheirErrorsAndTheProgramGoesOn) {
  machine.AddDriverKey(0, key);
  keysim::EmulatedKey other;
  auto form = MakeForm();
  switch (GetParam()) {
    case Breakage::PulledOut: machine.Unplug(key); break;
    case Breakage::SwappedForAnother:
      machine.Unplug(key);
      machine.AddDriverKey(1, other);
      break;
    case Breakage::Refusing: key.faults().refuse = true; break;
  }

  form->Button17->click();
  form->Button1->click();
  form->Button1->click();

  EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("初始化错误"),
                                           QStringLiteral("返回版本号错误"),
                                           QStringLiteral("返回版本号错误")}));
  EXPECT_FALSE(form->quitRequested());
  EXPECT_EQ(other.commandCount(), 0u);  // the path found at start-up is never looked up again
}

INSTANTIATE_TEST_SUITE_P(Keys, BrokenKeyTest,
                         testing::Values(Breakage::PulledOut, Breakage::SwappedForAnother,
                                         Breakage::Refusing),
                         BreakageName);

TEST_F(Form1Test, InitialisingSucceedsWithoutTheLockAndReadingTakesIt) {
  machine.AddDriverKey(0, key);
  auto form = MakeForm();

  form->Button17->click();
  EXPECT_EQ(machine.lockAcquisitions(), 0);
  form->Button1->click();
  EXPECT_EQ(machine.lockAcquisitions(), 1);

  EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("初始化成功。 "),
                                           QStringLiteral("已成功返回锁的版本号:17")}));
}

struct VersionCase {
  uint8_t version;
  const char* text;
  friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << int{c.version}; }
};

std::string VersionName(const testing::TestParamInfo<VersionCase>& info) {
  return "Version" + std::to_string(info.param.version);
}

class VersionTextTest : public Form1Test, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTextTest, VersionFollowsTheColonDirectly) {
  key.values().version = GetParam().version;
  machine.AddDriverKey(0, key);
  auto form = MakeForm();

  form->Button1->click();

  EXPECT_EQ(Texts(), std::vector<QString>{QString::fromUtf8(GetParam().text)});
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTextTest,
                         testing::Values(VersionCase{0, "已成功返回锁的版本号:0"},
                                         VersionCase{255, "已成功返回锁的版本号:255"}),
                         VersionName);

// The first 16 bytes that reach the key on each route when Button17 is clicked.
struct WireCase {
  const char* name;
  friend void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(keysim::SimulatedMachine&, keysim::EmulatedKey&, const keylib::Settings&)>
      plug;
  keylib::BlockBytes expected;
};

std::string WireCaseName(const testing::TestParamInfo<WireCase>& info) {
  return info.param.name;
}

class InitWireTest : public Form1Test, public testing::WithParamInterface<WireCase> {};

TEST_P(InitWireTest, InitialiseBlockReachesTheKeyExactly) {
  GetParam().plug(machine, key, keys.settings());
  auto form = MakeForm();
  key.ClearWireLog();

  form->Button17->click();

  const std::vector<keysim::WireRecord> wire = key.wireLog();
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.front().bytes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, InitWireTest,
    testing::Values(
        WireCase{"Driver", [](auto& machine, auto& key, auto&) { machine.AddDriverKey(0, key); },
                 {0xA5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01,
                  0x00, 0x00, 0x00}},
        WireCase{"MassStorage", [](auto& machine, auto& key, auto&) { machine.AddMassStorageKey(key); },
                 {0xDD, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01,
                  0x00, 0x00, 0x00}},
        WireCase{"DriveLetter", [](auto& machine, auto& key, auto&) { machine.AddKeyDrive('E', key); },
                 {0xDD, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01,
                  0x00, 0x00, 0x00}}),
    WireCaseName);

// Neither button is the default, yet Enter presses the focused one.
TEST_F(Form1Test, EnterPressesTheFocusedButton) {
  machine.AddDriverKey(0, key);
  auto form = MakeForm();
  form->show();
  for (QPushButton* button : {form->Button17, form->Button1}) {
    button->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(button, &enter);
  }
  EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("初始化成功。 "),
                                           QStringLiteral("已成功返回锁的版本号:17")}));
}

TEST_F(Form1Test, HourglassOnTheInitialiseButtonWhileTheKeyWorks) {
  machine.AddDriverKey(0, key);
  auto form = MakeForm();
  form->show();
  std::vector<Qt::CursorShape> seen;
  machine.onKeyAccess = [&] {
    seen.push_back(form->Button17->cursor().shape());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  };

  form->Button17->click();

  ASSERT_FALSE(seen.empty());
  for (Qt::CursorShape shape : seen) EXPECT_EQ(shape, Qt::WaitCursor);
  EXPECT_EQ(form->Button17->cursor().shape(), Qt::ArrowCursor);
  EXPECT_FALSE(form->Button17->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("初始化成功。 ")});
}

}  // namespace
