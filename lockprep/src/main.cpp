#include <QApplication>

#include "keylib/keylib.h"
#include "keylib/linux_platform.h"
#include "lockprep/program.h"
#include "ui/privileged_start.h"

int main(int argc, char* argv[]) {
  ui::StartupArguments start(argc, argv);
  QApplication app(start.argc(), start.argv());
  keylib::LinuxPlatform os;
  keylib::KeyLibrary keys(os, keylib::Settings::ForLockprep());
  return lockprep::RunProgram(keys);
}
