// The administrator's consent that driveflag asks for when it starts, as a
// polkit authorisation: the window runs as the desktop user (key access comes
// from the udev rules), and polkit's agent has the user authenticate as an
// administrator, under X11 and Wayland alike.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <QString>
#include <string>

#include "ui/ui.h"

namespace driveflag {

inline constexpr const char* kPkcheckPath = "/usr/bin/pkcheck";
inline constexpr const char* kPolkitAction = "org.keytools.driveflag";

enum class Authorisation {
  Granted,
  NotAuthorised,  // polkit's rules refuse it, or the password was wrong
  NoAgent,        // no authentication agent could ask the user
  Dismissed,      // the user closed the authentication dialog
  Unavailable,    // pkcheck did not run, or polkit could not be asked
};

// Runs pkcheck (by its absolute path, no shell) for the action on process
// pid, letting polkit ask the user, and tells its exit status's meaning.
Authorisation AskPolkit(const std::string& pkcheckPath, pid_t pid);

// What the user is told when the right was not granted: that administrator
// rights were not granted, and why.
QString RefusalText(Authorisation refusal, const std::string& pkcheckPath = kPkcheckPath);

// Root holds the right already; any other user must be granted it. When the
// program may not run, says why on standard error and in a box to messages.
bool MayRun(ui::MessagePresenter& messages, const std::string& pkcheckPath = kPkcheckPath,
            bool root = ::geteuid() == 0);

}  // namespace driveflag
