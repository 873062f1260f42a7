// A program running with rights its starter may not have takes nothing from
// the command line or the environment beyond what reaches the display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/privileged_start.h"

namespace {

TEST(PrivilegedStart, KeepsOnlyWhatReachesTheDisplay) {
  // The first six entries are to be kept. Several names come back below with another value, which
  // shows that the value is judged as well as the name: XAUTHORITY is dropped when relative, LANG
  // when it has slashes. The last two have an empty name and no '=' at all.
  const std::vector<std::string> environment = {
      "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XAUTHORITY=/home/u/.Xauthority",
      "XDG_RUNTIME_DIR=/run/user/1000", "LANG=zh_CN.UTF-8", "QT_QPA_PLATFORM=wayland",
      // dropped:
      "XAUTHORITY=.Xauthority", "XDG_RUNTIME_DIR=/run/user/../../tmp/x", "LANG=../../tmp/loc",
      "QT_QPA_PLATFORM=evil", "QT_QPA_PLATFORM=xcb:evil", "QT_PLUGIN_PATH=/tmp/p",
      "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/p", "QT_STYLE_OVERRIDE=evil", "QT_QPA_PLATFORMTHEME=evil",
      "QT_QPA_FONTDIR=/tmp/f", "LD_PRELOAD=/tmp/x.so", "LD_LIBRARY_PATH=/tmp", "GCONV_PATH=/tmp/g",
      "XDG_DATA_DIRS=/tmp", "XDG_CONFIG_HOME=/tmp", "FONTCONFIG_FILE=/tmp/f.conf", "PATH=/tmp",
      "HOME=/tmp", "=x", "NOEQUALS"};
  // Kept entries come out unchanged and in the order they went in, so the vectors can be compared
  // whole.
  EXPECT_EQ(ui::KeptEnvironment(environment),
            (std::vector<std::string>{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0",
                                      "XAUTHORITY=/home/u/.Xauthority",
                                      "XDG_RUNTIME_DIR=/run/user/1000", "LANG=zh_CN.UTF-8",
                                      "QT_QPA_PLATFORM=wayland"}));
}

// In a child, since a privileged start replaces the process's environment:
// exit 0 when the arguments and the environment came out as expected.
int ChildStart(bool privileged) {
  char program[] = "driveflag";
  char platformPath[] = "-platformpluginpath";
  char directory[] = "/tmp/evil";
  char* argv[] = {program, platformPath, directory, nullptr};
  ::setenv("QT_PLUGIN_PATH", "/tmp/evil", 1);
  ::setenv("DISPLAY", ":7", 1);
  ::setenv("PATH", "/tmp/evil", 1);
  // The variables must be set before this, because the constructor reads and replaces the
  // environment itself.
  ui::StartupArguments start(3, argv, privileged);
  // An ordinary start must pass on all three words, the closing null and the environment.
  if (!privileged) {
    return start.argc() == 3 && std::strcmp(start.argv()[2], "/tmp/evil") == 0 &&
                   start.argv()[3] == nullptr && std::getenv("QT_PLUGIN_PATH") != nullptr
               ? 0
               : 1;
  }
  // Looked up only after the start, since the environment, and with it any earlier getenv result,
  // has been replaced.
  const char* path = std::getenv("PATH");
  const bool arguments = start.argc() == 1 && std::strcmp(start.argv()[0], "driveflag") == 0 &&
                         start.argv()[1] == nullptr;
  // DISPLAY survives the filter, while PATH and HOME are set afresh, so both must exist even
  // though the PATH given above is dropped.
  const bool environment = std::getenv("QT_PLUGIN_PATH") == nullptr &&
                           std::getenv("DISPLAY") != nullptr && path != nullptr &&
                           std::strstr(path, "/tmp") == nullptr && std::getenv("HOME") != nullptr;
  // A privileged failure exits with 2 and an ordinary one with 1.
  return arguments && environment ? 0 : 2;
}

TEST(PrivilegedStart, PrivilegedRunGetsTheProgramNameAloneOrdinaryRunEverything) {
  for (bool privileged : {true, false}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child here, so it neither runs on through the remaining tests nor flushes
    // output buffers copied from the parent.
    if (child == 0) _exit(ChildStart(privileged));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal fails on
    // the first half.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "privileged " << privileged << " status " << status;
  }
}

}  // namespace
