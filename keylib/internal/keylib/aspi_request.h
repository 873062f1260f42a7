// The execute-SCSI-command request block both ASPI users (the INQUIRY of the
// search and the key commands' phases) start from.
#pragma once
#include <memory>

#include "keylib/platform/platform.h"

namespace keylib {

// Lun 0, 14 sense bytes; the caller writes the CDB and the buffer. Shared with
// the platform, so a request left pending stays valid after the wait ends.
inline std::shared_ptr<AspiRequestBlock> NewAspiRequest(uint8_t adapter, uint8_t target,
                                                        uint8_t flags, EventHandle event) {
  auto request = std::make_shared<AspiRequestBlock>();
  request->command = kAspiExecScsiCommand;
  request->hostAdapter = adapter;
  request->flags = flags;
  request->target = target;
  request->lun = 0;
  request->senseLength = 14;
  request->postEvent = event;
  return request;
}

}  // namespace keylib
