#include "keysim/daemon/served_keys.h"


namespace keysim {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

ServedKeys::ServedKeys(const std::vector<KeyDescription>& descriptions) {
  for (const KeyDescription& d : descriptions) {
    ServedKey served;
    served.description = d;
    served.fileName = d.FileName();
    served.key = std::make_unique<EmulatedKey>(d.values);
    served.key->faults() = d.faults;
    if (d.kind == KeyKind::Hid) {
      served.hid = std::make_unique<HidDevice>(*served.key, d.vendorId, d.productId);
    }
    keys_.push_back(std::move(served));
  }
}

ServedKey* ServedKeys::FindPresent(std::string_view fileName) {
  for (ServedKey& served : keys_) {
    if (served.fileName == fileName && served.key->present()) return &served;
  }
  return nullptr;
}

std::string ServedKeys::StatusText() const {
  long overlaps = 0;
  unsigned long long commands = 0;
  std::string perKey;
  for (const ServedKey& served : keys_) {
    overlaps += served.key->overlaps();
    commands += served.key->commandCount();
    perKey += StatusLine(served.fileName, *served.key);
  }
  return "overlaps=" + std::to_string(overlaps) + " commands=" + std::to_string(commands) +
         "\n" + perKey;
}

std::string ServedKeys::WireText() const {
  std::string text;
  for (const ServedKey& served : keys_) {
    for (const WireRecord& record : served.key->wireLog()) text += WireLine(served.fileName, record);
  }
  return text;
}

bool ServedKeys::Control(std::string_view line, std::string& error) {
  line = Trim(line);
  if (line == "clear-wire") {
    for (ServedKey& served : keys_) served.key->ClearWireLog();
    return true;
  }
  if (line.starts_with("unplug ")) {
    ServedKey* served = FindPresent(Trim(line.substr(7)));
    if (served == nullptr) {
      error = "no present key " + std::string(Trim(line.substr(7)));
      return false;
    }
    served->key->Unplug();
    return true;
  }
  if (line.starts_with("plug ")) {
    const std::string_view name = Trim(line.substr(5));
    for (ServedKey& served : keys_) {
      if (served.fileName != name) continue;
      served.key->Plug();
      return true;
    }
    error = "no key " + std::string(name);
    return false;
  }
  error = "unknown control line '" + std::string(line) + "'";
  return false;
}

}  // namespace keysim
