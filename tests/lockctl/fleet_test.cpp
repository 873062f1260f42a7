// list and info across key services on loopback: every service asked at once,
// the keys of those that answered listed with their service, the others
// named with their failure; one deadline for the whole command, whatever a
// service does; an error log another process keeps locked costs no more
// than its bounded wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "keylib/diagnostics.h"
#include "keylib/linux/linux_network.h"
#include "keylib/linux/posix_io.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "lockctl/fleet_commands.h"
#include "lockserver/key_service.h"
#include "testsupport/awaited_answers.h"
#include "testsupport/loopback_service.h"
#include "testsupport/socket_support.h"

namespace lockctl {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A key service in this process over a simulated machine with keys of these IDs.
class ServedMachine {
 public:
  explicit ServedMachine(const std::vector<uint32_t>& ids,
                         std::vector<remote_test::ConnectionPlan> plans = {},
                         milliseconds trickle = milliseconds(50)) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      keys_.push_back(std::make_unique<keysim::EmulatedKey>());
      keys_.back()->values().id = ids[i];
      machine_.AddDriverKey(static_cast<int>(i), *keys_.back());
    }
    loopback_ = std::make_unique<remote_test::LoopbackService>(
        [this](const std::vector<uint8_t>& request) {
          keylib::remote::RequestHeader header;
          const std::span<const uint8_t> bytes(request);
          if (keylib::remote::ParseRequestHeader(bytes, header) != keylib::remote::HeaderCheck::Ok)
            return std::vector<uint8_t>();
          return lockserver_test::ReplyTo(service_, header,
                                          bytes.subspan(keylib::remote::kRequestHeaderSize));
        },
        std::move(plans), nullptr, trickle);
  }
  ServerAddress address() const { return {"127.0.0.1", loopback_->port()}; }

 private:
  std::vector<std::unique_ptr<keysim::EmulatedKey>> keys_;
  keysim::SimulatedMachine machine_;
  keylib::KeyLibrary keys_library_{machine_, keylib::presets::Lockinfo()};
  keylib::KeyLibrary discovery_{machine_, keylib::presets::Lockinfo()};
  lockserver::KeyService service_{keys_library_, discovery_};
  std::unique_ptr<remote_test::LoopbackService> loopback_;  // stops first
};

FleetSetup FleetWithin(milliseconds timeout, std::string logFile = "") {
  return {.settings = keylib::presets::Lockctl(),
          .makeNetwork = [](const ServerAddress&) { return std::make_unique<keylib::LinuxNetwork>(); },
          .logFile = std::move(logFile),
          .deadline = Clock::now() + timeout};
}

bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class LockctlFleet : public ::testing::Test {
 protected:
  remote_test::ScratchDirectory scratch_;  // the current directory, to see that nothing lands there
  bool abandoned_ = false;
};

TEST_F(LockctlFleet, TheServicesThatAnswerAreListedAndTheOthersNamed) {
  ServedMachine a({0xCAFE0001}), b({0xCAFE0002, 0xCAFE0003});
  const ServerAddress stopped{"127.0.0.1", remote_test::FreePort()};
  const auto list = RunFleetList({a.address(), stopped, b.address()}, FleetWithin(milliseconds(5000)), abandoned_);
  EXPECT_FALSE(abandoned_);
  EXPECT_EQ(list.exit, Exit::SomeServersFailed);
  const std::string at = a.address().text(), bt = b.address().text();
  EXPECT_EQ(FleetListText(list.report), at + "  0  driver  \\\\.\\MyTokvar0  ID CAFE0001  version 17\n" +
                                            bt + "  0  driver  \\\\.\\MyTokvar0  ID CAFE0002  version 17\n" +
                                            bt + "  1  driver  \\\\.\\MyTokvar1  ID CAFE0003  version 17\n");
  const std::string json = FleetListJson(list.report);
  EXPECT_NE(json.find("{\"server\":\"" + bt + "\",\"number\":1,\"route\":\"driver\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"server\":\"" + stopped.text() +
                      "\",\"state\":\"sending failed (-1088): Connection refused\",\"result\":-1088}"),
            std::string::npos)
      << json;
  EXPECT_EQ(list.errors, std::vector<std::string>{"server " + stopped.text() +
                                                  ": sending failed (-1088): Connection refused"});
  EXPECT_EQ(scratch_.Read(keylib::kErrorLogName), "");  // no error log unless asked for

  const auto none = RunFleetList({stopped}, FleetWithin(milliseconds(5000)), abandoned_);
  EXPECT_EQ(none.exit, Exit::RemoteFailed);
}

