// lockprep as a whole: the start-up sequence around its one window.
#pragma once
#include <QString>

#include "keylib/keylib.h"
#include "ui/ui.h"

namespace lockprep {

// The title of every message box: the executable's file name without
// extension, as Qt derives the application name from it.
QString ProgramName();

// Creates the window (which locates the key), shows it unless no key was
// found, and runs the event loop. Returns the loop's exit code, or the
// no-key / no-permission status when start-up found no key.
int RunProgram(keylib::KeyLibrary& keys, ui::MessagePresenter& messages);

}  // namespace lockprep
