// The real program against keys served by the emulator in a private mount
// namespace, on a virtual X display: which window it puts on the screen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace {

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// xvfb-run -a looks for a free display in /tmp's lock files, but the X
// server's abstract socket is shared by every root on the machine: a copy of
// this suite building in another root at the same time would pick the same
// display and share (and end) its server. Each run starts looking at a
// display of its own process.
std::string FirstDisplayToTry() { return std::to_string(100 + getpid() % 5000); }

bool OnPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome RunQuiet(const std::string& command) {
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

struct WindowCase {
  const char* name;
  const char* keyOptions;  // for keysim-run
  const char* title;       // the only window on the screen
  friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

class LockprepOnVirtualKeys : public testing::TestWithParam<WindowCase> {};

TEST_P(LockprepOnVirtualKeys, ShowsTheExpectedWindowAndKeepsRunning) {
  if (!Executable(KEYSIM_RUN_SCRIPT)) GTEST_SKIP() << "scripts/keysim-run is missing";
  if (!OnPath("xvfb-run") || !OnPath("xwininfo")) GTEST_SKIP() << "xvfb-run or xwininfo missing";
  std::string command;
  if (std::string daemon = KEYSIM_DAEMON_BINARY; !daemon.empty()) {
    if (!Executable(daemon.c_str())) GTEST_SKIP() << "the keysim daemon is not built";
    command = "KEYSIM_DAEMON='" + daemon + "' ";
  }
  command += std::string("'") + KEYSIM_RUN_SCRIPT + "' " + GetParam().keyOptions +
             " -- xvfb-run -a -n " + FirstDisplayToTry() + " -s '-screen 0 1024x768x24' '" + WINDOW_PROBE_SCRIPT + "' '" +
             LOCKPREP_BINARY + "' 2>/dev/null";

  const Outcome run = RunQuiet(command);

  if (run.status == 77) GTEST_SKIP() << "keysim-run can't run here (needs root and /dev/fuse)";
  EXPECT_EQ(run.status, 0) << "3: ended by itself, 4: no window appeared";
  EXPECT_EQ(run.output, std::string(GetParam().title) + "\n");
}

std::string WindowCaseName(const testing::TestParamInfo<WindowCase>& info) {
  return info.param.name;
}

// Without a key only the start-up message is on the screen, waiting for OK.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, LockprepOnVirtualKeys,
    testing::Values(WindowCase{"DriverKey", "--key 'driver:0 version=17'", "32位智能锁初始化工具"},
                    WindowCase{"NoKey", "", "lockprep"}),
    WindowCaseName);

}  // namespace
