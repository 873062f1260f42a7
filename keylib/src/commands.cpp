// The key commands: open the key path, exchange one block (under the
// cross-process lock where the command asks for it), close, judge the result.
#include <cstdio>
#include <cstring>
#include <optional>

#include "keylib/key_lock.h"
#include "keylib/keylib.h"
#include "remote_client.h"

namespace keylib {

int32_t KeyLibrary::RunCommand(const char* path, const CommandBlock& block, bool lock,
                               uint8_t* receiveData, StatusReply& status) {
  status = StatusReply{};
  // No send data travels with these commands: a block that announces some
  // would make the exchange read bytes nobody gave it.
  if (block.sendLength != 0) return kResultNotConfirmed;
  const OpenedKey key = OpenKey(path, kKeyOpenRequest);
  if (key.handle == kInvalidKeyHandle) return kResultPathNotOpened;
  const BlockBytes bytes = EncodeBlock(block);
  status = StatusReply{};
  {
    std::optional<KeyLockGuard> guard;
    if (lock) guard.emplace(os_.Locks());
    ExchangeCommand(routes(), key.route, key.handle, bytes, nullptr, status, receiveData);
  }
  CloseKey(key.route, key.handle);
  return status.result() == ResultOk ? kResultSuccess : kResultNotConfirmed;
}

int32_t KeyLibrary::InitKey(const char* path) {
  StatusReply status;
  return RunCommand(path, BuildCommand(kCommandInit, 0, 0, 0, 1), false, nullptr, status);
}

int32_t KeyLibrary::ReadIdVersion(uint32_t& id, int32_t& version, const char* path, bool lock) {
  // The service takes the lock on its own machine whatever this caller asks.
  if (remote_) return remote_->ReadIdVersion(id, version, path);
  uint8_t data[4] = {};
  StatusReply status;
  const int32_t rc =
      RunCommand(path, BuildCommand(kCommandIdVersion, 0, sizeof data), lock, data, status);
  if (rc != kResultSuccess) return rc;
  id = LoadLe32(data);
  version = status.detail(0);
  return kResultSuccess;
}

void FormatLongIdText(const uint8_t* longId, char* text) {
  std::size_t pos = 0;
  auto append = [&](uint8_t byte) {
    std::snprintf(text + pos, 3, "%02X", byte);
    pos += 2;
  };
  text[0] = '\0';
  for (int i = 127; i >= 0; --i) append(longId[i]);
  for (int i = 255; i >= 128; --i) append(longId[i]);
}

int32_t KeyLibrary::ReadLongId(uint8_t* longId, char* text, const char* path) {
  uint8_t data[kLongIdSize] = {};
  StatusReply status;
  const int32_t rc =
      remote_ ? remote_->ReadLongId(data, path)
              : RunCommand(path, BuildCommand(kCommandLongId, 0, sizeof data), true, data, status);
  if (rc != kResultSuccess) return rc;
  std::memcpy(longId, data, sizeof data);
  FormatLongIdText(data, text);
  return kResultSuccess;
}

int32_t KeyLibrary::ReadRunTime(uint32_t& periods, uint32_t& countdown, const char* path) {
  if (remote_) return remote_->ReadRunTime(periods, countdown, path);
  uint8_t data[8] = {};
  StatusReply status;
  const int32_t rc =
      RunCommand(path, BuildCommand(kCommandRunTime, 0, sizeof data), true, data, status);
  if (rc != kResultSuccess) return rc;
  periods = LoadLe32(data);
  countdown = LoadLe32(data + 4);
  return kResultSuccess;
}

int32_t KeyLibrary::ReadRunTimeText(char* years, char* months, char* days, char* hours,
                                    char* minutes, char* seconds, const char* path) {
  // A failed read leaves a fresh period, so the texts read all zeros.
  uint32_t periods = 0;
  uint32_t countdown = kRunTicksPerPeriod;
  const int32_t rc = ReadRunTime(periods, countdown, path);
  SplitRunTime(periods, kRunTicksPerPeriod - countdown, years, months, days, hours, minutes,
               seconds);
  return rc;
}

}  // namespace keylib
