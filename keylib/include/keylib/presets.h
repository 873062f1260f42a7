// Each program's build of the library, in one place: each named by how it
// differs from the build it follows.
#pragma once
#include "keylib/settings.h"

namespace keylib::presets {

// libzelk's, as the maker's library behaves: prefixes compared ignoring
// case, 100 s ASPI wait with event checks, no HID route, critical errors
// failed around the volume query, ASPI INQUIRY under the lock.
constexpr Settings Zelk() {
  return {.prefixIgnoresCase = true, .AspiWaitMs = 100000, .aspiFailsWithoutEvent = true,
          .aspiResetsAfterWait = true, .aspiReleasesIncompleteLibrary = true, .hidRoute = false,
          .failCriticalErrorsAroundFreeSpace = true, .inquiryPendingByStatus = true, .inquiryWaitMs = 100,
          .inquiryResetsAfterWait = true, .inquiryTakesLock = true};
}

// lockserver's: libzelk's, so that the keys it serves are searched and read
// as libzelk does for a program on that machine.
constexpr Settings Lockserver() { return Zelk(); }

// lockctl's: libzelk's, whose keys lockctl's drive-letter walk reaches too,
// with the HID route, so that list, info and init reach the HID keys.
constexpr Settings Lockctl() {
  Settings settings = Zelk();
  settings.hidRoute = true;
  return settings;
}

// lockinfo's: libzelk's.
constexpr Settings Lockinfo() { return Zelk(); }

// lockprep's: the library's defaults: exact prefix comparison, 10 s ASPI
// wait without event checks, the HID route, no error mode around the volume
// query, ASPI INQUIRY without the lock.
constexpr Settings Lockprep() { return {}; }

}  // namespace keylib::presets
