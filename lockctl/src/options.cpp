#include "lockctl/options.h"

#include "cli/cli.h"
#include "lockctl/server_list.h"

#include <getopt.h>

#include <string_view>

#include "keylib/ascii.h"
#include "keylib/host_port.h"
#include "keylib/key_sizes.h"

namespace lockctl {
namespace {

constexpr std::size_t kMostDecimalDigits = 10;

bool ParseDecimal(const std::string& text, uint32_t limit, uint32_t& value) {
  return keylib::ParseWholeNumber(text, value, {.high = limit, .mostDigits = kMostDecimalDigits});
}

// "N" for the search's key N, "hid:N" for the HID search's.
bool ParseKeyAddress(const std::string& text, Options& options) {
  constexpr std::string_view kHidPrefix = "hid:";
  const bool hid = text.starts_with(kHidPrefix);
  uint32_t number = 0;
  // The limit is the largest int32_t, so the cast below can't turn negative. "hid:3" leaves "3" to
  // parse; "hid:" leaves an empty text, which is refused.
  if (!ParseDecimal(hid ? text.substr(kHidPrefix.size()) : text, 2147483647u, number)) return false;
  options.number = static_cast<int32_t>(number);
  options.hidKey = hid;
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
                                     {"watch", Command::Watch},
                                     {"discover", Command::Discover}};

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
    case Command::Discover:
      return extra == 0 ? "" : name + " takes no operand";
    case Command::Info:
    case Command::Init: {
      if (extra > 1) return name + " takes at most one key number";
      if (extra == 1 && (options.byId || options.byPath))
        return name + " takes a key number, --id or --path: one of them";
      if (extra == 1 && !ParseKeyAddress(operands[1], options))
        return "not a key number: '" + operands[1] + "'";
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

bool AnyTlsFile(const keylib::tls::Files& files) {
  return !files.certificate.empty() || !files.privateKey.empty() || !files.peerCa.empty();
}

std::string CheckCombination(const Options& options) {
  if (options.command == Command::None) return "no command given";
  const bool reading = options.command == Command::List || options.command == Command::Info;
  const bool naming = options.command == Command::Info || options.command == Command::Init;
  if (options.remote() && !reading) return "--remote works only with list and info";
  if (options.remote() && options.hidKey) return "--remote has no HID keys (hid:N)";
  if (options.byId && !naming) return "--id works only with info and init";
  if (options.byPath && options.command != Command::Info) return "--path works only with info";
  if (options.byId && options.byPath) return "--id and --path each name a key: give one";
  if (options.remote()) return "";
  if (AnyTlsFile(options.tls)) return "--tls-cert, --tls-key and --tls-ca work only with --remote";
  if (options.timeoutGiven) return "--timeout works only with --remote";
  if (!options.logFile.empty()) return "--log works only with --remote";
  return "";
}

}  // namespace

bool ParseRemoteAddress(const std::string& text, std::string& host, uint16_t& port) {
  // A bare IPv6 address needs brackets; no port named is port 0.
  std::string name;
  uint16_t number = 0;
  if (!keylib::ParseHostPort(text, name, number, {.mostPortDigits = kMostDecimalDigits}) ||
      name.find_first_of(" \t/") != std::string::npos)
    return false;
  host = name;
  port = number;
  return true;
}

bool ParseKeyId(const std::string& text, uint32_t& id) {
  return text.size() == 8 && keylib::ParseWholeNumber(text, id, {.base = 16});
}

bool ParseSeconds(const std::string& text, std::chrono::milliseconds& time) {
  constexpr uint32_t kMostSeconds = 3600;
  const std::size_t dot = text.find('.');
  uint32_t whole = 0, fraction = 0;
  if (!ParseDecimal(text.substr(0, dot), kMostSeconds, whole)) return false;
  if (dot != std::string::npos) {
    std::string digits = text.substr(dot + 1);
    if (digits.empty() || digits.size() > 3 || !ParseDecimal(digits, 999, fraction)) return false;
    while (digits.size() < 3) digits += '0', fraction *= 10;
  }
  const auto total = std::chrono::milliseconds(uint64_t{whole} * 1000 + fraction);
  if (total.count() == 0 || total > std::chrono::seconds(kMostSeconds)) return false;
  time = total;
  return true;
}

namespace {

enum OptionCode : int {
  kOperand = 1,  // getopt_long's code for a word that is no option, given in order
  kJson = 0x100,
  kRemote,
  kTlsCert,
  kTlsKey,
  kTlsCa,
  kTimeout,
  kLog,
  kId,
  kPath,
  kHelp = 'h',
  kVersion = 'V',
  kVerbose = 'v',
};

constexpr option kLongOptions[] = {{"json", no_argument, nullptr, kJson},
                                   {"remote", required_argument, nullptr, kRemote},
                                   {"tls-cert", required_argument, nullptr, kTlsCert},
                                   {"tls-key", required_argument, nullptr, kTlsKey},
                                   {"tls-ca", required_argument, nullptr, kTlsCa},
                                   {"timeout", required_argument, nullptr, kTimeout},
                                   {"log", required_argument, nullptr, kLog},
                                   {"id", required_argument, nullptr, kId},
                                   {"path", required_argument, nullptr, kPath},
                                   {"verbose", no_argument, nullptr, kVerbose},
                                   {"help", no_argument, nullptr, kHelp},
                                   {"version", no_argument, nullptr, kVersion},
                                   {nullptr, 0, nullptr, 0}};

// What getopt_long refused, in plain words.
std::string RefusedOption(const std::vector<char*>& argv, int code) {
  const std::string word = cli::RefusedOptionWord(static_cast<int>(argv.size()), argv.data());
  if (code == ':') return word == "--remote" ? "--remote needs HOST[:PORT], @FILE or auto" : word + " needs a value";
  if (word.starts_with("--") && optopt != 0) return "option '" + word + "' takes no value";
  return "unknown option '" + word + "'";
}

std::string ApplyOption(Options& options, int code, const char* value) {
  switch (code) {
    case kJson: options.json = true; break;
    case kVerbose: options.verbose = true; break;
    case kHelp: options.help = true; break;
    case kVersion: options.version = true; break;
    case kRemote: {
      const std::string text = value;
      ServerAddress address;
      if (text == "@") return "--remote @FILE needs a file name";
      if (!text.starts_with('@') && text != "auto" && !ParseServerAddress(text, address))
        return "not a remote address: '" + text + "' ([tls://|plain://]HOST[:PORT], @FILE or auto)";
      options.remotes.push_back(text);
      break;
    }
    case kTlsCert: options.tls.certificate = value; break;
    case kTlsKey: options.tls.privateKey = value; break;
    case kTlsCa: options.tls.peerCa = value; break;
    case kLog: options.logFile = value; break;
    case kTimeout:
      options.timeoutGiven = true;
      if (!ParseSeconds(value, options.timeout))
        return "not a time in seconds: '" + std::string(value) + "' (more than 0, at most 3600)";
      break;
    case kId:
      options.byId = true;
      if (!ParseKeyId(value, options.id))
        return "not a key ID: '" + std::string(value) + "' (eight hexadecimal digits)";
      break;
    case kPath:
      options.byPath = true;
      options.path = value;
      if (options.path.empty() || options.path.size() >= keylib::kKeyPathSize)
        return "--path needs a key path (1 to 259 bytes)";
      break;
    default: break;
  }
  return "";
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  std::vector<std::string> words{"lockctl"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or change once this loop has
  // run.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  std::vector<std::string> operands;
  opterr = 0;  // errors are told in our own words
  optind = 0;  // start afresh
  int code = 0;
  // "-": operands come back in order, so options may stand before or after
  // the command whatever POSIXLY_CORRECT says; ":": a missing value is ':'.
  while ((code = getopt_long(argc, argv.data(), "-:hVv", kLongOptions, nullptr)) != -1) {
    std::string error;
    if (code == kOperand) operands.emplace_back(optarg);
    else if (code == '?' || code == ':') error = RefusedOption(argv, code);
    else error = ApplyOption(parsed.options, code, optarg);
    // The first error is kept and the loop goes on, so that a later --help is still seen: "--bogus
    // --help" prints the help.
    if (!error.empty() && parsed.error.empty()) parsed.error = error;
  }
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);  // after "--"
  optind = 0;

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
         "Administers the USB security keys attached to this machine, or with --remote\n"
         "those of one or many key services (lockserver).\n"
         "\n"
         "Commands:\n"
         "  list                        every key: number, route, key path, ID, version\n"
         "  info [N|hid:N]              ID, version, long ID and running time of key N (0)\n"
         "  info --id ID                the same for the key with that ID, on any service\n"
         "  info --path PATH            the same for the key at PATH, without a search\n"
         "  init [N|hid:N|--id ID]      initialise key N (0), then read its version\n"
         "  drive-letter show|hide      show or hide the drive letter of every key that\n"
         "                              supports it\n"
         "  watch                       key events, one line each: plugged, removed,\n"
         "                              moved, read\n"
         "  discover                    the key services announced on the network\n"
         "                              (DNS-SD), found within 2 seconds\n"
         "\n"
         "Options (before or after the command):\n"
         "  --json                      print JSON (one document; for watch one object\n"
         "                              per line)\n"
         "  --remote=HOST[:PORT]        list and info through the key service on HOST;\n"
         "                              given again, every service is asked at once\n"
         "  --remote=@FILE              the services listed in FILE, one a line\n"
         "  --remote=auto               the services discover finds\n"
         "  --timeout=SECONDS           time limit of the whole remote command (5)\n"
         "  --tls-cert=FILE             this client's certificate (PEM): TLS to services\n"
         "  --tls-key=FILE              its private key (PEM)\n"
         "  --tls-ca=FILE               the CA the services' certificates chain to (PEM)\n"
         "  --log=FILE                  append remote mode's error records to FILE\n"
         "  -v, --verbose               also say on stderr why the searches passed over\n"
         "                              devices and what the key library reports\n"
         "  -h, --help                  print this help and exit\n"
         "  -V, --version               print the version and exit\n"
         "\n"
         "Keys are numbered 0, 1, ... in the search's order; HID keys, found by a search\n"
         "of their own, are hid:0, hid:1, ... The TLS options may also stand in\n"
         "~/.config/keytools/client.conf or /etc/keytools/client.conf; with them every\n"
         "service is asked over TLS but one named plain://HOST (tls://HOST asks for it).\n"
         "\n"
         "Exit status: 0 success, 1 no key, 2 usage error, 3 a key is present but this\n"
         "user may not open it, 4 the key failed the command, 5 the remote service\n"
         "failed (or DNS-SD could not be asked), 6 the output could not be written,\n"
         "7 some services failed (the others' keys are listed), 8 two keys have the ID\n"
         "asked for.\n";
}

}  // namespace lockctl
