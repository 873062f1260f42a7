// Interface sets and drive letters read from a prepared sysfs tree.
#include <gtest/gtest.h>

#include <cstring>

#include "keylib/linux/linux_platform.h"
#include "keylib/linux/volume_figures.h"
#include "temp_tree.h"

namespace {

using keylib::InterfaceStep;
using keylib::LinuxPlatform;
using keylib_test::InodeOf;
using keylib_test::TempTree;

constexpr const char* kUsbInterface = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";
constexpr const char* kAtaController = "sys/devices/pci0000:00/0000:00:1f.2";

// A machine: USB disks sdb (the key, SCSI generic node sg1), sdc (model
// unreadable, empty) and sdaa (no generic node); an ATA disk sda (sg0) with two
// partitions; a CD-ROM sr0; loop, ram and zram nodes.
class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Link("sys/devices/pci0000:00/0000:00:14.0/usb1/subsystem", "../../../bus/usb");
    tree_.Link("sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/subsystem", "../../../../bus/usb");
    tree_.Link(std::string(kUsbInterface) + "/subsystem", "../../../../../bus/usb");
    std::string usb(kUsbInterface);
    std::string ata(kAtaController);
    std::string key = Scsi(usb + "/host6/target6:0:0/6:0:0:0", "sd", "Tokvar  ", "TokvarCo.,      ", "2.00");
    tree_.MakeDir(key + "/scsi_generic/sg1");
    Disk(key, "sdb", 1000, 1);
    Disk(Scsi(usb + "/host7/target7:0:0/7:0:0:0", "sd", "Tokvar  ", nullptr, "2.00"), "sdc", 0, 1);
    Disk(Scsi(usb + "/host8/target8:0:0/8:0:0:0", "sd", "Generic ", "Flash Disk", "8.07"), "sdaa", 2000, 1);
    std::string ataDisk = Scsi(ata + "/ata1/host0/target0:0:0/0:0:0:0", "sd", "ATA", "Disk", "1");
    tree_.Link(ataDisk + "/generic", "scsi_generic/sg0");  // sda: sg's link alone, sdb: the listing alone
    std::string sda = Disk(ataDisk, "sda", 5000, 0);
    Partition(sda, "sda1", 100);
    Partition(sda, "sda2", 200);
    Disk(Scsi(ata + "/ata2/host1/target1:0:0/1:0:0:0", "sr", "HL-DT-ST", "DVD", "1"), "sr0", 50, 1);
    Disk("sys/devices/virtual", "loop0", 100, 0);
    tree_.Write(Disk("sys/devices/virtual", "loop1", 100, 0) + "/loop/backing_file", "/srv/image\n");
    Disk("sys/devices/virtual", "ram0", 100, 0);
    Disk("sys/devices/virtual", "zram0", 100, 0);

    Hidraw("hidraw10", "DRIVER=hid-generic\nHID_ID=0003:0000ABCD:00001234\nHID_NAME=Key\n");
    Hidraw("hidraw2", "HID_ID=0003:00000483:00005750\n");
    Hidraw("hidraw3", "DRIVER=hid-generic\n");
  }

  // A SCSI device bound to a driver; returns its directory.
  std::string Scsi(const std::string& dir, const char* driver, const char* vendor, const char* model,
                   const char* rev) {
    tree_.Link(dir + "/driver", std::string("/sys/bus/scsi/drivers/") + driver);
    tree_.Link(dir + "/subsystem", "/sys/bus/scsi");
    if (vendor) tree_.Write(dir + "/vendor", std::string(vendor) + "\n");
    if (model) tree_.Write(dir + "/model", std::string(model) + "\n");
    if (rev) tree_.Write(dir + "/rev", std::string(rev) + "\n");
    return dir;
  }

  // A whole disk below parent, listed in class/block; returns its directory.
  std::string Disk(const std::string& parent, const std::string& name, int sectors, int removable) {
    std::string dir = parent + "/block/" + name;
    tree_.Write(dir + "/size", std::to_string(sectors) + "\n");
    tree_.Write(dir + "/removable", std::to_string(removable) + "\n");
    if (parent.find("/virtual") == std::string::npos) tree_.Link(dir + "/device", tree_.Path(parent));
    tree_.Link("sys/class/block/" + name, tree_.Path(dir));
    tree_.Link("sys/block/" + name, tree_.Path(dir));
    return dir;
  }

  void Partition(const std::string& diskDir, const std::string& name, int sectors) {
    std::string dir = diskDir + "/" + name;
    tree_.Write(dir + "/partition", "1\n");
    tree_.Write(dir + "/size", std::to_string(sectors) + "\n");
    tree_.Link("sys/class/block/" + name, tree_.Path(dir));
  }

  void Hidraw(const std::string& name, const std::string& uevent) {
    tree_.Write("sys/class/hidraw/" + name + "/device/uevent", uevent);
  }

  TempTree tree_;
};

