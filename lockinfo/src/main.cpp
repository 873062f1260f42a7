// lockinfo: shows the single attached key's data and saves it to "KeyInfo.txt".
#include <QApplication>

#include "keylib/keylib.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "lockinfo/key_info_dialog.h"
#include "lockinfo/key_info_file.h"
#include "ui/console.h"
#include "ui/privileged_start.h"
#include "ui/ui.h"

int main(int argc, char** argv) {
  // Fixed texts only, so even a privileged run may answer them.
  if (const auto answered = ui::AnswerCommandLine(
          argc, argv, "lockinfo",
          "Shows the plugged-in USB security key's ID, version, long ID and running time, "
          "and saves them to KeyInfo.txt."))
    return *answered;
  ui::StartupArguments start(argc, argv);
  QApplication app(start.argc(), start.argv());
  if (const auto refused = ui::RefuseLeftoverArguments(start.argc(), start.argv(), "lockinfo"))
    return *refused;
  keylib::LinuxPlatform platform;
  keylib::KeyLibrary library(platform, keylib::presets::Lockinfo());
  lockinfo::PosixKeyInfoFile file;
  ui::MessageBoxPresenter messages;
  lockinfo::KeyInfoDialog dialog(library, file, messages);
  dialog.exec();
  return 0;
}
