#include "keysim/usb/scsi_disk.h"

#include <gtest/gtest.h>

#include <vector>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"

namespace keysim::usb {
namespace {

class ScsiDiskTest : public ::testing::Test {
 protected:
  // Runs a command with the data phase its shape asks for.
  uint8_t Run(std::vector<uint8_t> cdb, std::vector<uint8_t>& data) {
    const DataShape shape = disk.ShapeOf(cdb);
    if (shape.direction != DataDirection::Out) data.assign(shape.length, 0);
    return disk.Execute(cdb, data);
  }
  std::vector<uint8_t> Sense() {
    std::vector<uint8_t> data;
    EXPECT_EQ(Run({0x03, 0, 0, 0, 18, 0}, data), kScsiGood);
    return data;
  }
  static std::vector<uint8_t> Rw10(uint8_t opcode, uint32_t lba, uint16_t count) {
    return {opcode, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
            static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count), 0};
  }

  EmulatedKey key{[] {
    KeyValues v;
    v.id = 0xCAFE0001;
    v.version = 19;
    return v;
  }()};
  MassStorageDevice frontEnd{key, "2.00"};
  KeyVolume volume;
  ScsiDisk disk{frontEnd, volume};
};

TEST_F(ScsiDiskTest, InquiryIsTheKeysAnswer) {
  std::vector<uint8_t> data;
  ASSERT_EQ(Run({0x12, 0, 0, 0, 36, 0}, data), kScsiGood);
  ASSERT_EQ(data.size(), 36u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 32, keylib::KeyInquiryData));
  EXPECT_EQ(std::string(data.begin() + 32, data.end()), "2.00");
  EXPECT_EQ(key.wireLog().size(), 1u);  // as on every route, the INQUIRY is on the wire

  EXPECT_EQ(Run({0x12, 1, 0x80, 0, 36, 0}, data), kScsiCheckCondition);  // no VPD pages
  EXPECT_EQ(Sense()[12], 0x24);
}

TEST_F(ScsiDiskTest, TheVolumeHasTheKeyGeometry) {
  std::vector<uint8_t> data;
  ASSERT_EQ(Run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, data), kScsiGood);
  const uint32_t last = static_cast<uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]);
  EXPECT_EQ(last + 1, volume.sectorCount());
  EXPECT_EQ(volume.sectorCount() % 8, 0u);
  EXPECT_EQ(data[6], 0x02);  // 512-byte blocks

  ASSERT_EQ(Run(Rw10(0x28, 0, 1), data), kScsiGood);
  ASSERT_EQ(data.size(), 512u);
  keylib::DiskFreeSpace space{};
  ASSERT_TRUE(keylib::ParseFatGeometry(std::span<const uint8_t, 512>(data.data(), 512), space));
  EXPECT_EQ(space.totalClusters, 63858u);
  EXPECT_EQ(space.sectorsPerCluster, 4u);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 446, data.begin() + 510), std::vector<uint8_t>(64, 0))
      << "no partition table: the whole disk is the volume";
}

TEST_F(ScsiDiskTest, WrittenSectorsReadBackAndOutOfRangeIsRefused) {
  std::vector<uint8_t> data(1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> written = data;
  ASSERT_EQ(Run(Rw10(0x2A, 100, 2), data), kScsiGood);
  ASSERT_EQ(Run(Rw10(0x28, 100, 2), data), kScsiGood);
  EXPECT_EQ(data, written);

  EXPECT_EQ(disk.ShapeOf(Rw10(0x28, volume.sectorCount() - 1, 2)).direction, DataDirection::None);
  EXPECT_EQ(Run(Rw10(0x28, volume.sectorCount() - 1, 2), data), kScsiCheckCondition);
  EXPECT_EQ(Sense()[12], 0x21);
  EXPECT_EQ(Run(Rw10(0x28, 0, kMaxTransferSectors + 1), data), kScsiCheckCondition);
}

TEST_F(ScsiDiskTest, UnknownCommandsFailWithSenseThatRequestSenseClears) {
  std::vector<uint8_t> data;
  EXPECT_EQ(Run({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, data), kScsiCheckCondition);
  auto sense = Sense();
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x20);
  EXPECT_EQ(Sense()[2], 0x00);
  EXPECT_EQ(Run({0x28}, data), kScsiCheckCondition);  // too short for its opcode
  for (std::vector<uint8_t> good : {std::vector<uint8_t>{0x00, 0, 0, 0, 0, 0}, {0x1E, 0, 0, 0, 1, 0},
                                    {0x1A, 0, 0x3F, 0, 192, 0}}) {
    EXPECT_EQ(Run(good, data), kScsiGood) << int(good[0]);
  }
  EXPECT_EQ(data, (std::vector<uint8_t>{3, 0, 0, 0}));  // mode sense: not write-protected
}

TEST_F(ScsiDiskTest, VendorCommandsCarryTheCommandProtocol) {
  // ReadIdVersion as the pass-through route frames it.
  std::vector<uint8_t> send = {0xDD, 0xFE, 0, 0, 4, 0, 0x80, 0x28, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> receive = send;
  receive[0] = 0xD1;
  EXPECT_EQ(disk.ShapeOf(send).direction, DataDirection::Out);
  EXPECT_EQ(disk.ShapeOf(send).length, 0u);
  EXPECT_EQ(disk.ShapeOf(receive).length, 9u);
  std::vector<uint8_t> data;
  ASSERT_EQ(Run(send, data), kScsiGood);
  ASSERT_EQ(Run(receive, data), kScsiGood);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x01, 0x00, 0xFE, 0xCA, 0xFB, 19, 0, 0, 0}));

  key.faults().answerNothing = true;
  ASSERT_EQ(Run(send, data), kScsiGood);
  EXPECT_EQ(Run(receive, data), kScsiCheckCondition);
  EXPECT_EQ(Run(receive, data), kScsiCheckCondition) << "a reply read without a send phase";
}

TEST(KeyVolumeStore, WritesStopAtTheBound) {
  KeyVolume volume;
  std::array<uint8_t, kSectorSize> sector{};
  for (uint32_t i = 0; i < KeyVolume::kMaxWrittenSectors; ++i) ASSERT_TRUE(volume.Write(1000 + i, sector));
  EXPECT_TRUE(volume.Write(1000, sector)) << "a kept sector can be written again";
  EXPECT_FALSE(volume.Write(999, sector));
  EXPECT_FALSE(volume.Write(volume.sectorCount(), sector));
  EXPECT_FALSE(volume.Read(volume.sectorCount(), sector));
}

}  // namespace
}  // namespace keysim::usb