struct Step {
  InterfaceStep step;
  std::string path;
};

void ExpectSteps(keylib::DeviceInterfaceSet& set, const std::vector<Step>& expected) {
  for (uint32_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    std::string path;
    EXPECT_EQ(set.PathAt(i, path), expected[i].step);
    if (expected[i].step == InterfaceStep::Found) {
      EXPECT_EQ(path, expected[i].path);
    }
  }
  std::string path;
  EXPECT_EQ(set.PathAt(1000, path), InterfaceStep::NoMoreItems);
}

TEST_F(SysfsTree, DiskInterfacesAreTheUsbScsiDisksInNaturalOrder) {
  LinuxPlatform os(tree_.Path("sys"), tree_.Path("dev"));
  auto set = os.OpenInterfaceSet(keylib::InterfaceClass::Disk);
  ASSERT_NE(set, nullptr);
  const std::string guid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  ExpectSteps(*set, {
                        {InterfaceStep::Found, "\\\\?\\usbstor#disk&ven_tokvar&prod_tokvarco._&rev_2.00#sdb#" + guid},
                        {InterfaceStep::DetailsFailed, ""},
                        {InterfaceStep::Found, "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_8.07#sdaa#" + guid},
                        {InterfaceStep::NoMoreItems, ""},
                    });
}

TEST_F(SysfsTree, HidInterfacesCarryTheirIdsInNaturalOrder) {
  LinuxPlatform os(tree_.Path("sys"), tree_.Path("dev"));
  auto set = os.OpenInterfaceSet(keylib::InterfaceClass::Hid);
  ASSERT_NE(set, nullptr);
  const std::string guid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
  ExpectSteps(*set, {
                        {InterfaceStep::Found, "\\\\?\\hid#vid_0483&pid_5750#hidraw2#" + guid},
                        {InterfaceStep::DetailsFailed, ""},
                        {InterfaceStep::Found, "\\\\?\\hid#vid_abcd&pid_1234#hidraw10#" + guid},
                        {InterfaceStep::NoMoreItems, ""},
                    });
}

TEST_F(SysfsTree, VolumesGetLettersFromCInNaturalOrderWithTheirTypes) {
  LinuxPlatform os(tree_.Path("sys"), tree_.Path("dev"));
  char list[1024];
  std::memset(list, 0x7F, sizeof list);
  const char expected[] = "C:\\\0D:\\\0E:\\\0F:\\\0G:\\\0H:\\\0";  // loop1 sda1 sda2 sdb sdaa sr0
  ASSERT_EQ(os.LogicalDriveStrings(list, sizeof list), 24u);
  EXPECT_EQ(std::memcmp(list, expected, 25), 0);

  char small[24];
  std::memset(small, 0x7F, sizeof small);
  EXPECT_EQ(os.LogicalDriveStrings(small, sizeof small), 25u);
  EXPECT_EQ(small[0], 0x7F);

  const struct {
    const char* drive;
    uint32_t type;
  } types[] = {
      {"C:", keylib::kDriveFixed},     {"D:", keylib::kDriveFixed},     {"E:", keylib::kDriveFixed},
      {"F:", keylib::kDriveRemovable}, {"g:", keylib::kDriveRemovable}, {"H:", keylib::kDriveCdrom},
      {"I:", keylib::kDriveNoRootDir}, {"A:", keylib::kDriveNoRootDir}, {"F", keylib::kDriveNoRootDir},
  };
  for (const auto& t : types) EXPECT_EQ(os.DriveType(t.drive), t.type) << t.drive;
}

