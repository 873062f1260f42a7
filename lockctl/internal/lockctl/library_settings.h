// lockctl's build of the key library.
#pragma once
#include "keylib/settings.h"

namespace lockctl {

// As libzelk's, whose keys lockctl's drive-letter walk reaches too: prefixes
// compared ignoring case, 100 s ASPI wait with event checks, critical errors
// failed around the volume query, ASPI INQUIRY under the lock; and the HID
// route, so that list, info and init reach the HID keys.
inline keylib::Settings LockctlSettings() {
  return {.prefixIgnoresCase = true, .AspiWaitMs = 100000, .aspiFailsWithoutEvent = true,
          .aspiResetsAfterWait = true, .aspiReleasesIncompleteLibrary = true, .hidRoute = true,
          .failCriticalErrorsAroundFreeSpace = true, .inquiryPendingByStatus = true, .inquiryWaitMs = 100,
          .inquiryResetsAfterWait = true, .inquiryTakesLock = true};
}

}  // namespace lockctl
