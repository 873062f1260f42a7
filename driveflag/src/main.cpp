// driveflag: shows or hides the drive letter of every attached key that
// supports it, through libzelk.
#include <QApplication>

#include "driveflag/drive_flag_dialog.h"
#include "driveflag/polkit_check.h"
#include "driveletters/zelk_driver.h"
#include "ui/console.h"
#include "ui/privileged_start.h"
#include "ui/ui.h"

int main(int argc, char* argv[]) {
  // Fixed texts only, so even a privileged run may answer them.
  if (const auto answered = ui::AnswerCommandLine(
          argc, argv, "driveflag",
          "Shows or hides the drive letter of every attached USB security key that supports it."))
    return *answered;
  ui::StartupArguments start(argc, argv);
  QApplication app(start.argc(), start.argv());
  if (const auto refused = ui::RefuseLeftoverArguments(start.argc(), start.argv(), "driveflag"))
    return *refused;
  ui::MessageBoxPresenter messages;
  // Like a program that asks for elevation, it does not start without consent,
  // and says so in a box rather than vanishing.
  if (!driveflag::MayRun(messages)) return 1;
  driveletters::ZelkDriver driver;
  driveflag::DriveFlagDialog dialog(driver, messages);
  ui::CenterOnScreen(&dialog);
  dialog.exec();
  return 0;
}
