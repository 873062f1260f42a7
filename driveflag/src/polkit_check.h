// The administrator's consent that driveflag asks for when it starts, as a
// polkit authorisation: the window runs as the desktop user (key access comes
// from the udev rules), and polkit's agent has the user authenticate as an
// administrator, under X11 and Wayland alike.
#pragma once
#include <sys/types.h>

#include <string>

namespace driveflag {

inline constexpr const char* kPkcheckPath = "/usr/bin/pkcheck";
inline constexpr const char* kPolkitAction = "org.keytools.driveflag";

enum class Authorisation { Granted, Refused, Unavailable };

// Runs pkcheck (by its absolute path, no shell) for the action on process
// pid, letting polkit ask the user. Exit 0 is Granted; not authorised, no
// agent or a dismissed dialog is Refused; anything else Unavailable.
Authorisation AskPolkit(const std::string& pkcheckPath, pid_t pid);

// Root holds the right already; any other user must be granted it. Says on
// standard error why the program may not run.
bool MayRun(const std::string& pkcheckPath = kPkcheckPath);

}  // namespace driveflag
