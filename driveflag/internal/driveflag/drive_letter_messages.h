// The messages that tell the driveflag user how a walk went.
#pragma once
#include <cstdint>

#include <QString>

#include "driveletters/drive_letter_walk.h"
#include "ui/ui.h"

namespace driveflag {

struct UserMessage {
  QString text;
  ui::MessageIcon icon;
};

UserMessage KeyFailedMessage(int32_t number);
UserMessage ClosingMessage(const driveletters::WalkOutcome& outcome, int32_t mode);

}  // namespace driveflag
