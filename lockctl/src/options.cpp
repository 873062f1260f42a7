#include "options.h"

#include <charconv>

namespace lockctl {
namespace {

bool ParseDecimal(const std::string& text, uint32_t limit, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  uint64_t parsed = 0;
  std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (parsed > limit) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

struct CommandWord {
  const char* word;
  Command command;
};
constexpr CommandWord kCommands[] = {{"list", Command::List},
                                     {"info", Command::Info},
                                     {"init", Command::Init},
                                     {"drive-letter", Command::DriveLetter},
                                     {"watch", Command::Watch}};

Command CommandNamed(const std::string& word) {
  for (const CommandWord& c : kCommands)
    if (word == c.word) return c.command;
  return Command::None;
}

// Applies the words after the command word.
std::string ApplyOperands(Options& options, const std::vector<std::string>& operands) {
  const std::string& name = operands.front();
  const std::size_t extra = operands.size() - 1;
  switch (options.command) {
    case Command::List:
    case Command::Watch:
      return extra == 0 ? "" : name + " takes no operand";
    case Command::Info:
    case Command::Init: {
      if (extra > 1) return name + " takes at most one key number";
      uint32_t number = 0;
      if (extra == 1 && !ParseDecimal(operands[1], 2147483647u, number))
        return "not a key number: '" + operands[1] + "'";
      options.number = static_cast<int32_t>(number);
      return "";
    }
    case Command::DriveLetter:
      if (extra != 1 || (operands[1] != "show" && operands[1] != "hide"))
        return "drive-letter needs 'show' or 'hide'";
      options.showDriveLetter = operands[1] == "show";
      return "";
    case Command::None: break;
  }
  return "unknown command '" + name + "'";
}

// Handles one option word; i moves past a value it takes. Empty: fine.
std::string ApplyOption(Options& options, const std::vector<std::string>& arguments,
                        std::size_t& i) {
  const std::string& word = arguments[i];
  if (word == "--json") options.json = true;
  else if (word == "--help" || word == "-h") options.help = true;
  else if (word == "--version" || word == "-V") options.version = true;
  else if (word == "--remote" || word.starts_with("--remote=")) {
    std::string value;
    if (word == "--remote") {
      if (i + 1 >= arguments.size()) return "--remote needs HOST[:PORT]";
      value = arguments[++i];
    } else {
      value = word.substr(9);
    }
    options.remote = true;
    if (!ParseRemoteAddress(value, options.remoteHost, options.remotePort))
      return "not a remote address: '" + value + "' (HOST[:PORT])";
  } else {
    return "unknown option '" + word + "'";
  }
  return "";
}

std::string CheckCombination(const Options& options) {
  if (options.command == Command::None) return "no command given";
  const bool reading = options.command == Command::List || options.command == Command::Info;
  if (options.remote && !reading) return "--remote works only with list and info";
  return "";
}

}  // namespace

bool ParseRemoteAddress(const std::string& text, std::string& host, uint16_t& port) {
  std::string portText;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) portText = rest.substr(1);
    if (rest == ":") return false;
  } else {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
      return false;  // a bare IPv6 address needs brackets
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
      portText = text.substr(colon + 1);
      if (portText.empty()) return false;
    }
  }
  if (host.empty() || host.find_first_of(" \t/") != std::string::npos) return false;
  uint32_t value = 0;
  if (!portText.empty() && (!ParseDecimal(portText, 65535, value) || value == 0)) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && word.size() > 1 && word.front() == '-') {
      std::string error = ApplyOption(parsed.options, arguments, i);
      if (!error.empty() && parsed.error.empty()) parsed.error = error;
    } else {
      operands.push_back(word);
    }
  }
  if (parsed.options.help || parsed.options.version) return parsed;
  if (!parsed.error.empty()) return parsed;
  if (!operands.empty()) {
    parsed.options.command = CommandNamed(operands.front());
    parsed.error = ApplyOperands(parsed.options, operands);
    if (!parsed.error.empty()) return parsed;
  }
  parsed.error = CheckCombination(parsed.options);
  return parsed;
}

std::string UsageText() {
  return "Usage: lockctl [OPTION]... COMMAND [ARGUMENT]\n"
         "Administers the USB security keys attached to this machine.\n"
         "\n"
         "Commands:\n"
         "  list                   every key found: number, route, key path, ID, version\n"
         "  info [N]               ID, version, long ID and running time of key N (0)\n"
         "  init [N]               initialise key N (0), then read its version\n"
         "  drive-letter show|hide show or hide the drive letter of every key that supports it\n"
         "  watch                  key events, one line each: plugged, removed, moved, read\n"
         "\n"
         "Options (before or after the command):\n"
         "  --json                 print JSON (one document; one object per line for watch)\n"
         "  --remote HOST[:PORT]   list and info through the remote key service on HOST\n"
         "  -h, --help             print this help and exit\n"
         "  -V, --version          print the version and exit\n"
         "\n"
         "Exit status: 0 success, 1 no key, 2 usage error, 3 a key is present but this\n"
         "user may not open it, 4 the key failed the command, 5 the remote service failed.\n";
}

}  // namespace lockctl
