// The three programs started by root with a command line and an environment
// that would choose Qt's platform: neither is taken. Qt is left the display
// "no-such-display" through xcb, so a program that takes nothing ends at once
// with Qt's complaint about that display; one that took the platform from the
// command line would open its window offscreen and keep running, and one
// that took it from the environment would complain about that platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testsupport/spawned_program.h"

namespace {

struct Attack {
  const char* name;
  std::vector<std::string> arguments;
  std::string environment;
};

void PrintTo(const Attack& attack, std::ostream* os) { *os << attack.name; }

const char* const kPrograms[] = {LOCKPREP_BINARY, LOCKINFO_BINARY, DRIVEFLAG_BINARY};

class PrivilegedProgram : public testing::TestWithParam<Attack> {};

TEST_P(PrivilegedProgram, TakesNoPlatformFromTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "starts the programs as root: run as root";
  const Attack& attack = GetParam();
  const std::string errors = "/tmp/keytools-privileged-" + std::to_string(::getpid());
  for (const char* program : kPrograms) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), attack.arguments.begin(), attack.arguments.end());
    const keytools_test::ProgramRun run = keytools_test::RunProgram(
        argv, {attack.environment, "QT_QPA_PLATFORM=xcb", "DISPLAY=no-such-display"}, errors, 20);
    EXPECT_FALSE(run.timedOut) << program << " took the platform from the command line";
    EXPECT_NE(run.errors.find("no-such-display"), std::string::npos) << program << ": " << run.errors;
    EXPECT_EQ(run.errors.find("evil"), std::string::npos) << program << ": " << run.errors;
  }
  ::unlink(errors.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Root, PrivilegedProgram,
    testing::Values(
        Attack{"PlatformArguments", {"-platform", "offscreen", "-platformpluginpath", "/tmp/evil"}, "X=1"},
        Attack{"StyleAndPluginEnvironment", {"-style", "evil"}, "QT_PLUGIN_PATH=/tmp/evil"},
        Attack{"PlatformPluginPathEnvironment", {}, "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/evil"},
        Attack{"PlatformEnvironment", {}, "QT_QPA_PLATFORM=evil"}),
    [](const testing::TestParamInfo<Attack>& param) { return std::string(param.param.name); });

}  // namespace
