// One walk over the attached keys that sets the drive-letter mode of every
// key that supports it. No user interface: driveflag's dialog and lockctl
// both run it and tell the user in their own way.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "key_driver.h"
#include "zelk/zelk.h"

namespace driveletters {

// The modes are SetDiskMethod's, defined by libzelk.
inline constexpr int32_t kShowDriveLetter = ZELK_MODE_SHOW_DRIVE_LETTER;
inline constexpr int32_t kHideDriveLetter = ZELK_MODE_HIDE_DRIVE_LETTER;
inline constexpr int32_t kWalkKeyLimit = 255;  // keys 0 to 254

struct WalkOutcome {
  bool anyKey = false;     // the walk found key 0
  bool anySet = false;     // some key confirmed the mode
  bool anyFailed = false;  // some supporting key refused it
};

enum class KeyOutcome {
  Set,                // the key confirmed the mode
  Failed,             // a supporting key refused it
  NotSupported,       // its version does not take the mode; left alone
  VersionUnreadable,  // its version could not be read; left alone
};

// What the walk did with one key.
struct KeyVisit {
  int32_t number = 0;
  std::string path;
  int32_t version = 0;  // valid unless VersionUnreadable
  KeyOutcome outcome = KeyOutcome::NotSupported;
  int32_t result = 0;  // of the call that decided the outcome
};

// Versions above 100 count less 100; a key supports the mode from 17 on, odd.
bool SupportsDriveLetterMode(int32_t version);

// Walks keys 0 to 254 until one is missing and reports every key it met
// through visited, as it goes. A key whose version cannot be read is passed
// over like one that does not support the mode.
WalkOutcome WalkKeys(KeyDriver& driver, int32_t mode,
                     const std::function<void(const KeyVisit&)>& visited);

// The same walk; a supporting key whose setting fails is reported at once
// through keyFailed with its number.
WalkOutcome SetDriveLetterModeOfAllKeys(KeyDriver& driver, int32_t mode,
                                        const std::function<void(int32_t)>& keyFailed);

}  // namespace driveletters
