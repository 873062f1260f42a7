#include "keysim/key_description.h"

#include <fstream>
#include <set>
#include <sstream>
#include <type_traits>

#include "keylib/ascii.h"
#include "keylib/driver_devices.h"

namespace keysim {
namespace {

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Hexadecimal with or without "0x". A signed field has always read "-0"
// as 0, and descriptions that write it still read.
template <typename T>
bool ParseNumber(std::string_view text, int base, T& out, keylib::WholeNumberForm<T> form = {}) {
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (std::is_signed_v<T> && text.size() > 1 && text[0] == '-' &&
      text.find_first_not_of('0', 1) == std::string_view::npos)
    text = "0";
  form.base = base;
  return keylib::ParseWholeNumber(text, out, form);
}

bool ParseLongId(std::string_view text, std::array<uint8_t, keylib::kLongIdSize>& longId) {
  longId.fill(0);
  if (text == "zero") return true;
  if (text == "seq") {
    for (std::size_t i = 0; i < longId.size(); ++i) longId[i] = static_cast<uint8_t>(i);
    return true;
  }
  if (text.size() % 2 != 0 || text.size() > 2 * longId.size()) return false;
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    if (!ParseNumber(text.substr(2 * i, 2), 16, longId[i])) return false;
  }
  return true;
}

bool ParseRunTime(std::string_view text, KeyValues& values) {
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  return ParseNumber(text.substr(0, comma), 10, values.periods) &&
         ParseNumber(text.substr(comma + 1), 10, values.countdown);
}

// Four printable characters, as they stand in the INQUIRY answer.
bool ParseRevision(std::string_view text, KeyDescription& key) {
  if (text.size() != 4) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  key.revision = std::string(text);
  return true;
}

bool SetFlag(bool& flag) {
  flag = true;
  return true;
}

bool ParseDeviceWord(std::string_view word, KeyDescription& key) {
  std::string_view number;
  if (word.starts_with("driver:")) {
    key.kind = KeyKind::Driver;
    number = word.substr(7);
    if (number.starts_with("MyTokvar")) number.remove_prefix(8);
  } else if (word.starts_with("hid:")) {
    key.kind = KeyKind::Hid;
    number = word.substr(4);
    if (number.starts_with("hidraw")) number.remove_prefix(6);
  } else if (word == "storage" || word.starts_with("storage:")) {
    key.kind = KeyKind::Storage;
    key.productId = 0x0002;
    number = word == "storage" ? std::string_view("0") : word.substr(8);
  } else {
    return false;
  }
  const int limit = key.kind == KeyKind::Hid ? 9999 : keylib::kDriverDeviceCount - 1;
  return ParseNumber(number, 10, key.number, {.low = 0, .high = limit});
}

// One name=value (or bare name) option; false when unknown or malformed.
bool ApplyOption(std::string_view name, std::string_view value, bool hasValue,
                 KeyDescription& key) {
  KeyValues& v = key.values;
  KeyFaults& f = key.faults;
  if (name == "id") return hasValue && ParseNumber(value, 16, v.id);
  if (name == "version") return hasValue && ParseNumber(value, 10, v.version);
  if (name == "longid") return hasValue && ParseLongId(value, v.longId);
  if (name == "runtime") return hasValue && ParseRunTime(value, v);
  if (name == "driveletter") {
    if (value == "show" || value == "1") v.driveLetterMode = 1;
    else if (value == "hide" || value == "0") v.driveLetterMode = 0;
    else return false;
    return true;
  }
  if (name == "initialised" && !hasValue) return SetFlag(v.initialised);
  const bool usb = key.kind != KeyKind::Driver;
  if (name == "vid") return hasValue && usb && ParseNumber(value, 16, key.vendorId);
  if (name == "pid") return hasValue && usb && ParseNumber(value, 16, key.productId);
  if (name == "rev") return hasValue && key.kind == KeyKind::Storage && ParseRevision(value, key);
  if (name == "refuse") {
    f.refuse = true;
    return !hasValue || ParseNumber(value, 16, f.refuseResult);
  }
  if (name == "silent" && !hasValue) return SetFlag(f.answerNothing);
  if (name == "timeouts") return hasValue && ParseNumber(value, 10, f.hidTimeouts, {.low = 0});
  if (name == "dropoff" && !hasValue) return SetFlag(f.dropOff);
  return false;
}

}  // namespace

std::string KeyDescription::FileName() const {
  const char* stem = kind == KeyKind::Driver ? "MyTokvar" : kind == KeyKind::Hid ? "hidraw" : "storage";
  return stem + std::to_string(number);
}

bool ParseKeyDescription(std::string_view text, KeyDescription& key, std::string& error) {
  std::vector<std::string_view> words = SplitWords(text);
  key = KeyDescription{};
  if (words.empty() || !ParseDeviceWord(words[0], key)) {
    error = "a key description begins with driver:<0..255>, hid:hidraw<N> or storage";
    return false;
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    std::size_t eq = word.find('=');
    bool hasValue = eq != std::string_view::npos;
    std::string_view name = hasValue ? word.substr(0, eq) : word;
    std::string_view value = hasValue ? word.substr(eq + 1) : std::string_view{};
    if (!ApplyOption(name, value, hasValue, key)) {
      error = "bad option '" + std::string(word) + "'";
      return false;
    }
  }
  return true;
}

bool ParseKeyConfig(std::string_view text, std::vector<KeyDescription>& keys,
                    std::string& error) {
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    if (SplitWords(line).empty()) continue;
    KeyDescription key;
    if (!ParseKeyDescription(line, key, error)) {
      error = "line " + std::to_string(lineNumber) + ": " + error;
      return false;
    }
    keys.push_back(key);
  }
  return true;
}

bool ReadKeyConfigFile(const std::string& path, std::vector<KeyDescription>& keys,
                       std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!ParseKeyConfig(text.str(), keys, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool CheckDistinctFiles(const std::vector<KeyDescription>& keys, std::string& error) {
  std::set<std::string> names;
  for (const KeyDescription& key : keys) {
    if (!names.insert(key.FileName()).second) {
      error = key.FileName() + " is described twice";
      return false;
    }
  }
  return true;
}

}  // namespace keysim
