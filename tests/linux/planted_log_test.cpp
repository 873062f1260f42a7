// "ServerLog.txt" lives in the current directory, which another user may
// share: what was planted there under its name loses the record and never
// redirects, creates elsewhere or blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "keylib/linux/linux_platform.h"
#include "temp_tree.h"

namespace {

using keylib_test::TempTree;

// Puts something in the log's place in a temporary directory, appends one record through the
// platform and checks where the bytes went. The record is kept only when nothing was there before.
// In every case the victim's content must stay as it was and the dangling link's target must not
// appear.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A hard link is itself a regular file, so the file type can't tell it from a proper log; its link
// count of 2 can.
enum class Planted { Nothing, LinkToVictim, HardLinkToVictim, DanglingLink, Fifo };

struct PlantedCase {
  const char* name;
  Planted planted;
  // The result expected from AppendRecord.
  bool recordKept;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedLog : public testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedLog, RecordIsWrittenOnlyToARegularFile) {
  TempTree tree;
  const std::string log = tree.Path("ServerLog.txt");
  const std::string victim = tree.Write("victim", "victim's bytes");
  const std::string elsewhere = tree.Path("elsewhere");
  switch (GetParam().planted) {
    case Planted::Nothing: break;
    case Planted::LinkToVictim: tree.Link("ServerLog.txt", victim); break;
    case Planted::HardLinkToVictim: ASSERT_EQ(::link(victim.c_str(), log.c_str()), 0); break;
    case Planted::DanglingLink: tree.Link("ServerLog.txt", elsewhere); break;
    case Planted::Fifo: ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); break;
  }
  // The zero byte belongs to the record and must reach the file.
  const uint8_t record[] = {'r', 0};
  const uint8_t lineEnd[] = {0x0D, 0x0A};
  keylib::LinuxPlatform os;
  // A FIFO without a reader would block an open for writing for ever.
  EXPECT_EQ(os.AppendRecord(log.c_str(), record, lineEnd), GetParam().recordKept);
  EXPECT_EQ(Contents(victim), "victim's bytes");
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  // Contents must not run on the FIFO, where opening for reading would wait for a writer.
  if (GetParam().recordKept) {
    // The length is given because the literal holds a zero byte and would otherwise end after the
    // r: two record bytes and two of line end make 4.
    EXPECT_EQ(Contents(log), std::string("r\0\r\n", 4));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ServerLog, PlantedLog,
    testing::Values(PlantedCase{"RegularFile", Planted::Nothing, true},
                    PlantedCase{"LinkToVictim", Planted::LinkToVictim, false},
                    PlantedCase{"HardLinkToVictim", Planted::HardLinkToVictim, false},
                    PlantedCase{"DanglingLink", Planted::DanglingLink, false},
                    PlantedCase{"Fifo", Planted::Fifo, false}),
    [](const testing::TestParamInfo<PlantedCase>& param) { return std::string(param.param.name); });

}  // namespace
