#include <QApplication>

#include "keylib/keylib.h"
#include "keylib/linux_platform.h"
#include "lockprep/program.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  keylib::LinuxPlatform os;
  keylib::KeyLibrary keys(os, keylib::Settings::ForLockprep());
  return lockprep::RunProgram(keys);
}
