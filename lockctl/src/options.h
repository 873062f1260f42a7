// lockctl's command line: what the user asked for, parsed without any I/O.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lockctl {

enum class Command { None, List, Info, Init, DriveLetter, Watch };

struct Options {
  Command command = Command::None;
  int32_t number = 0;           // info, init: the key number
  bool hidKey = false;          // info, init: number counts the HID search's keys ("hid:N")
  bool showDriveLetter = true;  // drive-letter: show (true) or hide
  bool json = false;
  bool verbose = false;         // search reasons and the library's diagnostics on stderr
  bool help = false;
  bool version = false;
  bool remote = false;          // --remote given
  std::string remoteHost;
  uint16_t remotePort = 0;      // 0: the remote service's default port
};

struct ParsedArguments {
  Options options;
  std::string error;  // not empty: a usage error, in plain words
};

// Parses the arguments after the program name (getopt_long: --opt=VALUE and
// --opt VALUE alike). Options may stand before or after the command; "--" ends them.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

// "HOST", "HOST:PORT", "[V6ADDRESS]" or "[V6ADDRESS]:PORT"; false when malformed.
bool ParseRemoteAddress(const std::string& text, std::string& host, uint16_t& port);

// The usage text printed by --help.
std::string UsageText();

}  // namespace lockctl
