// list and info through the library's remote mode, against the key service
// over a simulated network; and exit status 5 when the service fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "keysim/sim_network.h"
#include "lockctl/commands.h"
#include "lockctl/reports.h"
#include "lockserver/key_service.h"
#include "testsupport/awaited_answers.h"

namespace lockctl {
namespace {

// The name under which SetUp registers the working service, and which a test must give to
// UseRemoteService to reach it.
constexpr const char* kHost = "keys.example";

class LockctlRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    remoteKey_.values().id = 0xCAFE0009;
    remoteKey_.values().version = 21;
    server_.AddDriverKey(4, remoteKey_);
    client_.AddDriverKey(0, localKey_);
    client_.AddHidKey(0x1209, 0x0001, &localKey_);
    network_.SetService(kHost, keylib::remote::kDefaultPort, [this](std::span<const uint8_t> request) {
      keylib::remote::RequestHeader header;
      if (keylib::remote::ParseRequestHeader(request, header) != keylib::remote::HeaderCheck::Ok)
        return std::vector<uint8_t>();
      return lockserver_test::ReplyTo(service_, header,
                                      request.subspan(keylib::remote::kRequestHeaderSize));
    });
    network_.AddHost("silent.example");
  }

  keysim::EmulatedKey remoteKey_, localKey_;
  keysim::SimulatedMachine server_, client_;
  keylib::KeyLibrary serverKeys_{server_, keylib::presets::Lockinfo()};
  keylib::KeyLibrary serverDiscovery_{server_, keylib::presets::Lockinfo()};
  lockserver::KeyService service_{serverKeys_, serverDiscovery_};
  keysim::SimulatedNetwork network_;
  keylib::KeyLibrary keys_{client_, keylib::presets::Lockctl()};
};

TEST_F(LockctlRemote, ListAndInfoReadTheServicesKeysOnly) {
  keys_.UseRemoteService({kHost, keylib::remote::kDefaultPort}, network_);
  const auto list = RunList(keys_);
  EXPECT_EQ(list.exit, Exit::Ok);
  // The server's key sits at device 4 but is number 0, the first one found.
  EXPECT_EQ(ListJson(list.report),
            "{\"keys\":[{\"number\":0,\"route\":\"driver\",\"path\":\"\\\\\\\\.\\\\MyTokvar4\","
            "\"id\":\"CAFE0009\",\"version\":21,\"result\":0}],\"passed_over\":[]}\n");
  const auto info = RunInfo(keys_, 0);
  EXPECT_EQ(info.exit, Exit::Ok);
  EXPECT_EQ(info.report.key.id, 0xCAFE0009u);
  EXPECT_TRUE(info.report.haveLongId);
  // The service answered, so a missing key is NoKey and not RemoteFailed.
  EXPECT_EQ(RunInfo(keys_, 1).exit, Exit::NoKey);
}

TEST_F(LockctlRemote, AServiceThatDoesNotAnswerIsExitStatusFive) {
  keys_.UseRemoteService({"silent.example", keylib::remote::kDefaultPort}, network_);
  const auto list = RunList(keys_);
  EXPECT_EQ(list.exit, Exit::RemoteFailed);
  // An empty list alone would look like no keys attached; the status and the error tell the two
  // apart.
  EXPECT_TRUE(list.report.keys.empty());
  ASSERT_FALSE(list.errors.empty());
  EXPECT_EQ(list.errors.front().find("the search: "), 0u) << list.errors.front();
  EXPECT_EQ(RunInfo(keys_, 0).exit, Exit::RemoteFailed);
}

}  // namespace
}  // namespace lockctl
