// lockserver: who may connect, what it refuses, and that one stalled client
// stalls nobody else.
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "keylib/tls/tls.h"

#include "keylib/keylib.h"
#include "keylib/linux/linux_network.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "lockserver/address_rules.h"
#include "lockserver/options.h"
#include "lockserver_fixture.h"
#include "test_certificates.h"

using namespace keylib;
using namespace lockserver;
using namespace remote_test;

namespace {

bool Allowed(const std::vector<std::string>& networks, const std::string& peer) {
  std::vector<Cidr> allow;
  for (const auto& n : networks) {
    Cidr c;
    EXPECT_TRUE(ParseCidr(n, c)) << n;
    allow.push_back(c);
  }
  Cidr address;
  EXPECT_TRUE(ParseCidr(peer, address)) << peer;
  return PeerAllowed(allow, address.address);
}

TEST(LockserverRules, AllowList) {
  EXPECT_TRUE(Allowed({}, "127.0.0.1"));
  EXPECT_TRUE(Allowed({}, "::1"));
  EXPECT_FALSE(Allowed({}, "10.1.2.3"));
  EXPECT_TRUE(Allowed({"10.77.0.0/24"}, "10.77.0.9"));
  EXPECT_FALSE(Allowed({"10.77.0.0/24"}, "10.77.1.9"));
  EXPECT_FALSE(Allowed({"10.77.0.0/24"}, "127.0.0.1"));
  EXPECT_TRUE(Allowed({"10.77.0.2"}, "10.77.0.2"));
  EXPECT_TRUE(Allowed({"fd00::/8"}, "fd12::5"));
  EXPECT_FALSE(Allowed({"fd00::/8"}, "10.0.0.1"));
  EXPECT_TRUE(Allowed({"0.0.0.0/0"}, "192.0.2.1"));
}

TEST(LockserverRules, MalformedNetworksAndAddressesAreRefused) {
  Cidr c;
  for (const char* bad : {"", "10.0.0.0/33", "10.0.0.1/24", "10.0.0.0/", "10.0.0.0/2a", "host/8",
                          "::1/129", "10.0.0.0/8/8"})
    EXPECT_FALSE(ParseCidr(bad, c)) << bad;
  std::string host;
  uint16_t port = 0;
  EXPECT_TRUE(ParseListen("10.77.0.1", 4770, host, port));
  EXPECT_EQ(port, 4770);
  EXPECT_TRUE(ParseListen("[::1]:99", 4770, host, port));
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(port, 99);
  for (const char* bad : {"", "name.example:1", "10.0.0.1:0", "10.0.0.1:70000", "[::1", "[::1]x"})
    EXPECT_FALSE(ParseListen(bad, 4770, host, port)) << bad;
}

TEST(LockserverRules, BeyondLoopbackNeedsAnAllowListAndTls) {
  auto check = [](std::vector<const char*> args) {
    args.insert(args.begin(), "lockserver");
    Options options;
    std::string error;
    if (!ParseOptions(static_cast<int>(args.size()), args.data(), options, error)) return error;
    return CheckExposure(options, false);
  };
  EXPECT_NE(check({"--listen", "10.77.0.1"}), "");
  EXPECT_NE(check({"--listen", "10.77.0.1", "--allow", "10.77.0.0/24"}), "");
  EXPECT_EQ(check({"--listen", "10.77.0.1", "--allow", "10.77.0.0/24", "--insecure-plain"}), "");
  EXPECT_EQ(check({"--listen", "10.77.0.1", "--allow", "10.77.0.0/24", "--tls-cert", "c",
                   "--tls-key", "k", "--tls-client-ca", "a"}),
            "");
  EXPECT_NE(check({"--tls-cert", "c"}), "");  // TLS files come together
  EXPECT_NE(check({"--bogus"}), "");
}

class LockserverProcess : public LockserverFixture {
 protected:
  // The reply bytes to raw request bytes, until the service closes.
  std::vector<uint8_t> Raw(const std::vector<uint8_t>& request) {
    const int fd = Connect(port_);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::vector<uint8_t> reply;
    uint8_t buffer[512];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.insert(reply.end(), buffer, buffer + n);
    close(fd);
    return reply;
  }
};

TEST_F(LockserverProcess, RefusesToListenBeyondLoopbackWithoutAllowListAndTls) {
  EXPECT_FALSE(server_.Start({"--listen", "0.0.0.0:" + std::to_string(FreePort())}));
  EXPECT_EQ(server_.exitStatus(), 2);
  EXPECT_NE(server_.Log().find("needs --allow"), std::string::npos);
}

TEST_F(LockserverProcess, BadRequestsGetARefusalAndALogLine) {
  ASSERT_TRUE(Start());
  const std::vector<std::vector<uint8_t>> bad = {
      {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'},  // not ours
      {'K', 'T', 2, 10, 4, 0, 0, 0, 0, 0},                 // a newer version
      {'K', 'T', 1, 0x10, 0, 0},                           // InitKey has no remote form
      {'K', 'T', 1, 20, 0xFF, 0xFF},                       // a path longer than any
  };
  for (const auto& request : bad) {
    const auto reply = Raw(request);
    remote::ReplyHeader header;
    ASSERT_EQ(reply.size(), remote::kReplyHeaderSize);
    ASSERT_TRUE(remote::ParseReplyHeader(reply, static_cast<remote::Request>(request[3]), header));
    EXPECT_EQ(header.acknowledged, remote::kRequestHeaderSize);
    EXPECT_EQ(header.result, kResultRemoteLength);
  }
  const std::string log = server_.Log();
  for (const char* reason : {"not a key service request", "unsupported protocol version",
                             "unknown request", "payload length out of bounds"})
    EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
}

TEST_F(LockserverProcess, ASilentClientHoldsUpNobody) {
  ASSERT_TRUE(Start({"--idle-timeout", "60000", "--request-timeout", "60000"}));
  const int silent = Connect(port_);
  const uint8_t oneByte = 'K';
  send(silent, &oneByte, 1, MSG_NOSIGNAL);  // a request begun and never finished
  UseServer();
  char path[kKeyPathSize];
  for (int i = 0; i < 5; ++i) EXPECT_EQ(library_.LocateKey(99, path), kResultNoSuchKey);
  uint32_t id = 0;
  int32_t version = 0;
  EXPECT_EQ(library_.ReadIdVersion(id, version, "\\\\.\\MyTokvar200", true), kResultPathNotOpened);
  close(silent);
}

TEST_F(LockserverProcess, ClientsOutsideTheAllowListAreTurnedAway) {
  ASSERT_TRUE(Start({"--allow", "10.77.0.0/24"}));
  UseServer();
  char path[kKeyPathSize];
  EXPECT_EQ(library_.LocateKey(0, path), kResultRemoteReceive);
  EXPECT_NE(server_.Log().find("127.0.0.1: connection refused: not in the allowed networks"),
            std::string::npos)
      << server_.Log();
}

// Which of the two idle connections waited longest depends on when the
// service's threads began to wait on them; the choice itself is Admit's,
// tested on its own.
TEST_F(LockserverProcess, AClientAtItsLimitMakesRoomByClosingOneOfItsWaitingConnections) {
  ASSERT_TRUE(Start({"--max-per-client", "2"}));
  const int a = Connect(port_), b = Connect(port_);
  UseServer();
  char path[kKeyPathSize];
  EXPECT_EQ(library_.LocateKey(99, path), kResultNoSuchKey);
  pollfd idle[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  ASSERT_GE(poll(idle, 2, 5000), 1);
  int closedByTheService = 0;
  for (const pollfd& p : idle) {
    uint8_t byte = 0;
    if (p.revents != 0 && recv(p.fd, &byte, 1, MSG_DONTWAIT) == 0) ++closedByTheService;
  }
  EXPECT_EQ(closedByTheService, 1);
  close(a);
  close(b);
  EXPECT_NE(server_.Log().find("connection closed to make room"), std::string::npos)
      << server_.Log();
}

// A client's end of one connection to the service, plain or TLS, with a
// deadline of 10 s on every call: a service that never answers or never
// closes fails the test instead of hanging it.
class RawClient {
 public:
  RawClient(uint16_t port, ssl_ctx_st* tls) : fd_(Connect(port)) {
    if (fd_ < 0) return;
    fcntl(fd_, F_SETFL, O_NONBLOCK);  // every wait is the deadline's
    if (tls == nullptr) return;
    session_ = tls::NewSession(tls, fd_, tls::Role::Client, "127.0.0.1");
    handshaken_ = session_ && tls::Handshake(session_.get(), fd_, Deadline()) == tls::IoStatus::Ok;
  }
  ~RawClient() {
    session_.reset();
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return fd_ >= 0 && (!session_ || handshaken_); }
  bool Send(std::span<const uint8_t> bytes) {
    if (session_) return tls::WriteAll(session_.get(), fd_, bytes, Deadline()) == tls::IoStatus::Ok;
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What is sent from now on leaves in one segment with the end of sending
  // (EndSending): the service finds both there at once.
  void HoldBack() {
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
  }
  void EndSending() { shutdown(fd_, SHUT_WR); }
  tls::IoStatus Receive(std::span<uint8_t> bytes) {
    if (session_) return tls::ReadExact(session_.get(), fd_, bytes, Deadline());
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (!tls::WaitReady(fd_, false, Deadline())) return tls::IoStatus::TimedOut;
      const ssize_t n = recv(fd_, bytes.data() + done, bytes.size() - done, 0);
      if (n <= 0) return n == 0 && done == 0 ? tls::IoStatus::Closed : tls::IoStatus::Failed;
      done += static_cast<std::size_t>(n);
    }
    return tls::IoStatus::Ok;
  }

 private:
  static tls::Deadline Deadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }
  int fd_;
  tls::Session session_;
  bool handshaken_ = false;
};

// Requests sent back to back, before any reply, are answered in order; the
// client's end of sending, come with the last of them, ends the connection
// once they are answered (not at the idle deadline, a minute away).
class Pipelining : public LockserverProcess, public ::testing::WithParamInterface<bool> {};

TEST_P(Pipelining, RequestsSentAtOnceAreAnsweredInOrderThenTheEndCloses) {
  const bool useTls = GetParam();
  std::vector<std::string> args = {"--idle-timeout", "60000"};
  tls::Context client;
  if (useTls) {
    if (!Certificates().made()) GTEST_SKIP() << "no test certificates (openssl)";
    const tls::Files server = Certificates().For("server");
    args.insert(args.end(), {"--tls-cert", server.certificate, "--tls-key", server.privateKey,
                             "--tls-client-ca", server.peerCa});
    std::string error;
    client = tls::MakeContext(tls::Role::Client, Certificates().For("client"), error);
    ASSERT_TRUE(client) << error;
  }
  ASSERT_TRUE(Start(args));
  const uint8_t ninetyNine[4] = {99, 0, 0, 0};
  const std::string unknown = "\\\\.\\MyTokvar200";
  const std::vector<std::pair<remote::Request, int32_t>> expected = {
      {remote::Request::LocateKey, kResultNoSuchKey},
      {remote::Request::ReadIdVersion, kResultPathNotOpened},
      {remote::Request::ReadLongId, kResultPathNotOpened},
      {remote::Request::LocateKey, kResultNoSuchKey}};
  std::vector<uint8_t> requests;
  for (const auto& [code, result] : expected) {
    const auto request = code == remote::Request::LocateKey
                             ? remote::EncodeRequest(code, ninetyNine)
                             : remote::EncodeRequest(code, std::span(reinterpret_cast<const uint8_t*>(unknown.data()), unknown.size()));
    requests.insert(requests.end(), request.begin(), request.end());
  }
  RawClient raw(port_, client.get());
  ASSERT_TRUE(raw.ready());
  // One request answered first: the service waits on the connection when
  // the rest and the end of sending arrive together.
  const auto first = remote::EncodeRequest(remote::Request::LocateKey, ninetyNine);
  uint8_t reply[remote::kReplyHeaderSize];
  ASSERT_TRUE(raw.Send(first));
  ASSERT_EQ(raw.Receive(reply), tls::IoStatus::Ok);
  raw.HoldBack();
  ASSERT_TRUE(raw.Send(requests));
  raw.EndSending();
  for (const auto& [code, result] : expected) {
    ASSERT_EQ(raw.Receive(reply), tls::IoStatus::Ok);
    remote::ReplyHeader header;
    ASSERT_TRUE(remote::ParseReplyHeader(reply, code, header));
    EXPECT_EQ(header.result, result);
  }
  uint8_t more[1];
  EXPECT_EQ(raw.Receive(more), tls::IoStatus::Closed);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Pipelining, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Tls" : "Plain"; });

}  // namespace
