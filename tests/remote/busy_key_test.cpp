// A key whose device someone else holds keeps only its own reads waiting:
// the key worker sets a busy exchange aside and goes on with the others.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "lockserver/key_service.h"
#include "lockserver/key_worker.h"
#include "testsupport/awaited_answers.h"

using namespace lockserver;
using std::chrono::milliseconds;

namespace {

// One answer, handed over from whichever thread gives it.
template <typename T>
class Awaited {
 public:
  void Give(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    given_.notify_all();
  }
  T Take() {
    std::unique_lock lock(mutex_);
    given_.wait(lock, [&] { return value_.has_value(); });
    return *value_;
  }
  bool given() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<T> value_;
};

// An exchange that finds its device busy until it is let through.
struct BusyUntilFreed {
  std::mutex mutex;
  bool freed = false;
  int tries = 0;
  KeyWorker::Answer operator()() {
    std::lock_guard lock(mutex);
    ++tries;
    return KeyWorker::Answer{freed ? 0 : -50, {}, !freed};
  }
  void Free() {
    std::lock_guard lock(mutex);
    freed = true;
  }
};

}  // namespace

// A busy exchange handed over first doesn't hold up the next: it is asked
// again until its device is free, and answered then.
TEST(KeyWorker, ABusyExchangeIsSetAsideWhileTheOthersRun) {
  KeyWorker worker({}, milliseconds{1000}, std::chrono::minutes{10});
  BusyUntilFreed busy;
  Awaited<KeyWorker::Answer> first;
  worker.Submit(std::ref(busy), "0", [&](const KeyWorker::Answer& a) { first.Give(a); });
  EXPECT_EQ(lockserver_test::AnswerOf(worker, [] { return KeyWorker::Answer{7, {}}; }, "1").result, 7);
  EXPECT_FALSE(first.given());
  busy.Free();
  const KeyWorker::Answer answer = first.Take();
  EXPECT_EQ(answer.result, 0);
  EXPECT_FALSE(answer.busy);
  EXPECT_GE(busy.tries, 2);
}

// Past busyFor since its first try (none at all: answered at the first), a
// busy exchange's askers get its busy answer.
TEST(KeyWorker, ABusyExchangeIsAnsweredBusyOnceItsTimeIsUp) {
  for (const milliseconds busyFor : {milliseconds{0}, milliseconds{20}}) {
    KeyWorker worker({}, milliseconds{1000}, busyFor);
    BusyUntilFreed busy;
    const KeyWorker::Answer answer = lockserver_test::AnswerOf(worker, std::ref(busy), "0");
    EXPECT_EQ(answer.result, -50) << busyFor.count();
    EXPECT_TRUE(answer.busy) << busyFor.count();
    if (busyFor.count() == 0) {
      EXPECT_EQ(busy.tries, 1);
    }
  }
}

namespace {

// Driver keys 0 and 1 on a simulated machine, served; key 0's device may be
// held by another open, as by another process.
struct ServiceOnTwoKeys : testing::Test {
  ServiceOnTwoKeys() {
    machine.AddDriverKey(0, key0);
    machine.AddDriverKey(1, key1);
  }
  void ServeReadId(const std::string& path, std::function<void(int32_t)> done) {
    const keylib::remote::RequestHeader header{keylib::remote::Request::ReadIdVersion,
                                               static_cast<uint16_t>(path.size())};
    service.Serve(header, std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()),
                  [done = std::move(done), code = header.code](std::vector<uint8_t> reply) {
                    keylib::remote::ReplyHeader parsed;
                    EXPECT_TRUE(keylib::remote::ParseReplyHeader(reply, code, parsed));
                    done(parsed.result);
                  });
  }
  int32_t ServeReadId(const std::string& path) {
    Awaited<int32_t> result;
    ServeReadId(path, [&](int32_t r) { result.Give(r); });
    return result.Take();
  }
  void HoldKey0() {
    holder = machine.Open(kPath0.c_str(), keylib::kKeyOpenRequest);
    ASSERT_EQ(machine.LockDevice(holder, milliseconds{0}), keylib::DeviceLockOutcome::Locked);
  }

  const std::string kPath0 = "\\\\.\\MyTokvar0", kPath1 = "\\\\.\\MyTokvar1";
  keysim::EmulatedKey key0, key1;
  keysim::SimulatedMachine machine;
  keylib::KeyLibrary commands{machine, keylib::presets::Lockinfo()};
  keylib::KeyLibrary discovery{machine, keylib::presets::Lockinfo()};
  KeyService service{commands, discovery};
  keylib::OsHandle holder = keylib::kInvalidOsHandle;
};


// Key 0's read, asked first, waits for its device; key 1's, asked next, is
// answered meanwhile, and key 0's once its device is free (within the wait).
TEST_F(ServiceOnTwoKeys, AReadOfAnotherKeyDoesNotWaitForABusyOne) {
  ASSERT_EQ(ServeReadId(kPath0), keylib::kResultSuccess);  // both found and opened
  ASSERT_EQ(ServeReadId(kPath1), keylib::kResultSuccess);
  ASSERT_NO_FATAL_FAILURE(HoldKey0());
  Awaited<int32_t> read0;
  ServeReadId(kPath0, [&](int32_t r) { read0.Give(r); });
  EXPECT_EQ(ServeReadId(kPath1), keylib::kResultSuccess);
  EXPECT_FALSE(read0.given());
  machine.Close(holder);
  EXPECT_EQ(read0.Take(), keylib::kResultSuccess);
  EXPECT_EQ(machine.deviceLockOrderErrors(), 0);
  EXPECT_EQ(machine.deviceWaitsUnderLock(), 0);
}

// Held past the device lock's wait, key 0's read fails as a busy device does
// in the library; key 1's reads go on all the while.
TEST_F(ServiceOnTwoKeys, AReadOfAKeyHeldPastTheWaitFailsAsBusy) {
  ASSERT_EQ(ServeReadId(kPath0), keylib::kResultSuccess);
  ASSERT_NO_FATAL_FAILURE(HoldKey0());
  Awaited<int32_t> read0;
  ServeReadId(kPath0, [&](int32_t r) { read0.Give(r); });
  int reads1 = 0;
  for (; !read0.given(); ++reads1) ASSERT_EQ(ServeReadId(kPath1), keylib::kResultSuccess);
  EXPECT_EQ(read0.Take(), keylib::kResultNotConfirmed);
  EXPECT_EQ(key0.commandCount(), 1u);  // the first read's only
  EXPECT_GT(reads1, 1);
  machine.Close(holder);
}

}  // namespace
