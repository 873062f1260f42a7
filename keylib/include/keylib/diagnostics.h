// The library's diagnostic channel: what an administrator should know about
// how the library runs (for example that the shared key lock could not be
// used), never shown to the user. By default each line goes to standard
// error, which the desktop session or systemd passes on to the journal.
#pragma once
#include <functional>
#include <string>

namespace keylib {

using DiagnosticSink = std::function<void(const std::string& line)>;

// Replaces where diagnostics go; an empty sink restores standard error.
void SetDiagnosticSink(DiagnosticSink sink);

// Passes one line (without line end) to the sink.
void ReportDiagnostic(const std::string& line);

}  // namespace keylib
