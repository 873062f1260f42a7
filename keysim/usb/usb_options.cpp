#include "usb_options.h"

#include <charconv>

namespace keysim::usb {

const char* const kUsage =
    "usage: keysim-usb [--key DESCRIPTION]... [--config FILE] [--wire-log FILE]\n"
    "                  [--control FIFO] [--enumerate-timeout SECONDS]\n"
    "Plugs emulated keys into this kernel as USB devices (dummy_hcd + FunctionFS).\n"
    "Keys: 'storage [rev=2.00] ...' or 'hid:hidraw<N> ...' (see keysim/usb/README.md).\n"
    "Prints 'key ...' lines and 'ready' once the host has bound every key;\n"
    "FIFO takes 'unplug <i>' and 'clear-wire'; SIGTERM unplugs all and ends.\n";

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
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return ec == std::errc() && end == text.data() + text.size() && seconds > 0 && seconds <= 3600;
}

bool ApplyValue(const std::string& name, const std::string& value, UsbOptions& options,
                std::string& error) {
  if (name == "--key") return AddKey(value, options.keys, error);
  if (name == "--config") return ReadKeyConfigFile(value, options.keys, error);
  if (name == "--wire-log") options.wireLog = value;
  if (name == "--control") options.control = value;
  if (name == "--enumerate-timeout" && !ParseSeconds(value, options.enumerateTimeoutSeconds)) {
    error = "--enumerate-timeout takes 1 to 3600 seconds";
    return false;
  }
  return true;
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
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return true;
    }
    if (arg != "--key" && arg != "--config" && arg != "--wire-log" && arg != "--control" &&
        arg != "--enumerate-timeout") {
      error = "unknown argument '" + arg + "'";
      return false;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      error = arg + " needs a value";
      return false;
    }
    if (!ApplyValue(arg, args[++i], options, error)) return false;
  }
  return CheckKeys(options.keys, error);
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
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (ec == std::errc() && end == key.data() + key.size() && !key.empty() && index < keyCount) {
      return ControlCommand{ControlCommand::Kind::Unplug, index};
    }
    error = "no key '" + std::string(line.substr(7)) + "'";
    return std::nullopt;
  }
  error = "unknown control line '" + std::string(line) + "'";
  return std::nullopt;
}

}  // namespace keysim::usb
