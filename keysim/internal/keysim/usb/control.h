// Requests on a key's control endpoint, as FunctionFS hands them over: what
// the mass-storage and the HID key answer, decided without any I/O.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "keysim/frontends.h"

namespace keysim::usb {

// The longest data stage the gadget side takes on its control endpoint.
inline constexpr std::size_t kMaxControlData = 4096;

struct SetupPacket {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  bool deviceToHost() const { return (requestType & 0x80) != 0; }
};

// The 8 bytes of a setup packet (little-endian fields).
SetupPacket ParseSetup(std::span<const uint8_t, 8> bytes);

enum class ControlAction {
  Reply,        // send reply (device to host)
  ReceiveData,  // read the host's data stage, then hand it to the key
  Acknowledge,  // no data stage: complete the status stage
  Stall,        // refuse the request
  LeavePending, // never answer: the host's request times out
};

struct ControlDecision {
  ControlAction action = ControlAction::Stall;
  std::vector<uint8_t> reply;  // at most setup.length bytes
};

// Mass-storage key: GET MAX LUN (one LUN) and the bulk-only reset, which the
// caller acts on (resetReceived); everything else is stalled.
ControlDecision StorageControl(const SetupPacket& setup, bool& resetReceived);

// The HID key's report descriptor: vendor feature reports id 1 and id 2 of
// HidReportSize bytes with the id.
std::span<const uint8_t> HidReportDescriptor();
// The 9-byte HID class descriptor that names the report descriptor.
std::array<uint8_t, 9> HidClassDescriptor();

class HidControl {
 public:
  explicit HidControl(HidDevice& device) : device_(device) {}
  ControlDecision OnSetup(const SetupPacket& setup);
  // The data stage of a request answered with ReceiveData.
  void OnData(const SetupPacket& setup, std::span<const uint8_t> data);

 private:
  ControlDecision GetDescriptor(const SetupPacket& setup) const;
  ControlDecision GetReport(const SetupPacket& setup);
  HidDevice& device_;
};

}  // namespace keysim::usb
