// Parsing the kernel's mount table.
#include "keylib/linux/mount_table.h"

#include "keylib/ascii.h"

namespace keylib {
namespace {

constexpr std::size_t kFieldsBeforeSeparator = 6;  // id, parent, dev, root, point, options

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Splits at single spaces (the kernel writes exactly one between fields),
// into fields, which one table's lines share.
void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
  // The fields are views into line, so they hold just as long as the text given to ParseMountInfo.
  // Clearing keeps the vector's storage for the next line.
  fields.clear();
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
}

bool ParseLine(std::string_view line, std::vector<std::string_view>& fields, MountEntry& entry) {
  SplitFields(line, fields);
  // Six fields, the "-", the type and the source make nine at the least; a shorter line is
  // dropped.
  if (fields.size() < kFieldsBeforeSeparator + 3) return false;
  // The number of optional fields before the "-" varies, so it is searched for. Starting at index
  // 6 keeps a root or mount point called "-" from being taken for it.
  std::size_t separator = kFieldsBeforeSeparator;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 2 >= fields.size() || fields[separator + 1].empty()) return false;  // type and source
  if (fields[4].empty() || !ParseDeviceNumber(fields[2], entry.major, entry.minor)) return false;
  entry.mountPoint = DecodeMountPath(fields[4]);
  entry.fsType = std::string(fields[separator + 1]);
  return true;
}

}  // namespace

bool ParseDeviceNumber(std::string_view text, uint32_t& major, uint32_t& minor) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && ParseWholeNumber(text.substr(0, colon), major) &&
         ParseWholeNumber(text.substr(colon + 1), minor);
}

std::string DecodeMountPath(std::string_view field) {
  std::string path;
  path.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it stays as it is. The first digit may be 3 at
    // most, so that the value fits a byte: \377 gives 255.
    const bool escape = field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
                        IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3]) && field[i + 1] <= '3';  // one byte
    if (!escape) {
      path.push_back(field[i]);
      continue;
    }
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space, which can't stand bare in a field because
    // fields are split at spaces.
    path.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
    i += 3;
  }
  return path;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A new entry for each line: ParseLine may have filled in the device number before it fails,
    // and such a line is skipped without ending the parse.
    MountEntry entry;
    if (ParseLine(text.substr(0, end), fields, entry)) entries.push_back(std::move(entry));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace keylib
