// lockprep as a whole: the program-wide key path and the start-up sequence.
#pragma once
#include <QString>

#include "keylib/keylib.h"

namespace lockprep {

// The title of every message box: the executable's file name without
// extension, as Qt derives the application name from it.
QString ProgramName();

// Filled by the window's creation and read by both buttons.
extern char KeyPath[keylib::kKeyPathSize];

// Creates the window (which locates the key), shows it unless no key was
// found, and runs the event loop. Returns the loop's exit code.
int RunProgram(keylib::KeyLibrary& keys);

}  // namespace lockprep
