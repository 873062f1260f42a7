// ExchangeCommand on every route and family over route operations whose
// answers (read data, report bytes, request outcomes) come from the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_bytes.h"
#include "keylib/route_ops.h"

namespace {

using namespace keylib;
using keytools_fuzz::FillFromInput;
using keytools_fuzz::TouchAll;

class InputRoutes : public RouteOperations {
 public:
  InputRoutes(FuzzedDataProvider& in, bool nt) : in_(in), nt_(nt) {}

  void DriverWrite(KeyHandle, const uint8_t* bytes, std::size_t count) override {
    TouchAll(bytes, count);
  }
  void DriverRead(KeyHandle, uint8_t* buffer, std::size_t count) override {
    FillFromInput(in_, buffer, count);
  }
  bool HidSetReport(KeyHandle, uint8_t* report) override {
    TouchAll(report, HidReportSize);
    return in_.ConsumeBool();
  }
  HidGetOutcome HidGetReport(KeyHandle, uint8_t* report) override {
    FillFromInput(in_, report, HidReportSize);
    return in_.PickValueInArray(
        {HidGetOutcome::Done, HidGetOutcome::TimedOut, HidGetOutcome::Failed});
  }
  bool PassThroughRequest(KeyHandle, const uint8_t* cdb, Direction direction, uint8_t* data,
                          std::size_t length) override {
    return Carry(cdb, direction, data, length);
  }
  bool AspiRequest(uint8_t, uint8_t, const uint8_t* cdb, Direction direction, uint8_t* data,
                   std::size_t length) override {
    return Carry(cdb, direction, data, length);
  }
  bool IsNtFamily() const override { return nt_; }

 private:
  bool Carry(const uint8_t* cdb, Direction direction, uint8_t* data, std::size_t length) {
    TouchAll(cdb, kBlockSize);
    if (direction == Direction::Out) {
      TouchAll(data, length);
    } else {
      FillFromInput(in_, data, length);
    }
    return in_.ConsumeBool();
  }

  FuzzedDataProvider& in_;
  bool nt_;
};

// A heap buffer of exactly n bytes (none for 0), so that any access past
// its end is caught.
std::unique_ptr<uint8_t[]> ExactBuffer(std::size_t n) {
  return n == 0 ? nullptr : std::make_unique<uint8_t[]>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto route = in.PickValueInArray({TransportRoute::RouteDriver, TransportRoute::RouteDrive,
                                          TransportRoute::RouteMassStorage,
                                          TransportRoute::RouteHid});
  const bool nt = in.ConsumeBool();
  const auto handle = in.ConsumeIntegral<KeyHandle>();

  // Lengths reach past the HID report limits (1033 and 1044) on both sides.
  const auto sendLength = in.ConsumeIntegralInRange<uint16_t>(0, 1100);
  const auto receiveLength = in.ConsumeIntegralInRange<uint16_t>(0, 1100);
  BlockBytes block{};
  FillFromInput(in, block.data(), block.size());
  if (in.ConsumeBool()) block[0] = kBlockSignature;
  StoreLe16(&block[2], sendLength);
  StoreLe16(&block[4], receiveLength);

  auto send = ExactBuffer(sendLength);
  FillFromInput(in, send.get(), sendLength);
  auto receive = ExactBuffer(receiveLength);

  InputRoutes routes(in, nt);
  StatusReply status;
  ExchangeCommand(routes, route, handle, block, send.get(), status, receive.get());
  return 0;
}
