// ExchangeCommand: frames one command for its route, carries it through the
// route operations and unpacks the key's answer into the caller's buffers.
#include <algorithm>
#include <vector>

#include "keylib/route_ops.h"

namespace keylib {
namespace {

struct Lengths {
  uint16_t send;
  uint16_t receive;
};

// The block carries its own phase lengths: bytes 2-3 for data sent, bytes 4-5 for data received,
// low byte first. Bytes 10 01 (hex) at 2-3 give 0x0110, or 272 bytes to send.
Lengths LengthsOf(const BlockBytes& block) {
  return {LoadLe16(&block[2]), LoadLe16(&block[4])};
}

// Refuses a block with another first byte or with bit 0 of byte 6 set; a 6 there of 0x02 passes,
// 0x03 does not.
bool DriverAcceptsBlock(const BlockBytes& block) {
  return block[0] == kBlockSignature && (block[6] & 0x01) == 0;
}

// Unlike the other routes, data and status come as separate reads, status last, so no reply frame
// is unpacked. The two data phases are skipped when their length is zero, and a refused block
// causes no traffic at all.
bool ExchangeDriver(RouteOperations& ops, KeyHandle handle, const BlockBytes& block,
                    const uint8_t* sendData, StatusReply& status, uint8_t* receiveData) {
  if (!DriverAcceptsBlock(block)) return false;
  const Lengths len = LengthsOf(block);
  ops.DriverWrite(handle, block.data(), block.size());
  if (len.send > 0) ops.DriverWrite(handle, sendData, len.send);
  if (len.receive > 0) ops.DriverRead(handle, receiveData, len.receive);
  ops.DriverRead(handle, status.bytes.data(), status.bytes.size());
  return true;
}

// Checked before framing because the report has a fixed size: a longer send phase would overrun it
// in the copy behind the block.
bool FitsHidReport(const Lengths& len) {
  return len.send <= kHidMaxSendLength && len.receive <= kHidMaxReceiveLength;
}

bool ExchangeHid(RouteOperations& ops, KeyHandle handle, const BlockBytes& block,
                 const uint8_t* sendData, StatusReply& status, uint8_t* receiveData) {
  const Lengths len = LengthsOf(block);
  if (!FitsHidReport(len)) return false;  // never framed, never sent

  uint8_t report[HidReportSize] = {};
  std::copy(block.begin(), block.end(), report);
  if (len.send > 0) std::copy_n(sendData, len.send, report + kBlockSize);
  // Must follow the block copy, which fills byte 0 too; on this route the ID takes the place of
  // the block's first byte.
  report[0] = kReportIdSet;
  if (!ops.HidSetReport(handle, report)) return false;

  // The key times out get requests until its answer is ready; one first
  // request and at most kHidTimeoutRepeatLimit repeats.
  HidGetOutcome outcome = HidGetOutcome::TimedOut;
  for (int attempt = 0; attempt <= kHidTimeoutRepeatLimit; ++attempt) {
    // The buffer that carried the command also takes the answer, so the ID is written afresh
    // before each try; on the first one it still holds the set ID.
    report[0] = kReportIdGet;
    outcome = ops.HidGetReport(handle, report);
    if (outcome != HidGetOutcome::TimedOut) break;
  }
  // Reached with TimedOut once the repeats are used up, or at once on another failure; either way
  // the caller's buffers stay unwritten.
  if (outcome != HidGetOutcome::Done) return false;
  UnpackReplyFrame(report, len.receive, receiveData, status);
  return true;
}

// Only bytes 0 and 1 are replaced, so the lengths and the rest of the block reach the key inside
// the command itself.
BlockBytes VendorCommand(const BlockBytes& block, uint8_t opcode) {
  BlockBytes cdb = block;
  cdb[0] = opcode;
  cdb[1] = kOpcodeQualifier;
  return cdb;
}

// The send phase's data travels in a buffer of the exchange's own, so that
// the caller's read-only data is never handed out for writing.
std::vector<uint8_t> SendBuffer(const uint8_t* sendData, uint16_t sendLength) {
  if (sendLength == 0) return {};
  return std::vector<uint8_t>(sendData, sendData + sendLength);
}

// Two requests make one exchange. The first is issued even with nothing to send, since its command
// bytes deliver the block; the second fetches data and status in one frame, unpacked only if both
// succeed.
bool ExchangePassThrough(RouteOperations& ops, KeyHandle handle, const BlockBytes& block,
                         const uint8_t* sendData, StatusReply& status, uint8_t* receiveData) {
  const Lengths len = LengthsOf(block);
  std::vector<uint8_t> out = SendBuffer(sendData, len.send);
  const BlockBytes sendCdb = VendorCommand(block, kOpcodeSend);
  if (!ops.PassThroughRequest(handle, sendCdb.data(), Direction::Out, out.data(), out.size())) {
    return false;
  }
  std::vector<uint8_t> frame(ReplyFrameSize(len.receive));
  const BlockBytes receiveCdb = VendorCommand(block, kOpcodeReceive);
  if (!ops.PassThroughRequest(handle, receiveCdb.data(), Direction::In, frame.data(),
                              frame.size())) {
    return false;
  }
  UnpackReplyFrame(frame.data(), len.receive, receiveData, status);
  return true;
}

bool ExchangeAspi(RouteOperations& ops, KeyHandle handle, const BlockBytes& block,
                  const uint8_t* sendData, StatusReply& status, uint8_t* receiveData) {
  // Here the handle is no open device but the number AspiTargetHandle builds: 0x0203 (515) means
  // adapter 2, target 3.
  const auto adapter = static_cast<uint8_t>((handle >> 8) & 0xFF);
  const auto target = static_cast<uint8_t>(handle & 0xFF);
  const Lengths len = LengthsOf(block);
  std::vector<uint8_t> out = SendBuffer(sendData, len.send);
  const BlockBytes sendCdb = VendorCommand(block, kOpcodeSend);
  if (!ops.AspiRequest(adapter, target, sendCdb.data(), Direction::Out, out.data(),
                       out.size())) {
    return false;
  }
  std::vector<uint8_t> frame(ReplyFrameSize(len.receive));
  BlockBytes receiveCdb{};  // the receive command carries no copy of the block
  receiveCdb[0] = kOpcodeReceive;
  receiveCdb[1] = kOpcodeQualifier;
  if (!ops.AspiRequest(adapter, target, receiveCdb.data(), Direction::In, frame.data(),
                       frame.size())) {
    return false;
  }
  UnpackReplyFrame(frame.data(), len.receive, receiveData, status);
  return true;
}

}  // namespace

// The order of the tests matters: mass storage uses pass-through on both system families, any
// other remaining route only on the NT family. What is left goes to ASPI, which needs an
// adapter-and-target handle.
bool ExchangeCommand(RouteOperations& ops, TransportRoute route, KeyHandle handle,
                     const BlockBytes& block, const uint8_t* sendData, StatusReply& status,
                     uint8_t* receiveData) {
  if (route == TransportRoute::RouteDriver) {
    return ExchangeDriver(ops, handle, block, sendData, status, receiveData);
  }
  if (route == TransportRoute::RouteHid) {
    return ExchangeHid(ops, handle, block, sendData, status, receiveData);
  }
  if (ops.IsNtFamily() || route == TransportRoute::RouteMassStorage) {
    return ExchangePassThrough(ops, handle, block, sendData, status, receiveData);
  }
  return ExchangeAspi(ops, handle, block, sendData, status, receiveData);
}

}  // namespace keylib