TEST_F(SysfsTree, DrivePathOpensTheVolumeNode) {
  tree_.Write("dev/sdb", "not a file system");
  tree_.Write("dev/sda2", "");
  LinuxPlatform os(tree_.Path("sys"), tree_.Path("dev"));
  keylib::OsHandle fd = os.Open("\\\\.\\F:", keylib::kKeyOpenRequest);
  ASSERT_NE(fd, keylib::kInvalidOsHandle);
  EXPECT_EQ(InodeOf(fd), InodeOf(tree_.Path("dev/sdb")));
  os.Close(fd);
  EXPECT_EQ(os.Open("\\\\.\\I:", keylib::kKeyOpenRequest), keylib::kInvalidOsHandle);

  keylib::DiskFreeSpace space;
  EXPECT_FALSE(os.GetDiskFreeSpace("F:", space));  // not FAT
  EXPECT_FALSE(os.GetDiskFreeSpace("E:", space));  // empty
  EXPECT_FALSE(os.GetDiskFreeSpace("I:", space));  // no volume
}

// Vendor commands pass a disk's SCSI generic node without CAP_SYS_RAWIO, so a
// disk path or drive letter opens that node; the block node where it has none.
TEST_F(SysfsTree, DiskAndDrivePathsOpenTheScsiGenericNodeOfTheirDisk) {
  for (const char* node : {"sg0", "sg1", "sda", "sda1", "sdb", "sdaa"}) tree_.Write(std::string("dev/") + node, "");
  LinuxPlatform os(tree_.Path("sys"), tree_.Path("dev"));
  char list[1024];
  ASSERT_EQ(os.LogicalDriveStrings(list, sizeof list), 24u);
  const std::string guid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  const struct {
    std::string path;
    const char* node;
  } cases[] = {
      {"\\\\?\\usbstor#disk&ven_tokvar&prod_tokvarco._&rev_2.00#sdb#" + guid, "dev/sg1"},
      {"\\\\.\\F:", "dev/sg1"},  // sdb
      {"\\\\.\\D:", "dev/sg0"},  // sda1: its disk's node
      {"\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_8.07#sdaa#" + guid, "dev/sdaa"},
  };
  for (const auto& c : cases) {
    keylib::OsHandle fd = os.Open(c.path.c_str(), keylib::kKeyOpenRequest);
    ASSERT_NE(fd, keylib::kInvalidOsHandle) << c.path;
    EXPECT_EQ(InodeOf(fd), InodeOf(tree_.Path(c.node))) << c.path;
    os.Close(fd);
  }
  // Named in sysfs but missing from dev: the block node.
  ASSERT_EQ(::unlink(tree_.Path("dev/sg1").c_str()), 0);
  keylib::OsHandle fd = os.Open("\\\\.\\F:", keylib::kKeyOpenRequest);
  ASSERT_NE(fd, keylib::kInvalidOsHandle);
  EXPECT_EQ(InodeOf(fd), InodeOf(tree_.Path("dev/sdb")));
  os.Close(fd);
}

