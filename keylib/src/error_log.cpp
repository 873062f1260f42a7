// Error reports: the message text, the "ServerLog.txt" record and the error box.
#include "keylib/error_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace keylib {
namespace {

// "错误,原因为：" (error, the reason is) in GB2312.
constexpr char kReasonPhrase[] = "\xB4\xED\xCE\xF3" "," "\xD4\xAD\xD2\xF2\xCE\xAA\xA3\xBA";

constexpr std::size_t kMaxTextLength = kMessageTextSize - 1;

// Appends the zero-terminated text to out, stopping at kMaxTextLength bytes.
void AppendCut(std::string& out, const char* text) {
  if (text == nullptr || out.size() >= kMaxTextLength) return;
  const std::size_t room = kMaxTextLength - out.size();
  out.append(text, strnlen(text, room));
}

}  // namespace

std::string FormatLogRecord(const LocalTime& time, const std::string& text) {
  char stamp[kMessageTextSize];
  const int n = std::snprintf(stamp, sizeof stamp, "%d--%d--%d %d:%d:%d ", time.year,
                              time.month, time.day, time.hour, time.minute, time.second);
  std::string record(stamp, static_cast<std::size_t>(std::clamp(n, 0, int{kMaxTextLength})));
  AppendCut(record, text.c_str());
  return record;
}

ErrorReporter::ErrorReporter(SystemServices& system) : system_(system) {}

void ErrorReporter::SetSavedError(uint32_t errorNumber) {
  std::lock_guard lock(stateMutex_);
  savedError_ = errorNumber;
}

void ErrorReporter::ReportError(const char* name, const char* caption) {
  std::string text;
  std::string captionCopy;
  ErrorBoxSink sink;
  int32_t mode = 0;
  {
    std::lock_guard lock(stateMutex_);
    AppendCut(text, name);
    AppendCut(text, kReasonPhrase);
    AppendCut(text, system_.ErrorText(savedError_).c_str());
    std::memcpy(message_, text.c_str(), text.size() + 1);
    caption_ = caption != nullptr ? caption : "";
    captionCopy = caption_;
    sink = sink_;
    mode = boxMode_;
  }
  AppendLog(text.c_str());
  // The box runs on a thread of its own so that a report never waits for the user.
  if (mode == 1 && sink) {
    std::thread([sink = std::move(sink), text, captionCopy] { sink(text, captionCopy); })
        .detach();
  }
}

void ErrorReporter::AppendLog(const char* text) {
  static constexpr uint8_t kLineEnd[] = {0x0D, 0x0A};
  std::lock_guard lock(logMutex_);
  if (logFile_.empty()) return;
  const std::string record = FormatLogRecord(system_.Now(), text != nullptr ? text : "");
  // The record is written with its terminating zero byte.
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.c_str());
  system_.AppendRecord(logFile_.c_str(), std::span<const uint8_t>(bytes, record.size() + 1), kLineEnd);
}

void ErrorReporter::SetLogFile(std::string fileName) {
  std::lock_guard lock(logMutex_);
  logFile_ = std::move(fileName);
}

void ErrorReporter::SetErrorBoxMode(int32_t value) {
  std::lock_guard lock(stateMutex_);
  boxMode_ = value;
}

int32_t ErrorReporter::ErrorBoxMode() const {
  std::lock_guard lock(stateMutex_);
  return boxMode_;
}

void ErrorReporter::SetErrorBoxSink(ErrorBoxSink sink) {
  std::lock_guard lock(stateMutex_);
  sink_ = std::move(sink);
}

std::string ErrorReporter::MessageText() const {
  std::lock_guard lock(stateMutex_);
  return std::string(message_);
}

std::string ErrorReporter::Caption() const {
  std::lock_guard lock(stateMutex_);
  return caption_;
}

}  // namespace keylib
