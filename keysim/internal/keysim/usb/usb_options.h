// keysim-usb's command line.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keysim/key_description.h"

namespace keysim::usb {

struct UsbOptions {
  std::vector<KeyDescription> keys;
  std::string wireLog;   // empty: no wire log
  std::string control;   // empty: no control pipe
  int enumerateTimeoutSeconds = 30;
  bool help = false;
  bool version = false;
};

extern const char* const kUsage;

// Parses the arguments (without the program name) with getopt_long: --opt=VALUE
// and --opt VALUE alike. On failure returns false and says why in error.
bool ParseUsbOptions(const std::vector<std::string>& args, UsbOptions& options, std::string& error);

// A line of the control pipe: "unplug <i>" / "unplug key<i>", "clear-wire".
struct ControlCommand {
  enum class Kind { Unplug, ClearWire };
  Kind kind = Kind::ClearWire;
  std::size_t key = 0;
};
std::optional<ControlCommand> ParseControlLine(std::string_view line, std::size_t keyCount,
                                               std::string& error);

}  // namespace keysim::usb
