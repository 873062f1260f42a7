// driveflag: shows or hides the drive letter of every attached key that
// supports it, through libzelk.
#include <QApplication>

#include "drive_flag_dialog.h"
#include "ui/ui.h"
#include "zelk_driver.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  driveflag::ZelkDriver driver;
  driveflag::DriveFlagDialog dialog(driver);
  ui::CenterOnScreen(&dialog);
  dialog.exec();
  return 0;
}
