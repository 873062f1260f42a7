#include "driveflag/polkit_check.h"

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
  // The pointers refer to the strings in arguments, a by-value copy that must stay unchanged until
  // the spawn. The null pointer ends the list, as posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means wait again; other
  // errors give up.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal has no exit status and yields -1, which AskPolkit maps to
  // Unavailable.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One line for the journal.
std::string RefusalLine(Authorisation refusal, const std::string& pkcheckPath) {
  const std::string action = kPolkitAction;
  switch (refusal) {
    case Authorisation::NotAuthorised: return "polkit did not grant " + action;
    case Authorisation::NoAgent: return "no polkit agent could ask for " + action;
    case Authorisation::Dismissed: return "the authentication for " + action + " was dismissed";
    // Both values leave the switch for the general line below. Naming them instead of using a
    // default lets a compiler warn when a new enumerator is not handled.
    case Authorisation::Granted:
    case Authorisation::Unavailable: break;
  }
  return "could not ask polkit for " + action + " through " + pkcheckPath;
}

}  // namespace

Authorisation AskPolkit(const std::string& pkcheckPath, pid_t pid) {
  // The path appears twice because the first argument becomes the child's argv[0]. The call blocks
  // until pkcheck ends, which includes the time the user takes to answer.
  const int status = RunAndWait(pkcheckPath, {pkcheckPath, "--action-id", kPolkitAction, "--process",
                                              std::to_string(pid), "--allow-user-interaction"});
  switch (status) {
    case 0: return Authorisation::Granted;
    case kNotAuthorised: return Authorisation::NotAuthorised;
    case kNoAgent: return Authorisation::NoAgent;
    case kDismissed: return Authorisation::Dismissed;
    // Takes in -1 from RunAndWait and every exit code not listed above, so an unknown result never
    // grants the right.
    default: return Authorisation::Unavailable;
  }
}

QString RefusalText(Authorisation refusal, const std::string& pkcheckPath) {
  const QString notGranted = QStringLiteral("未获得管理员权限，driveflag 无法运行。\n");
  switch (refusal) {
    case Authorisation::NotAuthorised:
      return notGranted + QStringLiteral("系统策略（polkit）拒绝了此操作，或管理员密码不正确。");
    case Authorisation::NoAgent:
      return notGranted + QStringLiteral("没有可用的 polkit 身份验证代理来询问管理员密码。"
                                         "请在图形桌面会话中启动本程序，或以 root 身份运行。");
    case Authorisation::Dismissed:
      return notGranted + QStringLiteral("身份验证对话框已被取消。");
    case Authorisation::Granted:
    case Authorisation::Unavailable: break;
  }
  return notGranted + QStringLiteral("无法通过 %1 向 polkit 询问权限，请确认已安装并运行 polkit。")
                          .arg(QString::fromStdString(pkcheckPath));
}

bool MayRun(ui::MessagePresenter& messages, const std::string& pkcheckPath, bool root) {
  // Root returns before pkcheck is started, so this path works without polkit.
  if (root) return true;
  const Authorisation answer = AskPolkit(pkcheckPath, ::getpid());
  if (answer == Authorisation::Granted) return true;
  std::fprintf(stderr, "driveflag: %s\n", RefusalLine(answer, pkcheckPath).c_str());
  messages.Present({QStringLiteral("driveflag"), RefusalText(answer, pkcheckPath),
                    ui::MessageIcon::Error});
  return false;
}

}  // namespace driveflag
