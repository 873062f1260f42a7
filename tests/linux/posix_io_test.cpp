// Writing everything through a step that writes little or is interrupted,
// and retrying a call a signal interrupted.
#include "keylib/linux/posix_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the fake write does on each call: write at most n bytes (n > 0),
// return 0, or fail with the errno given.
struct Answer {
  ssize_t limit;  // > 0: write at most this many; 0: write nothing; -1: fail
  int error = 0;
};

struct WriteCase {
  const char* name;
  std::vector<Answer> answers;
  bool written;
  std::string received;
  int error;  // errno after a failure
};

class FakeWrites {
 public:
  explicit FakeWrites(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  ssize_t operator()(const uint8_t* bytes, std::size_t count) {
    const Answer answer = next_ < answers_.size() ? answers_[next_++] : Answer{static_cast<ssize_t>(count)};
    if (answer.limit < 0) {
      errno = answer.error;
      return -1;
    }
    const std::size_t n = std::min(count, static_cast<std::size_t>(answer.limit));
    received_.append(reinterpret_cast<const char*>(bytes), n);
    return static_cast<ssize_t>(n);
  }
  const std::string& received() const { return received_; }

 private:
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::string received_;
};

TEST(WriteAll, GoesOnAfterShortWritesAndInterruptionsAndStopsAtFailures) {
  const std::vector<WriteCase> cases = {
      {"one write", {}, true, "abcdefgh", 0},
      {"short writes", {{3}, {1}, {2}}, true, "abcdefgh", 0},
      {"interrupted, then short", {{-1, EINTR}, {5}, {-1, EINTR}}, true, "abcdefgh", 0},
      {"failure after a short write", {{2}, {-1, ENOSPC}}, false, "ab", ENOSPC},
      {"nothing written", {{4}, {0}}, false, "abcd", EIO},
  };
  const std::string text = "abcdefgh";
  const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWrites fake(c.answers);
    errno = 0;
    EXPECT_EQ(keylib::WriteAll(bytes, std::ref(fake)), c.written);
    EXPECT_EQ(fake.received(), c.received);
    if (!c.written) {
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST(RetryInterrupted, RepeatsOnlyInterruptedCalls) {
  int calls = 0;
  // Interrupted twice, then a result.
  EXPECT_EQ(keylib::RetryInterrupted([&] {
              errno = EINTR;
              return ++calls < 3 ? -1 : 7;
            }),
            7);
  EXPECT_EQ(calls, 3);
  // Another failure is returned at once, errno kept.
  calls = 0;
  EXPECT_EQ(keylib::RetryInterrupted([&] {
              ++calls;
              errno = EBADF;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
