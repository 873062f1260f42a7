// The key paths a library keeps open from one command to the next, least
// recently used first. Bookkeeping only: the library opens and closes.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keylib/keylib.h"

namespace keylib {

class KeptKeys {
 public:
  // More keys than a machine serves; past it the least recently used goes.
  static constexpr std::size_t kCapacity = 64;

  // The key kept for path, taken out for a command (Keep puts it back);
  // nothing when none is kept.
  std::optional<OpenedKey> Take(std::string_view path);
  // Keeps key for path as the most recently used; gives back the key it
  // pushed out to make room, which the caller closes.
  std::optional<OpenedKey> Keep(std::string_view path, const OpenedKey& key);
  // Every kept key, taken out.
  std::vector<OpenedKey> TakeAll();
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<std::pair<std::string, OpenedKey>> keys_;
};

}  // namespace keylib