TEST_F(LockctlFleet, InfoByIdSaysWhichServiceHoldsTheKey) {
  ServedMachine a({0xCAFE0001}), b({0xCAFE0002, 0xCAFE0001});
  KeyChoice choice;
  choice.byId = true;
  choice.id = 0xCAFE0002;
  const auto info = RunFleetInfo({a.address(), b.address()}, FleetWithin(milliseconds(5000)), choice, abandoned_);
  EXPECT_EQ(info.exit, Exit::Ok);
  EXPECT_EQ(info.report.server, b.address().text());
  EXPECT_TRUE(info.report.info.haveLongId);
  EXPECT_EQ(FleetInfoText(info.report).substr(0, 8 + b.address().text().size() + 18),
            "server: " + b.address().text() + "\nkey 0: driver  \\\\");

  choice.id = 0xCAFE0001;
  const auto twice = RunFleetInfo({a.address(), b.address()}, FleetWithin(milliseconds(5000)), choice, abandoned_);
  EXPECT_EQ(twice.exit, Exit::AmbiguousId);
  EXPECT_TRUE(Mentions(twice.errors, "ID CAFE0001 is on 2 keys: key 0 (\\\\.\\MyTokvar0) on " +
                                         a.address().text() + " and key 1 (\\\\.\\MyTokvar1) on " +
                                         b.address().text() + "; nothing done"));
  EXPECT_FALSE(twice.report.info.haveLongId);

  choice.id = 0xCAFE0009;
  const auto unknown = RunFleetInfo({a.address(), b.address()}, FleetWithin(milliseconds(5000)), choice, abandoned_);
  EXPECT_EQ(unknown.exit, Exit::NoKey);
  EXPECT_EQ(unknown.errors, std::vector<std::string>{"no key with ID CAFE0009"});
  EXPECT_EQ(FleetInfoText(unknown.report), "");
}

// A service that accepts and says nothing, and one that drips its reply a
// byte every 200 ms, hold the command no longer than its deadline: the bound
// asserted is generous, a check of the deadline's working, not of speed.
TEST_F(LockctlFleet, SilentAndDrippingServicesEndAtTheDeadline) {
  ServedMachine good({0xCAFE0001});
  ServedMachine dripping({0xCAFE0002}, {{0, remote_test::ConnectionPlan::End::TrickleReply}}, milliseconds(200));
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = remote_test::Loopback(0);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);  // the kernel accepts; nobody reads
  const ServerAddress silentAddress{"127.0.0.1", remote_test::PortOf(silent)};

  constexpr milliseconds kTimeout{1000};
  const Clock::time_point start = Clock::now();
  const auto list = RunFleetList({silentAddress, dripping.address(), good.address()}, FleetWithin(kTimeout), abandoned_);
  EXPECT_LT(Clock::now() - start, kTimeout + std::chrono::seconds(2));
  close(silent);
  EXPECT_EQ(list.exit, Exit::SomeServersFailed);
  ASSERT_EQ(list.report.servers.size(), 3u);
  EXPECT_FALSE(list.report.servers[2].failed());
  EXPECT_EQ(list.report.servers[2].keys.size(), 1u);
  for (int i : {0, 1})
    EXPECT_EQ(ServerFailureWords(list.report.servers[i]), "receiving failed (-1089): no answer within the time limit");
}

// The error log goes where --log says; held locked by another process, a
// record is dropped after the bounded wait (with a diagnostic) instead of
// holding the command.
TEST_F(LockctlFleet, TheErrorLogGoesWhereAskedAndALockedOneIsNotWaitedFor) {
  const ServerAddress stopped{"127.0.0.1", remote_test::FreePort()};
  const auto failed = RunFleetList({stopped}, FleetWithin(milliseconds(5000), "fleet.log"), abandoned_);
  EXPECT_EQ(failed.exit, Exit::RemoteFailed);
  const std::string log = scratch_.Read("fleet.log");
  EXPECT_NE(log.find("connect"), std::string::npos) << log;

  std::vector<std::string> diagnostics;
  keylib::SetDiagnosticSink([&](const std::string& line) { diagnostics.push_back(line); });
  const keylib::FileDescriptor holder(::open("fleet.log", O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  const Clock::time_point start = Clock::now();
  RunFleetList({stopped}, FleetWithin(milliseconds(5000), "fleet.log"), abandoned_);
  EXPECT_LT(Clock::now() - start, milliseconds(1000) + std::chrono::seconds(2));
  keylib::SetDiagnosticSink({});
  EXPECT_EQ(scratch_.Read("fleet.log"), log);
  EXPECT_TRUE(Mentions(diagnostics, "error log fleet.log: locked by another process; a record was dropped"));
}

}  // namespace
}  // namespace lockctl
