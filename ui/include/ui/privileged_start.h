// What a program may take from whoever started it when it runs with rights
// that person may not have (as root through sudo, or set-user-ID): nothing
// but what reaches the display. Every main() builds its QApplication from a
// StartupArguments made first thing.
#pragma once
#include <string>
#include <vector>

namespace ui {

// True when the process has root's or borrowed rights: effective uid 0, or
// real and effective user or group differ.
bool RunsPrivileged();

// Of "NAME=value" entries, those a privileged program keeps: the display
// (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and XDG_RUNTIME_DIR as absolute
// paths), a locale name, and QT_QPA_PLATFORM naming one of Qt's own display
// platforms. Plug-in and library paths, styles, themes, fonts, iconv modules
// and everything else are dropped.
std::vector<std::string> KeptEnvironment(const std::vector<std::string>& environment);

// The command line QApplication gets: unchanged for an ordinary run; for a
// privileged run only the program name, and the environment is reduced to
// KeptEnvironment plus a fixed PATH and the effective user's HOME.
class StartupArguments {
 public:
  StartupArguments(int argc, char** argv) : StartupArguments(argc, argv, RunsPrivileged()) {}
  StartupArguments(int argc, char** argv, bool privileged);
  StartupArguments(const StartupArguments&) = delete;
  StartupArguments& operator=(const StartupArguments&) = delete;

  int& argc() { return argc_; }
  char** argv() { return argv_.data(); }

 private:
  int argc_;
  std::vector<char*> argv_;
};

}  // namespace ui
