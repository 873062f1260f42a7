#include "keysim/command_line.h"

#include "cli/cli.h"

namespace keysim {
namespace {

// What getopt_long refused, or an empty text.
std::string Refusal(int code, int argc, char* const* argv) {
  if (code == ':') return cli::RefusedOptionWord(argc, argv) + " needs a value";
  if (code == '?') return "unknown option '" + cli::RefusedOptionWord(argc, argv) + "'";
  return {};
}

std::optional<Asked> ReadOptionWords(int argc, char** argv, const option* longOptions,
                                     const OptionTaker& apply, std::string& error) {
  opterr = 0;
  optind = 0;
  int code = 0;
  // "+": the first word that is no option ends them; ":": a missing value is ':'.
  while ((code = getopt_long(argc, argv, "+:hV", longOptions, nullptr)) != -1) {
    if (code == 'h') return Asked::Help;
    if (code == 'V') return Asked::Version;
    error = Refusal(code, argc, argv);
    if (!error.empty() || !apply(code, optarg != nullptr ? optarg : "", error)) return std::nullopt;
  }
  if (optind >= argc) return Asked::Run;
  error = "unknown argument '" + std::string(argv[optind]) + "'";
  return std::nullopt;
}

}  // namespace

std::optional<Asked> ReadCommandLine(const std::vector<std::string>& args,
                                     const option* longOptions, const OptionTaker& apply,
                                     std::string& error) {
  cli::ArgumentVector words("keysim", args);
  const std::optional<Asked> asked =
      ReadOptionWords(words.argc(), words.argv(), longOptions, apply, error);
  optind = 0;  // for whoever reads a command line next
  return asked;
}

}  // namespace keysim
