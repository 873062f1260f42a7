// lockserver's build of the key library: the keys it serves are searched and
// read as libzelk, the maker's library, does for a program on that machine.
#pragma once
#include "keylib/settings.h"

namespace lockserver {

// Prefixes compared ignoring case, 100 s ASPI wait with event checks, no HID
// route, critical errors failed around the volume query, ASPI INQUIRY under
// the lock.
inline keylib::Settings LibrarySettings() {
  return {.prefixIgnoresCase = true, .AspiWaitMs = 100000, .aspiFailsWithoutEvent = true,
          .aspiResetsAfterWait = true, .aspiReleasesIncompleteLibrary = true, .hidRoute = false,
          .failCriticalErrorsAroundFreeSpace = true, .inquiryPendingByStatus = true, .inquiryWaitMs = 100,
          .inquiryResetsAfterWait = true, .inquiryTakesLock = true};
}

}  // namespace lockserver
