/*
 * Sends each line to one process-wide sink, or to stderr when none is set.
 */
#include "keylib/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace keylib {

namespace {

std::mutex sinkMutex;
DiagnosticSink& Sink() {
  static DiagnosticSink sink;
  return sink;
}

}  // namespace

void SetDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard<std::mutex> hold(sinkMutex);
  Sink() = std::move(sink);
}

void ReportDiagnostic(const std::string& line) {
  std::lock_guard<std::mutex> hold(sinkMutex);
  if (Sink()) {
    // Runs with the mutex held, so a sink must not call either function here.
    Sink()(line);
    return;
  }
  std::fprintf(stderr, "keylib: %s\n", line.c_str());
}

}  // namespace keylib
