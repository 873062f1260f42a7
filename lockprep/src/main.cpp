#include <QApplication>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "lockprep/program.h"
#include "ui/console.h"
#include "ui/privileged_start.h"

int main(int argc, char* argv[]) {
  // Fixed texts only, so even a privileged run may answer them.
  if (const auto answered = ui::AnswerCommandLine(
          argc, argv, "lockprep", "Initialises the plugged-in USB security key and reads its version."))
    return *answered;
  ui::StartupArguments start(argc, argv);
  QApplication app(start.argc(), start.argv());
  if (const auto refused = ui::RefuseLeftoverArguments(start.argc(), start.argv(), "lockprep"))
    return *refused;
  keylib::LinuxPlatform os;
  keylib::KeyLibrary keys(os, keylib::presets::Lockprep());
  ui::MessageBoxPresenter messages;
  return lockprep::RunProgram(keys, messages);
}
