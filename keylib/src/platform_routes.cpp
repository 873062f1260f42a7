// The route operations over the Platform: driver device file, HID feature
// reports, SCSI pass-through and ASPI requests.
#include "keylib/platform_routes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "keylib/aspi_request.h"
#include "keylib/platform/platform_owners.h"

namespace keylib {

// Keeps the tally that RunOnKeptKey reads after an exchange, so it has to run once per system call
// and in call order. Only a failure while count_ is still 0 sets firstFailed, which makes a reused
// handle be reopened and the exchange repeated; a success followed by a failure sets anyFailed
// alone.
bool KeyLibrary::PlatformRoutes::Note(bool carried) {
  if (!carried) {
    if (count_ == 0) transfers_.firstFailed = true;
    transfers_.anyFailed = true;
  }
  ++count_;
  return carried;
}

void KeyLibrary::PlatformRoutes::DriverWrite(KeyHandle handle, const uint8_t* bytes,
                                             std::size_t count) {
  // The exchange does not look at the outcome; a repeat may.
  Note(lib_.os_.Files().Write(handle, bytes, count) >= 0);
}

void KeyLibrary::PlatformRoutes::DriverRead(KeyHandle handle, uint8_t* buffer,
                                            std::size_t count) {
  // A negative result is the only failure here; a read of zero or fewer bytes than asked still
  // counts as carried.
  Note(lib_.os_.Files().Read(handle, buffer, count) >= 0);
}

bool KeyLibrary::PlatformRoutes::HidSetReport(KeyHandle handle, uint8_t* report) {
  // Returning before Note keeps the tally untouched, so a missing library is not taken for a stale
  // handle.
  if (!lib_.BindHid()) return false;  // no HID library: the entry points are never used
  return Note(lib_.os_.Hid().HidSetFeature(handle, report, HidReportSize));
}

HidGetOutcome KeyLibrary::PlatformRoutes::HidGetReport(KeyHandle handle, uint8_t* report) {
  if (!lib_.BindHid()) return HidGetOutcome::Failed;
  const HidGetOutcome outcome = lib_.os_.Hid().HidGetFeature(handle, report, HidReportSize);
  Note(outcome != HidGetOutcome::Failed);
  return outcome;
}

bool KeyLibrary::PlatformRoutes::PassThroughRequest(KeyHandle handle, const uint8_t* cdb,
                                                    Direction direction, uint8_t* data,
                                                    std::size_t length) {
  ScsiRequest request;  // path 0, target 1, lun 0, 16-byte CDB, 24 sense bytes, 100 s
  request.direction = direction;
  // Copies the whole CDB field, so the caller must supply all 16 bytes even for a shorter command.
  std::memcpy(request.cdb, cdb, sizeof request.cdb);
  request.data = data;
  request.dataLength = static_cast<uint32_t>(length);
  // Only a pass-through call that fails is tallied. A nonzero SCSI status means the call went
  // through, so it returns false without causing a reopen.
  if (!Note(lib_.os_.Scsi().ScsiPassThrough(handle, request))) return false;
  return request.scsiStatus == 0;
}

namespace {

// The block holds its own copy of the data, so a request still pending after the wait ran out does
// not point into the caller's buffer.
std::shared_ptr<AspiRequestBlock> PhaseBlock(uint8_t adapter, uint8_t target, const uint8_t* cdb,
                                             Direction direction, uint8_t* data,
                                             std::size_t length, EventHandle event) {
  const uint8_t flags = direction == Direction::Out ? kAspiFlagsOut : kAspiFlagsIn;
  auto request = NewAspiRequest(adapter, target, flags, event);
  request->cdbLength = 16;
  std::memcpy(request->cdb, cdb, sizeof request->cdb);
  // An outgoing phase of length 0 takes the other branch and gets an empty buffer, so data is not
  // touched then.
  if (direction == Direction::Out && length > 0)
    request->buffer.assign(data, data + length);
  else
    request->buffer.assign(length, 0);
  return request;
}

}  // namespace

bool KeyLibrary::PlatformRoutes::AspiRequest(uint8_t adapter, uint8_t target, const uint8_t* cdb,
                                             Direction direction, uint8_t* data,
                                             std::size_t length) {
  if (lib_.BindAspi() != kResultSuccess) return false;  // no entry points to call
  AspiLayer& aspi = *lib_.os_.Aspi();  // bound, so there
  const Settings& settings = lib_.settings_;

  AspiEvent event = MakeAspiEvent(aspi);
  if (!event.valid() && settings.aspiFailsWithoutEvent) return false;
  const auto request = PhaseBlock(adapter, target, cdb, direction, data, length, event.get());

  // The reset has to precede the send; done afterwards, it could wipe out the signal of a request
  // that finished quickly.
  aspi.ResetEvent(event.get());
  if (aspi.AspiSend(request) == kAspiStatusPending) {
    // A wait that runs out is not an error by itself: the block's status, checked below, decides.
    const bool signalled = aspi.WaitEvent(event.get(), settings.AspiWaitMs);
    if (signalled && settings.aspiResetsAfterWait) aspi.ResetEvent(event.get());
  }

  // The buffer is read back only while it still holds the phase's length.
  if (request->status != kAspiStatusCompleted || request->buffer.size() != length) return false;
  if (direction == Direction::In && length > 0)
    std::copy_n(request->buffer.begin(), length, data);
  return true;
}

}  // namespace keylib
