// The command-line conventions every keytools program shares, as GNU programs
// have them: --version's text, the word of a refused option, and an exit that
// fails when standard output could not be written (a full disk, a closed pipe).
#pragma once
#include <string>
#include <string_view>

namespace cli {

// "PROGRAM (keytools) VERSION", then the copyright, licence and warranty lines.
std::string VersionText(std::string_view program);

// Flushes standard output. False, after "PROGRAM: write error: REASON" on
// standard error, when something written to it was lost.
bool FlushStdout(std::string_view program);

// The option getopt_long has just refused, as the user wrote it but without a
// value given with '=': "--name", or "-c" for a short one (from getopt's
// optind and optopt). argc counts the words of argv.
std::string RefusedOptionWord(int argc, char* const* argv);

// The exit status of a program that could not write its output.
inline constexpr int kExitWriteError = 6;

}  // namespace cli
