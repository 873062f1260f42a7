#include "keysim/usb/usb_options.h"

#include "keylib/ascii.h"
#include "keysim/command_line.h"

namespace keysim::usb {

const char* const kUsage =
    "usage: keysim-usb [--key DESCRIPTION]... [--config FILE] [--wire-log FILE]\n"
    "                  [--control FIFO] [--enumerate-timeout SECONDS]\n"
    "       keysim-usb --help | --version\n"
    "Plugs emulated keys into this kernel as USB devices (dummy_hcd + FunctionFS).\n"
    "Keys: 'storage [rev=2.00] ...' or 'hid:hidraw<N> ...' (see keysim/usb/README.md).\n"
    "Prints 'key ...' lines and 'ready' once the host has bound every key;\n"
    "FIFO takes 'unplug <i>' and 'clear-wire'; SIGTERM unplugs all and ends.\n"
    "Each option takes its value as the next word or after '=' (--key=DESCRIPTION).\n";

namespace {

bool AddKey(const std::string& text, std::vector<KeyDescription>& keys, std::string& error) {
  KeyDescription key;
  if (!ParseKeyDescription(text, key, error)) {
    error = "--key '" + text + "': " + error;
    return false;
  }
  keys.push_back(key);
  return true;
}

bool ParseSeconds(const std::string& text, int& seconds) {
  return keylib::ParseWholeNumber(text, seconds, {.low = 1, .high = 3600});
}

enum OptionCode : int {
  kKey = 0x100,
  kConfig,
  kWireLog,
  kControl,
  kEnumerateTimeout,
  kHelp = 'h',
  kVersion = 'V'
};

constexpr option kLongOptions[] = {{"key", required_argument, nullptr, kKey},
                                   {"config", required_argument, nullptr, kConfig},
                                   {"wire-log", required_argument, nullptr, kWireLog},
                                   {"control", required_argument, nullptr, kControl},
                                   {"enumerate-timeout", required_argument, nullptr, kEnumerateTimeout},
                                   {"help", no_argument, nullptr, kHelp},
                                   {"version", no_argument, nullptr, kVersion},
                                   {nullptr, 0, nullptr, 0}};

bool ApplyValue(int code, const std::string& value, UsbOptions& options, std::string& error) {
  if (value.empty()) {  // nothing names a key, a file or a time
    for (const option& known : kLongOptions) {
      if (known.val == code) error = std::string("--") + known.name + " needs a value";
    }
    return false;
  }
  switch (code) {
    case kKey: return AddKey(value, options.keys, error);
    case kConfig: return ReadKeyConfigFile(value, options.keys, error);
    case kWireLog: options.wireLog = value; return true;
    case kControl: options.control = value; return true;
    case kEnumerateTimeout:
      if (ParseSeconds(value, options.enumerateTimeoutSeconds)) return true;
      error = "--enumerate-timeout takes 1 to 3600 seconds";
      return false;
    default: return true;
  }
}

bool CheckKeys(const std::vector<KeyDescription>& keys, std::string& error) {
  if (keys.empty()) {
    error = "no key given (--key or --config)";
    return false;
  }
  for (const KeyDescription& key : keys) {
    if (key.kind == KeyKind::Driver) {
      error = "a driver-route key (" + key.FileName() + ") has no USB form";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseUsbOptions(const std::vector<std::string>& args, UsbOptions& options, std::string& error) {
  const auto apply = [&options](int code, const std::string& value, std::string& why) {
    return ApplyValue(code, value, options, why);
  };
  const std::optional<Asked> asked = ReadCommandLine(args, kLongOptions, apply, error);
  if (!asked) return false;
  options.help = *asked == Asked::Help;
  options.version = *asked == Asked::Version;
  return *asked != Asked::Run || CheckKeys(options.keys, error);
}

std::optional<ControlCommand> ParseControlLine(std::string_view line, std::size_t keyCount,
                                               std::string& error) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  if (line == "clear-wire") return ControlCommand{ControlCommand::Kind::ClearWire, 0};
  if (line.starts_with("unplug ")) {
    std::string_view key = line.substr(7);
    if (key.starts_with("key")) key.remove_prefix(3);
    std::size_t index = 0;
    if (keylib::ParseWholeNumber(key, index) && index < keyCount) {
      return ControlCommand{ControlCommand::Kind::Unplug, index};
    }
    error = "no key '" + std::string(line.substr(7)) + "'";
    return std::nullopt;
  }
  error = "unknown control line '" + std::string(line) + "'";
  return std::nullopt;
}

}  // namespace keysim::usb
