// Remote mode keeps its connection: many requests over one, the service's
// close of an idle one mended once, a reply that trickles in given up at the
// deadline, and TLS kept and resumed. Against a service on loopback. And a
// TLS peer that has gone fails a write without raising SIGPIPE.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>
#include <utility>

#include "keylib/keylib.h"
#include "keylib/linux/linux_network.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "keylib/tls/tls_network.h"
#include "test_certificates.h"
#include "testsupport/loopback_service.h"
#include "testsupport/socket_support.h"

using namespace keylib;
using namespace remote_test;
using End = ConnectionPlan::End;

namespace {

constexpr std::chrono::milliseconds kTimeLimit{3000};

std::vector<uint8_t> IdReply(const std::vector<uint8_t>& request) {
  const uint8_t outputs[8] = {0x78, 0x56, 0x34, 0x12, 9, 0, 0, 0};
  return remote::EncodeReply(remote::Request::ReadIdVersion,
                             static_cast<uint16_t>(request.size()), 0, outputs);
}

// Ends remote mode before the networks of a test body go.
struct LocalAgain {
  KeyLibrary& library;
  ~LocalAgain() { library.UseLocalKeys(); }
};

class KeptConnection : public ::testing::Test {
 protected:
  int32_t ReadId() {
    uint32_t id = 7;
    int32_t version = 6;
    const int32_t result = library_.ReadIdVersion(id, version, kPath, true);
    if (result == kResultSuccess) {
      EXPECT_EQ(id, 0x12345678u);
    }
    return result;
  }
  std::string Log() const { return scratch_.Read("ServerLog.txt"); }

  ScratchDirectory scratch_;
  LinuxPlatform os_;
  LinuxNetwork network_{kTimeLimit};
  KeyLibrary library_{os_, keylib::presets::Lockinfo()};
};

TEST_F(KeptConnection, ManyRequestsTravelOverOneConnection) {
  LoopbackService service(IdReply, {});
  library_.UseRemoteService({"127.0.0.1", service.port()}, network_);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ReadId(), kResultSuccess) << i;
  EXPECT_EQ(service.accepts(), 1);
  EXPECT_EQ(service.requests(), 20);
  // Switching remote mode over to another service ends the connection.
  LoopbackService other(IdReply, {});
  library_.UseRemoteService({"127.0.0.1", other.port()}, network_);
  EXPECT_EQ(ReadId(), kResultSuccess);
  EXPECT_EQ(other.accepts(), 1);
  EXPECT_EQ(Log(), "");
}

struct Closing {
  const char* what;
  std::vector<ConnectionPlan> plans;
  std::vector<int32_t> results;  // of consecutive reads
  int accepts;
  int requests;
  const char* record;  // of the last read; nullptr: none
};

class ServiceCloses : public KeptConnection, public ::testing::WithParamInterface<Closing> {};

TEST_P(ServiceCloses, ResultsConnectionsAndRecord) {
  const Closing& c = GetParam();
  LoopbackService service(IdReply, c.plans);
  library_.UseRemoteService({"127.0.0.1", service.port()}, network_);
  for (std::size_t i = 0; i < c.results.size(); ++i) EXPECT_EQ(ReadId(), c.results[i]) << i;
  EXPECT_EQ(service.accepts(), c.accepts);
  EXPECT_EQ(service.requests(), c.requests);
  if (c.record == nullptr)
    EXPECT_EQ(Log(), "");
  else
    ExpectOneRecord(Log(), c.record);
}

const std::string kReset = "Common_recv" + kPhrase + "Connection reset by peer";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceCloses,
    ::testing::Values(
        // The service's idle time-out: each read after the first finds the
        // connection closed, opens another and sends again.
        Closing{"IdleConnectionClosed", {{1, End::Close}, {1, End::Close}},
                {kResultSuccess, kResultSuccess, kResultSuccess}, 3, 3, nullptr},
        // Once only: the fresh connection failing too is reported as ever.
        Closing{"FreshConnectionFailsToo", {{1, End::Close}, {0, End::Close}},
                {kResultSuccess, kResultRemoteReceive}, 2, 2, kReset.c_str()},
        // A fresh connection is never tried twice.
        Closing{"FirstConnectionClosed", {{0, End::Close}}, {kResultRemoteReceive}, 1, 1,
                kReset.c_str()},
        // Part of the reply came: the request is not sent again.
        Closing{"ReplyCutShort", {{1, End::PartialReply}}, {kResultSuccess, kResultRemoteReceive},
                1, 2, kReset.c_str()}),
    [](const ::testing::TestParamInfo<Closing>& p) { return std::string(p.param.what); });

