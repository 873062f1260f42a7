#include "keylib/kept_keys.h"

#include <algorithm>

namespace keylib {

std::optional<OpenedKey> KeptKeys::Take(std::string_view path) {
  const auto it =
      std::find_if(keys_.begin(), keys_.end(), [&](const auto& kept) { return kept.first == path; });
  if (it == keys_.end()) return std::nullopt;
  const OpenedKey key = it->second;
  keys_.erase(it);
  return key;
}

std::optional<OpenedKey> KeptKeys::Keep(std::string_view path, const OpenedKey& key) {
  std::optional<OpenedKey> pushedOut = Take(path);
  // A key already kept for this path was taken out above and has freed a place, so at most one key
  // is handed back and no path is held twice.
  if (!pushedOut && keys_.size() == kCapacity) {
    pushedOut = keys_.front().second;
    keys_.erase(keys_.begin());
  }
  keys_.emplace_back(std::string(path), key);
  return pushedOut;
}

std::vector<OpenedKey> KeptKeys::TakeAll() {
  std::vector<OpenedKey> all;
  for (const auto& kept : keys_) all.push_back(kept.second);
  keys_.clear();
  return all;
}

}  // namespace keylib
