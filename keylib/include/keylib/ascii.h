// ASCII case folding and whole numbers, the same whatever locale the
// program has set (std::tolower follows it: in a Turkish locale 'I' does not
// fold to 'i').
#pragma once
#include <cstddef>
#include <limits>
#include <string_view>

namespace keylib {

constexpr unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
constexpr char AsciiLower(char c) { return static_cast<char>(AsciiLower(static_cast<unsigned char>(c))); }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

constexpr bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// How a whole number is written: digits of base (10, or 16 with a to f in
// either case), at most mostDigits of them, for a value from low to high.
// No sign, blank, "0x" or other character stands around the digits.
template <typename Number>
struct WholeNumberForm {
  Number low = std::numeric_limits<Number>::min();
  Number high = std::numeric_limits<Number>::max();
  int base = 10;
  std::size_t mostDigits = std::numeric_limits<std::size_t>::max();
};

constexpr int DigitValue(char c, int base) {
  int value = base;
  if (IsAsciiDigit(c)) value = c - '0';
  else if (base == 16 && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f') value = AsciiLower(c) - 'a' + 10;
  return value < base ? value : -1;
}

// The whole of text as a number of that form; value is set only when it is one.
template <typename Number>
constexpr bool ParseWholeNumber(std::string_view text, Number& value, WholeNumberForm<Number> form = {}) {
  if (text.empty() || text.size() > form.mostDigits) return false;
  constexpr Number kLargest = std::numeric_limits<Number>::max();
  const auto base = static_cast<Number>(form.base);
  Number parsed = 0;
  for (const char c : text) {
    const int digit = DigitValue(c, form.base);
    if (digit < 0) return false;
    const auto next = static_cast<Number>(digit);
    if (parsed > static_cast<Number>((kLargest - next) / base)) return false;
    parsed = static_cast<Number>(parsed * base + next);
  }
  if (parsed < form.low || parsed > form.high) return false;
  value = parsed;
  return true;
}

}  // namespace keylib
