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

#include "polkit_check.h"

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
                                                 {1, Authorisation::Refused},
                                                 {2, Authorisation::Refused},
                                                 {3, Authorisation::Refused},
                                                 {127, Authorisation::Unavailable}};
  for (const auto& [exitCode, expected] : cases) {
    FakePkcheck pkcheck(exitCode);
    EXPECT_EQ(driveflag::AskPolkit(pkcheck.Program(), ::getpid()), expected) << "exit " << exitCode;
  }
  EXPECT_EQ(driveflag::AskPolkit("/nonexistent/pkcheck", ::getpid()), Authorisation::Unavailable);
}

TEST(Polkit, RootIsNotAskedAnyoneElseIs) {
  FakePkcheck refusing(1);
  EXPECT_EQ(driveflag::MayRun(refusing.Program()), ::geteuid() == 0);
  EXPECT_EQ(fs::exists(refusing.Arguments()), ::geteuid() != 0);
}

}  // namespace
