// Remote mode over real sockets on loopback: against services that misbehave,
// against nothing, and against the lockserver program.
#include <gtest/gtest.h>

#include "keylib/keylib.h"
#include "keylib/linux/linux_network.h"
#include "keylib/linux/linux_platform.h"
#include "keylib/presets.h"
#include "testsupport/socket_support.h"

using namespace keylib;
using namespace remote_test;

namespace {

class RemoteSockets : public ::testing::Test {
 protected:
  void Use(uint16_t port, const char* host = "127.0.0.1") {
    library_.UseRemoteService({host, port}, network_);
  }
  int32_t ReadId() { return library_.ReadIdVersion(id_, version_, kPath, true); }

  ScratchDirectory scratch_;
  LinuxPlatform os_;
  LinuxNetwork network_{std::chrono::milliseconds(3000)};
  KeyLibrary library_{os_, keylib::presets::Lockinfo()};
  uint32_t id_ = 7;
  int32_t version_ = 6;
};

TEST_F(RemoteSockets, ARefusedPortWritesTheConnectRecord) {
  Use(FreePort());
  EXPECT_EQ(ReadId(), kResultRemoteSend);
  ExpectOneRecord(scratch_.Read("ServerLog.txt"), "connect" + kPhrase + "Connection refused");
  EXPECT_EQ(id_, 7u);
}

TEST_F(RemoteSockets, AnUnknownHostNameWritesTheGethostbynameRecord) {
  Use(4770, "nohost.invalid");
  // Left uninitialized: the empty string checked below must have been written by the failing call
  // itself.
  char path[kKeyPathSize];
  EXPECT_EQ(library_.LocateKey(0, path), kResultRemoteSend);
  EXPECT_STREQ(path, "");
  ExpectOneRecord(scratch_.Read("ServerLog.txt"), "gethostbyname" + kPhrase + "No such device or address");
}

TEST_F(RemoteSockets, AServiceThatDiesMidReplyGivesReceiveFailed) {
  FakeService service([](std::vector<uint8_t> request) {
    // Acknowledges the true request length, so that the cut is the reply's only fault.
    auto reply = remote::EncodeReply(remote::Request::ReadIdVersion,
                                     static_cast<uint16_t>(request.size()), 0,
                                     std::vector<uint8_t>(8, 1));
    reply.resize(15);  // header and three of the eight output bytes
    return reply;
  });
  // The service's destructor joins a thread that blocks in accept, so a test that never connects
  // would hang here.
  Use(service.port());
  EXPECT_EQ(ReadId(), kResultRemoteReceive);
  EXPECT_EQ(id_, 7u);
  ExpectOneRecord(scratch_.Read("ServerLog.txt"), "Common_recv" + kPhrase + "Connection reset by peer");
}

TEST_F(RemoteSockets, AServiceThatAcknowledgesAnotherLengthGivesMinus2003) {
  FakeService service([](std::vector<uint8_t> request) {
    return remote::EncodeReply(remote::Request::ReadIdVersion,
                               static_cast<uint16_t>(request.size() - 1), 0,
                               std::vector<uint8_t>(8, 1));
  });
  Use(service.port());
  EXPECT_EQ(ReadId(), kResultRemoteLength);
  EXPECT_EQ(id_, 7u);
  // Read also gives an empty string when the file doesn't exist, so this holds whether or not the
  // log was created.
  EXPECT_EQ(scratch_.Read("ServerLog.txt"), "");
}

TEST_F(RemoteSockets, AnswersOfAGoodServiceArriveWhole) {
  FakeService service([](std::vector<uint8_t> request) {
    // Two little-endian 32-bit values: 78 56 34 12 is 0x12345678, then 9.
    const uint8_t outputs[8] = {0x78, 0x56, 0x34, 0x12, 9, 0, 0, 0};
    return remote::EncodeReply(remote::Request::ReadIdVersion,
                               static_cast<uint16_t>(request.size()), 0, outputs);
  });
  Use(service.port());
  EXPECT_EQ(ReadId(), kResultSuccess);
  EXPECT_EQ(id_, 0x12345678u);
  EXPECT_EQ(version_, 9);
}

}  // namespace
