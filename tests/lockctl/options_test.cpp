// The command line: every command, options before and after it, and the
// usage errors a script can make.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lockctl/options.h"

namespace lockctl {
namespace {

// One accepted command line and the options expected from it. Each row of kGood becomes a test of
// its own, in which Parses hands arguments to ParseArguments and compares the result field by
// field. show is true in all rows but the one for hide, because that is the value when
// drive-letter isn't given.
struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  Command command;
  int32_t number;
  bool json;
  bool show;
};

// gtest finds this through the argument's namespace and prints the row's name in messages instead
// of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class Parses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parses, GivesTheCommandAndItsOptions) {
  const ParseCase& c = GetParam();
  const ParsedArguments parsed = ParseArguments(c.arguments);
  // Stops here on a refusal, since the options are worth comparing only after a successful parse.
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.command, c.command);
  EXPECT_EQ(parsed.options.number, c.number);
  EXPECT_EQ(parsed.options.json, c.json);
  EXPECT_EQ(parsed.options.showDriveLetter, c.show);
}

// 2147483647 is the largest int32_t and so the last number accepted; kBad holds the one after it.
// After "--", the 3 is read as an operand.
const ParseCase kGood[] = {
    {"List", {"list"}, Command::List, 0, false, true},
    {"JsonBefore", {"--json", "info", "0"}, Command::Info, 0, true, true},
    {"JsonAfter", {"info", "0", "--json"}, Command::Info, 0, true, true},
    {"JsonBetween", {"info", "--json", "7"}, Command::Info, 7, true, true},
    {"InfoDefaultsToKeyZero", {"info"}, Command::Info, 0, false, true},
    {"LargestNumber", {"init", "2147483647"}, Command::Init, 2147483647, false, true},
    {"Hide", {"drive-letter", "hide"}, Command::DriveLetter, 0, false, false},
    {"Show", {"--json", "drive-letter", "show"}, Command::DriveLetter, 0, true, true},
    {"Watch", {"watch", "--json"}, Command::Watch, 0, true, true},
    {"DoubleDashEndsOptions", {"info", "--", "3"}, Command::Info, 3, false, true},
};
// The row's name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lockctl, Parses, ::testing::ValuesIn(kGood),
                         [](const auto& p) { return std::string(p.param.name); });

// One refused command line and its message, compared in full, so a change of wording in the parser
// needs the same change here.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class RefusesUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(RefusesUsage, WithAPlainReason) {
  const ParsedArguments parsed = ParseArguments(GetParam().arguments);
  EXPECT_EQ(parsed.error, GetParam().error);
}