TEST_F(SysfsTree, LetterNamesTheVolumeTheSearchSawUntilTheNextListing) {
  tree_.Write("dev/sdb", "");
  LinuxPlatform os(tree_.Path("sys"), tree_.Path("dev"));
  char list[1024];
  ASSERT_EQ(os.LogicalDriveStrings(list, sizeof list), 24u);
  // A volume that sorts before sdb appears: F: still names sdb until the
  // letters are listed again.
  Disk("sys/devices/virtual", "loop0p", 0, 0);
  Partition(tree_.Path("sys/devices/virtual/block/loop0p"), "a0", 10);
  keylib::OsHandle fd = os.Open("\\\\.\\F:", keylib::kKeyOpenRequest);
  ASSERT_NE(fd, keylib::kInvalidOsHandle);
  EXPECT_EQ(InodeOf(fd), InodeOf(tree_.Path("dev/sdb")));
  os.Close(fd);
  EXPECT_EQ(os.LogicalDriveStrings(list, sizeof list), 28u);
  EXPECT_EQ(os.DriveType("G:"), keylib::kDriveRemovable);  // sdb moved on by one
}

// The kernel's list of block devices gives the letters, types and nodes that
// sysfs gives device by device. It lists only devices with a size: not the
// empty sdc, nor loop0, which the kernel empties when it unbinds it.
TEST_F(SysfsTree, PartitionListGivesTheLettersOfSysfs) {
  tree_.Write("proc/partitions",
              "major minor  #blocks  name\n\n"
              "   7        1         50 loop1\n"
              "   8        0       2500 sda\n"
              "   8        1         50 sda1\n"
              "   8        2        100 sda2\n"
              "   8       16        500 sdb\n"
              "  65      160       1000 sdaa\n"
              "  11        0         25 sr0\n"
              "   1        0         50 ram0\n"
              " 252        0         50 zram0\n");
  LinuxPlatform sysfs(tree_.Path("sys"), tree_.Path("dev"));
  LinuxPlatform listed(tree_.Path("sys"), tree_.Path("dev"), tree_.Path("proc"));
  LinuxPlatform unlisted(tree_.Path("sys"), tree_.Path("dev"), tree_.Path("no-proc"));  // falls back to sysfs
  for (LinuxPlatform* os : {&sysfs, &listed, &unlisted}) {
    char list[1024];
    ASSERT_EQ(os->LogicalDriveStrings(list, sizeof list), 24u);
  }
  for (char letter = 'C'; letter <= 'I'; ++letter) {
    const std::string drive{letter, ':'};
    const std::string path = "\\\\.\\" + drive;
    for (LinuxPlatform* os : {&listed, &unlisted}) {
      EXPECT_EQ(os->DriveType(drive.c_str()), sysfs.DriveType(drive.c_str())) << drive;
      EXPECT_EQ(os->DeviceFileName(path.c_str()), sysfs.DeviceFileName(path.c_str())) << drive;
    }
  }
  EXPECT_EQ(listed.DeviceFileName("\\\\.\\D:"), tree_.Path("dev") + "/sda1");
}

// A FAT boot sector of the key's cluster size: one reserved sector, one FAT
// of one sector, no root directory, totalSectors in all.
std::string BootSector(uint32_t totalSectors) {
  std::string sector(512, '\0');
  sector[12] = 2;  // 512 bytes a sector
  sector[13] = static_cast<char>(keylib::kKeySectorsPerCluster);
  sector[14] = 1;
  sector[16] = 1;
  sector[22] = 1;
  for (int i = 0; i < 4; ++i) sector[32 + i] = static_cast<char>(totalSectors >> (8 * i));
  sector[510] = static_cast<char>(0x55);
  sector[511] = static_cast<char>(0xAA);
  return sector;
}

