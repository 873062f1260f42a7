/*
 * Shows a UTF-8 text in a warning box titled lockinfo.
 */
#include "lockinfo/messages.h"

#include "ui/ui.h"

namespace lockinfo {

void Warn(const char* text) {
  ui::ShowMessage(QStringLiteral("lockinfo"), QString::fromUtf8(text), ui::MessageIcon::Warning);
}

}  // namespace lockinfo
