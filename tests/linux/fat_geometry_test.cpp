// FAT geometry measured from real images, and on a loop device.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "keylib/linux/linux_platform.h"
#include "temp_tree.h"

namespace {

using keylib::DiskFreeSpace;
using keylib_test::TempTree;

constexpr uint32_t kKeyClusters = 63858;

bool HaveTool(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// One reserved sector, two FATs of 250 sectors and 512 root entries (32
// sectors) before a data area of exactly kKeyClusters clusters; -a keeps
// mkfs.fat from padding for alignment.
std::string MakeFatImage(const TempTree& tree, int sectorsPerCluster) {
  std::string path = tree.Path("fat" + std::to_string(sectorsPerCluster) + ".img");
  uintmax_t sectors = 1 + 2 * 250 + 32 + uintmax_t{kKeyClusters} * static_cast<uintmax_t>(sectorsPerCluster);
  std::ofstream(path).close();
  std::filesystem::resize_file(path, sectors * 512);
  std::string command = "mkfs.fat -a -F 16 -S 512 -R 1 -f 2 -r 512 -s " + std::to_string(sectorsPerCluster) +
                        " '" + path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

class FatImage : public ::testing::TestWithParam<int> {};

TEST_P(FatImage, GeometryIsMeasuredFromTheBootSector) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat (dosfstools) not installed";
  TempTree tree;
  std::string image = MakeFatImage(tree, GetParam());
  ASSERT_FALSE(image.empty());
  DiskFreeSpace space;
  ASSERT_TRUE(keylib::ReadFatGeometry(image, space));
  EXPECT_EQ(space.sectorsPerCluster, static_cast<uint32_t>(GetParam()));
  EXPECT_EQ(space.bytesPerSector, 512u);
  EXPECT_EQ(space.totalClusters, kKeyClusters);
}

INSTANTIATE_TEST_SUITE_P(SectorsPerCluster, FatImage, ::testing::Values(4, 8));

TEST(FatBootSector, DamagedOrForeignSectorsAreNoFatVolume) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat (dosfstools) not installed";
  TempTree tree;
  std::string image = MakeFatImage(tree, 4);
  ASSERT_FALSE(image.empty());
  std::array<uint8_t, 512> good{};
  std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(good.data()), good.size());

  using Patch = std::vector<std::pair<std::size_t, uint8_t>>;
  const Patch patches[] = {
      {{510, 0x00}},                           // no boot signature
      {{11, 0x00}, {12, 0x00}},                // 0 bytes per sector
      {{11, 0x03}, {12, 0x02}},                // 515 bytes per sector
      {{13, 0}},                               // 0 sectors per cluster
      {{13, 3}},                               // 3 sectors per cluster
      {{14, 0}, {15, 0}},                      // no reserved sector
      {{16, 0}},                               // no FAT
      {{22, 0}, {23, 0}},                      // FAT of size 0
      {{32, 0}, {33, 0}, {34, 0}, {35, 0}},    // no sectors
      {{19, 100}, {20, 0}},                    // fewer sectors than the FATs take
  };
  for (const Patch& patch : patches) {
    std::array<uint8_t, 512> sector = good;
    for (const auto& [offset, value] : patch) sector[offset] = value;
    DiskFreeSpace space{7, 7, 7, 7};
    EXPECT_FALSE(keylib::ParseFatGeometry(sector, space)) << "patch at " << patch.front().first;
    EXPECT_EQ(space.totalClusters, 7u);
  }
  DiskFreeSpace space;
  EXPECT_FALSE(keylib::ReadFatGeometry(tree.Write("zeros", std::string(4096, '\0')), space));
  EXPECT_FALSE(keylib::ReadFatGeometry(tree.Write("short", "\xEB\x3C\x90"), space));
  EXPECT_FALSE(keylib::ReadFatGeometry(tree.Path("missing"), space));
}

