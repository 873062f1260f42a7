// The two programs' presets of the library.
#include "keylib/settings.h"

namespace keylib {

Settings Settings::ForLockprep() {
  Settings s;
  s.prefixIgnoresCase = false;
  s.AspiWaitMs = 10000;
  s.aspiFailsWithoutEvent = false;
  s.aspiResetsAfterWait = false;
  s.aspiReleasesIncompleteLibrary = false;
  s.hidRoute = true;
  s.failCriticalErrorsAroundFreeSpace = false;
  s.inquiryPendingByStatus = false;
  s.inquiryWaitMs = 1000;
  s.inquiryResetsAfterWait = false;
  s.inquiryTakesLock = false;
  return s;
}

Settings Settings::ForLockinfo() {
  Settings s;
  s.prefixIgnoresCase = true;
  s.AspiWaitMs = 100000;
  s.aspiFailsWithoutEvent = true;
  s.aspiResetsAfterWait = true;
  s.aspiReleasesIncompleteLibrary = true;
  s.hidRoute = false;
  s.failCriticalErrorsAroundFreeSpace = true;
  s.inquiryPendingByStatus = true;
  s.inquiryWaitMs = 100;
  s.inquiryResetsAfterWait = true;
  s.inquiryTakesLock = true;
  return s;
}

}  // namespace keylib
