// lockserver's configuration file: one "name = value" a line, the names
// those of the long options, "#" comments; read with inih.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "lockserver/options.h"

namespace lockserver {

inline constexpr std::size_t kMaxConfigFileSize = 64 * 1024;

enum class ConfigRead { Read, Missing, Failed };

// Reads the file at path whole into text: a regular file of at most
// kMaxConfigFileSize bytes. Missing when it does not exist; Failed with the
// reason in error ("PATH: ...") for anything else that stops it.
ConfigRead ReadConfigFile(const std::string& path, std::string& text, std::string& error);

// Applies the settings of text, the file fileName, to out in their order.
// Comments take a line of their own ("#" or ";" first) or follow a value
// after a space (" # ..."); an indented line is a line like any other;
// sections are refused. false at the first fault, with
// "FILE:LINE: reason" in error.
bool ApplyConfigText(std::string_view text, const std::string& fileName, Options& out,
                     std::string& error);

}  // namespace lockserver
