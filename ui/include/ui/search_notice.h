// What a window adds after its "no key" message when the search did pass a
// device, but one this user may not open: which device, and how to get access.
#pragma once
#include <QString>
#include <optional>
#include <vector>

#include "keylib/search_diagnostics.h"

namespace ui {

// The text of that second box for a device (its file, or its key path).
QString PermissionDeniedText(const QString& device);

// The second box's text for a search's reasons: the first device refused for
// want of permission; nothing when no device was.
std::optional<QString> PermissionNotice(const std::vector<keylib::SearchDiagnostic>& passedOver);

}  // namespace ui
