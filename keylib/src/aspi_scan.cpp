// Keys among the ASPI targets (9x family).
#include <memory>
#include <optional>

#include "keylib/aspi_request.h"
#include "keylib/key_lock.h"
#include "keylib/key_path.h"
#include "keylib/keylib.h"
#include "keylib/platform/platform_owners.h"

namespace keylib {
namespace {

constexpr uint8_t kTargetsPerAdapter = 8;

std::shared_ptr<AspiRequestBlock> InquiryBlock(uint8_t adapter, uint8_t target,
                                               EventHandle event) {
  auto request = NewAspiRequest(adapter, target, kAspiFlagsIn, event);
  request->buffer.assign(kInquiryLength, 0);
  request->cdbLength = WriteInquiryCdb(request->cdb);
  return request;
}

}  // namespace

// The walk goes adapter by adapter and target by target, so keys are numbered in that order; when
// found returns false the walk goes on, which is how NumberedKey counts past earlier keys.
int32_t KeyLibrary::WalkAspiTargets(const KeyFound& found) {
  // Without the ASPI entry points the route is one without a key.
  if (BindAspi() != kResultSuccess) return kResultNoSuchKey;
  const uint32_t info = os_.Aspi()->AspiSupportInfo();
  // The low byte counts the adapters and the next one holds the status: 0x0102 means completed,
  // with two adapters.
  const uint32_t status = (info >> 8) & 0xFF;
  const uint32_t adapters = info & 0xFF;
  if (status != kAspiStatusCompleted || adapters == 0) return kResultAspiNoAdapter;

  for (uint32_t a = 0; a < adapters; ++a) {
    for (uint8_t t = 0; t < kTargetsPerAdapter; ++t) {
      const auto adapter = static_cast<uint8_t>(a);
      // Any failed probe, even one for want of an event, only skips this target.
      if (ProbeAspiInquiry(adapter, t) != kResultSuccess) continue;
      char path[8];
      WriteAspiTargetPath(adapter, t, path);
      if (found(path)) return kResultSuccess;
    }
  }
  return kResultNoSuchKey;
}

int32_t KeyLibrary::ProbeAspiInquiry(uint8_t adapter, uint8_t target) {
  if (BindAspi() != kResultSuccess) return kResultNoSuchKey;
  AspiLayer& aspi = *os_.Aspi();  // bound, so there
  AspiEvent event = MakeAspiEvent(aspi);
  if (!event.valid()) return kResultNoEventObject;
  const auto request = InquiryBlock(adapter, target, event.get());

  // Stays empty unless the setting asks for the lock, and resetting it below then does nothing.
  std::optional<KeyLockGuard> lock;
  if (settings_.inquiryTakesLock) lock.emplace(os_.Locks());
  // The reset must come before the send: a request may complete at once, and a later reset would
  // wipe its signal and let the wait run out.
  aspi.ResetEvent(event.get());
  const uint8_t sent = aspi.AspiSend(request);
  const bool pending = settings_.inquiryPendingByStatus ? request->status == kAspiStatusPending
                                                        : sent == kAspiStatusPending;
  if (pending) {
    const bool signalled = aspi.WaitEvent(event.get(), settings_.inquiryWaitMs);
    if (signalled && settings_.inquiryResetsAfterWait) aspi.ResetEvent(event.get());
  }
  event.Release();  // before the lock is given back
  lock.reset();

  // The status decides here because a timed-out wait isn't reported above: a request still pending
  // counts as no key.
  const bool isKey = request->status == kAspiStatusCompleted &&
                     IsKeyInquiryAnswer(request->buffer.data(), request->buffer.size());
  return isKey ? kResultSuccess : kResultNoSuchKey;
}

}  // namespace keylib
