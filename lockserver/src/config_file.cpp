// Reading the configuration file, and the options made from it and the
// command line.
#include "lockserver/config_file.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keylib/linux/posix_io.h"

namespace lockserver {
namespace {

// Debian's inih takes its syntax options at run time (upstream's are fixed
// when the library is built). Set before each file: they are global.
void ChooseSyntax() {
  ini_allow_multiline = false;
  ini_allow_inline_comments = true;
  ini_inline_comment_prefixes = const_cast<char*>("#");
  ini_allow_no_value = false;
  ini_stop_on_first_error = true;
}

// The text being parsed, the line inih has reached and the first fault.
struct Parse {
  std::string_view rest;
  Options* out = nullptr;
  int line = 0;
  int faultLine = 0;
  std::string fault;

  void Fail(std::string reason) {
    if (!fault.empty()) return;
    fault = std::move(reason);
    faultLine = line;
  }
};

bool IsSectionLine(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '[';
}

// inih's fgets: one whole line at a time, so that line counts inih's lines.
char* NextLine(char* buffer, int size, void* stream) {
  Parse& parse = *static_cast<Parse*>(stream);
  if (parse.rest.empty() || !parse.fault.empty()) return nullptr;
  const auto newline = parse.rest.find('\n');
  const std::size_t length = newline == std::string_view::npos ? parse.rest.size() : newline + 1;
  const std::string_view line = parse.rest.substr(0, length);
  parse.rest.remove_prefix(length);
  ++parse.line;
  if (length + 1 > static_cast<std::size_t>(size))
    return parse.Fail("line longer than " + std::to_string(size - 2) + " characters"), nullptr;
  if (line.find('\0') != std::string_view::npos) return parse.Fail("NUL character"), nullptr;
  if (IsSectionLine(line)) return parse.Fail("sections are not used"), nullptr;
  std::memcpy(buffer, line.data(), length);
  buffer[length] = '\0';
  return buffer;
}

int OnSetting(void* user, const char* /*section: refused by NextLine*/, const char* name,
              const char* value) {
  Parse& parse = *static_cast<Parse*>(user);
  std::string reason = ApplyFileSetting(name, value, *parse.out);
  if (reason.empty()) return 1;
  parse.Fail(std::move(reason));
  return 0;
}

}  // namespace

ConfigRead ReadConfigFile(const std::string& path, std::string& text, std::string& error) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold up the open.
  keylib::FileDescriptor fd(keylib::RetryInterrupted(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!fd.valid()) {
    const int cause = errno;
    error = path + ": " + std::strerror(cause);
    return cause == ENOENT ? ConfigRead::Missing : ConfigRead::Failed;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return (error = path + ": not a regular file"), ConfigRead::Failed;
  text.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = keylib::RetryInterrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return (error = path + ": " + std::strerror(errno)), ConfigRead::Failed;
    if (n == 0) return ConfigRead::Read;
    if (text.size() + static_cast<std::size_t>(n) > kMaxConfigFileSize)
      return (error = path + ": larger than " + std::to_string(kMaxConfigFileSize / 1024) + " KiB"),
             ConfigRead::Failed;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool ApplyConfigText(std::string_view text, const std::string& fileName, Options& out,
                     std::string& error) {
  ChooseSyntax();
  Parse parse;
  parse.rest = text;
  parse.out = &out;
  const int syntaxLine = ini_parse_stream(NextLine, &parse, OnSetting, &parse);
  // inih gives the line of its first fault, which may be ours or its own
  // (a line without "=").
  if (syntaxLine > 0 && (parse.fault.empty() || syntaxLine < parse.faultLine)) {
    parse.faultLine = syntaxLine;
    parse.fault = "expected \"name = value\"";
  }
  if (parse.fault.empty()) return true;
  error = fileName + ":" + std::to_string(parse.faultLine) + ": " + parse.fault;
  return false;
}

bool LoadOptions(int argc, const char* const* argv, Options& out, std::string& error,
                 const char* defaultFile) {
  Options commandLine;
  if (!ParseOptions(argc, argv, commandLine, error)) return false;
  if (commandLine.help || commandLine.version) return (out = commandLine), true;
  const bool named = !commandLine.configFile.empty();
  Options options;
  options.configFile = named ? commandLine.configFile : defaultFile;
  std::string text;
  switch (ReadConfigFile(options.configFile, text, error)) {
    case ConfigRead::Missing:
      if (named) return false;
      break;  // no file: the defaults
    case ConfigRead::Failed: return false;
    case ConfigRead::Read:
      if (!ApplyConfigText(text, options.configFile, options, error)) return false;
      break;
  }
  if (!ParseOptions(argc, argv, options, error)) return false;
  if (error = CheckCombination(options); !error.empty()) return false;
  out = std::move(options);
  return true;
}

}  // namespace lockserver
