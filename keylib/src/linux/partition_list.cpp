// Parsing the kernel's list of block devices.
#include "keylib/linux/partition_list.h"

#include "keylib/ascii.h"

namespace keylib {
namespace {

constexpr std::size_t kMaxNameLength = 255;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The fields of a line, split at runs of blanks (the kernel pads its columns).
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// The kernel prints a name with '/' (cciss/c0d0) that sysfs writes with '!'.
bool SysfsName(std::string_view field, std::string& name) {
  if (field.size() > kMaxNameLength || field == "." || field == "..") return false;
  name.assign(field);
  for (char& c : name) {
    if (c == '/') c = '!';
  }
  return true;
}

bool ParseLine(std::string_view line, PartitionEntry& entry) {
  const std::vector<std::string_view> fields = Fields(line);
  return fields.size() == 4 && ParseWholeNumber(fields[0], entry.major) &&
         ParseWholeNumber(fields[1], entry.minor) && ParseWholeNumber(fields[2], entry.kibibytes) &&
         SysfsName(fields[3], entry.name);
}

}  // namespace

std::vector<PartitionEntry> ParsePartitions(std::string_view text) {
  std::vector<PartitionEntry> entries;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    PartitionEntry entry;
    if (ParseLine(line, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace keylib
