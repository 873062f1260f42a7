// lockctl's command line: what the user asked for, parsed without any I/O.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "keylib/tls/tls.h"

namespace lockctl {

enum class Command { None, List, Info, Init, DriveLetter, Watch, Discover };

inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

struct Options {
  Command command = Command::None;
  int32_t number = 0;           // info, init: the key number
  bool hidKey = false;          // info, init: number counts the HID search's keys ("hid:N")
  bool byId = false;            // info, init: the key is named by --id
  uint32_t id = 0;
  bool byPath = false;          // info: the key is named by --path (no search)
  std::string path;
  bool showDriveLetter = true;  // drive-letter: show (true) or hide
  bool json = false;
  bool verbose = false;         // search reasons and the library's diagnostics on stderr
  bool help = false;
  bool version = false;
  // --remote values in order: "HOST[:PORT]" (checked) or "@FILE" (read later).
  std::vector<std::string> remotes;
  bool remote() const { return !remotes.empty(); }
  keylib::tls::Files tls;       // --tls-cert, --tls-key, --tls-ca (empty: not given)
  std::chrono::milliseconds timeout = kDefaultTimeout;  // the whole remote command's
  bool timeoutGiven = false;
  std::string logFile;          // --log: where remote mode's error records go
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
// Eight hexadecimal digits, either case, as list and info print an ID.
bool ParseKeyId(const std::string& text, uint32_t& id);
// Seconds: "5", "0.5", "2.25" (at most three decimals), more than 0 and at
// most an hour.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& time);

// The usage text printed by --help.
std::string UsageText();

}  // namespace lockctl
