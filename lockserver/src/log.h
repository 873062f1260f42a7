// One line per event on standard error (the journal when systemd runs us),
// each with its syslog priority.
#pragma once
#include <string>

namespace lockserver {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

void LogLine(Priority priority, const std::string& line);

// An event of no particular weight: Info.
inline void LogLine(const std::string& line) { LogLine(Priority::Info, line); }

}  // namespace lockserver