TEST_F(KeptConnection, AReusedConnectionResetWhileIdleIsOpenedAgain) {
  LoopbackService service(IdReply, {{1, End::Reset}});
  library_.UseRemoteService({"127.0.0.1", service.port()}, network_);
  EXPECT_EQ(ReadId(), kResultSuccess);
  service.ResetIdle();
  ASSERT_TRUE(service.WaitForEnded(1));
  EXPECT_EQ(ReadId(), kResultSuccess);  // the send fails at once
  EXPECT_EQ(service.accepts(), 2);
  EXPECT_EQ(Log(), "");
}

TEST_F(KeptConnection, ARefusedReconnectionIsTheConnectRecord) {
  auto service = std::make_unique<LoopbackService>(IdReply, std::vector{ConnectionPlan{1, End::Close}});
  library_.UseRemoteService({"127.0.0.1", service->port()}, network_);
  EXPECT_EQ(ReadId(), kResultSuccess);
  service.reset();  // nothing listens on the port any more
  EXPECT_EQ(ReadId(), kResultRemoteSend);
  ExpectOneRecord(Log(), "connect" + kPhrase + "Connection refused");
}

// A service that trickles its reply, a byte every 50 ms, never holds a client
// beyond its deadline: the deadline is for the whole reply.
class Trickle : public KeptConnection, public ::testing::WithParamInterface<bool> {};

TEST_P(Trickle, TheWholeReplyHasOneDeadline) {
  const bool tls = GetParam();
  if (tls && !Certificates().made()) GTEST_SKIP() << "no test certificates (openssl)";
  std::string error;
  tls::Context server;
  if (tls) server = tls::MakeContext(tls::Role::Server, Certificates().For("server"), error);
  // 20 bytes take a second; the client waits 300 ms.
  LoopbackService service(IdReply, {{0, End::TrickleReply}}, server.get());
  LinuxNetwork plain{std::chrono::milliseconds(300)};
  TlsNetwork secure(Certificates().For("client"), std::chrono::milliseconds(300));
  const LocalAgain guard{library_};
  library_.UseRemoteService({"127.0.0.1", service.port()}, tls ? static_cast<Network&>(secure) : plain);
  EXPECT_EQ(ReadId(), kResultRemoteReceive);
  ExpectOneRecord(Log(), "Common_recv" + kPhrase + "Connection timed out");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Trickle, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Tls" : "Plain"; });

TEST_F(KeptConnection, TlsIsKeptAndAFreshConnectionResumes) {
  if (!Certificates().made()) GTEST_SKIP() << "no test certificates (openssl)";
  std::string error;
  const tls::Context server =
      tls::MakeContext(tls::Role::Server, Certificates().For("server"), error);
  ASSERT_TRUE(server) << error;
  LoopbackService service(IdReply, {{5, End::Close}, {}, {1, End::Reset}}, server.get());
  TlsNetwork secure(Certificates().For("client"), kTimeLimit);
  ASSERT_TRUE(secure.ready()) << secure.error();
  const LocalAgain guard{library_};
  library_.UseRemoteService({"127.0.0.1", service.port()}, secure);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ReadId(), kResultSuccess) << i;
  EXPECT_EQ(service.accepts(), 2);  // the sixth found the connection closed
  EXPECT_EQ(service.resumed(), 1);
  // Remote mode switched on again over the same network resumes as well.
  library_.UseLocalKeys();
  library_.UseRemoteService({"127.0.0.1", service.port()}, secure);
  EXPECT_EQ(ReadId(), kResultSuccess);
  EXPECT_EQ(service.accepts(), 3);
  EXPECT_EQ(service.resumed(), 2);
  // That one is reset while idle: the next send fails, and reconnects.
  service.ResetIdle();
  ASSERT_TRUE(service.WaitForEnded(3));
  EXPECT_EQ(ReadId(), kResultSuccess);
  EXPECT_EQ(service.accepts(), 4);
  EXPECT_EQ(service.resumed(), 3);
  EXPECT_EQ(Log(), "");
}

