// The command-line conventions every keytools program shares, as GNU programs
// have them: --version's text, the word of a refused option, and an exit that
// fails when standard output could not be written (a full disk, a closed pipe).
#pragma once
#include <string>
#include <string_view>
#include <vector>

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

// A command line as main() gets it, for getopt_long: the program's name, then
// the arguments; argv()[argc()] is null. getopt_long may reorder the pointers,
// never the words.
class ArgumentVector {
 public:
  ArgumentVector(std::string_view program, const std::vector<std::string>& arguments);
  ArgumentVector(const ArgumentVector&) = delete;
  ArgumentVector& operator=(const ArgumentVector&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// The exit status of a program that could not write its output.
inline constexpr int kExitWriteError = 6;

}  // namespace cli