// The list gives sizes in whole KiB; where the last sector decides whether
// a key's FAT fits the volume, its exact size comes from sysfs.
TEST(PartitionListSizes, TheLastSectorComesFromSysfsWhereItDecides) {
  const uint32_t least = static_cast<uint32_t>(keylib::kLeastKeyVolumeBytes / 512);
  ASSERT_EQ(least % 2, 0u);
  const struct {
    const char* name;
    uint32_t sectors;
    uint32_t fatSectors;
    bool measured;
  } cases[] = {
      {"the least volume", least, least, true},
      {"a sector short of it", least - 1, least - 1, false},
      {"an odd size the FAT fills", least + 1, least + 1, true},
      {"an odd size the FAT overruns", least + 1, least + 2, false},
  };
  for (const auto& c : cases) {
    TempTree tree;
    const std::string dir = "sys/devices/virtual/block/loop5";
    tree.Write(dir + "/size", std::to_string(c.sectors) + "\n");
    tree.Write(dir + "/loop/backing_file", "/srv/image\n");
    tree.Link("sys/class/block/loop5", tree.Path(dir));
    tree.Link("sys/block/loop5", tree.Path(dir));
    tree.Write("proc/partitions", "7 5 " + std::to_string(c.sectors / 2) + " loop5\n");
    tree.Write("dev/loop5", BootSector(c.fatSectors));
    LinuxPlatform os(tree.Path("sys"), tree.Path("dev"), tree.Path("proc"));
    char list[16];
    ASSERT_EQ(os.LogicalDriveStrings(list, sizeof list), 4u) << c.name;
    keylib::DiskFreeSpace space;
    ASSERT_EQ(os.GetDiskFreeSpace("C:", space), c.measured) << c.name;
    if (c.measured) {
      EXPECT_EQ(space.totalClusters, keylib::kKeyTotalClusters) << c.name;
    }
  }
}

TEST(SysfsMissing, NoClassDirectoryMeansNoSetAndNoDrives) {
  TempTree tree;
  LinuxPlatform os(tree.Path("sys"), tree.Path("dev"));
  EXPECT_EQ(os.OpenInterfaceSet(keylib::InterfaceClass::Disk), nullptr);
  EXPECT_EQ(os.OpenInterfaceSet(keylib::InterfaceClass::Hid), nullptr);
  char list[16] = {1};
  EXPECT_EQ(os.LogicalDriveStrings(list, sizeof list), 0u);
  EXPECT_EQ(list[0], '\0');
}

// A HID path opened without access rights finds its ids through the node's
// device number; a node that is no HID device answers no feature request.
TEST(HidNode, AttributesOfAnUnopenedNodeComeFromSysfs) {
  TempTree tree;
  tree.Write("sys/dev/char/1:3/device/uevent", "HID_ID=0003:0000ABCD:00001234\n");
  LinuxPlatform os(tree.Path("sys"), "/dev");
  keylib::OpenRequest none = keylib::kKeyOpenRequest;
  none.access = 0;
  keylib::OsHandle fd =
      os.Open("\\\\?\\hid#vid_abcd&pid_1234#null#{4d1e55b2-f16f-11cf-88cb-001111000030}", none);
  ASSERT_NE(fd, keylib::kInvalidOsHandle);
  uint16_t vendor = 0, product = 0;
  ASSERT_TRUE(os.HidGetAttributes(fd, vendor, product));
  EXPECT_EQ(vendor, 0xABCD);
  EXPECT_EQ(product, 0x1234);
  os.Close(fd);

  fd = os.Open("\\\\?\\hid#vid_abcd&pid_1234#null#{4d1e55b2-f16f-11cf-88cb-001111000030}",
               keylib::kKeyOpenRequest);
  ASSERT_NE(fd, keylib::kInvalidOsHandle);
  uint8_t report[1049] = {2};
  EXPECT_FALSE(os.HidSetFeature(fd, report, sizeof report));
  EXPECT_EQ(os.HidGetFeature(fd, report, sizeof report), keylib::HidGetOutcome::Failed);
  keylib::ScsiRequest request;
  request.cdb[0] = 0x12;
  request.cdbLength = 6;
  uint8_t data[36] = {};
  request.data = data;
  request.dataLength = sizeof data;
  EXPECT_FALSE(os.ScsiPassThrough(fd, request));
  os.Close(fd);
}

}  // namespace