// The process keeps the default action of SIGPIPE (to end it): writing to a
// TLS peer that has gone must fail, and nothing else.
TEST(TlsSocket, APeerThatHasGoneFailsTheWriteWithoutASignal) {
  if (!Certificates().made()) GTEST_SKIP() << "no test certificates (openssl)";
  std::string error;
  const tls::Context server = tls::MakeContext(tls::Role::Server, Certificates().For("server"), error);
  const tls::Context client = tls::MakeContext(tls::Role::Client, Certificates().For("client"), error);
  ASSERT_TRUE(server && client) << error;
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
  tls::Session serving = tls::NewSession(server.get(), ends[0], tls::Role::Server, {});
  const tls::Session asking = tls::NewSession(client.get(), ends[1], tls::Role::Client, "127.0.0.1");
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  tls::IoStatus served = tls::IoStatus::Failed;
  std::thread serverSide([&] { served = tls::Handshake(serving.get(), ends[0], deadline); });
  EXPECT_EQ(tls::Handshake(asking.get(), ends[1], deadline), tls::IoStatus::Ok);
  serverSide.join();
  ASSERT_EQ(served, tls::IoStatus::Ok);
  serving.reset();
  close(ends[0]);

  struct sigaction byDefault {}, before {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &byDefault, &before);
  const uint8_t request[19] = {};
  uint8_t reply[20];
  EXPECT_NE(tls::WriteAll(asking.get(), ends[1], request, deadline), tls::IoStatus::Ok);
  EXPECT_NE(tls::ReadExact(asking.get(), ends[1], reply, deadline), tls::IoStatus::Ok);
  sigaction(SIGPIPE, &before, nullptr);
  close(ends[1]);
}

// Sessions served by one thread share OpenSSL's error queue: the failure of
// one must not pass for what another's next call met.
TEST(TlsSocket, OneSessionsFailureIsNotAnothersOnTheSameThread) {
  if (!Certificates().made()) GTEST_SKIP() << "no test certificates (openssl)";
  std::string error;
  const tls::Context server = tls::MakeContext(tls::Role::Server, Certificates().For("server"), error);
  const tls::Context client = tls::MakeContext(tls::Role::Client, Certificates().For("client"), error);
  ASSERT_TRUE(server && client) << error;
  struct Pair {
    int ends[2] = {-1, -1};
    tls::Session serving, asking;
    ~Pair() {
      serving.reset();
      asking.reset();
      for (int fd : ends) close(fd);
    }
  };
  // Both ends' handshakes step by step on this thread.
  const auto connect = [&](Pair& pair) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair.ends) != 0) return false;
    pair.serving = tls::NewSession(server.get(), pair.ends[0], tls::Role::Server, {});
    pair.asking = tls::NewSession(client.get(), pair.ends[1], tls::Role::Client, "127.0.0.1");
    tls::Step served = tls::Step::WantRead, asked = tls::Step::WantRead;
    for (int i = 0; i < 100 && (served != tls::Step::Done || asked != tls::Step::Done); ++i) {
      if (asked != tls::Step::Done) asked = tls::HandshakeStep(pair.asking.get());
      if (served != tls::Step::Done) served = tls::HandshakeStep(pair.serving.get());
    }
    return served == tls::Step::Done && asked == tls::Step::Done;
  };
  Pair broken, sound;
  ASSERT_TRUE(connect(broken));
  ASSERT_TRUE(connect(sound));
  // A record its peer never sealed: the read fails, and OpenSSL queues why.
  uint8_t forged[5 + 32] = {0x17, 0x03, 0x03, 0x00, 32};
  ASSERT_EQ(write(broken.ends[1], forged, sizeof forged), static_cast<ssize_t>(sizeof forged));
  uint8_t buffer[64];
  std::size_t got = 0;
  EXPECT_EQ(tls::ReadSome(broken.serving.get(), buffer, got), tls::Step::Failed);
  EXPECT_EQ(tls::ReadSome(sound.serving.get(), buffer, got), tls::Step::WantRead);
  sound.asking.reset();
  close(std::exchange(sound.ends[1], -1));
  EXPECT_EQ(tls::ReadSome(sound.serving.get(), buffer, got), tls::Step::Closed);
}

}  // namespace