const UsageCase kBad[] = {
    {"Nothing", {}, "no command given"},
    {"OnlyOptions", {"--json"}, "no command given"},
    {"UnknownCommand", {"frob"}, "unknown command 'frob'"},
    {"UnknownOption", {"list", "--jsn"}, "unknown option '--jsn'"},
    {"NegativeNumber", {"info", "-1"}, "unknown option '-1'"},
    {"NumberTooLarge", {"info", "2147483648"}, "not a key number: '2147483648'"},
    {"NumberWithSign", {"info", "+1"}, "not a key number: '+1'"},
    {"NumberNotDecimal", {"info", "0x1"}, "not a key number: '0x1'"},
    {"TwoNumbers", {"info", "1", "2"}, "info takes at most one key number"},
    {"ListOperand", {"list", "0"}, "list takes no operand"},
    {"DriveLetterWithoutMode", {"drive-letter"}, "drive-letter needs 'show' or 'hide'"},
    {"DriveLetterBadMode", {"drive-letter", "on"}, "drive-letter needs 'show' or 'hide'"},
    {"RemoteWithoutAddress", {"list", "--remote"}, "--remote needs HOST[:PORT], @FILE or auto"},
    {"RemoteBadPort", {"list", "--remote", "h:70000"}, "not a remote address: 'h:70000' ([tls://|plain://]HOST[:PORT], @FILE or auto)"},
    {"RemoteFileWithoutName", {"list", "--remote", "@"}, "--remote @FILE needs a file name"},
    {"TlsWithoutRemote", {"list", "--tls-cert", "c.pem"}, "--tls-cert, --tls-key and --tls-ca work only with --remote"},
    {"TimeoutWithoutRemote", {"list", "--timeout", "2"}, "--timeout works only with --remote"},
    {"LogWithoutRemote", {"list", "--log=x"}, "--log works only with --remote"},
    {"TimeoutZero", {"list", "--remote=h", "--timeout=0"}, "not a time in seconds: '0' (more than 0, at most 3600)"},
    {"TimeoutFourDecimals", {"list", "--remote=h", "--timeout=0.0001"}, "not a time in seconds: '0.0001' (more than 0, at most 3600)"},
    {"TimeoutTooLong", {"list", "--remote=h", "--timeout=3600.5"}, "not a time in seconds: '3600.5' (more than 0, at most 3600)"},
    {"TimeoutNegative", {"list", "--remote=h", "--timeout=-1"}, "not a time in seconds: '-1' (more than 0, at most 3600)"},
    {"IdShort", {"info", "--id", "CAFE001"}, "not a key ID: 'CAFE001' (eight hexadecimal digits)"},
    {"IdNotHex", {"info", "--id", "CAFE000G"}, "not a key ID: 'CAFE000G' (eight hexadecimal digits)"},
    {"IdAndNumber", {"info", "--id", "CAFE0001", "0"}, "info takes a key number, --id or --path: one of them"},
    {"IdAndPath", {"info", "--id", "CAFE0001", "--path", "p"}, "--id and --path each name a key: give one"},
    {"IdForList", {"list", "--id", "CAFE0001"}, "--id works only with info and init"},
    {"PathForInit", {"init", "--path", "p"}, "--path works only with info"},
    {"EmptyPath", {"info", "--path="}, "--path needs a key path (1 to 259 bytes)"},
    {"RemoteForInit", {"init", "--remote", "h"}, "--remote works only with list and info"},
    {"RemoteForWatch", {"watch", "--remote=h:1"}, "--remote works only with list and info"},
    {"RemoteForAHidKey", {"info", "--remote=h", "hid:0"}, "--remote has no HID keys (hid:N)"},
    {"ValueForAFlag", {"list", "--json=yes"}, "option '--json' takes no value"},
    {"HidWithoutNumber", {"info", "hid:"}, "not a key number: 'hid:'"},
    {"UnknownShortOption", {"list", "-x"}, "unknown option '-x'"},
};
INSTANTIATE_TEST_SUITE_P(Lockctl, RefusesUsage, ::testing::ValuesIn(kBad),
                         [](const auto& p) { return std::string(p.param.name); });

// "frob" alone is an unknown command, but with --help beside it the error stays empty. -V needs no
// command at all.
TEST(LockctlOptions, HelpAndVersionWinOverEverythingElse) {
  EXPECT_TRUE(ParseArguments({"frob", "--help"}).options.help);
  EXPECT_EQ(ParseArguments({"frob", "--help"}).error, "");
  EXPECT_TRUE(ParseArguments({"-V"}).options.version);
}

TEST(LockctlOptions, ValuesWithEqualsOrApartAndTheHidAddress) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"info", "--remote=h:7", "2"},
        std::vector<std::string>{"--remote", "h:7", "info", "2"}}) {
    const ParsedArguments parsed = ParseArguments(words);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.remotes, std::vector<std::string>{"h:7"});
    EXPECT_EQ(parsed.options.number, 2);
  }
  const ParsedArguments hid = ParseArguments({"init", "hid:3", "--verbose"});
  ASSERT_EQ(hid.error, "");
  EXPECT_TRUE(hid.options.hidKey);
  EXPECT_EQ(hid.options.number, 3);
  EXPECT_TRUE(hid.options.verbose);
  EXPECT_TRUE(ParseArguments({"-v", "list"}).options.verbose);
  EXPECT_FALSE(ParseArguments({"info", "3"}).options.hidKey);
}

