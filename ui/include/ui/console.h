// What the window programs say on the command line and to the journal: no Qt
// here, so that main() can answer before any window or display is needed.
#pragma once
#include <optional>
#include <string>

namespace ui {

// Answers --help (-h) and --version (-V), printing to stdout: the exit status
// when one of them was asked for, nullopt otherwise (the program then takes
// no arguments of its own). purpose: one line on what the program does.
std::optional<int> AnswerCommandLine(int argc, char* argv[], const char* program,
                                     const char* purpose);

// After QApplication took Qt's own options (-platform, -style, ...) out of
// argc and argv: with a word left, which neither Qt nor the program knows,
// says "program: unknown option 'WORD'" (or "unknown argument") on stderr and
// gives the exit status 2; nullopt when nothing is left.
std::optional<int> RefuseLeftoverArguments(int argc, char* argv[], const char* program);

// Writes "program: line" to stderr (the journal, when started from the
// desktop); nothing for an empty line.
void LogDiagnostic(const char* program, const std::string& line);

// Exit statuses shared with lockctl where a program ends on its own.
inline constexpr int kExitNoKey = 1;
inline constexpr int kExitNoPermission = 3;
inline constexpr int kExitUsage = 2;

}  // namespace ui
