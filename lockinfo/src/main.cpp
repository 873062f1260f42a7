// lockinfo: shows the single attached key's data and saves it to "KeyInfo.txt".
#include <QApplication>

#include "keylib/keylib.h"
#include "keylib/linux_platform.h"
#include "lockinfo/key_info_dialog.h"
#include "lockinfo/key_info_file.h"
#include "ui/privileged_start.h"

int main(int argc, char** argv) {
  ui::StartupArguments start(argc, argv);
  QApplication app(start.argc(), start.argv());
  keylib::LinuxPlatform platform;
  keylib::KeyLibrary library(platform, keylib::Settings::ForLockinfo());
  lockinfo::PosixKeyInfoFile file;
  lockinfo::KeyInfoDialog dialog(library, file);
  dialog.exec();
  return 0;
}
