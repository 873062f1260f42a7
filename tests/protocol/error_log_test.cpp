#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "keylib/error_log.h"
#include "keylib/key_lock.h"

using namespace keylib;

namespace {

// The two facets the error reports and the key lock use.
class RecordingPlatform : public SystemServices, public NamedLocks {
 public:
  PlatformFamily Family() override { return PlatformFamily::Nt; }
  LocalTime Now() override { return {2015, 3, 5, 9, 4, 7}; }
  std::string ErrorText(uint32_t number) override {
    return number == 10061 ? "Connection refused" : "";
  }
  bool AppendRecord(const char* fileName, std::span<const uint8_t> record,
                    std::span<const uint8_t> lineEnd) override {
    files.emplace_back(fileName);
    std::string bytes(record.begin(), record.end());
    bytes.append(lineEnd.begin(), lineEnd.end());
    records.push_back(bytes);
    return true;
  }
  LockHandle AcquireNamedLock(const char* name) override {
    lockNames.emplace_back(name);
    return 7;
  }
  NamedLockTry TryNamedLock(const char* name) override { return {AcquireNamedLock(name), false}; }
  void ReleaseNamedLock(LockHandle lock) override { released.push_back(lock); }

  std::vector<std::string> files, records, lockNames;
  std::vector<LockHandle> released;
};

// "错误,原因为：" in GB2312.
const std::string kPhrase = "\xB4\xED\xCE\xF3,\xD4\xAD\xD2\xF2\xCE\xAA\xA3\xBA";

TEST(ErrorLog, ReportWritesOneRecordWithItsExactBytes) {
  RecordingPlatform os;
  ErrorReporter reporter(os);
  reporter.SetSavedError(10061);
  reporter.ReportError("connect", "error");

  const std::string message = "connect" + kPhrase + "Connection refused";
  EXPECT_EQ(reporter.MessageText(), message);
  EXPECT_EQ(reporter.Caption(), "error");
  ASSERT_EQ(os.records.size(), 1u);
  EXPECT_EQ(os.files[0], "ServerLog.txt");
  EXPECT_EQ(os.records[0], "2015--3--5 9:4:7 " + message + std::string("\0\r\n", 3));
}

TEST(ErrorLog, TextsAreCutToTheMessageBuffer) {
  RecordingPlatform os;
  ErrorReporter reporter(os);
  const std::string longName(400, 'n');
  reporter.ReportError(longName.c_str(), "error");
  EXPECT_EQ(reporter.MessageText(), longName.substr(0, 299));

  const std::string record = FormatLogRecord(os.Now(), longName);
  EXPECT_EQ(record, "2015--3--5 9:4:7 " + longName.substr(0, 299 - 17));
  ASSERT_EQ(os.records.size(), 1u);
  EXPECT_EQ(os.records[0], record + std::string("\0\r\n", 3));
}

TEST(ErrorLog, BoxShownOnlyWithModeOne) {
  RecordingPlatform os;
  ErrorReporter reporter(os);
  auto calls = std::make_shared<std::vector<std::string>>();
  auto shown = std::make_shared<std::promise<void>>();
  reporter.SetErrorBoxSink([calls, shown](const std::string& text, const std::string& caption) {
    calls->push_back(text + "|" + caption);
    shown->set_value();
  });
  EXPECT_EQ(reporter.ErrorBoxMode(), 2);
  reporter.ReportError("socket", "first");
  reporter.SetErrorBoxMode(0);
  reporter.ReportError("socket", "second");
  reporter.SetErrorBoxMode(1);
  reporter.ReportError("connect", "third");
  shown->get_future().wait();

  EXPECT_EQ(*calls, std::vector<std::string>{"connect" + kPhrase + "|third"});
  EXPECT_EQ(os.records.size(), 3u);
}

TEST(KeyLock, TakesAndReleasesTheNamedLock) {
  RecordingPlatform os;
  { KeyLockGuard guard(os); }
  EXPECT_EQ(os.lockNames, std::vector<std::string>{"zelk"});
  EXPECT_EQ(os.released, std::vector<LockHandle>{7});
}

}  // namespace
