// The route operations of ExchangeCommand carried out over the Platform.
#pragma once
#include "keylib/keylib.h"

namespace keylib {

class KeyLibrary::PlatformRoutes : public RouteOperations {
 public:
  explicit PlatformRoutes(KeyLibrary& lib) : lib_(lib) {}

  void DriverWrite(KeyHandle handle, const uint8_t* bytes, std::size_t count) override;
  void DriverRead(KeyHandle handle, uint8_t* buffer, std::size_t count) override;
  bool HidSetReport(KeyHandle handle, uint8_t* report) override;
  HidGetOutcome HidGetReport(KeyHandle handle, uint8_t* report) override;
  bool PassThroughRequest(KeyHandle handle, const uint8_t* cdb, Direction direction,
                          uint8_t* data, std::size_t length) override;
  bool AspiRequest(uint8_t adapter, uint8_t target, const uint8_t* cdb, Direction direction,
                   uint8_t* data, std::size_t length) override;
  bool IsNtFamily() const override { return lib_.isNt_; }

  // What the system calls of one exchange did, counted from BeginExchange:
  // whether the first transfer failed (then nothing reached a key) and
  // whether any did.
  void BeginExchange() { transfers_ = {}; count_ = 0; }
  Transfers transfers() const { return transfers_; }

 private:
  KeyLibrary& lib_;
  Transfers transfers_;
  int count_ = 0;
  bool Note(bool carried);  // returns carried
};

}  // namespace keylib
