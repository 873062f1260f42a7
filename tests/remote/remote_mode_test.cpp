// The library's remote mode over a simulated network, against the key service
// serving a simulated machine: what is forwarded, what comes back, and every
// failure with its "ServerLog.txt" record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "keysim/sim_network.h"
#include "lockserver/key_service.h"
#include "testsupport/awaited_answers.h"

using namespace keylib;
using keysim::EmulatedKey;
using keysim::SimulatedMachine;
using keysim::SimulatedNetwork;

namespace {

// SetUp puts the service on this host and port only, so a failure case breaks the lookup with
// another host and the connect with another port.
constexpr const char* kHost = "keys.example";
constexpr uint16_t kPort = 4770;
// "错误,原因为：" in GB2312.
const std::string kPhrase = "\xB4\xED\xCE\xF3,\xD4\xAD\xD2\xF2\xCE\xAA\xA3\xBA";

// The service's reply to one request, as lockserver builds it after reading it.
std::vector<uint8_t> ServeBytes(lockserver::KeyService& service, std::span<const uint8_t> request) {
  remote::RequestHeader header;
  if (remote::ParseRequestHeader(request, header) != remote::HeaderCheck::Ok)
    return lockserver::RefusalReply(request, remote::kRequestHeaderSize);
  return lockserver_test::ReplyTo(service, header, request.subspan(remote::kRequestHeaderSize));
}

class RemoteMode : public ::testing::Test {
 public:
  void SetUp() override {
    key_.values().id = 0x12345678;
    key_.values().version = 3;
    // Each byte holds its own index, so a test can tell from a value which position it came from.
    for (int i = 0; i < 256; ++i) key_.values().longId[i] = static_cast<uint8_t>(i);
    key_.values().periods = 1;
    // 56250000 is 600 times 93750, and 75 of those units are already gone. With the one full
    // period above that makes 675 seconds, which the run-time test expects as 11 minutes 15
    // seconds.
    key_.values().countdown = 56250000u - 75u * 93750u;
    // The service's key has number 3 and the client's own has number 0, so a path shows which
    // machine answered.
    server_.AddDriverKey(3, key_);
    client_.AddDriverKey(0, localKey_);
    client_.SetLocalTime({2015, 3, 5, 9, 4, 7});
    // tamper_ is looked up on each request, not when the service is set, so a test can install it
    // after SetUp. While it is empty the reply goes out unchanged.
    network_.SetService(kHost, kPort, [this](std::span<const uint8_t> request) {
      auto reply = ServeBytes(service_, request);
      return tamper_ ? tamper_(reply) : reply;
    });
    library_.UseRemoteService({kHost, kPort}, network_);
  }

  std::string Log() {
    // The record is written on the client's machine, not on the one that serves the key.
    const auto bytes = client_.fileContents("ServerLog.txt");
    return std::string(bytes.begin(), bytes.end());
  }
  // The one record a failure writes, for the name and error number.
  static std::string Record(const std::string& name, int errorNumber) {
    // Date and time are the client's local time from SetUp, without leading zeros. The tail is
    // given with its length because it starts with a NUL, which would otherwise end the string at
    // once.
    return "2015--3--5 9:4:7 " + name + kPhrase + "error " + std::to_string(errorNumber) +
           std::string("\0\r\n", 3);
  }

