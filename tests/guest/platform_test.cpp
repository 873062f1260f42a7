// The Linux backend over the real usb-storage, sd and sg drivers and a real
// sysfs tree. Runs in the guest kernel (tests/guest/guest-tests.sh) with a USB
// disk from the kernel's own mass-storage gadget named in KEYTOOLS_GUEST_DISK;
// run once as root and once as a user who may use only the disk's SCSI
// generic node (no access to its block node, no capabilities).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "keylib/linux/linux_platform.h"

namespace {

using keylib::InterfaceStep;
using keylib::LinuxPlatform;

constexpr unsigned kScsiGenericMajor = 21;
constexpr uint8_t kCheckCondition = 0x02;

class RealDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* disk = std::getenv("KEYTOOLS_GUEST_DISK");
    if (disk == nullptr) GTEST_SKIP() << "KEYTOOLS_GUEST_DISK is not set: these tests run in the guest kernel";
    disk_ = disk;
  }

  // The disk's interface path as the interface set lists it; empty when absent.
  std::string DiskPath() {
    auto set = os_.OpenInterfaceSet(keylib::InterfaceClass::Disk);
    if (!set) return {};
    std::string path;
    for (uint32_t i = 0; set->PathAt(i, path) != InterfaceStep::NoMoreItems; ++i) {
      if (path.find("#" + disk_ + "#") != std::string::npos) return path;
    }
    return {};
  }

  // The device number of the disk's SCSI generic node, from sysfs.
  dev_t GenericNodeNumber() {
    std::string base = "/sys/class/block/" + disk_ + "/device/scsi_generic/";
    for (int n = 0; n < 64; ++n) {
      std::ifstream dev(base + "sg" + std::to_string(n) + "/dev");
      unsigned major = 0, minor = 0;
      char colon = 0;
      if (dev >> major >> colon >> minor) return makedev(major, minor);
    }
    return 0;
  }

  static dev_t NodeOf(keylib::OsHandle handle) {
    struct stat info {};
    return ::fstat(handle, &info) == 0 && S_ISCHR(info.st_mode) ? info.st_rdev : 0;
  }

  std::string disk_;
  LinuxPlatform os_;
};

TEST_F(RealDisk, IsListedAsADiskInterfaceWithItsInquiryNames) {
  EXPECT_EQ(DiskPath(), "\\\\?\\usbstor#disk&ven_tokvar&prod_tokvarco._&rev_1.00#" + disk_ +
                            "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

// A vendor opcode must reach the device without CAP_SYS_RAWIO: the gadget
// rejects it with CHECK CONDITION, which shows it got there.
TEST_F(RealDisk, DiskPathOpensTheGenericNodeAndVendorCommandsReachTheDevice) {
  std::string path = DiskPath();
  ASSERT_FALSE(path.empty());
  keylib::OsHandle handle = os_.Open(path.c_str(), keylib::kKeyOpenRequest);
  ASSERT_NE(handle, keylib::kInvalidOsHandle);
  EXPECT_EQ(major(NodeOf(handle)), kScsiGenericMajor);
  EXPECT_EQ(NodeOf(handle), GenericNodeNumber());
  keylib::ScsiRequest request;
  request.cdbLength = 16;
  request.cdb[0] = 0xDD;
  request.timeoutSeconds = 10;
  EXPECT_TRUE(os_.ScsiPassThrough(handle, request));
  EXPECT_EQ(request.scsiStatus, kCheckCondition);
  os_.Close(handle);
}

// The key's volume is found by its geometry; a user without access to the
// block node gets it through the generic node.
TEST_F(RealDisk, DriveLetterOfTheDiskHasTheKeyGeometryAndOpensTheGenericNode) {
  char list[1024] = {};
  uint32_t length = os_.LogicalDriveStrings(list, sizeof list);
  ASSERT_LT(length, sizeof list);
  int found = 0;
  for (uint32_t i = 0; i + 4 <= length; i += 4) {
    const char drive[] = {list[i], ':', '\0'};
    keylib::DiskFreeSpace space;
    if (os_.DriveType(drive) != keylib::kDriveRemovable || !os_.GetDiskFreeSpace(drive, space)) continue;
    ++found;
    EXPECT_EQ(space.sectorsPerCluster, 4u);
    EXPECT_EQ(space.bytesPerSector, 512u);
    EXPECT_EQ(space.totalClusters, 63858u);
    const std::string volume = std::string("\\\\.\\") + drive;
    keylib::OsHandle handle = os_.Open(volume.c_str(), keylib::kKeyOpenRequest);
    ASSERT_NE(handle, keylib::kInvalidOsHandle);
    EXPECT_EQ(NodeOf(handle), GenericNodeNumber());
    os_.Close(handle);
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
