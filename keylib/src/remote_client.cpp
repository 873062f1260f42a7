// Exchanges with the key service over a kept connection: resolve, connect,
// then request after request; a connection the service closed while it sat
// unused is opened again once. Failed socket calls land in "ServerLog.txt".
#include "keylib/remote_client.h"

#include <algorithm>
#include <cerrno>

#include "keylib/result_codes.h"

namespace keylib {
namespace {

constexpr const char* kCaption = "error";

// How a send or a read shows that the other end had closed the connection.
bool ClosedByService(uint32_t errorNumber) {
  return errorNumber == ECONNRESET || errorNumber == EPIPE || errorNumber == ECONNABORTED;
}

// After a failed exchange the stream's state is unknown: it is not used again.
bool EndsConnection(int32_t result) {
  return result == kResultRemoteSend || result == kResultRemoteReceive ||
         result == kResultRemoteLength;
}

}  // namespace

RemoteClient::RemoteClient(Network& network, ErrorReporter& errors, std::string host,
                           uint16_t port)
    : network_(network), errors_(errors), host_(std::move(host)), port_(port),
      connection_(network) {}

RemoteClient::~RemoteClient() {
  std::lock_guard lock(exchangeMutex_);
  Disconnect();
}

void RemoteClient::Report(const char* name, uint32_t errorNumber) {
  errors_.SetSavedError(errorNumber);
  errors_.ReportError(name, kCaption);
}

void RemoteClient::Close(SocketHandle socket) {
  if (!network_.CloseSocket(socket)) Report("closesocket", network_.LastError());
}

void RemoteClient::Disconnect() {
  if (connection_.open()) Close(connection_.Release());
}

Deadline RemoteClient::NextDeadline() const {
  return std::min(std::chrono::steady_clock::now() + network_.TimeLimit(), network_.FinalDeadline());
}

int32_t RemoteClient::Exchange(remote::Request code, std::span<const uint8_t> payload,
                               std::vector<uint8_t>& replyPayload) {
  std::lock_guard lock(exchangeMutex_);
  replyPayload.clear();
  const std::vector<uint8_t> request = remote::EncodeRequest(code, payload);
  // Nothing reaches the service before the connection stands, so these
  // failures are failures to send.
  if (!connection_.open() && !Connect()) return kResultRemoteSend;
  std::optional<int32_t> result = ExchangeOn(code, request, replyPayload);
  if (!result) {  // the service had closed it: once more, on a fresh connection
    Disconnect();
    if (!Connect()) return kResultRemoteSend;
    result = ExchangeOn(code, request, replyPayload);
  }
  if (EndsConnection(*result))
    Disconnect();
  else
    connection_.MarkServed();
  return *result;
}

bool RemoteClient::Connect() {
  SocketAddress address;
  if (!network_.Resolve(host_.c_str(), port_, address)) {
    Report("gethostbyname", network_.LastError());
    return false;
  }
  const SocketHandle socket = network_.OpenSocket(address);
  if (socket == kInvalidSocket) {
    Report("socket", network_.LastError());
    return false;
  }
  if (!network_.Connect(socket, address, NextDeadline())) {
    Report("connect", network_.LastError());
    Close(socket);
    return false;
  }
  connection_.Adopt(socket);
  return true;
}

std::optional<int32_t> RemoteClient::ExchangeOn(remote::Request code,
                                                std::span<const uint8_t> request,
                                                std::vector<uint8_t>& replyPayload) {
  // Only a reused connection may have been closed by the service meanwhile
  // (its idle time-out); a fresh one that fails is reported at once.
  const bool reused = connection_.reused();
  if (!network_.SendAll(connection_.socket(), request, NextDeadline())) {
    if (reused && ClosedByService(network_.LastError())) return std::nullopt;
    Report("Common_send", network_.LastError());
    return kResultRemoteSend;
  }
  // The first byte is read alone: it tells whether anything of the reply
  // came, after which the request is never sent again.
  const Deadline deadline = NextDeadline();
  uint8_t header[remote::kReplyHeaderSize];
  if (!network_.ReceiveExact(connection_.socket(), std::span(header, 1), deadline)) {
    if (reused && ClosedByService(network_.LastError())) return std::nullopt;
    Report("Common_recv", network_.LastError());
    return kResultRemoteReceive;
  }
  return ReceiveReply(code, request.size(), header, deadline, replyPayload);
}

int32_t RemoteClient::ReceiveReply(remote::Request code, std::size_t requestSize,
                                   uint8_t (&header)[remote::kReplyHeaderSize], Deadline deadline,
                                   std::vector<uint8_t>& replyPayload) {
  const SocketHandle socket = connection_.socket();
  if (!network_.ReceiveExact(socket, std::span(header).subspan(1), deadline)) {
    Report("Common_recv", network_.LastError());
    return kResultRemoteReceive;
  }
  remote::ReplyHeader parsed;
  if (!remote::ParseReplyHeader(header, code, parsed)) {
    Report("Common_recv", EBADMSG);
    return kResultRemoteReceive;
  }
  if (parsed.acknowledged != requestSize) return kResultRemoteLength;
  if (!remote::ReplyPayloadFits(code, parsed.result, parsed.payloadLength)) {
    Report("Common_recv", EBADMSG);
    return kResultRemoteReceive;
  }
  replyPayload.resize(parsed.payloadLength);
  if (!replyPayload.empty() && !network_.ReceiveExact(socket, replyPayload, deadline)) {
    Report("Common_recv", network_.LastError());
    replyPayload.clear();
    return kResultRemoteReceive;
  }
  return parsed.result;
}

}  // namespace keylib
