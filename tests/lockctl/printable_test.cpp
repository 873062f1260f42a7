// Text output makes outside text safe for a terminal, as --json does for a parser.
#include <gtest/gtest.h>

#include "lockctl/printable.h"

namespace lockctl {
namespace {

TEST(LockctlPrintable, EscapesControlsFormatCharactersAndBrokenUtf8Only) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\.\\MyTokvar0", "\\\\.\\MyTokvar0"},   // backslashes stay
      {"/dev/hidraw0", "/dev/hidraw0"},
      {"key\x1b]0;owned\x07", "key\\x1B]0;owned\\x07"},
      {"a\nb\rc\td\x7f", "a\\x0Ab\\x0Dc\\x09d\\x7F"},
      {"锁", "锁"},                              // UTF-8 stays
      {"\xc2\x9b" "31m", "\\xC2\\x9B31m"},         // C1 CSI
      {"\x9b" "31m", "\\x9B31m"},                   // a lone byte that is no UTF-8
      {"\xe9\x94", "\\xE9\\x94"},                   // a cut sequence
      {"\xc0\xaf", "\\xC0\\xAF"},                   // overlong
      {"ab\u202Ecod.exe", "ab\\xE2\\x80\\xAEcod.exe"},   // right-to-left override
      {"\u200E\u200F\u2066\u2069", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
      {"\u061C", "\\xD8\\x9C"},                     // Arabic letter mark
      {"x\uFEFFy\u200Bz", "x\\xEF\\xBB\\xBFy\\xE2\\x80\\x8Bz"},  // BOM, zero width space
      {"\U000E0041", "\\xF3\\xA0\\x81\\x81"},          // a tag character
      {"\u2010\u2030\u00E9", "\u2010\u2030\u00E9"},   // hyphen, per mille, é stay
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Printable(in), out) << out;
}

}  // namespace
}  // namespace lockctl
