// The key model: the commands a key answers and the bookkeeping of what
// reached it.
#include "keysim/key_model.h"

#include <algorithm>
#include <cstdio>

namespace keysim {
namespace {

using keylib::CommandBlock;

// Copies as much of the value as the requested receive length holds.
void FillData(KeyAnswer& answer, std::span<const uint8_t> value) {
  const std::size_t n = std::min(answer.data.size(), value.size());
  std::copy_n(value.begin(), n, answer.data.begin());
}

void AnswerLe32Pair(KeyAnswer& answer, uint32_t first, uint32_t second) {
  uint8_t bytes[8];
  keylib::StoreLe32(bytes, first);
  keylib::StoreLe32(bytes + 4, second);
  FillData(answer, bytes);
}

}  // namespace

std::string WireLine(const std::string& name, const WireRecord& record) {
  std::string line = name + " " + std::to_string(static_cast<int>(record.route));
  for (uint8_t byte : record.bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    line += hex;
  }
  return line + "\n";
}

std::string StatusLine(const std::string& name, const EmulatedKey& key) {
  return name + " present=" + (key.present() ? "1" : "0") + " overlaps=" + std::to_string(key.overlaps()) +
         " commands=" + std::to_string(key.commandCount()) + "\n";
}

bool SupportsDriveLetterMode(uint8_t version) {
  const int v = version > 100 ? version - 100 : version;
  return v >= 17 && v % 2 == 1;
}

EmulatedKey::EmulatedKey(KeyValues values) : values_(values) {}

KeyAnswer EmulatedKey::Execute(const keylib::BlockBytes& block,
                               std::span<const uint8_t> /*sendData*/) {
  commands_.fetch_add(1);
  const CommandBlock cmd = keylib::DecodeBlock(block.data());
  KeyAnswer answer;
  answer.data.assign(cmd.receiveLength, 0);

  std::lock_guard lock(modelMutex_);
  if (faults_.refuse) {
    answer.result = faults_.refuseResult;
    return answer;
  }
  switch (cmd.command) {
    case keylib::kCommandInit:
      if (cmd.param2 != 1) return answer;
      values_.initialised = true;
      break;
    case keylib::kCommandIdVersion: {
      uint8_t id[4];
      keylib::StoreLe32(id, values_.id);
      FillData(answer, id);
      answer.detail[0] = values_.version;
      break;
    }
    case keylib::kCommandLongId:
      FillData(answer, values_.longId);
      break;
    case keylib::kCommandRunTime:
      AnswerLe32Pair(answer, values_.periods, values_.countdown);
      break;
    case keylib::kCommandDiskMethod:
      if (cmd.param1 > 1 || !SupportsDriveLetterMode(values_.version)) return answer;
      values_.driveLetterMode = static_cast<int32_t>(cmd.param1);
      break;
    default:
      return answer;  // unknown command: result 0
  }
  answer.result = keylib::ResultOk;
  return answer;
}

void EmulatedKey::RecordWire(keylib::TransportRoute route, const uint8_t* sixteenBytes) {
  WireRecord record{route, {}};
  std::copy_n(sixteenBytes, keylib::kBlockSize, record.bytes.begin());
  std::lock_guard lock(logMutex_);
  wireLog_.push_back(record);
}

std::vector<WireRecord> EmulatedKey::wireLog() const {
  std::lock_guard lock(logMutex_);
  return wireLog_;
}

void EmulatedKey::ClearWireLog() {
  std::lock_guard lock(logMutex_);
  wireLog_.clear();
}

void EmulatedKey::BeginExchange() {
  if (openExchanges_.fetch_add(1) > 0) overlaps_.fetch_add(1);
}

void EmulatedKey::EndExchange() { openExchanges_.fetch_sub(1); }

}  // namespace keysim