  EmulatedKey key_, localKey_;
  SimulatedMachine server_, client_;
  KeyLibrary serverLibrary_{server_, keylib::presets::Lockinfo()};
  KeyLibrary serverDiscovery_{server_, keylib::presets::Lockinfo()};
  lockserver::KeyService service_{serverLibrary_, serverDiscovery_};
  SimulatedNetwork network_;
  KeyLibrary library_{client_, keylib::presets::Lockinfo()};
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> tamper_;
  char path_[kKeyPathSize] = "\\\\.\\MyTokvar3";
};

TEST_F(RemoteMode, EveryRequestReturnsTheServicesAnswerWithoutTouchingALocalDevice) {
  char path[kKeyPathSize];
  // Leaves no NUL in the buffer, so the comparison below holds only if LocateKey writes the
  // terminator too.
  std::memset(path, 'x', sizeof path);
  ASSERT_EQ(library_.LocateKey(0, path), kResultSuccess);
  EXPECT_STREQ(path, "\\\\.\\MyTokvar3");
  // The service has a single key, so index 1 is past the end, and the path from the call before
  // must be emptied.
  EXPECT_EQ(library_.LocateKey(1, path), kResultNoSuchKey);
  EXPECT_STREQ(path, "");

  uint32_t id = 0;
  int32_t version = 0;
  ASSERT_EQ(library_.ReadIdVersion(id, version, path_, false), kResultSuccess);
  EXPECT_EQ(id, 0x12345678u);
  EXPECT_EQ(version, 3);

  uint8_t longId[kLongIdSize];
  char text[kLongIdTextSize];
  ASSERT_EQ(library_.ReadLongId(longId, text, path_), kResultSuccess);
  EXPECT_EQ(longId[200], 200);
  // Only bytes 127 and 126 of the ID hold 0x7F and 0x7E, so the text starts at byte 127 and runs
  // downwards, not from byte 0.
  EXPECT_EQ(std::string(text).substr(0, 4), "7F7E");

  char parts[6][16];
  ASSERT_EQ(library_.ReadRunTimeText(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5],
                                     path_),
            kResultSuccess);
  EXPECT_STREQ(parts[4], "11");
  EXPECT_STREQ(parts[5], "15");

  const auto requests = network_.requests();
  ASSERT_EQ(requests.size(), 5u);
  const uint8_t codes[] = {10, 10, 20, 21, 22};
  // Byte 3 of a request is its code: 10 for each LocateKey, then 20, 21 and 22 for the three
  // reads.
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i][3], codes[i]);
  EXPECT_TRUE(client_.openAttempts().empty());
  EXPECT_EQ(client_.lockAcquisitions(), 0);
  // The two LocateKey calls add nothing to this count.
  EXPECT_EQ(server_.lockAcquisitions(), 3);  // each read under the service's lock
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(network_.openSockets(), 1);  // one kept connection carried them all
  library_.UseLocalKeys();
  EXPECT_EQ(network_.openSockets(), 0);
}

TEST_F(RemoteMode, KeyResultsTravelBackAndOutputsStayUntouched) {
  key_.faults().refuse = true;
  // Start values that the key doesn't hold, so an output written in spite of the failure would
  // show.
  uint32_t id = 7, periods = 8, countdown = 9;
  int32_t version = 6;
  EXPECT_EQ(library_.ReadIdVersion(id, version, path_, true), kResultNotConfirmed);
  EXPECT_EQ(library_.ReadRunTime(periods, countdown, path_), kResultNotConfirmed);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(version, 6);
  EXPECT_EQ(periods, 8u);
  EXPECT_EQ(countdown, 9u);
  // The exchange itself went well, and a key's own refusal is no remote failure, so nothing is
  // recorded.
  EXPECT_EQ(Log(), "");
}

TEST_F(RemoteMode, OnlyPathsTheServiceFoundItselfAreServed) {
  uint32_t id = 0;
  int32_t version = 0;
  // The first has the right form but no key behind it, the second is a path of another kind.
  // Neither comes up in the service's own search.
  const char* strangers[] = {"\\\\.\\MyTokvar4", "\\\\?\\usbstor#disk&ven_tokvar&prod_tokvarco._&rev_2.00#sda#x"};
  for (const char* path : strangers)
    EXPECT_EQ(library_.ReadIdVersion(id, version, path, true), kResultPathNotOpened) << path;
  EXPECT_EQ(key_.commandCount(), 0u);
  // An empty path can't travel; it never opens.
  EXPECT_EQ(library_.ReadIdVersion(id, version, "", true), kResultPathNotOpened);
  // One request for each stranger and none for the empty path.
  EXPECT_EQ(network_.requests().size(), 2u);
}

TEST_F(RemoteMode, InitKeyAlwaysAddressesTheLocalKey) {
  EXPECT_EQ(library_.InitKey("\\\\.\\MyTokvar0"), kResultSuccess);
  EXPECT_TRUE(localKey_.values().initialised);
  EXPECT_FALSE(key_.values().initialised);
  EXPECT_TRUE(network_.requests().empty());
}

