/*
 * Decides what a privileged start takes from its caller and applies it to the process.
 * StartupArguments copies the argument pointers, then for a privileged run rebuilds the
 * environment through KeptEnvironment and cuts the arguments to the program name. The environment
 * is process-wide, so this has to come before code that reads it, QApplication included.
 */
#include "ui/privileged_start.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace ui {

namespace {

constexpr const char* kSafePath = "/usr/sbin:/usr/bin:/sbin:/bin";

bool IsAbsolutePath(std::string_view value) {
  // Any "/.." refuses the path, even where it only begins a longer name such as "/..cache".
  return !value.empty() && value[0] == '/' && value.find("/..") == std::string_view::npos;
}

// "zh_CN.UTF-8", "C", "en_US.utf8@euro": a name, never a path.
bool IsLocaleName(std::string_view value) {
  if (value.empty() || value.size() > 64) return false;
  for (char c : value) {
    // The slash is not among these characters, so "../../tmp/loc" is refused.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-' || c == '@';
    if (!plain) return false;
  }
  return true;
}

// Qt's own platform plug-ins by name, loaded from Qt's plug-in directory.
bool IsDisplayPlatform(std::string_view value) {
  constexpr std::array<std::string_view, 6> kPlatforms = {"xcb", "wayland", "wayland-egl",
                                                         "offscreen", "minimal", "vnc"};
  // The whole value must match, so "xcb:evil" is refused although it begins with a listed name.
  for (std::string_view name : kPlatforms) {
    if (value == name) return true;
  }
  return false;
}

bool Keeps(std::string_view name, std::string_view value) {
  if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") return !value.empty() && value.size() < 256;
  if (name == "XAUTHORITY" || name == "XDG_RUNTIME_DIR") return IsAbsolutePath(value);
  if (name == "LANG" || name == "LC_ALL" || name == "LC_MESSAGES" || name == "LC_CTYPE") {
    return IsLocaleName(value);
  }
  if (name == "QT_QPA_PLATFORM") return IsDisplayPlatform(value);
  return false;
}

std::string EffectiveHome() {
  const passwd* user = ::getpwuid(::geteuid());
  // Falls back to "/" when the user has no passwd entry or its directory is not an absolute path.
  return user != nullptr && IsAbsolutePath(user->pw_dir) ? user->pw_dir : "/";
}

void ReplaceEnvironment() {
  // Copied into strings before clearenv, which drops the entries environ points to.
  std::vector<std::string> current;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) current.emplace_back(*entry);
  const std::vector<std::string> kept = KeptEnvironment(current);
  ::clearenv();
  for (const std::string& entry : kept) {
    // KeptEnvironment passes only entries with '=', so it is always found; a value may hold
    // further ones. If a name occurs twice, the later entry wins.
    const std::size_t equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
  }
  ::setenv("PATH", kSafePath, 1);
  ::setenv("HOME", EffectiveHome().c_str(), 1);
}

}  // namespace

bool RunsPrivileged() {
  return ::geteuid() == 0 || ::getuid() != ::geteuid() || ::getgid() != ::getegid();
}

std::vector<std::string> KeptEnvironment(const std::vector<std::string>& environment) {
  std::vector<std::string> kept;
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=');
    // Skips entries without '=' and those with an empty name, such as "=x".
    if (equals == std::string::npos || equals == 0) continue;
    const std::string_view text(entry);
    if (Keeps(text.substr(0, equals), text.substr(equals + 1))) kept.push_back(entry);
  }
  return kept;
}

// Only the pointers are copied, so the caller's strings must outlive this object.
StartupArguments::StartupArguments(int argc, char** argv, bool privileged)
    : argc_(argc), argv_(argv, argv + argc) {
  argv_.push_back(nullptr);
  if (!privileged) return;
  ReplaceEnvironment();
  // An empty command line stays empty; otherwise argv_ ends up as the program name and a null.
  argc_ = argc > 0 ? 1 : 0;
  argv_.resize(static_cast<std::size_t>(argc_));
  argv_.push_back(nullptr);
}

}  // namespace ui
