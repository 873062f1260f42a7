// The key's three front-ends: driver device session, mass-storage device and
// HID device, plus DirectRoutes, which wires ExchangeCommand straight to them.
#include "keysim/frontends.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "keylib/keylib.h"

namespace keysim {
namespace {

using keylib::BlockBytes;
using keylib::Direction;
using keylib::HidGetOutcome;
using keylib::TransportRoute;

using keylib::kInquiryLength;
using keylib::kInquiryOpcode;
using keylib::kOpcodeQualifier;
using keylib::kOpcodeReceive;
using keylib::kOpcodeSend;
using keylib::kReportIdGet;
using keylib::kReportIdSet;
constexpr std::size_t kRevisionOffset = 32;

uint16_t SendLengthOf(const BlockBytes& block) { return keylib::LoadLe16(&block[2]); }
uint16_t ReceiveLengthOf(const BlockBytes& block) { return keylib::LoadLe16(&block[4]); }

// A block as the key sees it, with signature and reserved restored where the
// transport carried something else in their place.
BlockBytes RestoredBlock(const uint8_t* bytes) {
  BlockBytes block{};
  std::copy_n(bytes, keylib::kBlockSize, block.begin());
  block[0] = keylib::kBlockSignature;
  block[1] = 0;
  return block;
}

// Writes the reply frame of the answer into out, at most size bytes of it.
std::size_t WriteFrame(const KeyAnswer& answer, uint16_t receiveLength, uint8_t* out,
                       std::size_t size) {
  std::vector<uint8_t> frame(keylib::ReplyFrameSize(receiveLength));
  keylib::PackReplyFrame(answer.data.data(), receiveLength, answer.result, answer.detail,
                         frame.data());
  const std::size_t n = std::min(size, frame.size());
  std::copy_n(frame.begin(), n, out);
  return n;
}

std::vector<uint8_t> TakeSendData(const uint8_t* bytes, std::size_t available,
                                  uint16_t sendLength) {
  const std::size_t n = bytes == nullptr ? 0 : std::min<std::size_t>(available, sendLength);
  return n == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(bytes, bytes + n);
}

}  // namespace

// ---- DriverSession ----

DriverSession::~DriverSession() {
  if (exchangeOpen_) key_.EndExchange();
}

long DriverSession::Write(const uint8_t* bytes, std::size_t count, int& errnoOut) {
  if (!key_.present()) {
    if (exchangeOpen_) key_.EndExchange();
    exchangeOpen_ = false;
    phase_ = Phase::Block;
    errnoOut = ENODEV;
    return -1;
  }
  if (phase_ == Phase::SendData) {
    sendData_ = TakeSendData(bytes, count, SendLengthOf(block_));
    RunCommand();
    return static_cast<long>(count);
  }
  // Any other write starts a new command; an unfinished one is abandoned.
  if (exchangeOpen_) key_.EndExchange();
  exchangeOpen_ = false;
  phase_ = Phase::Block;
  if (count != keylib::kBlockSize) {
    errnoOut = EINVAL;
    return -1;
  }
  key_.RecordWire(TransportRoute::RouteDriver, bytes);
  std::copy_n(bytes, keylib::kBlockSize, block_.begin());
  if (block_[0] != keylib::kBlockSignature || (block_[6] & 0x01) != 0) {
    errnoOut = EINVAL;
    return -1;
  }
  key_.BeginExchange();
  exchangeOpen_ = true;
  if (key_.faults().dropOff) {
    key_.Unplug();
    return static_cast<long>(count);
  }
  sendData_.clear();
  if (SendLengthOf(block_) > 0) {
    phase_ = Phase::SendData;
  } else {
    RunCommand();
  }
  return static_cast<long>(count);
}

void DriverSession::RunCommand() {
  answer_ = key_.Execute(block_, sendData_);
  phase_ = ReceiveLengthOf(block_) > 0 ? Phase::ReceiveData : Phase::Status;
}

long DriverSession::Read(uint8_t* buffer, std::size_t count, int& errnoOut) {
  const bool answering = phase_ == Phase::ReceiveData || phase_ == Phase::Status;
  if (!key_.present() || !answering || key_.faults().answerNothing) {
    errnoOut = !key_.present() ? ENODEV : (answering ? ETIMEDOUT : EINVAL);
    if (exchangeOpen_) key_.EndExchange();
    exchangeOpen_ = false;
    phase_ = Phase::Block;
    return -1;
  }
  if (phase_ == Phase::ReceiveData) {
    const std::size_t n = std::min(count, answer_.data.size());
    std::copy_n(answer_.data.begin(), n, buffer);
    phase_ = Phase::Status;
    return static_cast<long>(n);
  }
  // The driver's status reply: result and detail in their places, zeros elsewhere.
  std::array<uint8_t, keylib::kStatusSize> status{};
  status[keylib::kStatusResultOffset] = answer_.result;
  std::copy(answer_.detail.begin(), answer_.detail.end(),
            status.begin() + keylib::kStatusDetailOffset);
  const std::size_t n = std::min(count, status.size());
  std::copy_n(status.begin(), n, buffer);
  phase_ = Phase::Block;
  key_.EndExchange();
  exchangeOpen_ = false;
  return static_cast<long>(n);
}

// ---- MassStorageDevice ----

std::array<uint8_t, kInquiryLength> InquiryAnswer(const char revision[4]) {
  std::array<uint8_t, kInquiryLength> answer{};
  std::copy_n(keylib::KeyInquiryData, answer.size(), answer.begin());
  std::memcpy(&answer[kRevisionOffset], revision, 4);
  return answer;
}

uint8_t MassStorageDevice::Execute(const uint8_t* cdb, std::size_t cdbLength,
                                   Direction direction, uint8_t* data, std::size_t length,
                                   TransportRoute route) {
  if (!key_.present() && haveBlock_) {
    haveBlock_ = false;
    key_.EndExchange();
  }
  if (!key_.present() || cdb == nullptr || cdbLength == 0) return kScsiCheckCondition;
  BlockBytes wire{};
  std::copy_n(cdb, std::min(cdbLength, wire.size()), wire.begin());
  key_.RecordWire(route, wire.data());

  if (wire[0] == kInquiryOpcode && direction == Direction::In) {
    char revision[4] = {' ', ' ', ' ', ' '};
    std::copy_n(revision_.begin(), std::min<std::size_t>(revision_.size(), 4), revision);
    const auto answer = InquiryAnswer(revision);
    const std::size_t n = std::min({length, std::size_t{wire[4]}, std::size_t{kInquiryLength}});
    if (data != nullptr) std::copy_n(answer.begin(), n, data);
    return kScsiGood;
  }
  if (cdbLength != keylib::kBlockSize || wire[1] != kOpcodeQualifier) return kScsiCheckCondition;

  if (wire[0] == kOpcodeSend && direction == Direction::Out) {
    if (haveBlock_) key_.EndExchange();  // an unfinished command is abandoned
    block_ = RestoredBlock(wire.data());
    sendData_ = TakeSendData(data, length, SendLengthOf(block_));
    haveBlock_ = true;
    key_.BeginExchange();
    if (key_.faults().dropOff) key_.Unplug();
    return kScsiGood;
  }
  if (wire[0] == kOpcodeReceive && direction == Direction::In && haveBlock_) {
    haveBlock_ = false;
    const KeyAnswer answer = key_.Execute(block_, sendData_);
    key_.EndExchange();
    if (key_.faults().answerNothing) return kScsiCheckCondition;
    if (data != nullptr) WriteFrame(answer, ReceiveLengthOf(block_), data, length);
    return kScsiGood;
  }
  return kScsiCheckCondition;
}

// ---- HidDevice ----

bool HidDevice::SetFeature(const uint8_t* report, std::size_t size) {
  if (!key_.present() && pending_) {
    pending_ = false;
    key_.EndExchange();
  }
  if (!key_.present() || report == nullptr || size < keylib::kBlockSize ||
      report[0] != kReportIdSet) {
    return false;
  }
  key_.RecordWire(TransportRoute::RouteHid, report);
  if (pending_) key_.EndExchange();  // an unanswered command is abandoned
  const BlockBytes block = RestoredBlock(report);
  key_.BeginExchange();
  pending_ = true;
  if (key_.faults().dropOff) {
    key_.Unplug();
    return true;
  }
  receiveLength_ = ReceiveLengthOf(block);
  timeoutsLeft_ = key_.faults().hidTimeouts;
  const auto sendData = TakeSendData(report + keylib::kBlockSize, size - keylib::kBlockSize,
                                     SendLengthOf(block));
  answer_ = key_.Execute(block, sendData);
  return true;
}

HidGetOutcome HidDevice::GetFeature(uint8_t* report, std::size_t size) {
  if (!key_.present() && pending_) {
    pending_ = false;
    key_.EndExchange();
  }
  if (!key_.present() || report == nullptr || size == 0 || report[0] != kReportIdGet ||
      !pending_) {
    return HidGetOutcome::Failed;
  }
  if (key_.faults().answerNothing) return HidGetOutcome::TimedOut;
  if (timeoutsLeft_ > 0) {
    --timeoutsLeft_;
    return HidGetOutcome::TimedOut;
  }
  WriteFrame(answer_, receiveLength_, report, size);
  pending_ = false;
  key_.EndExchange();
  return HidGetOutcome::Done;
}

// ---- DirectRoutes ----

namespace {
template <typename T>
T* At(std::vector<std::unique_ptr<T>>& list, long index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<std::size_t>(index)].get();
}
}  // namespace

