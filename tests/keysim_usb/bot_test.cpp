#include "keysim/usb/bot.h"

#include <gtest/gtest.h>

#include <vector>

namespace keysim::usb {
namespace {

std::vector<uint8_t> CbwBytes(uint32_t length, uint8_t flags, uint8_t lun, uint8_t cdbLength) {
  std::vector<uint8_t> b(kCbwSize, 0);
  const uint8_t head[] = {'U', 'S', 'B', 'C', 0x78, 0x56, 0x34, 0x12};
  std::copy(std::begin(head), std::end(head), b.begin());
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(length >> (8 * i));
  b[12] = flags;
  b[13] = lun;
  b[14] = cdbLength;
  b[15] = 0x12;
  b[30] = 0xEE;
  return b;
}

TEST(BulkOnly, ParsesAValidMeaningfulWrapper) {
  const auto cbw = ParseCbw(CbwBytes(36, 0x80, 0, 16));
  ASSERT_TRUE(cbw);
  EXPECT_EQ(cbw->tag, 0x12345678u);
  EXPECT_EQ(cbw->dataLength, 36u);
  EXPECT_TRUE(cbw->dataIn);
  EXPECT_EQ(cbw->cdbLength, 16);
  EXPECT_EQ(cbw->cdb[0], 0x12);
  EXPECT_EQ(cbw->cdb[15], 0xEE);
}

TEST(BulkOnly, RefusesInvalidOrMeaninglessWrappers) {
  auto badSignature = CbwBytes(0, 0, 0, 6);
  badSignature[3] = 'D';
  auto longer = CbwBytes(0, 0, 0, 6);
  longer.push_back(0);
  auto shorter = CbwBytes(0, 0, 0, 6);
  shorter.pop_back();
  const std::vector<std::vector<uint8_t>> bad = {
      badSignature, longer, shorter,
      CbwBytes(0, 0x40, 0, 6),  // reserved flag bit
      CbwBytes(0, 0, 1, 6),     // second LUN
      CbwBytes(0, 0, 0, 0),     // no command
      CbwBytes(0, 0, 0, 17),    // longer than a CDB
      {},
  };
  for (const auto& bytes : bad) EXPECT_FALSE(ParseCbw(bytes));
}

TEST(BulkOnly, StatusWrapperBytes) {
  const auto csw = BuildCsw(0x12345678, 0x100, kCswFailed);
  const std::array<uint8_t, kCswSize> expected = {'U', 'S', 'B', 'S', 0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 0, 0, 1};
  EXPECT_EQ(csw, expected);
}

struct PlanCase {
  const char* name;
  uint32_t hostLength;
  bool hostIn;
  DataDirection device;
  uint32_t deviceLength;
  bool execute;
  uint32_t moved, fill, residue;
  bool phaseError;
};

TEST(BulkOnly, PlansTheThirteenCases) {
  using D = DataDirection;
  const PlanCase cases[] = {
      {"Hn=Dn", 0, false, D::None, 0, true, 0, 0, 0, false},
      {"Hn<Di", 0, false, D::In, 8, false, 0, 0, 0, true},
      {"Hn<Do", 0, false, D::Out, 8, false, 0, 0, 0, true},
      {"Hi>Dn", 36, true, D::None, 0, true, 0, 36, 36, false},
      {"Hi>Di", 192, true, D::In, 4, true, 4, 188, 188, false},
      {"Hi=Di", 36, true, D::In, 36, true, 36, 0, 0, false},
      {"Hi<Di", 4, true, D::In, 8, false, 0, 4, 4, true},
      {"Hi<>Do", 8, true, D::Out, 8, false, 0, 8, 8, true},
      {"Ho>Dn", 512, false, D::None, 0, true, 0, 512, 512, false},
      {"Ho<>Di", 8, false, D::In, 8, false, 0, 8, 8, true},
      {"Ho>Do", 1024, false, D::Out, 512, true, 512, 512, 512, false},
      {"Ho=Do", 512, false, D::Out, 512, true, 512, 0, 0, false},
      {"Ho<Do", 512, false, D::Out, 1024, false, 0, 512, 512, true},
  };
  for (const PlanCase& c : cases) {
    Cbw cbw;
    cbw.dataLength = c.hostLength;
    cbw.dataIn = c.hostIn;
    const TransferPlan plan = PlanTransfer(cbw, {c.device, c.deviceLength});
    EXPECT_EQ(plan.execute, c.execute) << c.name;
    EXPECT_EQ(plan.deviceLength, c.moved) << c.name;
    EXPECT_EQ(plan.fillLength, c.fill) << c.name;
    EXPECT_EQ(plan.residue, c.residue) << c.name;
    EXPECT_EQ(plan.phaseError, c.phaseError) << c.name;
    EXPECT_EQ(plan.deviceLength + plan.fillLength, c.hostLength) << c.name;
  }
}

}  // namespace
}  // namespace keysim::usb
