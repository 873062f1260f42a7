// ExchangeCommand on every route, through the key's front-ends.
#include <gtest/gtest.h>

#include <vector>

#include "keylib/route_ops.h"
#include "keysim/frontends.h"

using namespace keylib;
using keysim::EmulatedKey;
using keysim::WireRecord;

namespace {

struct RouteSetup {
  const char* name;
  TransportRoute route;
  bool ntFamily;
  KeyHandle handle;  // index 1 everywhere; on ASPI adapter 0, target 1
};

void PrintTo(const RouteSetup& s, std::ostream* os) { *os << s.name; }

const RouteSetup kRoutes[] = {
    {"Driver", TransportRoute::RouteDriver, true, 1},
    {"Hid", TransportRoute::RouteHid, true, 1},
    {"MassStorage9x", TransportRoute::RouteMassStorage, false, 1},
    {"DriveNt", TransportRoute::RouteDrive, true, 1},
    {"Aspi", TransportRoute::RouteDrive, false, (0 << 8) | 1},
};

keysim::KeyValues TestValues() {
  keysim::KeyValues v;
  v.id = 0x12345678;
  v.version = 3;
  for (std::size_t i = 0; i < v.longId.size(); ++i) v.longId[i] = static_cast<uint8_t>(i);
  return v;
}

// Two keys per kind; the one under test sits at index 1, the other must stay silent.
struct Rig {
  explicit Rig(const RouteSetup& s) : setup(s) {
    for (EmulatedKey* k : {&other, &key}) {
      routes.AddDriver(*k);
      routes.AddHid(*k);
      routes.AddMassStorage(*k);
    }
    routes.SetNtFamily(s.ntFamily);
  }
  bool Exchange(const BlockBytes& block, StatusReply& status, uint8_t* receive,
                const uint8_t* send = nullptr) {
    return ExchangeCommand(routes, setup.route, setup.handle, block, send, status, receive);
  }
  RouteSetup setup;
  EmulatedKey key{TestValues()};
  EmulatedKey other;
  keysim::DirectRoutes routes;
};

bool IsReplyByte(std::size_t i) { return i == 3 || (i >= 7 && i <= 10); }

// Status bytes without meaning carry a marker, so a test can see they are untouched.
constexpr uint8_t kMarker = 0xEE;
StatusReply MarkedStatus() {
  StatusReply s;
  for (std::size_t i = 0; i < s.bytes.size(); ++i) s.bytes[i] = IsReplyByte(i) ? 0 : kMarker;
  return s;
}

void ExpectMarkersKept(const StatusReply& s) {
  for (std::size_t i = 0; i < s.bytes.size(); ++i) {
    if (!IsReplyByte(i)) {
      EXPECT_EQ(s.bytes[i], kMarker) << "status byte " << i;
    }
  }
}

struct CommandCase {
  const char* name;
  uint8_t command;
  uint16_t receiveLength;
  uint32_t param2;
  bool refuse;
  uint8_t result;
  uint8_t detail0;
  std::vector<uint8_t> data;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Sequence256() {
  std::vector<uint8_t> v(256);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

const CommandCase kCases[] = {
    {"IdVersion", kCommandIdVersion, 4, 0, false, ResultOk, 3, {0x78, 0x56, 0x34, 0x12}},
    {"LongId", kCommandLongId, 256, 0, false, ResultOk, 0, Sequence256()},
    {"NoData", kCommandInit, 0, 1, false, ResultOk, 0, {}},
    {"Refused", kCommandIdVersion, 4, 0, true, 0x42, 0, {0, 0, 0, 0}},
};

class RouteByCommand
    : public ::testing::TestWithParam<std::tuple<RouteSetup, CommandCase>> {};

TEST_P(RouteByCommand, FramesAndUnpacksTheAnswer) {
  const auto& [setup, c] = GetParam();
  Rig rig(setup);
  rig.key.faults().refuse = c.refuse;
  rig.key.faults().refuseResult = c.result;

  StatusReply status = setup.route == TransportRoute::RouteDriver ? StatusReply{} : MarkedStatus();
  std::vector<uint8_t> receive(c.receiveLength + 8, 0xCC);  // bytes past the length stay 0xCC
  const BlockBytes block = EncodeBlock(BuildCommand(c.command, 0, c.receiveLength, 0, c.param2));

  EXPECT_TRUE(rig.Exchange(block, status, receive.data()));
  EXPECT_EQ(status.result(), c.result);
  EXPECT_EQ(status.detail(0), c.detail0);
  EXPECT_EQ(std::vector<uint8_t>(receive.begin(), receive.begin() + c.receiveLength), c.data);
  for (std::size_t i = c.receiveLength; i < receive.size(); ++i) ASSERT_EQ(receive[i], 0xCC);
  if (setup.route != TransportRoute::RouteDriver) ExpectMarkersKept(status);
  EXPECT_TRUE(rig.other.wireLog().empty());
  EXPECT_EQ(rig.key.overlaps(), 0);
}

std::string CaseName(const ::testing::TestParamInfo<RouteByCommand::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(AllRoutes, RouteByCommand,
                         ::testing::Combine(::testing::ValuesIn(kRoutes),
                                            ::testing::ValuesIn(kCases)),
                         CaseName);

BlockBytes InitBlock() { return EncodeBlock(BuildCommand(kCommandInit, 0, 0, 0, 1)); }

BlockBytes WithOpcode(BlockBytes b, uint8_t first, uint8_t second) {
  b[0] = first;
  b[1] = second;
  return b;
}

class RouteWire : public ::testing::TestWithParam<RouteSetup> {};

// What reaches the key for InitKey: the block itself only on the driver route.
TEST_P(RouteWire, InitKeyBytesOnTheWire) {
  const RouteSetup& setup = GetParam();
  Rig rig(setup);
  const BlockBytes init = InitBlock();
  const BlockBytes send = WithOpcode(init, 0xDD, 0xFE);
  BlockBytes aspiReceive{};
  aspiReceive[0] = 0xD1;
  aspiReceive[1] = 0xFE;

  std::vector<BlockBytes> expected;
  if (setup.route == TransportRoute::RouteDriver) {
    expected = {init};
  } else if (setup.route == TransportRoute::RouteHid) {
    expected = {WithOpcode(init, 0x02, 0x00)};
  } else if (setup.ntFamily || setup.route == TransportRoute::RouteMassStorage) {
    expected = {send, WithOpcode(init, 0xD1, 0xFE)};
  } else {
    expected = {send, aspiReceive};
  }

  StatusReply status;
  EXPECT_TRUE(rig.Exchange(init, status, nullptr));
  EXPECT_EQ(status.result(), ResultOk);
  EXPECT_TRUE(rig.key.values().initialised);
  std::vector<BlockBytes> wire;
  for (const WireRecord& r : rig.key.wireLog()) wire.push_back(r.bytes);
  EXPECT_EQ(wire, expected);
}

// A block the driver route refuses: nothing reaches a driver key, the other
// routes do not test the block and send it anyway.
TEST_P(RouteWire, BlockWithBadSignatureOrFlags) {
  const RouteSetup& setup = GetParam();
  const bool driver = setup.route == TransportRoute::RouteDriver;
  BlockBytes flagged = EncodeBlock(BuildCommand(kCommandIdVersion, 0, 4));
  flagged[6] = 0x81;
  BlockBytes unsigned_ = EncodeBlock(BuildCommand(kCommandIdVersion, 0, 4));
  unsigned_[0] = 0x00;
  for (const BlockBytes& block : {flagged, unsigned_}) {
    Rig rig(setup);
    StatusReply status = MarkedStatus();
    uint8_t receive[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    EXPECT_EQ(rig.Exchange(block, status, receive), !driver);
    if (driver) {
      EXPECT_TRUE(rig.key.wireLog().empty());
      EXPECT_EQ(status.bytes, MarkedStatus().bytes);
      EXPECT_EQ(receive[0], 0xCC);
    } else {
      EXPECT_FALSE(rig.key.wireLog().empty());
    }
  }
}

// Failed transfers leave result 0 and every other status byte as the caller set it.
TEST_P(RouteWire, FailedExchangeLeavesStatusUntouched) {
  const RouteSetup& setup = GetParam();
  for (const bool dropOff : {false, true}) {
    Rig rig(setup);
    rig.key.faults().answerNothing = !dropOff;
    rig.key.faults().dropOff = dropOff;
    StatusReply status = MarkedStatus();
    uint8_t receive[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    const bool completed =
        rig.Exchange(EncodeBlock(BuildCommand(kCommandIdVersion, 0, 4)), status, receive);
    // The driver route does not look at its transfers.
    EXPECT_EQ(completed, setup.route == TransportRoute::RouteDriver);
    EXPECT_EQ(status.bytes, MarkedStatus().bytes) << "dropOff " << dropOff;
    EXPECT_EQ(receive[0], 0xCC);
  }
}

INSTANTIATE_TEST_SUITE_P(AllRoutes, RouteWire, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<RouteSetup>& i) {
                           return std::string(i.param.name);
                         });

TEST(HidExchange, RepeatsTimedOutRequestsUpToTheBound) {
  struct Case {
    int timeouts;
    bool completes;
  };
  for (const Case c : {Case{0, true}, Case{kHidTimeoutRepeatLimit, true},
                       Case{kHidTimeoutRepeatLimit + 1, false}}) {
    Rig rig(kRoutes[1]);
    rig.key.faults().hidTimeouts = c.timeouts;
    StatusReply status;
    uint8_t receive[4] = {};
    EXPECT_EQ(rig.Exchange(EncodeBlock(BuildCommand(kCommandIdVersion, 0, 4)), status, receive),
              c.completes);
    EXPECT_EQ(status.result(), c.completes ? ResultOk : 0);
    EXPECT_EQ(rig.routes.hidGetCalls(), std::min(c.timeouts, kHidTimeoutRepeatLimit) + 1);
  }
}

TEST(HidExchange, RefusesCommandsThatDoNotFitTheReport) {
  struct Case {
    uint16_t send, receive;
    bool fits;
  };
  const std::vector<uint8_t> sendData(2000, 0x5A);
  for (const Case c : {Case{1033, 1044, true}, Case{1034, 0, false}, Case{0, 1045, false},
                       Case{0xFFFF, 0xFFFF, false}}) {
    Rig rig(kRoutes[1]);
    StatusReply status;
    std::vector<uint8_t> receive(c.receive);
    const BlockBytes block = EncodeBlock(BuildCommand(0x77, c.send, c.receive));
    EXPECT_EQ(rig.Exchange(block, status, receive.data(), sendData.data()), c.fits);
    EXPECT_EQ(rig.key.wireLog().empty(), !c.fits);
    EXPECT_EQ(rig.key.commandCount(), c.fits ? 1u : 0u);
  }
}

}  // namespace
