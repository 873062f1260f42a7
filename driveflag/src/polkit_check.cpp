#include "polkit_check.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

extern char** environ;

namespace driveflag {

namespace {

// pkcheck's exit codes.
constexpr int kNotAuthorised = 1;
constexpr int kNoAgent = 2;
constexpr int kDismissed = 3;

// The child's exit status, or -1 when it did not run or end normally.
int RunAndWait(const std::string& program, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Authorisation AskPolkit(const std::string& pkcheckPath, pid_t pid) {
  const int status = RunAndWait(pkcheckPath, {pkcheckPath, "--action-id", kPolkitAction, "--process",
                                              std::to_string(pid), "--allow-user-interaction"});
  if (status == 0) return Authorisation::Granted;
  if (status == kNotAuthorised || status == kNoAgent || status == kDismissed) {
    return Authorisation::Refused;
  }
  return Authorisation::Unavailable;
}

bool MayRun(const std::string& pkcheckPath) {
  if (::geteuid() == 0) return true;
  switch (AskPolkit(pkcheckPath, ::getpid())) {
    case Authorisation::Granted:
      return true;
    case Authorisation::Refused:
      std::fprintf(stderr, "driveflag: polkit did not grant %s\n", kPolkitAction);
      return false;
    case Authorisation::Unavailable:
      break;
  }
  std::fprintf(stderr, "driveflag: could not ask polkit for %s through %s\n", kPolkitAction,
               pkcheckPath.c_str());
  return false;
}

}  // namespace driveflag
