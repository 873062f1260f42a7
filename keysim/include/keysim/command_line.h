// The command lines of keysim and keysim-usb: options read by getopt_long,
// each value as "--opt=VALUE" or as the next word, -h/--help, -V/--version,
// and no operands.
#pragma once
#include <getopt.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace keysim {

enum class Asked { Run, Help, Version };

// Takes one option (getopt_long's code for it) with its value; false with
// error when the value is refused.
using OptionTaker = std::function<bool(int code, const std::string& value, std::string& error)>;

// Hands every option of args (without the program name) to apply, in order,
// until --help or --version ('h' and 'V' in longOptions), which end the
// reading. nullopt with error on an unknown option, a missing value, a word
// that is no option, or a value apply refused.
std::optional<Asked> ReadCommandLine(const std::vector<std::string>& args,
                                     const option* longOptions, const OptionTaker& apply,
                                     std::string& error);

}  // namespace keysim
