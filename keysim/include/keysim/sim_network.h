// A simulated network for the library's remote mode: named hosts whose ports
// run a service function that turns the bytes of one request into the bytes
// of its reply. A reply shorter than the client wants reads as a service that
// closed the connection early; a port without a service refuses connections.
//
//   keysim::SimulatedNetwork net;
//   net.SetService("keys.example", 4770, [](auto request) { return reply; });
//   library.UseRemoteService({"keys.example", 4770}, net);
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "keylib/network.h"

namespace keysim {

class SimulatedNetwork : public keylib::Network {
 public:
  using Service = std::function<std::vector<uint8_t>(std::span<const uint8_t> request)>;

  void SetService(const std::string& host, uint16_t port, Service service);
  void AddHost(const std::string& host);  // known, but nothing listens
  void FailSockets(bool fail) { failSockets_ = fail; }
  void FailSends(bool fail) { failSends_ = fail; }
  void FailCloses(bool fail) { failCloses_ = fail; }

  std::vector<std::vector<uint8_t>> requests() const { return requests_; }
  int openSockets() const { return static_cast<int>(sockets_.size()); }
  void ClearRequests() { requests_.clear(); }

  bool Resolve(const char* host, uint16_t port, keylib::SocketAddress& address) override;
  keylib::SocketHandle OpenSocket(const keylib::SocketAddress& address) override;
  bool Connect(keylib::SocketHandle socket, const keylib::SocketAddress& address,
               keylib::Deadline) override;
  bool SendAll(keylib::SocketHandle socket, std::span<const uint8_t> bytes, keylib::Deadline) override;
  bool ReceiveExact(keylib::SocketHandle socket, std::span<uint8_t> buffer, keylib::Deadline) override;
  bool CloseSocket(keylib::SocketHandle socket) override;
  uint32_t LastError() override { return lastError_; }

 private:
  struct Connection {
    std::pair<std::string, uint16_t> peer;
    bool connected = false;
    std::vector<uint8_t> reply;
    std::size_t replyRead = 0;
  };
  bool Fail(int errorNumber);

  std::vector<std::string> hosts_;
  std::map<std::pair<std::string, uint16_t>, Service> services_;
  std::map<keylib::SocketHandle, Connection> sockets_;
  std::vector<std::vector<uint8_t>> requests_;
  keylib::SocketHandle nextSocket_ = 300;
  bool failSockets_ = false;
  bool failSends_ = false;
  bool failCloses_ = false;
  uint32_t lastError_ = 0;
};

}  // namespace keysim
