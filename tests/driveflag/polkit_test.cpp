// driveflag asks polkit for org.keytools.driveflag when a user (not root)
// starts it: through pkcheck by its absolute path, for its own process, with
// the user allowed to authenticate; only a grant lets it run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driveflag/polkit_check.h"
#include "testsupport/recording_presenter.h"

namespace {

namespace fs = std::filesystem;
using driveflag::Authorisation;

// A stand-in for pkcheck that writes its arguments to a file and exits with the given code.
class FakePkcheck {
 public:
  explicit FakePkcheck(int exitCode) {
    dir_ = fs::temp_directory_path() / ("fake-pkcheck-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(Program()) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << Arguments().string()
                             << "'\nexit " << exitCode << "\n";
    fs::permissions(Program(), fs::perms::owner_all);
  }
  ~FakePkcheck() { fs::remove_all(dir_); }
  fs::path Program() const { return dir_ / "pkcheck"; }
  fs::path Arguments() const { return dir_ / "arguments"; }
  std::string Seen() const {
    std::ifstream in(Arguments());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path dir_;
};

TEST(Polkit, AsksForTheActionOnItsOwnProcessWithTheUserAllowedToAuthenticate) {
  FakePkcheck pkcheck(0);
  EXPECT_EQ(driveflag::AskPolkit(pkcheck.Program(), 4242), Authorisation::Granted);
  EXPECT_EQ(pkcheck.Seen(),
            "--action-id\norg.keytools.driveflag\n--process\n4242\n--allow-user-interaction\n");
}

TEST(Polkit, OnlyAGrantLetsItRun) {
  const std::pair<int, Authorisation> cases[] = {{0, Authorisation::Granted},
                                                 {1, Authorisation::NotAuthorised},
                                                 {2, Authorisation::NoAgent},
                                                 {3, Authorisation::Dismissed},
                                                 {127, Authorisation::Unavailable}};
  for (const auto& [exitCode, expected] : cases) {
    FakePkcheck pkcheck(exitCode);
    EXPECT_EQ(driveflag::AskPolkit(pkcheck.Program(), ::getpid()), expected) << "exit " << exitCode;
  }
  EXPECT_EQ(driveflag::AskPolkit("/nonexistent/pkcheck", ::getpid()), Authorisation::Unavailable);
}

TEST(Polkit, RootIsNotAskedAnyoneElseIs) {
  FakePkcheck refusing(1);
  keytools_test::RecordingPresenter presenter;
  testing::internal::CaptureStderr();
  EXPECT_EQ(driveflag::MayRun(presenter, refusing.Program()), ::geteuid() == 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::exists(refusing.Arguments()), ::geteuid() != 0);
}

// A user who was not granted the right sees why in a box, instead of a
// program that vanishes; the journal gets the same in one line.
TEST(Polkit, ARefusalIsShownInABoxSayingWhy) {
  struct Case {
    int exitCode;
    const char* why;        // in the box
    const char* logged;     // on stderr
  };
  const Case cases[] = {{1, "系统策略（polkit）拒绝了此操作", "polkit did not grant"},
                        {2, "没有可用的 polkit 身份验证代理", "no polkit agent"},
                        {3, "身份验证对话框已被取消", "was dismissed"},
                        {127, "无法通过", "could not ask polkit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    FakePkcheck pkcheck(c.exitCode);
    keytools_test::RecordingPresenter presenter;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(driveflag::MayRun(presenter, pkcheck.Program(), false));
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_EQ(presenter.messages.size(), 1u);
    const ui::Message& box = presenter.messages[0];
    EXPECT_EQ(box.title, QStringLiteral("driveflag"));
    EXPECT_EQ(box.icon, ui::MessageIcon::Error);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("未获得管理员权限"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.why))) << box.text.toStdString();
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }
}

TEST(Polkit, AGrantShowsNothing) {
  FakePkcheck granting(0);
  keytools_test::RecordingPresenter presenter;
  EXPECT_TRUE(driveflag::MayRun(presenter, granting.Program(), false));
  EXPECT_TRUE(presenter.messages.empty());
}

}  // namespace
