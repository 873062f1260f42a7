// Text from outside (a key path from a remote service, a device name) made
// safe for a terminal, as --json's escaping makes it safe for a parser.
#pragma once
#include <string>
#include <string_view>

namespace lockctl {

// Control characters (C0, DEL and the C1 range) and bytes that are not UTF-8
// become \xNN; everything else, backslashes included, stays as it is.
std::string Printable(std::string_view text);

}  // namespace lockctl