TEST(LockctlOptions, AFleetCommandLine) {
  const ParsedArguments parsed =
      ParseArguments({"list", "--remote=a", "--remote", "[::1]:9", "--remote=@hosts", "--timeout=2.5",
                      "--tls-cert", "c.pem", "--tls-key=k.pem", "--tls-ca", "ca.pem", "--log", "l.txt"});
  ASSERT_EQ(parsed.error, "");
  const Options& o = parsed.options;
  EXPECT_EQ(o.remotes, (std::vector<std::string>{"a", "[::1]:9", "@hosts"}));
  EXPECT_EQ(o.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(o.tls.certificate, "c.pem");
  EXPECT_EQ(o.tls.privateKey, "k.pem");
  EXPECT_EQ(o.tls.peerCa, "ca.pem");
  EXPECT_EQ(o.logFile, "l.txt");
  EXPECT_EQ(ParseArguments({"list", "--remote=a"}).options.timeout, kDefaultTimeout);
}

TEST(LockctlOptions, KeysByIdOrPath) {
  const ParsedArguments info = ParseArguments({"info", "--id=cafe0001"});
  ASSERT_EQ(info.error, "");
  EXPECT_TRUE(info.options.byId);
  EXPECT_EQ(info.options.id, 0xCAFE0001u);
  const ParsedArguments init = ParseArguments({"--id", "FFFFFFFF", "init"});
  ASSERT_EQ(init.error, "");
  EXPECT_EQ(init.options.id, 0xFFFFFFFFu);
  const ParsedArguments path = ParseArguments({"info", "--path", "\\\\.\\MyTokvar0", "--remote=h"});
  ASSERT_EQ(path.error, "");
  EXPECT_TRUE(path.options.byPath);
  EXPECT_EQ(path.options.path, "\\\\.\\MyTokvar0");
}

TEST(LockctlOptions, Seconds) {
  const std::pair<const char*, long> cases[] = {{"5", 5000}, {"0.5", 500}, {"2.25", 2250}, {"0.001", 1},
                                                {"3600", 3600000}, {"1.", -1}, {".5", -1}, {"1e3", -1}, {"", -1}};
  for (const auto& [text, ms] : cases) {
    std::chrono::milliseconds time{0};
    ASSERT_EQ(ParseSeconds(text, time), ms >= 0) << text;
    if (ms >= 0) {
      EXPECT_EQ(time.count(), ms) << text;
    }
  }
}

TEST(LockctlOptions, HelpLinesFitAndDescriptionsStandApart) {
  std::istringstream lines(UsageText());
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 80u) << line;
    // An entry's description starts after at least two spaces, in one column.
    if (!line.starts_with("  ") || line.size() <= 30 || line[2] == ' ') continue;
    EXPECT_EQ(line.substr(28, 2), "  ") << line;
    EXPECT_NE(line[30], ' ') << line;
  }
}

// A port of 0 means that the text named none. host and port count only in rows where valid is
// true.
struct AddressCase {
  const char* text;
  bool valid;
  const char* host;
  uint16_t port;
};

// An IPv6 address needs brackets, since in "::1" a colon could also begin the port. A colon must
// be followed by a port from 1 to 65535: "host:" and "host:0" are both refused.
TEST(LockctlOptions, RemoteAddresses) {
  const AddressCase cases[] = {
      {"keys.example", true, "keys.example", 0}, {"10.0.0.2:4770", true, "10.0.0.2", 4770},
      {"[::1]", true, "::1", 0},                 {"[::1]:65535", true, "::1", 65535},
      {"::1", false, "", 0},                     {"host:", false, "", 0},
      {"host:0", false, "", 0},                  {"[::1", false, "", 0},
      {"", false, "", 0},                        {"[]:1", false, "", 0},
  };
  for (const AddressCase& c : cases) {
    // Fresh for each row, so that nothing left by the row before can satisfy a check.
    std::string host;
    uint16_t port = 0;
    ASSERT_EQ(ParseRemoteAddress(c.text, host, port), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace lockctl
