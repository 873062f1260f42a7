// The kernel's list of block devices, as the drive letters read it.
#include <gtest/gtest.h>

#include <string>

#include "keylib/linux/partition_list.h"

namespace {

using keylib::PartitionEntry;

// Feeds text laid out like the kernel's partition list to ParsePartitions and checks the entries
// that come back. A line counts only with exactly four fields, numbers that fit their types and a
// usable name; others, the heading among them, are dropped, and the rest keep their order.
TEST(PartitionList, LinesGiveNumberSizeAndSysfsName) {
  const std::string longest(255, 'x');
  // The name becomes a single path component in sysfs. That is why the slash in cciss/c0d0 turns
  // into an exclamation mark, and why one dot or two, which would lead to the directory itself or
  // its parent, are refused. The limits are tried from both sides: 255 characters pass and 256
  // don't, and UINT64_MAX passes as a size while one more doesn't.
  const struct {
    std::string line;
    bool parsed;
    uint32_t major, minor;
    uint64_t kibibytes;
    std::string name;
  } cases[] = {
      {" 254        0  268435456 vda", true, 254, 0, 268435456, "vda"},
      {"   8       17       1024 sdb1", true, 8, 17, 1024, "sdb1"},
      {" 259   65536 18446744073709551615 nvme0n1p1", true, 259, 65536, UINT64_MAX, "nvme0n1p1"},
      {"7\t3\t0\tloop3", true, 7, 3, 0, "loop3"},
      {" 104        0     512000 cciss/c0d0", true, 104, 0, 512000, "cciss!c0d0"},
      {"   1        1          1 " + longest, true, 1, 1, 1, longest},
      {"   1        1          1 " + longest + "y", false, 0, 0, 0, ""},  // longer than a kernel name
      {"major minor  #blocks  name", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
      {"   8        0       1024", false, 0, 0, 0, ""},          // no name
      {"   8        0       1024 sda extra", false, 0, 0, 0, ""},  // a field too many
      {"   8        x       1024 sda", false, 0, 0, 0, ""},
      {"   8        0         -1 sda", false, 0, 0, 0, ""},
      {"4294967296  0       1024 sda", false, 0, 0, 0, ""},                  // out of range
      {"   8        0 18446744073709551616 sda", false, 0, 0, 0, ""},        // out of range
      {"   7        0          1 .", false, 0, 0, 0, ""},
      {"   7        0          1 ..", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const std::vector<PartitionEntry> entries = keylib::ParsePartitions(c.line);
    // Stops the test before entries[0] is read from an empty vector.
    ASSERT_EQ(entries.size(), c.parsed ? 1u : 0u) << c.line;
    if (!c.parsed) continue;
    EXPECT_EQ(entries[0].major, c.major) << c.line;
    EXPECT_EQ(entries[0].minor, c.minor) << c.line;
    EXPECT_EQ(entries[0].kibibytes, c.kibibytes) << c.line;
    EXPECT_EQ(entries[0].name, c.name) << c.line;
  }
}

TEST(PartitionList, EveryWellFormedLineOfAListCountsInItsOrder) {
  const char* list =
      "major minor  #blocks  name\n"
      "\n"
      "   8        0  976762584 sda\n"
      "   8        1     524288 sda1\n"
      "garbage\n"
      "   7        0      16384 loop0";  // no final newline
  const std::vector<PartitionEntry> entries = keylib::ParsePartitions(list);
  // Six lines go in; the heading, the blank line and the garbage give no entry.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "sda");
  EXPECT_EQ(entries[1].name, "sda1");
  EXPECT_EQ(entries[2].name, "loop0");
  EXPECT_EQ(entries[2].kibibytes, 16384u);
}

}  // namespace
