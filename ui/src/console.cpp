#include "ui/console.h"

#include <cstdio>
#include <cstring>

namespace ui {

std::optional<int> AnswerCommandLine(int argc, char* argv[], const char* program,
                                     const char* purpose) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
      std::printf("Usage: %s [--help | --version]\n%s\n"
                  "It takes no other arguments: everything happens in its window.\n"
                  "Why a key was passed over (for example a device this user may not open)\n"
                  "is written to standard error.\n",
                  program, purpose);
      return 0;
    }
    if (std::strcmp(word, "--version") == 0 || std::strcmp(word, "-V") == 0) {
      std::printf("%s %s\n", program, KEYTOOLS_VERSION);
      return 0;
    }
  }
  return std::nullopt;
}

void LogDiagnostic(const char* program, const std::string& line) {
  if (line.empty()) return;
  std::fprintf(stderr, "%s: %s\n", program, line.c_str());
  std::fflush(stderr);
}

}  // namespace ui
