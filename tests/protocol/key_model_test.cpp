#include <gtest/gtest.h>

#include <vector>

#include <cstring>

#include "keylib/keylib.h"
#include "keysim/frontends.h"
#include "keysim/key_model.h"

using namespace keylib;
using keysim::EmulatedKey;

namespace {

keysim::KeyAnswer RunCommand(EmulatedKey& key, uint8_t command, uint16_t receiveLength,
                      uint32_t param1 = 0, uint32_t param2 = 0) {
  return key.Execute(EncodeBlock(BuildCommand(command, 0, receiveLength, param1, param2)), {});
}

TEST(EmulatedKey, AnswersItsCommands) {
  struct Case {
    const char* name;
    uint8_t command;
    uint16_t receiveLength;
    uint32_t param2;
    uint8_t result;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"run time", kCommandRunTime, 8, 0, ResultOk, {4, 3, 2, 1, 0x90, 0x4E, 0x5A, 0x03}},
      {"init without param2 1", kCommandInit, 0, 0, 0, {}},
      {"unknown command", 0x77, 2, 0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    EmulatedKey key;
    key.values().periods = 0x01020304;
    key.values().countdown = 56250000u;  // 0x035A4E90
    const auto answer = RunCommand(key, c.command, c.receiveLength, 0, c.param2);
    EXPECT_EQ(answer.result, c.result) << c.name;
    EXPECT_EQ(answer.data, c.data) << c.name;
    EXPECT_FALSE(key.values().initialised) << c.name;
  }
}

TEST(EmulatedKey, DriveLetterModeOnlyWhereSupported) {
  struct Case {
    uint8_t version;
    bool supported;
  };
  for (const Case c : {Case{17, true}, Case{19, true}, Case{117, true}, Case{16, false},
                       Case{15, false}, Case{116, false}, Case{101, false}}) {
    EXPECT_EQ(keysim::SupportsDriveLetterMode(c.version), c.supported) << int{c.version};
    EmulatedKey key;
    key.values().version = c.version;
    key.values().driveLetterMode = 1;
    const auto answer = RunCommand(key, kCommandDiskMethod, 0, 0);
    EXPECT_EQ(answer.result, c.supported ? ResultOk : 0) << int{c.version};
    EXPECT_EQ(key.values().driveLetterMode, c.supported ? 0 : 1) << int{c.version};
  }
}

TEST(EmulatedKey, CountsExchangesThatOverlap) {
  EmulatedKey key;
  key.BeginExchange();
  key.EndExchange();
  key.BeginExchange();
  EXPECT_EQ(key.overlaps(), 0);
  key.BeginExchange();
  EXPECT_EQ(key.overlaps(), 1);
  key.EndExchange();
  key.EndExchange();
}

TEST(MassStorageDevice, InquiryAnswerCarriesItsRevision) {
  for (const std::string revision : {"1.00", "2.00"}) {
    EmulatedKey key;
    keysim::MassStorageDevice device(key, revision);
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::array<uint8_t, 36> data{};
    EXPECT_EQ(device.Execute(cdb, sizeof cdb, Direction::In, data.data(), data.size(),
                             TransportRoute::RouteDrive),
              keysim::kScsiGood);
    EXPECT_EQ(0, memcmp(data.data(), KeyInquiryData, 32)) << revision;
    EXPECT_EQ(std::string(data.begin() + 32, data.end()), revision);
    EXPECT_EQ(0 == memcmp(data.data(), KeyInquiryData, 36), revision == "1.00");
  }
}

}  // namespace
