// Reading sysfs attributes, links and directories; natural name order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

#include "keylib/ascii.h"
#include "keylib/linux/linux_internal.h"
#include "keylib/linux/posix_io.h"

namespace keylib::linuxos {

namespace {

// ReadAttribute stops here and returns what it has, 16 full chunks of 4096, while ReadWholeFile
// fails at its limit.
constexpr std::size_t kMaxAttributeSize = 65536;

struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// An attribute that can't be read gives nullopt, an empty one an empty string. Trailing white
// space is cut, so "8:17\n" comes back as "8:17" and can be parsed as it is.
std::optional<std::string> ReadAttribute(const std::string& path) {
  const FileDescriptor fd(RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char chunk[4096];  // a sysfs attribute is at most a page
  while (text.size() < kMaxAttributeSize) {
    const ssize_t got = RetryInterrupted([&] { return ::read(fd.get(), chunk, sizeof chunk); });
    if (got < 0) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(got));
    // An attribute comes whole: a read that left room has reached the end,
    // and asking again would cost a system call per attribute.
    if (static_cast<std::size_t>(got) < sizeof chunk) break;
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Reads until read returns 0, since a short read need not be the end of such a file. Text of
// exactly limit bytes is accepted; one byte more gives nullopt, so a caller can't mistake a cut
// text for the whole.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
  const FileDescriptor fd(RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t got = RetryInterrupted([&] { return ::read(fd.get(), chunk, sizeof chunk); });
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<uint64_t> ReadDecimalAttribute(const std::string& path) {
  std::optional<std::string> text = ReadAttribute(path);
  uint64_t value = 0;
  if (!text || !ParseWholeNumber(*text, value, {.mostDigits = 19})) return std::nullopt;
  return value;
}

std::string LinkTarget(const std::string& linkPath) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(linkPath.c_str(), target, sizeof target);
  // readlink cuts a long target without an error, so a full buffer is treated as a failure. It
  // adds no terminating zero either, hence the explicit length.
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(length));
}

// The last part of the target: "../../block/sda" gives "sda". A failed read gives an empty string.
std::string LinkTargetName(const std::string& linkPath) {
  const std::string text = LinkTarget(linkPath);
  const std::size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string ResolvedPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be freed here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// Names come in the order the directory yields them; callers that need a fixed order sort them
// with SortNatural.
std::optional<std::vector<std::string>> ListDirectory(const std::string& path) {
  const std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string name(entry->d_name);
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

// More than limit matching names give nullopt, not a shortened list; exactly limit names are
// returned.
std::optional<std::vector<std::string>> ListDirectoryStartingWith(const std::string& path, std::string_view prefix,
                                                                  std::size_t limit) {
  const std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    // A listing cut short by an error says nothing about the names after it.
    if (entry == nullptr) return errno == 0 ? std::optional(std::move(names)) : std::nullopt;
    const std::string_view name(entry->d_name);
    if (name.substr(0, prefix.size()) != prefix || name == "." || name == "..") continue;
    if (names.size() == limit) return std::nullopt;
    names.emplace_back(name);
  }
}

// stat follows links, so a link whose target is gone counts as missing.
bool PathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

namespace {

// One piece of a name. The text is kept for numbers too, to order those with equal values, such as
// "01" and "1".
struct NameToken {
  bool isNumber = false;
  uint64_t number = 0;
  std::string text;
};

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t DecimalValue(const std::string& digits) {
  uint64_t value = 0;
  for (char c : digits) {
    // Stops early enough that value * 10 + 9 can't overflow. Numbers too large to hold share
    // UINT64_MAX and are then ordered by their text.
    if (value > UINT64_MAX / 10 - 10) return UINT64_MAX;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Disk names count their letters like a number without zero: a..z, aa, ab, ...
bool DiskLetterTokens(const std::string& name, std::vector<NameToken>& tokens) {
  // None of these is the start of another, so at most one can match and their order doesn't
  // matter.
  static const char* const kFamilies[] = {"xvd", "sd", "vd", "hd"};
  for (const char* family : kFamilies) {
    std::string prefix(family);
    if (name.rfind(prefix, 0) != 0) continue;
    std::size_t pos = prefix.size();
    std::size_t lettersEnd = pos;
    while (lettersEnd < name.size() && IsLower(name[lettersEnd])) ++lettersEnd;
    std::size_t digitsEnd = lettersEnd;
    while (digitsEnd < name.size() && IsDigit(name[digitsEnd])) ++digitsEnd;
    // Twelve letters give an index below 10^17, well within 64 bits. No token has been added yet,
    // so on false Tokenize can start its general split with an empty list.
    if (lettersEnd == pos || lettersEnd - pos > 12 || digitsEnd != name.size()) return false;
    uint64_t index = 0;
    // a counts as 1 and z as 26, so "sdaa" gives 1 * 26 + 1 = 27 and comes right after "sdz".
    for (std::size_t i = pos; i < lettersEnd; ++i) index = index * 26 + static_cast<uint64_t>(name[i] - 'a' + 1);
    tokens.push_back({false, 0, prefix});
    tokens.push_back({true, index, name.substr(pos, lettersEnd - pos)});
    if (digitsEnd > lettersEnd) {
      std::string digits = name.substr(lettersEnd);
      tokens.push_back({true, DecimalValue(digits), digits});
    }
    return true;
  }
  return false;
}

// Names outside the disk families are cut where digits and other characters meet: "nvme0n1"
// becomes "nvme", 0, "n", 1. Joined together, the texts of the tokens give the name again.
std::vector<NameToken> Tokenize(const std::string& name) {
  std::vector<NameToken> tokens;
  if (DiskLetterTokens(name, tokens)) return tokens;
  std::size_t i = 0;
  while (i < name.size()) {
    bool digits = IsDigit(name[i]);
    std::size_t end = i;
    while (end < name.size() && IsDigit(name[end]) == digits) ++end;
    std::string run = name.substr(i, end - i);
    tokens.push_back({digits, digits ? DecimalValue(run) : 0, run});
    i = end;
  }
  return tokens;
}

// <0, 0, >0 like strcmp.
int CompareTokens(const NameToken& a, const NameToken& b) {
  // At the same position a number comes before text.
  if (a.isNumber != b.isNumber) return a.isNumber ? -1 : 1;
  if (a.isNumber && a.number != b.number) return a.number < b.number ? -1 : 1;
  return a.text.compare(b.text);
}

struct SortKey {
  std::vector<NameToken> tokens;
  std::string name;
};

// The first differing token decides; if one name runs out first, it comes first, so "sda" precedes
// "sda1" and "sda2" precedes "sda10".
bool KeyLess(const SortKey& a, const SortKey& b) {
  std::size_t common = std::min(a.tokens.size(), b.tokens.size());
  for (std::size_t i = 0; i < common; ++i) {
    int order = CompareTokens(a.tokens[i], b.tokens[i]);
    if (order != 0) return order < 0;
  }
  if (a.tokens.size() != b.tokens.size()) return a.tokens.size() < b.tokens.size();
  // Reached with equal tokens, which means equal names, so the answer is false, as std::sort
  // requires of equal elements.
  return a.name < b.name;
}

}  // namespace

void SortNatural(std::vector<std::string>& names) {
  // Each name is cut into tokens once, not at every comparison.
  std::vector<SortKey> keys;
  keys.reserve(names.size());
  // The parts of a braced list are evaluated from left to right, so Tokenize reads the name before
  // it is moved away. Swapping the members of SortKey would break this.
  for (std::string& name : names) keys.push_back({Tokenize(name), std::move(name)});
  std::sort(keys.begin(), keys.end(), KeyLess);
  // The strings in names were moved from above; each slot is filled again, as keys has the same
  // number of elements.
  for (std::size_t i = 0; i < keys.size(); ++i) names[i] = std::move(keys[i].name);
}

}  // namespace keylib::linuxos
