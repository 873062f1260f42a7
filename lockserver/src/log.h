// One line per event on standard error (the journal when systemd runs us).
#pragma once
#include <string>

namespace lockserver {

void LogLine(const std::string& line);

}  // namespace lockserver