void DirectRoutes::AddDriver(EmulatedKey& key) {
  drivers_.push_back(std::make_unique<DriverSession>(key));
}
void DirectRoutes::AddMassStorage(EmulatedKey& key) {
  storage_.push_back(std::make_unique<MassStorageDevice>(key));
}
void DirectRoutes::AddHid(EmulatedKey& key) {
  hid_.push_back(std::make_unique<HidDevice>(key, 0, 0));
}

void DirectRoutes::DriverWrite(keylib::KeyHandle handle, const uint8_t* bytes,
                               std::size_t count) {
  int err = 0;
  if (auto* d = At(drivers_, handle)) d->Write(bytes, count, err);
}

void DirectRoutes::DriverRead(keylib::KeyHandle handle, uint8_t* buffer, std::size_t count) {
  int err = 0;
  if (auto* d = At(drivers_, handle)) d->Read(buffer, count, err);
}

bool DirectRoutes::HidSetReport(keylib::KeyHandle handle, uint8_t* report) {
  auto* h = At(hid_, handle);
  return h != nullptr && h->SetFeature(report, keylib::HidReportSize);
}

HidGetOutcome DirectRoutes::HidGetReport(keylib::KeyHandle handle, uint8_t* report) {
  ++hidGetCalls_;
  auto* h = At(hid_, handle);
  return h == nullptr ? HidGetOutcome::Failed : h->GetFeature(report, keylib::HidReportSize);
}

bool DirectRoutes::PassThroughRequest(keylib::KeyHandle handle, const uint8_t* cdb,
                                      Direction direction, uint8_t* data, std::size_t length) {
  auto* m = At(storage_, handle);
  return m != nullptr && m->Execute(cdb, keylib::kBlockSize, direction, data, length,
                                    TransportRoute::RouteMassStorage) == kScsiGood;
}

bool DirectRoutes::AspiRequest(uint8_t adapter, uint8_t target, const uint8_t* cdb,
                               Direction direction, uint8_t* data, std::size_t length) {
  auto* m = adapter == 0 ? At(storage_, target) : nullptr;
  return m != nullptr && m->Execute(cdb, keylib::kBlockSize, direction, data, length,
                                    TransportRoute::RouteDrive) == kScsiGood;
}

}  // namespace keysim
