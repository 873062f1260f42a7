// One walk over the attached keys that sets the drive-letter mode of every
// key that supports it, and the messages that tell the user how it went.
#pragma once
#include <cstdint>
#include <functional>

#include <QString>

#include "key_driver.h"
#include "ui/ui.h"

namespace driveflag {

inline constexpr int32_t kShowDriveLetter = 1;
inline constexpr int32_t kHideDriveLetter = 0;
inline constexpr int32_t kWalkKeyLimit = 255;  // keys 0 to 254

struct WalkOutcome {
  bool anyKey = false;     // the walk found key 0
  bool anySet = false;     // some key confirmed the mode
  bool anyFailed = false;  // some supporting key refused it
};

struct UserMessage {
  QString text;
  ui::MessageIcon icon;
};

// Versions above 100 count less 100; a key supports the mode from 17 on, odd.
bool SupportsDriveLetterMode(int32_t version);

// Walks keys 0 to 254 until one is missing; a supporting key whose setting
// fails is reported at once through keyFailed with its number. A key whose
// version cannot be read is passed over like one that does not support it.
WalkOutcome SetDriveLetterModeOfAllKeys(KeyDriver& driver, int32_t mode,
                                        const std::function<void(int32_t)>& keyFailed);

UserMessage KeyFailedMessage(int32_t number);
UserMessage ClosingMessage(const WalkOutcome& outcome, int32_t mode);

}  // namespace driveflag
