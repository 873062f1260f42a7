// The remote wire format from both ends: the service reading requests (header
// checks, then serving them against a machine with one key) and the library
// reading replies (each forwarded operation over a network whose reply bytes
// come from the input), plus the service's address rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_bytes.h"
#include "keylib/keylib.h"
#include "keylib/presets.h"
#include "keysim/sim_machine.h"
#include "keysim/sim_network.h"
#include "lockserver/address_rules.h"
#include "lockserver/key_service.h"
#include "testsupport/awaited_answers.h"

namespace {

using namespace keylib;

void ServeRequest(std::span<const uint8_t> request) {
  static keysim::EmulatedKey key;
  static keysim::SimulatedMachine machine;
  static bool built = (machine.AddDriverKey(0, key), true);
  (void)built;
  static KeyLibrary library(machine, keylib::presets::Zelk());
  static lockserver::KeyService service(library, library);
  machine.ClearRecords();  // the machine notes every call; keep the notes short
  remote::RequestHeader header;
  if (remote::ParseRequestHeader(request, header) != remote::HeaderCheck::Ok) {
    lockserver::RefusalReply(request, remote::kRequestHeaderSize);
    return;
  }
  const auto payload = request.subspan(remote::kRequestHeaderSize);
  if (payload.size() >= header.payloadLength)
    lockserver_test::ReplyTo(service, header, payload.first(header.payloadLength));
}

void ReadReply(const std::vector<uint8_t>& reply, uint8_t which) {
  static const std::vector<uint8_t>* current = nullptr;
  static keysim::SimulatedMachine machine;
  static keysim::SimulatedNetwork network;
  static KeyLibrary library(machine, keylib::presets::Zelk());
  static bool connected = [] {
    network.SetService("h", 1, [](std::span<const uint8_t>) { return *current; });
    library.UseRemoteService({"h", 1}, network);
    machine.FailFileAppends(true);  // the error log would only grow
    return true;
  }();
  (void)connected;
  network.ClearRequests();
  current = &reply;
  char path[kKeyPathSize];
  uint8_t longId[kLongIdSize];
  char text[kLongIdTextSize];
  uint32_t a = 0, b = 0;
  int32_t v = 0;
  switch (which % 4) {
    case 0: library.LocateKey(0, path); break;
    case 1: library.ReadIdVersion(a, v, "\\\\.\\MyTokvar0", true); break;
    case 2: library.ReadLongId(longId, text, "\\\\.\\MyTokvar0"); break;
    default: library.ReadRunTime(a, b, "\\\\.\\MyTokvar0"); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t which = in.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
  switch (which % 3) {
    case 0: ServeRequest(bytes); break;
    case 1: ReadReply(bytes, static_cast<uint8_t>(which / 3)); break;
    default: {
      const std::string text(bytes.begin(), bytes.end());
      lockserver::Cidr cidr;
      lockserver::ParseCidr(text, cidr);
      std::string host;
      uint16_t port = 0;
      lockserver::ParseListen(text, keylib::remote::kDefaultPort, host, port);
    }
  }
  return 0;
}
