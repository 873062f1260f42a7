// The mount table's lines and a mounted FAT's statfs, as the free-space query
// reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "keylib/linux/mount_table.h"
#include "keylib/linux/volume_figures.h"

namespace {

using keylib::MountEntry;

// Feeds literal mount table text to ParseMountInfo and made-up statfs figures to
// FatFiguresFromStatfs, so no mount or device is needed. The parser tests show that a line yields
// one entry or none, and that a broken line leaves its neighbours alone. The statfs test covers
// the three verdicts: the figures are measured, the boot sector has to be read, or the mount is
// not this device's FAT.
TEST(MountInfo, LinesGiveDeviceMountPointAndType) {
  // The tags before the lone dash number from none to two here, so the type has to be found from
  // the dash and not by counting fields. In a mount point a backslash and three octal digits stand
  // for one byte: 040 is 4 * 8 = 32, a space, and 134 is 64 + 24 + 4 = 92, a backslash. 777 would
  // be 511, more than a byte holds, so it stays as written.
  const struct {
    const char* line;
    bool parsed;
    uint32_t major, minor;
    const char* mountPoint;
    const char* fsType;
  } cases[] = {
      {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, 98, 0,
       "/mnt/parent", "ext3"},
      {"27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", true, 254, 0, "/", "ext4"},
      {"90 27 7:3 / /media/KEY\\040DISK rw shared:5 master:2 - vfat /dev/loop3 rw,fmask=0022", true, 7, 3,
       "/media/KEY DISK", "vfat"},
      {"91 27 259:65536 / /a\\011b\\012c\\134d rw - msdos /dev/x rw", true, 259, 65536, "/a\tb\nc\\d", "msdos"},
      {"92 27 8:17 / /odd\\x\\08\\1 rw - vfat /dev/sdb1 rw", true, 8, 17, "/odd\\x\\08\\1", "vfat"},  // no escapes
      {"93 27 8:17 / /high\\777 rw - vfat /dev/sdb1 rw", true, 8, 17, "/high\\777", "vfat"},  // not one byte
      {"21 27 0:20 / /proc rw,relatime - proc proc rw", true, 0, 20, "/proc", "proc"},
      {"21 27 0:20 / /proc rw,relatime proc proc rw", false, 0, 0, "", ""},     // no separator
      {"21 27 0:20 / /proc rw,relatime - proc", false, 0, 0, "", ""},           // no source
      {"21 27 0:20 / /proc rw,relatime - ", false, 0, 0, "", ""},               // empty type
      {"21 27 8-1 / /x rw - ext4 /dev/sda1 rw", false, 0, 0, "", ""},           // device without a colon
      {"21 27 8:x / /x rw - ext4 /dev/sda1 rw", false, 0, 0, "", ""},           // device not a number
      {"21 27 4294967296:1 / /x rw - ext4 /dev/sda1 rw", false, 0, 0, "", ""},  // out of range
      {"21 27 8:1 /  rw - ext4 /dev/sda1 rw", false, 0, 0, "", ""},             // empty mount point
      {"", false, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    const std::vector<MountEntry> entries = keylib::ParseMountInfo(c.line);
    // ASSERT, not EXPECT, because entries[0] is read below and must exist.
    ASSERT_EQ(entries.size(), c.parsed ? 1u : 0u) << c.line;
    if (!c.parsed) continue;
    EXPECT_EQ(entries[0].major, c.major) << c.line;
    EXPECT_EQ(entries[0].minor, c.minor) << c.line;
    EXPECT_EQ(entries[0].mountPoint, c.mountPoint) << c.line;
    EXPECT_EQ(entries[0].fsType, c.fsType) << c.line;
  }
}

TEST(MountInfo, EveryWellFormedLineOfATableCountsAndTheBrokenOnesDont) {
  const char* table =
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "garbage\n"
      "\n"
      "90 27 7:3 / /m\\040n rw - vfat /dev/loop3 rw\n"
      "91 27 7:3 / /bind rw - vfat /dev/loop3 rw";  // no final newline
  const std::vector<MountEntry> entries = keylib::ParseMountInfo(table);
  // Two of the five lines give nothing. Device 7:3 is mounted twice and both entries stay: the
  // parser doesn't merge by device.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].mountPoint, "/m n");
  EXPECT_EQ(entries[2].mountPoint, "/bind");
}

// statfs of a mounted vfat: f_type MSDOS_SUPER_MAGIC, the device in f_fsid,
// cluster size in f_bsize, data clusters in f_blocks.
TEST(FatStatfs, FiguresComeFromClustersAndTheDeviceSectorSize) {
  using keylib::StatfsVerdict;
  // Packed as Linux encodes a device number: the low 8 bits of the minor, then the major from bit
  // 8, which gives 7 * 256 + 3 = 1795.
  constexpr uint32_t kLoop3 = (7 << 8) | 3;
  // The minor's bits above the low 8 move up by 12, past the major: 65536 is bit 16 and lands on
  // bit 28.
  constexpr uint32_t kNvme = (259 << 8) | (65536 & 0xff) | ((65536 & ~0xffu) << 12);
  // Sectors per cluster is the cluster size over the device's sector: 4096 / 512 = 8, 8192 / 4096
  // = 2. With a device sector of 0 the division uses 512. statfs gives only the product, and 4096
  // could be 8 * 512 or 4 * 1024, so a count of 63858 is left to the boot sector whatever the
  // cluster size. A cluster smaller than the device's sector goes there too. Both halves of the
  // fsid have to match the device, the high one being 0.
  const struct {
    const char* what;
    keylib::FsStatistics fs;
    uint32_t major, minor, deviceSector;
    StatfsVerdict verdict;
    keylib::DiskFreeSpace space;
  } cases[] = {
      {"8 sectors of 512", {0x4d44, 4096, 63857, {kLoop3, 0}}, 7, 3, 512, StatfsVerdict::Measured, {8, 512, 0, 63857}},
      {"key's count, 4 of 1024?", {0x4d44, 4096, 63858, {kLoop3, 0}}, 7, 3, 512, StatfsVerdict::NeedsBootSector, {}},
      {"large minor", {0x4d44, 2048, 1000, {kNvme, 0}}, 259, 65536, 512, StatfsVerdict::Measured, {4, 512, 0, 1000}},
      {"4096-byte device", {0x4d44, 8192, 5000, {kLoop3, 0}}, 7, 3, 4096, StatfsVerdict::Measured, {2, 4096, 0, 5000}},
      {"key's clusters of 2048", {0x4d44, 2048, 63858, {kLoop3, 0}}, 7, 3, 512, StatfsVerdict::NeedsBootSector, {}},
      {"key's clusters of 8192", {0x4d44, 8192, 63858, {kLoop3, 0}}, 7, 3, 512, StatfsVerdict::NeedsBootSector, {}},
      {"key's count, 4 sectors can't be", {0x4d44, 2048, 63858, {kLoop3, 0}}, 7, 3, 4096, StatfsVerdict::NeedsBootSector, {}},
      {"cluster below a sector", {0x4d44, 512, 100, {kLoop3, 0}}, 7, 3, 4096, StatfsVerdict::NeedsBootSector, {}},
      {"not FAT", {0xEF53, 4096, 100, {kLoop3, 0}}, 7, 3, 512, StatfsVerdict::OtherFileSystem, {}},
      {"another device", {0x4d44, 4096, 100, {kLoop3 + 1, 0}}, 7, 3, 512, StatfsVerdict::OtherFileSystem, {}},
      {"fsid high half", {0x4d44, 4096, 100, {kLoop3, 1}}, 7, 3, 512, StatfsVerdict::OtherFileSystem, {}},
      {"odd device sector", {0x4d44, 4096, 100, {kLoop3, 0}}, 7, 3, 0, StatfsVerdict::Measured, {8, 512, 0, 100}},
  };
  for (const auto& c : cases) {
    keylib::DiskFreeSpace space;
    EXPECT_EQ(keylib::FatFiguresFromStatfs(c.fs, c.major, c.minor, c.deviceSector, space), c.verdict) << c.what;
    // The other verdicts carry no figures, so space is not compared for them.
    if (c.verdict == StatfsVerdict::Measured) {
      // Compares the whole struct, so the third field has to come back as 0 too.
      EXPECT_EQ(std::memcmp(&space, &c.space, sizeof space), 0) << c.what;
    }
  }
}

}  // namespace
