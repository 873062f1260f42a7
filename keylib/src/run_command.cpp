// The common sequence of a key command: open the key path, exchange one
// block (under the device's own lock, and the cross-process lock where the
// command asks for it), close, judge the result; or, with
// keys kept open, the same on a kept handle.
#include <cerrno>
#include <optional>

#include "keylib/kept_keys.h"
#include "keylib/key_lock.h"
#include "keylib/keylib.h"
#include "keylib/platform_routes.h"

namespace keylib {

namespace {

int32_t Judged(const StatusReply& status) {
  return status.result() == ResultOk ? kResultSuccess : kResultNotConfirmed;
}

}  // namespace

int32_t KeyLibrary::RunCommand(const char* path, const CommandBlock& block, bool lock,
                               uint8_t* receiveData, StatusReply& status) {
  status = StatusReply{};
  lastCommandError_ = 0;
  // No send data travels with these commands: a block that announces some
  // would make the exchange read bytes nobody gave it.
  if (block.sendLength != 0) return kResultNotConfirmed;
  const BlockBytes bytes = EncodeBlock(block);
  if (kept_) return RunOnKeptKey(path, bytes, lock, receiveData, status);
  const OpenedKeyGuard key(*this, path, kKeyOpenRequest);  // closed after the lock is given back
  if (key.get().handle == kInvalidKeyHandle) return kResultPathNotOpened;
  ExchangeOn(key.get(), bytes, lock, receiveData, status);
  return Judged(status);
}

KeyLibrary::Transfers KeyLibrary::ExchangeOn(const OpenedKey& key, const BlockBytes& bytes,
                                             bool lock, uint8_t* receiveData,
                                             StatusReply& status) {
  status = StatusReply{};
  lastCommandError_ = 0;
  routes_->BeginExchange();
  const ExchangeLockGuard locks(os_, DeviceFileOf(key.route, key.handle), lock, deviceLockWait_);
  if (locks.deviceBusy())
    lastCommandError_ = EBUSY;
  else
    ExchangeCommand(routes(), key.route, key.handle, bytes, nullptr, status, receiveData);
  return routes_->transfers();
}

int32_t KeyLibrary::RunOnKeptKey(const char* path, const BlockBytes& bytes, bool lock,
                                 uint8_t* receiveData, StatusReply& status) {
  std::optional<OpenedKey> key = path != nullptr ? kept_->Take(path) : std::nullopt;
  const bool reused = key.has_value();
  if (reused)
    lastOpenError_ = 0;
  else
    key = OpenKey(path, kKeyOpenRequest);
  if (key->handle == kInvalidKeyHandle) return kResultPathNotOpened;
  Transfers transfers = ExchangeOn(*key, bytes, lock, receiveData, status);
  if (reused && transfers.firstFailed) {
    // The handle outlived its device; nothing reached a key.
    CloseKey(key->route, key->handle);
    key = OpenKey(path, kKeyOpenRequest);
    if (key->handle == kInvalidKeyHandle) return kResultPathNotOpened;
    transfers = ExchangeOn(*key, bytes, lock, receiveData, status);
  }
  if (transfers.anyFailed)
    CloseKey(key->route, key->handle);
  else if (const auto pushedOut = kept_->Keep(path, *key))
    CloseKey(pushedOut->route, pushedOut->handle);
  return Judged(status);
}

void KeyLibrary::KeepKeysOpen(bool keep) {
  if (keep && !kept_) kept_ = std::make_unique<KeptKeys>();
  if (keep) return;
  CloseKeptKeys();
  kept_.reset();
}

void KeyLibrary::CloseKeptKeys() {
  if (!kept_) return;
  for (const OpenedKey& key : kept_->TakeAll()) CloseKey(key.route, key.handle);
}

}  // namespace keylib
