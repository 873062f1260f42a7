// lockprep's build of the key library.
#pragma once
#include "keylib/settings.h"

namespace lockprep {

// Exact prefix comparison, 10 s ASPI wait without event checks, the HID
// route, no error mode around the volume query, ASPI INQUIRY without the lock.
inline keylib::Settings LibrarySettings() {
  return {.prefixIgnoresCase = false, .AspiWaitMs = 10000, .aspiFailsWithoutEvent = false,
          .aspiResetsAfterWait = false, .aspiReleasesIncompleteLibrary = false, .hidRoute = true,
          .failCriticalErrorsAroundFreeSpace = false, .inquiryPendingByStatus = false, .inquiryWaitMs = 1000,
          .inquiryResetsAfterWait = false, .inquiryTakesLock = false};
}

}  // namespace lockprep
