#include "cli/cli.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

std::string VersionText(std::string_view program) {
  return std::string(program) + " (keytools) " KEYTOOLS_VERSION
         "\nCopyright (C) 2026 keytools developers\n"
         "License MIT <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

bool FlushStdout(std::string_view program) {
  // errno is cleared first, so a value left by some older call is not reported as the reason.
  // ferror also catches a write that failed before this flush, for which only "output lost" can be
  // said.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "%.*s: write error: %s\n", static_cast<int>(program.size()), program.data(),
               error != 0 ? std::strerror(error) : "output lost");
  return false;
}

std::string RefusedOptionWord(int argc, char* const* argv) {
  const bool isLong = optind > 0 && optind <= argc && argv[optind - 1] != nullptr &&
                      std::string_view(argv[optind - 1]).starts_with("--");
  if (!isLong) return std::string("-") + static_cast<char>(optopt);
  const std::string_view word = argv[optind - 1];
  // "--size=5" has its '=' at index 6 and gives "--size"; without one, find returns npos and
  // substr keeps the whole word.
  return std::string(word.substr(0, word.find('=')));
}

ArgumentVector::ArgumentVector(std::string_view program, const std::vector<std::string>& arguments)
    : words_{std::string(program)} {
  words_.insert(words_.end(), arguments.begin(), arguments.end());
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

}  // namespace cli
