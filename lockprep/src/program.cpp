#include "lockprep/program.h"

#include <QApplication>

#include "lockprep/form1.h"

namespace lockprep {

char KeyPath[keylib::kKeyPathSize] = {};

QString ProgramName() { return QCoreApplication::applicationName(); }

int RunProgram(keylib::KeyLibrary& keys) {
  TForm1 form(keys, KeyPath);
  if (!form.quitRequested()) form.show();
  return QApplication::exec();
}

}  // namespace lockprep