TEST_F(RemoteMode, LocateAllAsksTheServiceKeyByKeyAndStopsAtItsFailure) {
  // The same key under a second number, which is enough to give the search two paths.
  server_.AddDriverKey(5, key_);
  // An old entry, to show that the list is replaced and not added to.
  std::vector<std::string> paths = {"stale"};
  EXPECT_EQ(library_.LocateAll(paths), kResultSuccess);
  EXPECT_EQ(paths, (std::vector<std::string>{"\\\\.\\MyTokvar3", "\\\\.\\MyTokvar5"}));
  const auto requests = network_.requests();
  ASSERT_EQ(requests.size(), 3u);  // keys 0, 1 and the -53 of key 2
  for (const auto& request : requests) EXPECT_EQ(request[3], 10);
  EXPECT_TRUE(client_.openAttempts().empty());

  network_.FailSends(true);
  EXPECT_EQ(library_.LocateAll(paths), kResultRemoteSend);
  // The two paths of the earlier success must not survive the failure.
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(network_.openSockets(), 0);
}

// One way for an exchange to fail. The field what becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct Failure {
  const char* what;
  std::function<void(RemoteMode&)> arrange;
  int32_t result;
  const char* reportName;  // nullptr: nothing logged
  int errorNumber;
};

class RemoteFailure : public RemoteMode, public ::testing::WithParamInterface<Failure> {};

TEST_P(RemoteFailure, ResultCodeAndRecord) {
  // Runs after SetUp, so it breaks a remote mode that already works.
  GetParam().arrange(*this);
  uint32_t id = 7;
  int32_t version = 6;
  EXPECT_EQ(library_.ReadIdVersion(id, version, path_, true), GetParam().result);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(version, 6);
  const std::string expected =
      GetParam().reportName ? Record(GetParam().reportName, GetParam().errorNumber) : "";
  EXPECT_EQ(Log(), expected);
  if (GetParam().reportName) {
    EXPECT_EQ(library_.errorReporter().Caption(), "error");
  }
  // After a failed exchange the connection isn't kept, whichever step failed.
  EXPECT_EQ(network_.openSockets(), 0);
}

// Cuts the reply after keep bytes. The minimum matters: resize alone would pad a shorter reply
// with zeros instead of leaving it as it is.
auto Truncate(std::size_t keep) {
  return [keep](RemoteMode& t) {
    t.tamper_ = [keep](std::vector<uint8_t> reply) {
      reply.resize(std::min(keep, reply.size()));
      return reply;
    };
  };
}

// Changes one byte and keeps the reply's length, so the client gets a whole reply with one wrong
// field. The index isn't checked and must lie inside the reply.
auto SetByte(std::size_t at, uint8_t value) {
  return [at, value](RemoteMode& t) {
    t.tamper_ = [at, value](std::vector<uint8_t> reply) {
      reply[at] = value;
      return reply;
    };
  };
}

// The cases follow an exchange from the host lookup to the checks on the reply. The request is
// ReadIdVersion, code 20, so a reply with code 21 belongs to another request. A wrong acknowledged
// length has a result of its own and leaves no record.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteFailure,
    ::testing::Values(
        Failure{"UnknownHost", [](RemoteMode& m) { m.library_.UseRemoteService({"nowhere.example", kPort}, m.network_); },
                kResultRemoteSend, "gethostbyname", ENXIO},
        Failure{"NoSocket", [](RemoteMode& m) { m.network_.FailSockets(true); }, kResultRemoteSend,
                "socket", EMFILE},
        Failure{"RefusedPort", [](RemoteMode& m) { m.library_.UseRemoteService({kHost, 1}, m.network_); },
                kResultRemoteSend, "connect", ECONNREFUSED},
        Failure{"SendFails", [](RemoteMode& m) { m.network_.FailSends(true); }, kResultRemoteSend,
                "Common_send", EPIPE},
        Failure{"DiesBeforeReply", Truncate(0), kResultRemoteReceive, "Common_recv", ECONNRESET},
        Failure{"DiesInHeader", Truncate(7), kResultRemoteReceive, "Common_recv", ECONNRESET},
        Failure{"DiesInOutputs", Truncate(15), kResultRemoteReceive, "Common_recv", ECONNRESET},
        Failure{"NotAKeyService", SetByte(0, 'H'), kResultRemoteReceive, "Common_recv", EBADMSG},
        Failure{"OtherRequestAnswered", SetByte(3, 21), kResultRemoteReceive, "Common_recv", EBADMSG},
        Failure{"OutputsOfTheWrongSize", SetByte(10, 7), kResultRemoteReceive, "Common_recv", EBADMSG},
        Failure{"WrongLengthAcknowledged", SetByte(4, 6), kResultRemoteLength, nullptr, 0}),
    [](const ::testing::TestParamInfo<Failure>& p) { return std::string(p.param.what); });

