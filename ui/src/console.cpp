#include "ui/console.h"

#include <getopt.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace ui {

namespace {

enum class Asked { Nothing, Help, Version };

// --help and --version (and their abbreviations) anywhere on the line, and
// -h and -V as words of their own: Qt's options are single-dash words with
// these letters inside (-stylesheet, -platformtheme), never clusters. Every
// word is left for Qt, in its order.
Asked WhatIsAsked(int argc, char* argv[]) {
  const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, 'V'},
                                {nullptr, 0, nullptr, 0}};
  std::vector<char*> words(argv, argv + argc);  // getopt may reorder what it is given
  words.push_back(nullptr);
  opterr = 0;
  optind = 0;
  Asked asked = Asked::Nothing;
  int c = 0;
  // "-" and no short options: other words come back in order, each whole.
  while ((c = getopt_long(argc, words.data(), "-", longOptions, nullptr)) != -1) {
    const bool ownWord = c == 1 || c == '?';
    const std::string_view word = ownWord && optind > 0 ? words[optind - 1] : "";
    if (c == 'h' || word == "-h") return Asked::Help;
    if ((c == 'V' || word == "-V") && asked == Asked::Nothing) asked = Asked::Version;
  }
  optind = 0;
  return asked;
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char* argv[], const char* program,
                                     const char* purpose) {
  switch (WhatIsAsked(argc, argv)) {
    case Asked::Help:
      std::printf("Usage: %s [--help | --version]\n%s\n"
                  "It takes no other arguments: everything happens in its window.\n"
                  "Qt's own options (for example -platform offscreen) are passed on to Qt.\n"
                  "\n"
                  "  -h, --help     print this help and exit\n"
                  "  -V, --version  print the version and exit\n"
                  "\n"
                  "Why a key was passed over (for example a device this user may not open)\n"
                  "is shown in a second box and written to standard error.\n",
                  program, purpose);
      break;
    case Asked::Version: std::fputs(cli::VersionText(program).c_str(), stdout); break;
    case Asked::Nothing: return std::nullopt;
  }
  return cli::FlushStdout(program) ? 0 : cli::kExitWriteError;
}

std::optional<int> RefuseLeftoverArguments(int argc, char* argv[], const char* program) {
  int first = 1;
  if (first < argc && std::string_view(argv[first]) == "--") ++first;  // ends the options
  if (first >= argc) return std::nullopt;
  const std::string_view word = argv[first];
  if (first > 1 || !word.starts_with("-")) {
    std::fprintf(stderr, "%s: unknown argument '%s'\n", program, argv[first]);
  } else {
    const std::string_view name = word.starts_with("--") ? word.substr(0, word.find('=')) : word;
    std::fprintf(stderr, "%s: unknown option '%.*s'\n", program, static_cast<int>(name.size()),
                 name.data());
  }
  std::fprintf(stderr, "Try '%s --help'.\n", program);
  return kExitUsage;
}

void LogDiagnostic(const char* program, const std::string& line) {
  if (line.empty()) return;
  std::fprintf(stderr, "%s: %s\n", program, line.c_str());
  std::fflush(stderr);
}

}  // namespace ui
