// A message presenter for window tests: keeps every message the user would
// have read, in order, and lets a test look around at the moment of each.
#pragma once
#include <functional>
#include <vector>

#include "ui/ui.h"

namespace keytools_test {

class RecordingPresenter : public ui::MessagePresenter {
 public:
  void Present(const ui::Message& message) override {
    if (onPresent) onPresent(message);
    messages.push_back(message);
  }

  std::vector<ui::Message> messages;
  std::function<void(const ui::Message&)> onPresent;  // runs before the message is kept
};

}  // namespace keytools_test