TEST_F(RemoteMode, AFailedCloseIsLoggedButKeepsTheResultAndOutputs) {
  network_.FailCloses(true);
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(library_.ReadIdVersion(id, version, path_, true), kResultSuccess);
  EXPECT_EQ(id, 0x12345678u);
  EXPECT_EQ(Log(), "");  // the connection is kept until remote mode ends
  // Ending remote mode closes the kept connection, and only here does the failing close come to
  // light.
  library_.UseLocalKeys();
  EXPECT_EQ(Log(), Record("closesocket", EIO));
}

TEST_F(RemoteMode, ARefusedHeaderReadsAsAWrongAcknowledgement) {
  // A service of a newer protocol version refuses ours: it took the header only.
  network_.SetService(kHost, kPort, [](std::span<const uint8_t> request) {
    return lockserver::RefusalReply(request, remote::kRequestHeaderSize);
  });
  // Left unset, so the empty path below must come from LocateKey clearing it on failure.
  char path[kKeyPathSize];
  EXPECT_EQ(library_.LocateKey(0, path), kResultRemoteLength);
  EXPECT_STREQ(path, "");
}

TEST_F(RemoteMode, ExchangesOfSeveralThreadsNeverOverlap) {
  std::atomic<int> inside{0}, overlaps{0};
  network_.SetService(kHost, kPort, [&](std::span<const uint8_t> request) {
    // fetch_add returns the count before adding, so anything but 0 means that another exchange is
    // still in the service.
    if (inside.fetch_add(1) != 0) ++overlaps;
    // Keeps each exchange in the service long enough for another thread's to run into it if
    // nothing held it back.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto reply = ServeBytes(service_, request);
    inside.fetch_sub(1);
    return reply;
  });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        uint32_t id = 0;
        int32_t version = 0;
        if (library_.ReadIdVersion(id, version, path_, true) != kResultSuccess) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(RemoteMode, LocalModeAgainAfterUseLocalKeys) {
  library_.UseLocalKeys();
  char path[kKeyPathSize];
  ASSERT_EQ(library_.LocateKey(0, path), kResultSuccess);
  // Number 0 is the client's own key; the service would have answered with number 3.
  EXPECT_STREQ(path, "\\\\.\\MyTokvar0");
  EXPECT_TRUE(network_.requests().empty());
}

}  // namespace

namespace {

// The service's view of key paths over time, on its own clock.
TEST(KeyServicePaths, APathIsServedOnlyWhileTheMachinesSearchFindsIt) {
  EmulatedKey key;
  SimulatedMachine machine;
  machine.AddDriverKey(3, key);
  KeyLibrary commands(machine, keylib::presets::Lockinfo());
  KeyLibrary discovery(machine, keylib::presets::Lockinfo());
  auto now = std::chrono::steady_clock::time_point{};
  lockserver::KeyService service(commands, discovery, [&] { return now; });
  const std::string path = "\\\\.\\MyTokvar3";
  auto read = [&] {
    const remote::RequestHeader header{remote::Request::ReadIdVersion,
                                       static_cast<uint16_t>(path.size())};
    const auto reply = lockserver_test::ReplyTo(
        service, header, std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()));
    remote::ReplyHeader parsed;
    EXPECT_TRUE(remote::ParseReplyHeader(reply, header.code, parsed));
    EXPECT_EQ(parsed.acknowledged, remote::kRequestHeaderSize + path.size());
    return parsed.result;
  };
  EXPECT_EQ(read(), kResultSuccess);  // unknown at first: found by a fresh search
  machine.Unplug(key);
  machine.ClearRecords();
  EXPECT_EQ(read(), kResultPathNotOpened);  // within the lifetime: straight to the command
  EXPECT_EQ(machine.openAttempts().size(), 1u);
  now += lockserver::kKnownPathLifetime;
  machine.ClearRecords();
  EXPECT_EQ(read(), kResultPathNotOpened);  // searched again first: no key any more
  const std::vector<std::string> trace = machine.trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "list \\\\.\\MyTokvar"), 1);  // one search
  EXPECT_EQ(key.commandCount(), 1u);
}

}  // namespace
