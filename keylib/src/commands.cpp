// The key commands, each one block through RunCommand, and what their
// answers hold.
#include <cstdio>
#include <cstring>

#include "keylib/keylib.h"
#include "keylib/remote_client.h"

namespace keylib {

namespace {

// Runs a reading command whose answer is Size bytes and, when the key
// confirmed it, hands the bytes and the key's status to unpack.
template <std::size_t Size, typename Unpack>
int32_t ReadFromKey(KeyLibrary& lib, const char* path, uint8_t command, bool lock,
                    Unpack unpack) {
  uint8_t data[Size] = {};
  StatusReply status;
  const int32_t rc = lib.RunCommand(path, BuildCommand(command, 0, Size), lock, data, status);
  if (rc == kResultSuccess) unpack(data, status);
  return rc;
}

}  // namespace

int32_t KeyLibrary::InitKey(const char* path) {
  StatusReply status;
  return RunCommand(path, BuildCommand(kCommandInit, 0, 0, 0, 1), false, nullptr, status);
}

int32_t KeyLibrary::ReadIdVersion(uint32_t& id, int32_t& version, const char* path, bool lock) {
  // The service takes the lock on its own machine whatever this caller asks.
  if (remote_) return remote_->ReadIdVersion(id, version, path);
  return ReadFromKey<4>(*this, path, kCommandIdVersion, lock,
                        [&](const uint8_t* data, const StatusReply& status) {
                          id = LoadLe32(data);
                          version = status.detail(0);
                        });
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
  if (remote_) {
    const int32_t rc = remote_->ReadLongId(longId, path);  // written only on success
    if (rc == kResultSuccess) FormatLongIdText(longId, text);
    return rc;
  }
  return ReadFromKey<kLongIdSize>(*this, path, kCommandLongId, true,
                                  [&](const uint8_t* data, const StatusReply&) {
                                    std::memcpy(longId, data, kLongIdSize);
                                    FormatLongIdText(data, text);
                                  });
}

int32_t KeyLibrary::ReadRunTime(uint32_t& periods, uint32_t& countdown, const char* path) {
  if (remote_) return remote_->ReadRunTime(periods, countdown, path);
  return ReadFromKey<8>(*this, path, kCommandRunTime, true,
                        [&](const uint8_t* data, const StatusReply&) {
                          periods = LoadLe32(data);
                          countdown = LoadLe32(data + 4);
                        });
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
