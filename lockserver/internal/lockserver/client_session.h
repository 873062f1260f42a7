// The life of one client connection on its loop's thread: TLS handshake,
// then requests read and answered one at a time until the client closes,
// stays silent too long or sends something wrong. Nothing here waits: each
// call does what the socket allows and returns; the request itself goes to
// the key service, whose reply comes back through the loop (OnReply).
//
// Every whole request, from its first byte, has one deadline, and so has
// every whole reply: a peer that sends or takes bytes one by one can't
// stretch either. The loop checks them (CheckDeadline).
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keylib/remote_protocol.h"
#include "lockserver/admitted.h"
#include "lockserver/event_loop.h"
#include "lockserver/key_service.h"
#include "lockserver/metrics.h"
#include "lockserver/transport.h"

namespace lockserver {

class ConnectionLoop;

class ClientSession final : public Watcher {
 public:
  using Clock = std::chrono::steady_clock;
  // tls: the transport's handshake comes first.
  ClientSession(std::unique_ptr<Admitted> admitted, std::unique_ptr<Transport> transport, bool tls,
                KeyService& service, const Timeouts& timeouts, ConnectionLoop& loop);

  // The socket's readiness changed (edge-triggered epoll events); the loop
  // settles the session afterwards.
  void OnEvents(uint32_t events) override;
  // The same, without settling.
  void OnReady(uint32_t events);
  // The reply to the request being served.
  void OnReply(std::vector<uint8_t> reply);
  // Ends the connection, with a log line, when its deadline has passed.
  void CheckDeadline(Clock::time_point now);
  // Ends the connection now, with "ADDRESS: why" logged unless why is null.
  void Close(const char* why);
  // The service stops: a request already read (or in the socket) is still
  // answered; then, or at once when there is none, the session ends.
  void Drain();
  bool finished() const { return phase_ == Phase::Finished; }
  Admitted& admitted() { return *admitted_; }
  // When the session ends unless it moves on; max while served.
  Clock::time_point deadline() const;
  // The deadline as its loop filed it.
  Clock::time_point filedDeadline() const { return filedDeadline_; }
  void FiledDeadline(Clock::time_point when) { filedDeadline_ = when; }

 private:
  enum class Phase { Handshake, Waiting, Reading, Serving, Writing, Finished };
  // Each step returns true when it moved on and the next may run at once.
  bool Advance();
  bool Handshake();
  bool ReadRequest();
  bool TakeRequest();
  bool WriteReply();
  void Refuse(keylib::remote::HeaderCheck check);
  void Reply(std::vector<uint8_t> reply, bool thenClose);
  void AwaitRequest();
  void EndIfDrained();
  void ReplyFailed(const char* why);
  void Fail(const char* what, const char* why);
  const char* ReadingWhat() const;

  std::unique_ptr<Admitted> admitted_;
  std::unique_ptr<Transport> transport_;
  KeyService& service_;
  const Timeouts& timeouts_;
  ConnectionLoop& loop_;
  const OpenConnection open_;
  Phase phase_ = Phase::Waiting;
  Clock::time_point deadline_;
  Clock::time_point servedSince_;
  bool readable_ = true;  // no read has found the socket dry since it last became ready
  bool peerEnded_ = false;  // the peer has closed or shut down its end
  uint8_t in_[keylib::remote::kMaxRequestSize];
  std::size_t inLength_ = 0;
  std::vector<uint8_t> out_;
  std::size_t outDone_ = 0;
  bool closeAfterReply_ = false;  // a refusal: the connection ends with it
  bool draining_ = false;         // the service stops: no request after those read
  Clock::time_point filedDeadline_ = Clock::time_point::max();
};

}  // namespace lockserver
