#include "keysim/usb/control.h"

#include <algorithm>

#include "keylib/protocol.h"
#include "keysim/usb/bot.h"

namespace keysim::usb {
namespace {

constexpr uint8_t kClassInterfaceOut = 0x21;
constexpr uint8_t kClassInterfaceIn = 0xA1;
constexpr uint8_t kStandardInterfaceIn = 0x81;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kHidGetReport = 0x01;
constexpr uint8_t kHidSetIdle = 0x0A;
constexpr uint8_t kHidSetReport = 0x09;
constexpr uint8_t kDescriptorHid = 0x21;
constexpr uint8_t kDescriptorReport = 0x22;
constexpr uint8_t kReportTypeFeature = 3;

static_assert(keylib::HidReportSize - 1 == 0x418);

constexpr uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page: vendor defined
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection: application
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size: 8 bits
    0x85, 0x01,        //   report id 1: the reply the host gets
    0x96, 0x18, 0x04,  //   report count 1048
    0x09, 0x01,        //   usage 1
    0xB1, 0x02,        //   feature (data, variable, absolute)
    0x85, 0x02,        //   report id 2: the command the host sets
    0x96, 0x18, 0x04,  //   report count 1048
    0x09, 0x02,        //   usage 2
    0xB1, 0x02,        //   feature (data, variable, absolute)
    0xC0,              // end collection
};

ControlDecision Reply(std::span<const uint8_t> bytes, uint16_t length) {
  ControlDecision decision{ControlAction::Reply, {}};
  decision.reply.assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), length));
  return decision;
}

ControlDecision Decide(ControlAction action) { return {action, {}}; }

bool IsFeatureReport(const SetupPacket& setup) { return (setup.value >> 8) == kReportTypeFeature; }

}  // namespace

SetupPacket ParseSetup(std::span<const uint8_t, 8> bytes) {
  SetupPacket setup;
  setup.requestType = bytes[0];
  setup.request = bytes[1];
  setup.value = keylib::LoadLe16(&bytes[2]);
  setup.index = keylib::LoadLe16(&bytes[4]);
  setup.length = keylib::LoadLe16(&bytes[6]);
  return setup;
}

ControlDecision StorageControl(const SetupPacket& setup, bool& resetReceived) {
  resetReceived = false;
  if (setup.requestType == kClassInterfaceIn && setup.request == kRequestGetMaxLun &&
      setup.value == 0 && setup.length >= 1) {
    const uint8_t maxLun[] = {0};
    return Reply(maxLun, setup.length);
  }
  if (setup.requestType == kClassInterfaceOut && setup.request == kRequestBulkOnlyReset &&
      setup.value == 0 && setup.length == 0) {
    resetReceived = true;
    return Decide(ControlAction::Acknowledge);
  }
  return Decide(ControlAction::Stall);
}

std::span<const uint8_t> HidReportDescriptor() { return kReportDescriptor; }

std::array<uint8_t, 9> HidClassDescriptor() {
  std::array<uint8_t, 9> d{9, kDescriptorHid, 0x11, 0x01, 0, 1, kDescriptorReport, 0, 0};
  keylib::StoreLe16(&d[7], static_cast<uint16_t>(sizeof kReportDescriptor));
  return d;
}

ControlDecision HidControl::OnSetup(const SetupPacket& setup) {
  if (setup.requestType == kStandardInterfaceIn && setup.request == kGetDescriptor) {
    return GetDescriptor(setup);
  }
  if (setup.requestType == kClassInterfaceOut && setup.request == kHidSetIdle && setup.length == 0) {
    return Decide(ControlAction::Acknowledge);
  }
  if (setup.requestType == kClassInterfaceOut && setup.request == kHidSetReport &&
      IsFeatureReport(setup) && setup.length >= keylib::kBlockSize && setup.length <= kMaxControlData) {
    return Decide(ControlAction::ReceiveData);
  }
  if (setup.requestType == kClassInterfaceIn && setup.request == kHidGetReport &&
      IsFeatureReport(setup) && setup.length >= 1 && setup.length <= kMaxControlData) {
    return GetReport(setup);
  }
  return Decide(ControlAction::Stall);
}

ControlDecision HidControl::GetDescriptor(const SetupPacket& setup) const {
  const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
  if (type == kDescriptorReport) return Reply(kReportDescriptor, setup.length);
  if (type == kDescriptorHid) return Reply(HidClassDescriptor(), setup.length);
  return Decide(ControlAction::Stall);
}

ControlDecision HidControl::GetReport(const SetupPacket& setup) {
  ControlDecision decision{ControlAction::Reply, std::vector<uint8_t>(setup.length, 0)};
  decision.reply[0] = static_cast<uint8_t>(setup.value & 0xFF);  // the report id asked for
  switch (device_.GetFeature(decision.reply.data(), decision.reply.size())) {
    case keylib::HidGetOutcome::Done: return decision;
    case keylib::HidGetOutcome::TimedOut: return Decide(ControlAction::LeavePending);
    case keylib::HidGetOutcome::Failed: break;
  }
  return Decide(ControlAction::Stall);
}

void HidControl::OnData(const SetupPacket& setup, std::span<const uint8_t> data) {
  if (setup.request != kHidSetReport) return;
  device_.SetFeature(data.data(), data.size());
}

}  // namespace keysim::usb
