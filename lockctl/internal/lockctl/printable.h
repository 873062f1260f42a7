// Text from outside (a key path from a remote service, a device name) made
// safe for a terminal, as --json's escaping makes it safe for a parser.
#pragma once
#include <string>
#include <string_view>

namespace lockctl {

// Control characters (C0, DEL and the C1 range), format characters (the
// bidirectional controls, zero-width characters, the byte order mark...),
// the line and paragraph separators and bytes that are not UTF-8 become
// \xNN, byte by byte; everything else, backslashes included, stays as it is.
std::string Printable(std::string_view text);

}  // namespace lockctl
