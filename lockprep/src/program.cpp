#include "lockprep/program.h"

#include <QApplication>

#include "lockprep/form1.h"
#include "ui/console.h"

namespace lockprep {

QString ProgramName() { return QCoreApplication::applicationName(); }

int RunProgram(keylib::KeyLibrary& keys, ui::MessagePresenter& messages) {
  TForm1 form(keys, messages);
  if (!form.quitRequested()) form.show();
  const int status = QApplication::exec();
  if (status != 0 || !form.quitRequested()) return status;
  // Ended at start-up without a key: say so to a caller as lockctl does.
  return keylib::AnyPermissionDenied(keys.LastSearchDiagnostics()) ? ui::kExitNoPermission
                                                                    : ui::kExitNoKey;
}

}  // namespace lockprep
