// The command line: every command, options before and after it, and the
// usage errors a script can make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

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

// The rows also fix which complaint is made. "-1" starts with a dash and is called an unknown
// option, while "+1" gets as far as the number check. 70000 is above 65535, the highest port. A
// number is plain decimal digits, so "0x1" is refused.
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
    {"RemoteWithoutAddress", {"list", "--remote"}, "--remote needs HOST[:PORT]"},
    {"RemoteBadPort", {"list", "--remote", "h:70000"}, "not a remote address: 'h:70000' (HOST[:PORT])"},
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
  // Both spellings of --remote, after and before the command, must give the same host, port and
  // key number.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"info", "--remote=h:7", "2"},
        std::vector<std::string>{"--remote", "h:7", "info", "2"}}) {
    const ParsedArguments parsed = ParseArguments(words);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.remoteHost, "h");
    EXPECT_EQ(parsed.options.remotePort, 7);
    EXPECT_EQ(parsed.options.number, 2);
  }
  // "hid:3" sets both hidKey and the number 3. The last check below shows that a plain 3 leaves
  // hidKey false, so number alone doesn't tell which key is meant.
  const ParsedArguments hid = ParseArguments({"init", "hid:3", "--verbose"});
  ASSERT_EQ(hid.error, "");
  EXPECT_TRUE(hid.options.hidKey);
  EXPECT_EQ(hid.options.number, 3);
  EXPECT_TRUE(hid.options.verbose);
  EXPECT_TRUE(ParseArguments({"-v", "list"}).options.verbose);
  EXPECT_FALSE(ParseArguments({"info", "3"}).options.hidKey);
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