// Detaches the loop device on every way out.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    std::string command = "losetup --find --show '" + image + "' 2>/dev/null";
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, out)) node_ = line;
      ::pclose(out);
    }
    while (!node_.empty() && (node_.back() == '\n' || node_.back() == ' ')) node_.pop_back();
  }
  ~LoopDevice() {
    if (!node_.empty() && std::system(("losetup -d '" + node_ + "' 2>/dev/null").c_str()) != 0) {
      ADD_FAILURE() << "could not detach " << node_;
    }
  }
  const std::string& Node() const { return node_; }

 private:
  std::string node_;
};

// The machine's own sysfs lists the attached image as a volume with a drive
// letter, and its geometry is read from the block device.
TEST(FatLoopDevice, AttachedKeyImageShowsTheKeyGeometryUnderADriveLetter) {
  if (::geteuid() != 0 || !HaveTool("losetup") || !HaveTool("mkfs.fat")) {
    GTEST_SKIP() << "needs root, losetup and mkfs.fat";
  }
  TempTree tree;
  std::string image = MakeFatImage(tree, 4);
  ASSERT_FALSE(image.empty());
  LoopDevice loop(image);
  if (loop.Node().empty()) GTEST_SKIP() << "no loop device available";

  DiskFreeSpace direct;
  ASSERT_TRUE(keylib::ReadFatGeometry(loop.Node(), direct));
  EXPECT_EQ(direct.totalClusters, kKeyClusters);

  keylib::LinuxPlatform os;
  char list[1024] = {};
  uint32_t length = os.LogicalDriveStrings(list, sizeof list);
  ASSERT_LT(length, sizeof list);
  bool found = false;
  for (uint32_t offset = 0; offset + 4 <= length; offset += 4) {
    char drive[3] = {list[offset], ':', '\0'};
    DiskFreeSpace space;
    if (os.GetDiskFreeSpace(drive, space) && space.totalClusters == kKeyClusters && space.sectorsPerCluster == 4) {
      found = true;
      EXPECT_EQ(os.DriveType(drive), keylib::kDriveFixed);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

// Mounts a device for the test's life.
class Mounted {
 public:
  Mounted(const std::string& node, const std::string& point, const char* type) : point_(point) {
    std::filesystem::create_directories(point);
    mounted_ = ::mount(node.c_str(), point.c_str(), type, 0, nullptr) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~Mounted() {
    if (mounted_ && ::umount2(point_.c_str(), 0) != 0) ADD_FAILURE() << "could not unmount " << point_;
  }
  bool ok() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::string point_;
  bool mounted_ = false;
  int error_ = 0;
};

// Requests the volume has sent to its device so far (the first field of stat).
uint64_t DeviceReads(const std::string& node) {
  std::ifstream stat("/sys/class/block/" + node.substr(node.find_last_of('/') + 1) + "/stat");
  uint64_t reads = 0;
  stat >> reads;
  return reads;
}

// The drive letter the platform gave node, or an empty text.
std::string DriveOf(keylib::LinuxPlatform& os, const std::string& node) {
  char list[1024] = {};
  const uint32_t length = std::min<uint32_t>(os.LogicalDriveStrings(list, sizeof list), sizeof list - 1);
  for (uint32_t offset = 0; offset + 4 <= length; offset += 4) {
    const std::string drive{list[offset], ':'};
    if (os.DeviceFileName(("\\\\.\\" + drive).c_str()) == node) return drive;
  }
  return {};
}

enum class Volume { MountedFat, MountedKeyFat, MountedExt4, SmallWithKeyBootSector, UnmountedKeyFat };

struct VolumeCase {
  const char* name;
  Volume volume;
  bool measured;
  bool readsDevice;  // whether the answer may cost a read of the device
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class VolumeFigures : public ::testing::TestWithParam<VolumeCase> {};

// What the free-space query answers for real volumes: the boot sector's
// figures to the byte, from the device only where the system can't tell.
TEST_P(VolumeFigures, AnswerIsTheBootSectorsAndCostsADeviceReadOnlyWhereNeeded) {
  if (::geteuid() != 0 || !HaveTool("losetup") || !HaveTool("mkfs.fat") || !HaveTool("mkfs.ext4")) {
    GTEST_SKIP() << "needs root, losetup, mkfs.fat and mkfs.ext4";
  }
  const VolumeCase& c = GetParam();
  TempTree tree;
  const std::string keyImage = MakeFatImage(tree, 4);
  ASSERT_FALSE(keyImage.empty());
  std::string image = keyImage;
  if (c.volume == Volume::MountedFat) image = MakeFatImage(tree, 8);
  if (c.volume == Volume::MountedExt4) {
    image = tree.Path("ext4.img");
    std::filesystem::copy_file(keyImage, image);
    ASSERT_EQ(std::system(("mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1").c_str()), 0);
  }
  if (c.volume == Volume::SmallWithKeyBootSector) {
    image = tree.Path("small.img");
    std::filesystem::copy_file(keyImage, image);
    std::filesystem::resize_file(image, 16 << 20);  // still the key's boot sector, on a volume too small for it
  }
  ASSERT_FALSE(image.empty());
  LoopDevice loop(image);
  if (loop.Node().empty()) GTEST_SKIP() << "no loop device available";
  DiskFreeSpace bootSector{};
  const bool fat = keylib::ReadFatGeometry(loop.Node(), bootSector);

  const bool mount = c.volume == Volume::MountedFat || c.volume == Volume::MountedKeyFat ||
                     c.volume == Volume::MountedExt4;
  std::optional<Mounted> mounted;
  if (mount) {
    mounted.emplace(loop.Node(), tree.Path("mnt"), c.volume == Volume::MountedExt4 ? "ext4" : "vfat");
    if (mounted->error() == ENODEV) GTEST_SKIP() << "this kernel has no such file system (the guest tier's has)";
    ASSERT_TRUE(mounted->ok()) << std::strerror(mounted->error());
  }
  keylib::LinuxPlatform os;
  const std::string drive = DriveOf(os, loop.Node());
  if (drive.empty()) GTEST_SKIP() << "the loop device got no drive letter (more than 24 volumes)";
  struct statfs fs {};
  if (mount) {
    ASSERT_EQ(::statfs(tree.Path("mnt").c_str(), &fs), 0);  // a FAT's first statfs counts its free clusters
  }

  const uint64_t readsBefore = DeviceReads(loop.Node());
  DiskFreeSpace space{};
  EXPECT_EQ(os.GetDiskFreeSpace(drive.c_str(), space), c.measured);
  if (!c.readsDevice) {
    EXPECT_EQ(DeviceReads(loop.Node()), readsBefore);
  }
  if (c.measured) {
    ASSERT_TRUE(fat);
    EXPECT_EQ(std::memcmp(&space, &bootSector, sizeof space), 0)
        << space.sectorsPerCluster << " " << space.bytesPerSector << " " << space.totalClusters;
  }
  if (c.volume == Volume::MountedFat || c.volume == Volume::MountedKeyFat) {
    // What the kernel's FAT says: the data clusters and the cluster size.
    EXPECT_EQ(fs.f_blocks, bootSector.totalClusters);
    EXPECT_EQ(static_cast<uint64_t>(fs.f_bsize), uint64_t{bootSector.sectorsPerCluster} * bootSector.bytesPerSector);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevices, VolumeFigures,
    ::testing::Values(VolumeCase{"MountedFat", Volume::MountedFat, true, false},
                      VolumeCase{"MountedFatOfTheKeyGeometry", Volume::MountedKeyFat, true, true},
                      VolumeCase{"MountedExt4", Volume::MountedExt4, false, false},
                      VolumeCase{"SmallWithAKeyBootSector", Volume::SmallWithKeyBootSector, false, false},
                      VolumeCase{"UnmountedFatOfTheKeyGeometry", Volume::UnmountedKeyFat, true, true}),
    [](const ::testing::TestParamInfo<VolumeCase>& param) { return std::string(param.param.name); });

}  // namespace
