// Keys among the ASPI targets (9x family).
#include <cstring>
#include <memory>
#include <optional>

#include "keylib/key_lock.h"
#include "keylib/keylib.h"

namespace keylib {
namespace {

constexpr uint8_t kTargetsPerAdapter = 8;
constexpr uint8_t kNameOffset = 30;  // adapter and target are written as code + 30
constexpr uint8_t kInquiryLength = 36;

void WriteAdapterTargetName(uint8_t adapter, uint8_t target, char* path) {
  const char name[] = {'\\', '\\', '.', '\\', static_cast<char>(adapter + kNameOffset), ':',
                       static_cast<char>(target + kNameOffset), '\0'};
  std::memcpy(path, name, sizeof name);
}

}  // namespace

int32_t KeyLibrary::ScanAspiTargets(int32_t n, int32_t& counter, char* path) {
  // Without the ASPI entry points the route is one without a key.
  if (BindAspi() != kResultSuccess) return kResultNoSuchKey;
  const uint32_t info = os_.Aspi()->AspiSupportInfo();
  const uint32_t status = (info >> 8) & 0xFF;
  const uint32_t adapters = info & 0xFF;
  if (status != kAspiStatusCompleted || adapters == 0) return kResultAspiNoAdapter;

  for (uint32_t a = 0; a < adapters; ++a) {
    for (uint8_t t = 0; t < kTargetsPerAdapter; ++t) {
      const auto adapter = static_cast<uint8_t>(a);
      if (ProbeAspiInquiry(adapter, t) != kResultSuccess) continue;
      if (counter == n) {
        WriteAdapterTargetName(adapter, t, path);
        return kResultSuccess;
      }
      ++counter;
    }
  }
  return kResultNoSuchKey;
}

int32_t KeyLibrary::ProbeAspiInquiry(uint8_t adapter, uint8_t target) {
  if (BindAspi() != kResultSuccess) return kResultNoSuchKey;
  AspiLayer& aspi = *os_.Aspi();  // bound, so there
  const EventHandle event = aspi.CreateEvent();
  if (event == kInvalidEvent) return kResultNoEventObject;

  auto request = std::make_shared<AspiRequestBlock>();
  request->command = kAspiExecScsiCommand;
  request->hostAdapter = adapter;
  request->flags = kAspiFlagsIn;
  request->target = target;
  request->lun = 0;
  request->buffer.assign(kInquiryLength, 0);
  request->senseLength = 14;
  request->cdbLength = 6;
  request->postEvent = event;
  request->cdb[0] = 0x12;
  request->cdb[4] = kInquiryLength;

  std::optional<KeyLockGuard> lock;
  if (settings_.inquiryTakesLock) lock.emplace(os_.Locks());
  aspi.ResetEvent(event);
  const uint8_t sent = aspi.AspiSend(request);
  const bool pending = settings_.inquiryPendingByStatus ? request->status == kAspiStatusPending
                                                        : sent == kAspiStatusPending;
  if (pending) {
    const bool signalled = aspi.WaitEvent(event, settings_.inquiryWaitMs);
    if (signalled && settings_.inquiryResetsAfterWait) aspi.ResetEvent(event);
  }
  aspi.CloseEvent(event);
  lock.reset();

  const bool isKey = request->status == kAspiStatusCompleted &&
                     request->buffer.size() == kInquiryLength &&
                     std::memcmp(request->buffer.data(), KeyInquiryData, kInquiryLength) == 0;
  return isKey ? kResultSuccess : kResultNoSuchKey;
}

}  // namespace keylib
