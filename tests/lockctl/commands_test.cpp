// lockctl's commands on simulated machines: the JSON a script reads, and the
// exit status that tells no key, no permission and a failing key apart.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "lockctl/commands.h"
#include "lockctl/reports.h"
#include "testsupport/simulated_keys.h"

namespace lockctl {
namespace {

using keysim::EmulatedKey;
using keysim::KeyValues;

// Runs lockctl's list, info, init and drive letter commands on simulated keys and compares exit
// status, JSON and text. In the fixture a test attaches emulated keys to the machine and sets up
// denials or faults, then the library is built over that machine, and a Run function returns an
// outcome whose report the Json and Text functions render. Errors and notes travel beside the
// report, so a failed command can still give complete JSON. The drive letter tests use a separate
// set of simulated keys and need no machine.
KeyValues ExtremeValues() {
  KeyValues v;
  v.id = 0xFFFFFFFFu;
  v.version = 255;
  v.longId.fill(0xFF);
  v.periods = 429496728u;  // the most whole minutes that still fit 32 bits
  v.countdown = 1;
  return v;
}

// A key path as JSON writes it: each backslash doubled.
std::string JsonPath(const std::string& path) {
  std::string out;
  // Only backslashes are escaped, so the path must hold no quotes or control characters.
  // \\.\MyTokvar0 becomes \\\\.\\MyTokvar0.
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

class LockctlCommands : public ::testing::Test {
 protected:
  EmulatedKey& NewKey(KeyValues values = {}) {
    keys_.push_back(std::make_unique<EmulatedKey>(values));
    return *keys_.back();
  }
  keylib::KeyLibrary& library() {
    if (!library_) library_ = std::make_unique<keylib::KeyLibrary>(machine_, keylib::presets::Lockctl());
    return *library_;
  }
  bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::unique_ptr<EmulatedKey>> keys_;  // outlive the machine
  keysim::SimulatedMachine machine_;
  // Declared last and so destroyed first, before the machine it was built on.
  std::unique_ptr<keylib::KeyLibrary> library_;
};

TEST_F(LockctlCommands, ListGivesEveryRouteInSearchOrder) {
  KeyValues plain;
  // Zero is a real value here: the report must show "00000000" and 0, not null.
  plain.id = 0;
  plain.version = 0;
  // Slot 2 is attached before slot 0, and the driver keys before the mass storage key, so the
  // expected order can only come from the search.
  machine_.AddDriverKey(2, NewKey(plain));
  machine_.AddDriverKey(0, NewKey(ExtremeValues()));
  const std::string storage = machine_.AddMassStorageKey(NewKey());
  const std::string hid = machine_.AddHidKey(0x1209, 0x0001, &NewKey());
  const auto outcome = RunList(library());
  EXPECT_EQ(outcome.exit, Exit::Ok);
  EXPECT_TRUE(outcome.errors.empty());
  // Mass storage and driver keys share one numbering, 0 to 2, while the HID key starts again at 0.
  // Eight backslashes in this source are four in the JSON and two in the path.
  const std::string expected =
      "{\"keys\":["
      "{\"number\":0,\"route\":\"mass-storage\",\"path\":\"" + JsonPath(storage) +
      "\",\"id\":\"12345678\",\"version\":17,\"result\":0},"
      "{\"number\":1,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar0\","
      "\"id\":\"FFFFFFFF\",\"version\":255,\"result\":0},"
      "{\"number\":2,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar2\","
      "\"id\":\"00000000\",\"version\":0,\"result\":0},"
      "{\"number\":0,\"route\":\"hid\",\"path\":\"" + JsonPath(hid) +
      "\",\"id\":\"12345678\",\"version\":17,\"result\":0}"
      "],\"passed_over\":[]}\n";
  EXPECT_EQ(ListJson(outcome.report), expected);
  const std::string text = ListText(outcome.report);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "0  mass-storage  " + storage + "  ID 12345678  version 17");
}

TEST_F(LockctlCommands, InfoOfAKeyWithExtremeValues) {
  machine_.AddDriverKey(0, NewKey(ExtremeValues()));
  const auto outcome = RunInfo(library(), 0);
  ASSERT_EQ(outcome.exit, Exit::Ok);
  // The expected time works out with ten-minute periods and 360-day years: 429496728 * 10 minutes
  // is 2982616 days and 4 hours, or 8285 years, 16 days and 4 hours. The remaining 9:59 is one
  // period less the countdown of 1 second. The long ID prints two digits a byte, so 512 digits are
  // 256 bytes.
  const std::string expected =
      "{\"number\":0,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar0\","
      "\"id\":\"FFFFFFFF\",\"version\":255,\"long_id\":\"" + std::string(512, 'F') +
      "\",\"running_time\":{\"years\":8285,\"months\":0,\"days\":16,\"hours\":4,"
      "\"minutes\":9,\"seconds\":59},\"periods\":429496728,\"countdown\":1,\"result\":0}\n";
  EXPECT_EQ(InfoJson(outcome.report), expected);
  EXPECT_EQ(InfoText(outcome.report),
            "key 0: driver  \\\\.\\MyTokvar0\nID: FFFFFFFF\nversion: 255\n"
            "running time: 8285 years, 0 months, 16 days, 4 hours, 9 minutes, 59 seconds "
            "(periods 429496728, countdown 1)\nlong ID: " + std::string(512, 'F') + "\n");
}

TEST_F(LockctlCommands, InfoWithoutAKeyIsNoKey) {
  const auto outcome = RunInfo(library(), 0);
  EXPECT_EQ(outcome.exit, Exit::NoKey);
  EXPECT_EQ(outcome.errors, std::vector<std::string>{"key 0: no such key is attached (result -53)"});
  // Everything but the number asked for and the result is null, so a script can tell a missing key
  // from one whose values are zero.
  EXPECT_EQ(InfoJson(outcome.report),
            "{\"number\":0,\"route\":null,\"path\":null,\"id\":null,\"version\":null,"
            "\"long_id\":null,\"running_time\":null,\"periods\":null,\"countdown\":null,"
            "\"result\":-53}\n");
  // The text report stays empty; what went wrong is told in errors alone.
  EXPECT_EQ(InfoText(outcome.report), "");
}

TEST_F(LockctlCommands, ADriverDeviceThisUserMayNotOpenIsNoPermission) {
  machine_.AddDriverKey(3, NewKey());
  machine_.DenyAccess("\\\\.\\MyTokvar3");
  // The refused device gets no number, so number 0 finds nothing, just as on an empty machine. The
  // denial met during the search is what turns NoKey into NoPermission.
  const auto info = RunInfo(library(), 0);
  EXPECT_EQ(info.exit, Exit::NoPermission);
  EXPECT_TRUE(Mentions(info.errors, "\\\\.\\MyTokvar3 passed over: permission denied (errno 13"));
  EXPECT_TRUE(Mentions(info.errors, "udev rules 70-keytools.rules"));
  EXPECT_TRUE(Mentions(info.errors, "group keytools"));
  const auto list = RunList(library());
  EXPECT_EQ(list.exit, Exit::NoPermission);
  EXPECT_NE(ListJson(list.report).find("\"passed_over\":[{\"path\":\"\\\\\\\\.\\\\MyTokvar3\","
                                       "\"device\":\"\",\"reason\":\"permission denied\","
                                       "\"errno\":13}]"),
            std::string::npos);
}

TEST_F(LockctlCommands, AFoundKeyWhosePathMayNotBeOpenedIsNoPermission) {
  machine_.AddDriverKey(0, NewKey());
  const std::string storage = machine_.AddMassStorageKey(NewKey());
  machine_.DenyAccess(storage);  // found by its interface path, refused at the command
  const auto list = RunList(library());
  EXPECT_EQ(list.exit, Exit::NoPermission);
  // Unlike a refused driver device, this key was already found, so it stays in the list as number
  // 0 with its own result and the driver key is number 1. One refused key decides the exit status
  // of the whole list, though the other was read.
  ASSERT_EQ(list.report.keys.size(), 2u);
  EXPECT_EQ(list.report.keys[0].result, keylib::kResultPathNotOpened);
  EXPECT_EQ(list.report.keys[1].result, keylib::kResultSuccess);
  EXPECT_TRUE(Mentions(list.errors, "permission denied"));
  EXPECT_EQ(RunInfo(library(), 0).exit, Exit::NoPermission);
  EXPECT_EQ(RunInfo(library(), 1).exit, Exit::Ok);
}

TEST_F(LockctlCommands, ARefusingKeyFailsTheCommand) {
  EmulatedKey& key = NewKey();
  key.faults().refuse = true;
  machine_.AddDriverKey(0, key);
  const auto info = RunInfo(library(), 0);
  EXPECT_EQ(info.exit, Exit::KeyFailed);
  EXPECT_EQ(info.report.result, keylib::kResultNotConfirmed);
  EXPECT_TRUE(Mentions(info.errors, "the key did not confirm the command (result -50)"));
  EXPECT_EQ(RunList(library()).exit, Exit::KeyFailed);
  // The initialising command itself is refused, so no version is asked for: version and
  // version_result are null, not a second error.
  const auto init = RunInit(library(), 0);
  EXPECT_EQ(init.exit, Exit::KeyFailed);
  EXPECT_EQ(InitJson(init.report),
            "{\"number\":0,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar0\","
            "\"version\":null,\"version_result\":null,\"result\":-50}\n");
}

TEST_F(LockctlCommands, InitInitialisesThenReadsTheVersion) {
  EmulatedKey& key = NewKey();
  machine_.AddDriverKey(1, key);
  // Number 0 is the first key found, although it sits in slot 1.
  const auto init = RunInit(library(), 0);
  EXPECT_EQ(init.exit, Exit::Ok);
  // Read from the emulated key itself, which shows that the command reached it and not only that
  // success was reported.
  EXPECT_TRUE(key.values().initialised);
  EXPECT_EQ(InitJson(init.report),
            "{\"number\":0,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar1\","
            "\"version\":17,\"version_result\":0,\"result\":0}\n");
  // The 1 in MyTokvar1 is no address: with a single key attached, number 1 does not exist.
  EXPECT_EQ(RunInit(library(), 1).exit, Exit::NoKey);
}

TEST(LockctlExit, ForResults) {
  EXPECT_EQ(ExitForResult(0, 0), Exit::Ok);
  EXPECT_EQ(ExitForResult(-50, 0), Exit::KeyFailed);
  // The second argument is an errno, and for -51 it decides: EACCES and EPERM mean no permission,
  // ENOENT no key, and EIO a failing key.
  EXPECT_EQ(ExitForResult(-51, EACCES), Exit::NoPermission);
  EXPECT_EQ(ExitForResult(-51, EPERM), Exit::NoPermission);
  EXPECT_EQ(ExitForResult(-51, ENOENT), Exit::NoKey);
  EXPECT_EQ(ExitForResult(-51, EIO), Exit::KeyFailed);
  EXPECT_EQ(ExitForResult(-53, 0), Exit::NoKey);
  EXPECT_EQ(ExitForResult(-1088, 0), Exit::RemoteFailed);
  EXPECT_EQ(ExitForResult(-1089, 0), Exit::RemoteFailed);
  EXPECT_EQ(ExitForResult(-2003, 0), Exit::RemoteFailed);
}

struct DriveLetterCase {
  const char* name;
  std::vector<driveflag::KeySpec> keys;
  Exit exit;
  // Without the final newline, which the test adds before comparing.
  const char* json;
};

void PrintTo(const DriveLetterCase& c, std::ostream* os) { *os << c.name; }

class LockctlDriveLetter : public ::testing::TestWithParam<DriveLetterCase> {};

TEST_P(LockctlDriveLetter, ReportsEveryKey) {
  driveflag::SimulatedKeys keys(GetParam().keys, driveletters::kHideDriveLetter);
  // With true the report's mode is "show", as in each expected JSON below.
  const auto outcome = RunDriveLetter(keys, true);
  EXPECT_EQ(outcome.exit, GetParam().exit);
  EXPECT_EQ(DriveLetterJson(outcome.report), std::string(GetParam().json) + "\n");
}

using driveflag::KeyFault;
// Versions 16 and 100 are not supported here, while 17, 19 and 255 are. Keys that all lack support
// exit as NoKey, though they are listed with result 0. A failed setting keeps the version in the
// report; a failed read leaves it null. An unreadable key alone sums up as "none set", but beside
// a key that was set as "some failed".
const DriveLetterCase kDriveLetterCases[] = {
    {"NoKey", {}, Exit::NoKey, "{\"mode\":\"show\",\"keys\":[],\"summary\":\"no key\"}"},
    {"NoneSupports", {{16}, {100}}, Exit::NoKey,
     "{\"mode\":\"show\",\"keys\":[{\"number\":0,\"path\":\"\\\\\\\\.\\\\MyTokvar0\",\"version\":16,"
     "\"outcome\":\"not supported\",\"result\":0},{\"number\":1,\"path\":\"\\\\\\\\.\\\\MyTokvar1\","
     "\"version\":100,\"outcome\":\"not supported\",\"result\":0}],\"summary\":\"none set\"}"},
    {"AllSet", {{255}}, Exit::Ok,
     "{\"mode\":\"show\",\"keys\":[{\"number\":0,\"path\":\"\\\\\\\\.\\\\MyTokvar0\",\"version\":255,"
     "\"outcome\":\"set\",\"result\":0}],\"summary\":\"all set\"}"},
    {"OneFails", {{17, KeyFault::SettingFails}, {19}}, Exit::KeyFailed,
     "{\"mode\":\"show\",\"keys\":[{\"number\":0,\"path\":\"\\\\\\\\.\\\\MyTokvar0\",\"version\":17,"
     "\"outcome\":\"failed\",\"result\":-50},{\"number\":1,\"path\":\"\\\\\\\\.\\\\MyTokvar1\","
     "\"version\":19,\"outcome\":\"set\",\"result\":0}],\"summary\":\"some failed\"}"},
    {"VersionUnreadable", {{17, KeyFault::ReadFails}}, Exit::KeyFailed,
     "{\"mode\":\"show\",\"keys\":[{\"number\":0,\"path\":\"\\\\\\\\.\\\\MyTokvar0\",\"version\":null,"
     "\"outcome\":\"version unreadable\",\"result\":-50}],\"summary\":\"none set\"}"},
    // A key that did not tell its version was not set: the summary agrees with the status.
    {"OneSetOneUnreadable", {{19}, {17, KeyFault::ReadFails}}, Exit::KeyFailed,
     "{\"mode\":\"show\",\"keys\":[{\"number\":0,\"path\":\"\\\\\\\\.\\\\MyTokvar0\",\"version\":19,"
     "\"outcome\":\"set\",\"result\":0},{\"number\":1,\"path\":\"\\\\\\\\.\\\\MyTokvar1\","
     "\"version\":null,\"outcome\":\"version unreadable\",\"result\":-50}],\"summary\":\"some failed\"}"},
};
INSTANTIATE_TEST_SUITE_P(Lockctl, LockctlDriveLetter, ::testing::ValuesIn(kDriveLetterCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LockctlDriveLetterText, SaysSomeFailedWhenAKeyDidNotTellItsVersion) {
  driveflag::SimulatedKeys keys({{19}, {17, KeyFault::ReadFails}}, driveletters::kHideDriveLetter);
  const auto outcome = RunDriveLetter(keys, true);
  const std::string text = DriveLetterText(outcome.report);
  EXPECT_NE(text.find("some keys failed\n"), std::string::npos) << text;
  EXPECT_EQ(outcome.exit, Exit::KeyFailed);
}

// HID keys are numbered by a search of their own: they are hid:N, which info
// and init take, so that no number names two keys.
TEST_F(LockctlCommands, AHidKeyHasAnAddressOfItsOwn) {
  KeyValues values;
  values.id = 0xCAFE0003;
  machine_.AddHidKey(0x1209, 0x0001, &NewKey(values));
  const auto list = RunList(library());
  ASSERT_EQ(list.report.keys.size(), 1u);
  EXPECT_EQ(ListText(list.report).substr(0, 11), "hid:0  hid ");

  // A plain number does not reach HID keys, so 0 finds nothing although a key is attached.
  EXPECT_EQ(RunInfo(library(), 0).exit, Exit::NoKey);
  // The true selects the HID numbering; the same 0 now names the attached key.
  const auto info = RunInfo(library(), KeyAddress{0, true});
  EXPECT_EQ(info.exit, Exit::Ok);
  EXPECT_EQ(info.report.key.id, 0xCAFE0003u);
  EXPECT_EQ(InfoText(info.report).substr(0, 12), "key hid:0: h");
  // HID numbers also start at 0, so with one key hid:1 is the first that does not exist, and the
  // message must carry the prefix.
  EXPECT_EQ(RunInit(library(), KeyAddress{1, true}).exit, Exit::NoKey);
  EXPECT_TRUE(Mentions(RunInit(library(), KeyAddress{1, true}).errors, "key hid:1: "));
}

TEST_F(LockctlCommands, AListWithoutKeysIsEmptyAndNoFailure) {
  const auto list = RunList(library());
  EXPECT_EQ(list.exit, Exit::Ok);
  EXPECT_TRUE(list.errors.empty());
  EXPECT_EQ(ListText(list.report), "");
  EXPECT_EQ(ListJson(list.report), "{\"keys\":[],\"passed_over\":[]}\n");
}

// A key named by its ID: found on any route, HID keys included; an unknown
// ID is no key, and an ID two keys share does nothing at all.
TEST_F(LockctlCommands, KeysByTheirId) {
  KeyValues a, b;
  a.id = 0xCAFE0001;
  b.id = 0xCAFE0002;
  machine_.AddDriverKey(0, NewKey(a));
  EmulatedKey& hid = NewKey(b);
  const std::string hidPath = machine_.AddHidKey(0x1209, 0x0001, &hid);

  const auto info = RunInfoById(library(), 0xCAFE0002);
  EXPECT_EQ(info.exit, Exit::Ok);
  EXPECT_EQ(InfoText(info.report).substr(0, 12), "key hid:0: h");
  EXPECT_TRUE(info.report.haveLongId);

  const auto unknown = RunInfoById(library(), 0xCAFE0003);
  EXPECT_EQ(unknown.exit, Exit::NoKey);
  EXPECT_EQ(unknown.errors, std::vector<std::string>{"no key with ID CAFE0003"});

  machine_.AddDriverKey(5, NewKey(b));
  const auto twice = RunInitById(library(), 0xCAFE0002);
  EXPECT_EQ(twice.exit, Exit::AmbiguousId);
  EXPECT_EQ(twice.errors, std::vector<std::string>{
                              "ID CAFE0002 is on 2 keys: key 1 (\\\\.\\MyTokvar5) and "
                              "key hid:0 (" + hidPath + "); nothing done"});
  EXPECT_FALSE(hid.values().initialised);
  EXPECT_EQ(RunInitById(library(), 0xCAFE0001).exit, Exit::Ok);
  EXPECT_FALSE(hid.values().initialised);
}

// What a search passed over on the way to the key it found is said only with --verbose.
TEST_F(LockctlCommands, AFoundKeyKeepsWhatItsSearchPassedOverAsNotes) {
  machine_.AddDriverKey(0, NewKey());
  machine_.AddDriverKey(1, NewKey());
  machine_.DenyAccess("\\\\.\\MyTokvar0");
  // MyTokvar0 is refused and takes no number, so number 0 is the key in slot 1. As a key was
  // found, the denial moves from errors to notes and the status stays Ok.
  const auto info = RunInfo(library(), 0);
  EXPECT_EQ(info.exit, Exit::Ok);
  EXPECT_TRUE(info.errors.empty());
  EXPECT_TRUE(Mentions(info.notes, "MyTokvar0 passed over: permission denied"));
}

}  // namespace
}  // namespace lockctl
