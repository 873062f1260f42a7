// One exchange with the key service: resolve, connect, send the request,
// receive the reply, close. Failed socket calls land in "ServerLog.txt".
#include "remote_client.h"

#include <cerrno>

#include "keylib/result_codes.h"

namespace keylib {
namespace {

constexpr const char* kCaption = "error";

}  // namespace

RemoteClient::RemoteClient(Network& network, ErrorReporter& errors, std::string host,
                           uint16_t port)
    : network_(network), errors_(errors), host_(std::move(host)), port_(port) {}

void RemoteClient::Report(const char* name, uint32_t errorNumber) {
  errors_.SetSavedError(errorNumber);
  errors_.ReportError(name, kCaption);
}

void RemoteClient::Close(SocketHandle socket) {
  if (!network_.CloseSocket(socket)) Report("closesocket", network_.LastError());
}

int32_t RemoteClient::Exchange(remote::Request code, std::span<const uint8_t> payload,
                               std::vector<uint8_t>& replyPayload) {
  std::lock_guard lock(exchangeMutex_);
  replyPayload.clear();
  // Nothing reaches the service before the connection stands, so these
  // failures are failures to send.
  SocketAddress address;
  if (!network_.Resolve(host_.c_str(), port_, address)) {
    Report("gethostbyname", network_.LastError());
    return kResultRemoteSend;
  }
  const SocketHandle socket = network_.OpenSocket(address);
  if (socket == kInvalidSocket) {
    Report("socket", network_.LastError());
    return kResultRemoteSend;
  }
  const std::vector<uint8_t> request = remote::EncodeRequest(code, payload);
  const int32_t result = ExchangeOn(socket, address, code, request, replyPayload);
  Close(socket);
  return result;
}

int32_t RemoteClient::ExchangeOn(SocketHandle socket, const SocketAddress& address,
                                 remote::Request code, std::span<const uint8_t> request,
                                 std::vector<uint8_t>& replyPayload) {
  if (!network_.Connect(socket, address)) {
    Report("connect", network_.LastError());
    return kResultRemoteSend;
  }
  if (!network_.SendAll(socket, request)) {
    Report("Common_send", network_.LastError());
    return kResultRemoteSend;
  }
  uint8_t headerBytes[remote::kReplyHeaderSize];
  if (!network_.ReceiveExact(socket, headerBytes)) {
    Report("Common_recv", network_.LastError());
    return kResultRemoteReceive;
  }
  remote::ReplyHeader header;
  if (!remote::ParseReplyHeader(headerBytes, code, header)) {
    Report("Common_recv", EBADMSG);
    return kResultRemoteReceive;
  }
  if (header.acknowledged != request.size()) return kResultRemoteLength;
  if (!remote::ReplyPayloadFits(code, header.result, header.payloadLength)) {
    Report("Common_recv", EBADMSG);
    return kResultRemoteReceive;
  }
  replyPayload.resize(header.payloadLength);
  if (!replyPayload.empty() && !network_.ReceiveExact(socket, replyPayload)) {
    Report("Common_recv", network_.LastError());
    replyPayload.clear();
    return kResultRemoteReceive;
  }
  return header.result;
}

}  // namespace keylib
