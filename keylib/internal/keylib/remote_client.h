// The client side of remote mode: request-and-reply exchanges with the key
// service over one kept connection, every failed socket call reported.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keylib/error_log.h"
#include "keylib/network.h"
#include "keylib/remote_connection.h"
#include "keylib/remote_protocol.h"

namespace keylib {

class RemoteClient {
 public:
  RemoteClient(Network& network, ErrorReporter& errors, std::string host, uint16_t port);
  ~RemoteClient();  // closes the connection
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  // Sends the request and receives the reply's result and payload. Returns the
  // service's result code, or -1088, -1089, -2003 when the exchange failed.
  // The connection stays open for the next exchange; one the service closed
  // in between is opened again and the request sent once more, as long as
  // nothing of the reply came.
  int32_t Exchange(remote::Request code, std::span<const uint8_t> payload,
                   std::vector<uint8_t>& replyPayload);

  // The forwarded operations; outputs are written only on success. path is a
  // buffer of kKeyPathSize bytes.
  int32_t LocateKey(int32_t n, char* path);
  int32_t ReadIdVersion(uint32_t& id, int32_t& version, const char* path);
  int32_t ReadLongId(uint8_t* longId, const char* path);
  int32_t ReadRunTime(uint32_t& periods, uint32_t& countdown, const char* path);

 private:
  // A read request for the key path, its 8-byte outputs in out on success.
  int32_t ReadFixed(remote::Request code, const char* path, uint8_t* out, std::size_t size);
  // Resolves, opens and connects; false after reporting the failed call.
  bool Connect();
  // One exchange on the open connection: the result, or nothing when the
  // service had closed the reused connection before it took the request.
  std::optional<int32_t> ExchangeOn(remote::Request code, std::span<const uint8_t> request,
                                    std::vector<uint8_t>& replyPayload);
  // The rest of the reply after its first byte, in header[0].
  int32_t ReceiveReply(remote::Request code, std::size_t requestSize,
                       uint8_t (&header)[remote::kReplyHeaderSize], Deadline deadline,
                       std::vector<uint8_t>& replyPayload);
  void Disconnect();
  void Report(const char* name, uint32_t errorNumber);
  void Close(SocketHandle socket);
  Deadline NextDeadline() const;

  Network& network_;
  ErrorReporter& errors_;
  std::string host_;
  uint16_t port_;
  std::mutex exchangeMutex_;  // one exchange at a time per library
  ServiceConnection connection_;
};

}  // namespace keylib
