// Error reporting and the error log "ServerLog.txt".
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "keylib/platform/platform.h"

namespace keylib {

inline constexpr const char* kErrorLogName = "ServerLog.txt";
inline constexpr std::size_t kMessageTextSize = 300;  // text and its terminating zero
inline constexpr int32_t kInitialErrorBoxMode = 2;

// Shows one error box; called on a thread of its own. Texts are GB2312 bytes.
using ErrorBoxSink = std::function<void(const std::string& text, const std::string& caption)>;

// Builds the record "Y--M--D h:m:s <text>" cut to fit kMessageTextSize - 1
// bytes; pure, for tests and AppendLog.
std::string FormatLogRecord(const LocalTime& time, const std::string& text);

class ErrorReporter {
 public:
  explicit ErrorReporter(SystemServices& system);

  void SetSavedError(uint32_t errorNumber);
  void ReportError(const char* name, const char* caption);
  void AppendLog(const char* text);
  void SetErrorBoxMode(int32_t value);
  int32_t ErrorBoxMode() const;
  void SetErrorBoxSink(ErrorBoxSink sink);
  // Where AppendLog writes: kErrorLogName in the current directory unless a
  // program chooses another file; an empty name keeps no log at all.
  void SetLogFile(std::string fileName);

  std::string MessageText() const;
  std::string Caption() const;

 private:
  SystemServices& system_;
  mutable std::mutex stateMutex_;
  std::mutex logMutex_;
  std::string logFile_ = kErrorLogName;  // under logMutex_
  char message_[kMessageTextSize] = {};
  std::string caption_;
  uint32_t savedError_ = 0;
  int32_t boxMode_ = kInitialErrorBoxMode;
  ErrorBoxSink sink_;
};

}  // namespace keylib
