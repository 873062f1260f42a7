#include "keysim/usb/bot.h"

#include <algorithm>

#include "keylib/protocol.h"

namespace keysim::usb {
namespace {

constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"

using keylib::LoadLe32;
using keylib::StoreLe32;

// The host moves nothing or moves in the other direction: nothing is done.
TransferPlan PhaseError(const Cbw& cbw) {
  TransferPlan plan;
  plan.fillLength = cbw.dataLength;
  plan.phaseError = true;
  plan.residue = cbw.dataLength;
  return plan;
}

}  // namespace

std::optional<Cbw> ParseCbw(std::span<const uint8_t> bytes) {
  if (bytes.size() != kCbwSize || LoadLe32(&bytes[0]) != kCbwSignature) return std::nullopt;
  const uint8_t flags = bytes[12];
  const uint8_t lun = bytes[13];
  const uint8_t length = bytes[14];
  if ((flags & 0x7F) != 0 || lun != 0 || length == 0 || length > kMaxCdbSize) return std::nullopt;
  Cbw cbw;
  cbw.tag = LoadLe32(&bytes[4]);
  cbw.dataLength = LoadLe32(&bytes[8]);
  cbw.dataIn = (flags & 0x80) != 0;
  cbw.lun = lun;
  cbw.cdbLength = length;
  std::copy_n(bytes.begin() + 15, length, cbw.cdb.begin());
  return cbw;
}

std::array<uint8_t, kCswSize> BuildCsw(uint32_t tag, uint32_t residue, uint8_t status) {
  std::array<uint8_t, kCswSize> csw{};
  StoreLe32(&csw[0], kCswSignature);
  StoreLe32(&csw[4], tag);
  StoreLe32(&csw[8], residue);
  csw[12] = status;
  return csw;
}

TransferPlan PlanTransfer(const Cbw& cbw, DataShape device) {
  const bool hostNone = cbw.dataLength == 0;
  const DataDirection host = hostNone ? DataDirection::None
                             : cbw.dataIn ? DataDirection::In
                                          : DataDirection::Out;
  const uint32_t wanted = device.direction == DataDirection::None ? 0 : device.length;
  if (wanted != 0 && host != device.direction) return PhaseError(cbw);
  if (wanted > cbw.dataLength) return PhaseError(cbw);  // the host expects less than the command moves
  TransferPlan plan;
  plan.execute = true;
  plan.deviceLength = wanted;
  plan.fillLength = cbw.dataLength - wanted;
  plan.residue = plan.fillLength;
  return plan;
}

}  // namespace keysim::usb
