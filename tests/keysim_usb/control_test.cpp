#include "keysim/usb/control.h"

#include <gtest/gtest.h>

#include <linux/usb/functionfs.h>

#include "keylib/keylib.h"
#include "keysim/usb/descriptors.h"

namespace keysim::usb {
namespace {

SetupPacket Request(uint8_t type, uint8_t request, uint16_t value, uint16_t length) {
  SetupPacket s;
  s.requestType = type;
  s.request = request;
  s.value = value;
  s.length = length;
  return s;
}

TEST(ControlRequests, SetupPacketFieldsAreLittleEndian) {
  const uint8_t raw[8] = {0xA1, 0x01, 0x01, 0x03, 0x00, 0x00, 0x19, 0x04};
  const SetupPacket s = ParseSetup(raw);
  EXPECT_EQ(s.requestType, 0xA1);
  EXPECT_EQ(s.request, 0x01);
  EXPECT_EQ(s.value, 0x0301);
  EXPECT_EQ(s.length, 1049);
  EXPECT_TRUE(s.deviceToHost());
}

TEST(ControlRequests, StorageAnswersMaxLunAndReset) {
  bool reset = false;
  ControlDecision d = StorageControl(Request(0xA1, 0xFE, 0, 1), reset);
  EXPECT_EQ(d.action, ControlAction::Reply);
  EXPECT_EQ(d.reply, std::vector<uint8_t>{0});
  EXPECT_FALSE(reset);
  d = StorageControl(Request(0x21, 0xFF, 0, 0), reset);
  EXPECT_EQ(d.action, ControlAction::Acknowledge);
  EXPECT_TRUE(reset);
  EXPECT_EQ(StorageControl(Request(0x21, 0xFF, 0, 4), reset).action, ControlAction::Stall);
  EXPECT_EQ(StorageControl(Request(0xA1, 0xFE, 0, 0), reset).action, ControlAction::Stall);
  EXPECT_EQ(StorageControl(Request(0xC0, 0x33, 0, 2), reset).action, ControlAction::Stall);
}

class HidControlTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kFeature1 = 0x0301, kFeature2 = 0x0302;
  // A set-feature report of ReadIdVersion as the HID route frames it.
  ControlDecision SetIdVersion() {
    const SetupPacket set = Request(0x21, 0x09, kFeature2, 1049);
    ControlDecision d = control.OnSetup(set);
    std::vector<uint8_t> report(1049, 0);
    const uint8_t block[16] = {2, 0, 0, 0, 4, 0, 0x80, 0x28, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(block), std::end(block), report.begin());
    if (d.action == ControlAction::ReceiveData) control.OnData(set, report);
    return d;
  }
  ControlDecision Get(uint16_t length = 1049) { return control.OnSetup(Request(0xA1, 0x01, kFeature1, length)); }

  EmulatedKey key;
  HidDevice device{key, 0x1209, 0x0001};
  HidControl control{device};
};

TEST_F(HidControlTest, ReportDescriptorDeclaresBothFeatureReports) {
  ControlDecision d = control.OnSetup(Request(0x81, 0x06, 0x2200, 4096));
  ASSERT_EQ(d.action, ControlAction::Reply);
  const auto descriptor = HidReportDescriptor();
  EXPECT_EQ(d.reply, std::vector<uint8_t>(descriptor.begin(), descriptor.end()));
  EXPECT_EQ(HidClassDescriptor()[7], descriptor.size());
  EXPECT_EQ(control.OnSetup(Request(0x81, 0x06, 0x2200, 3)).reply.size(), 3u);
  EXPECT_EQ(control.OnSetup(Request(0x81, 0x06, 0x2100, 9)).reply.size(), 9u);
  EXPECT_EQ(control.OnSetup(Request(0x81, 0x06, 0x2300, 9)).action, ControlAction::Stall);
  EXPECT_EQ(control.OnSetup(Request(0x21, 0x0A, 0, 0)).action, ControlAction::Acknowledge);  // SET_IDLE
}

TEST_F(HidControlTest, SetThenGetReturnsTheReplyFrame) {
  EXPECT_EQ(SetIdVersion().action, ControlAction::ReceiveData);
  const ControlDecision d = Get();
  ASSERT_EQ(d.action, ControlAction::Reply);
  ASSERT_EQ(d.reply.size(), 1049u);
  EXPECT_EQ(std::vector<uint8_t>(d.reply.begin(), d.reply.begin() + 9),
            (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xFB, 17, 0, 0, 0}));
  EXPECT_EQ(key.wireLog().at(0).bytes[0], 2) << "the report id stands in the signature's place";
}

TEST_F(HidControlTest, TimeOutsLeaveTheRequestPendingAndNothingPendingStalls) {
  EXPECT_EQ(Get().action, ControlAction::Stall) << "no command pending";
  key.faults().hidTimeouts = 2;
  SetIdVersion();
  EXPECT_EQ(Get().action, ControlAction::LeavePending);
  EXPECT_EQ(Get().action, ControlAction::LeavePending);
  EXPECT_EQ(Get().action, ControlAction::Reply);
  key.faults().answerNothing = true;
  SetIdVersion();
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Get().action, ControlAction::LeavePending);
}

TEST_F(HidControlTest, RequestsOutOfBoundsOrOfOtherKindsAreStalled) {
  const SetupPacket bad[] = {
      Request(0x21, 0x09, kFeature2, 4097),  // longer than the control endpoint takes
      Request(0x21, 0x09, kFeature2, 15),    // shorter than a block
      Request(0x21, 0x09, 0x0202, 1049),     // an output report
      Request(0xA1, 0x01, kFeature1, 0),
      Request(0xA1, 0x01, kFeature1, 4097),
      Request(0xA1, 0x01, 0x0101, 1049),     // an input report
      Request(0xA1, 0x03, 0, 1),             // GET_PROTOCOL
  };
  SetIdVersion();
  for (const SetupPacket& s : bad) EXPECT_EQ(control.OnSetup(s).action, ControlAction::Stall) << int(s.request);
}

TEST(FunctionDescriptors, HeadersCountAndSizeTheDescriptors) {
  for (GadgetKind kind : {GadgetKind::Storage, GadgetKind::Hid}) {
    const std::vector<uint8_t> blob = FunctionDescriptors(kind);
    ASSERT_GE(blob.size(), 20u);
    EXPECT_EQ(keylib::LoadLe32(&blob[0]), uint32_t{FUNCTIONFS_DESCRIPTORS_MAGIC_V2});
    EXPECT_EQ(keylib::LoadLe32(&blob[4]), blob.size());
    // Walk the descriptors: every length byte must land exactly on the end.
    std::size_t at = 20, count = 0;
    while (at < blob.size()) {
      ASSERT_GE(blob[at], 2);
      at += blob[at];
      ++count;
    }
    EXPECT_EQ(at, blob.size());
    EXPECT_EQ(count, keylib::LoadLe32(&blob[12]) + keylib::LoadLe32(&blob[16]));
  }
  EXPECT_EQ(FunctionStrings().size(), 16u);
}

}  // namespace
}  // namespace keysim::usb
