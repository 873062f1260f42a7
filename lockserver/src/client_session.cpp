// Reading requests, refusing bad ones, writing replies.
#include "lockserver/client_session.h"

#include <sys/epoll.h>

#include <cstring>

#include "lockserver/connection_loop.h"
#include "lockserver/log.h"

namespace lockserver {

using keylib::remote::HeaderCheck;
using keylib::remote::kRequestHeaderSize;

ClientSession::ClientSession(std::unique_ptr<Admitted> admitted, std::unique_ptr<Transport> transport,
                             bool tls, KeyService& service, const Timeouts& timeouts,
                             ConnectionLoop& loop)
    : admitted_(std::move(admitted)),
      transport_(std::move(transport)),
      service_(service),
      timeouts_(timeouts),
      loop_(loop) {
  if (tls) {
    phase_ = Phase::Handshake;
    deadline_ = Clock::now() + timeouts_.request;  // one for the whole handshake
  } else {
    AwaitRequest();
  }
}

void ClientSession::OnEvents(uint32_t events) {
  OnReady(events);
  loop_.Settle(this);  // may end the session: nothing after it
}

void ClientSession::OnReady(uint32_t events) {
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) peerEnded_ = true;
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readable_ = true;
  while (Advance()) {
  }
  EndIfDrained();
}

void ClientSession::OnReply(std::vector<uint8_t> reply) {
  Reply(std::move(reply), false);
  while (Advance()) {
  }
  EndIfDrained();
}

void ClientSession::Drain() {
  draining_ = true;
  if (phase_ == Phase::Handshake) phase_ = Phase::Finished;  // no request yet
  readable_ = true;  // whatever reached the socket is read first
  while (Advance()) {
  }
  EndIfDrained();
}

// Draining, a session waiting for a request with none in its socket or
// buffers is done.
void ClientSession::EndIfDrained() {
  if (draining_ && phase_ == Phase::Waiting && !readable_ && !transport_->Buffered())
    phase_ = Phase::Finished;
}

void ClientSession::Close(const char* why) {
  if (why != nullptr) LogLine(Priority::Notice, admitted_->address + " (" + admitted_->client + "): " + why);
  phase_ = Phase::Finished;
}

ClientSession::Clock::time_point ClientSession::deadline() const {
  return phase_ == Phase::Serving || phase_ == Phase::Finished ? Clock::time_point::max() : deadline_;
}

bool ClientSession::Advance() {
  switch (phase_) {
    case Phase::Handshake: return Handshake();
    case Phase::Waiting:
    case Phase::Reading: return ReadRequest();
    case Phase::Writing: return WriteReply();
    case Phase::Serving:
    case Phase::Finished: return false;
  }
  return false;
}

bool ClientSession::Handshake() {
  const Step step = transport_->Handshake();
  if (step == Step::WantRead || step == Step::WantWrite) return false;
  ServiceMetrics().CountTlsHandshake(step == Step::Done);
  if (step != Step::Done) {
    LogLine(PeerPriority::Warning,
            admitted_->address + ": TLS handshake failed: " + keylib::tls::LastErrorText());
    phase_ = Phase::Finished;
    return false;
  }
  AwaitRequest();
  return true;
}

void ClientSession::AwaitRequest() {
  phase_ = Phase::Waiting;
  deadline_ = Clock::now() + timeouts_.idle;
  admitted_->activity->Waiting();
}

// Bytes of a pipelined request may already be here: they are taken first.
bool ClientSession::ReadRequest() {
  if (TakeRequest()) return true;
  if (!readable_ && !transport_->Buffered()) return false;
  std::size_t got = 0;
  const Step step = transport_->Read(std::span(in_ + inLength_, sizeof in_ - inLength_), got);
  switch (step) {
    case Step::Done:
      if (transport_->Drained() && !peerEnded_) readable_ = false;
      if (inLength_ == 0) {
        phase_ = Phase::Reading;
        deadline_ = Clock::now() + timeouts_.request;
        admitted_->activity->Reading();
      }
      inLength_ += got;
      return true;
    case Step::WantRead: readable_ = false; return false;
    case Step::WantWrite: return false;
    case Step::Closed:
      if (phase_ == Phase::Waiting) {  // the normal end
        phase_ = Phase::Finished;
        return false;
      }
      Fail(ReadingWhat(), "closed by the client");
      return false;
    case Step::Failed:
      Fail(phase_ == Phase::Waiting ? "waiting for a request" : ReadingWhat(), "connection failed");
      return false;
  }
  return false;
}

// A whole request in the buffer goes to the service (or is refused); false
// while it isn't whole.
bool ClientSession::TakeRequest() {
  if (inLength_ < kRequestHeaderSize) return false;
  keylib::remote::RequestHeader header;
  const HeaderCheck check =
      keylib::remote::ParseRequestHeader(std::span(in_, kRequestHeaderSize), header);
  if (check != HeaderCheck::Ok) {
    Refuse(check);
    return true;
  }
  const std::size_t size = kRequestHeaderSize + header.payloadLength;
  if (inLength_ < size) return false;
  phase_ = Phase::Serving;
  admitted_->activity->Served();
  servedSince_ = Clock::now();
  service_.Serve(header, std::span(in_ + kRequestHeaderSize, header.payloadLength),
                 [&loop = loop_, id = admitted_->id](std::vector<uint8_t> reply) {
                   loop.PostReply(id, std::move(reply));
                 });
  std::memmove(in_, in_ + size, inLength_ - size);
  inLength_ -= size;
  return true;
}

void ClientSession::Refuse(HeaderCheck check) {
  ServiceMetrics().CountRefusedRequest();
  LogLine(PeerPriority::Warning,
          admitted_->address + ": refused: " + keylib::remote::HeaderCheckText(check));
  // The request's deadline, from its first byte, holds for the refusal too.
  const Clock::time_point deadline = deadline_;
  Reply(RefusalReply(std::span(in_, kRequestHeaderSize), kRequestHeaderSize), true);
  deadline_ = deadline;
}

void ClientSession::Reply(std::vector<uint8_t> reply, bool thenClose) {
  out_ = std::move(reply);
  outDone_ = 0;
  closeAfterReply_ = thenClose;
  phase_ = Phase::Writing;
  deadline_ = Clock::now() + timeouts_.request;
}

bool ClientSession::WriteReply() {
  std::size_t wrote = 0;
  const Step step = transport_->Write(std::span(out_).subspan(outDone_), wrote);
  if (step == Step::WantRead || step == Step::WantWrite) return false;
  if (step != Step::Done) {
    // A refused client's failure to take its refusal is no news.
    if (closeAfterReply_)
      phase_ = Phase::Finished;
    else
      ReplyFailed(step == Step::Closed ? "closed by the client" : "connection failed");
    return false;
  }
  outDone_ += wrote;
  if (outDone_ < out_.size()) return true;
  if (closeAfterReply_) {
    phase_ = Phase::Finished;
    return false;
  }
  ServiceMetrics().ObserveExchange(Clock::now() - servedSince_);
  if (inLength_ > 0) {
    phase_ = Phase::Reading;
    deadline_ = Clock::now() + timeouts_.request;
    admitted_->activity->Reading();
  } else {
    AwaitRequest();
  }
  return true;
}

void ClientSession::CheckDeadline(Clock::time_point now) {
  if (phase_ == Phase::Serving || phase_ == Phase::Finished || now < deadline_) return;
  switch (phase_) {
    case Phase::Handshake:
      ServiceMetrics().CountTlsHandshake(false);
      LogLine(PeerPriority::Warning, admitted_->address + ": TLS handshake timed out");
      break;
    case Phase::Waiting: Fail("waiting for a request", "timed out"); break;
    case Phase::Reading: Fail(ReadingWhat(), "timed out"); break;
    case Phase::Writing:
      if (!closeAfterReply_) ReplyFailed("timed out");
      break;
    default: break;
  }
  phase_ = Phase::Finished;
}

// The exchange's time counts up to the reply's end, written or not.
void ClientSession::ReplyFailed(const char* why) {
  ServiceMetrics().ObserveExchange(Clock::now() - servedSince_);
  Fail("writing a reply", why);
}

void ClientSession::Fail(const char* what, const char* why) {
  LogLine(PeerPriority::Notice, admitted_->address + ": " + what + ": " + why);
  phase_ = Phase::Finished;
}

const char* ClientSession::ReadingWhat() const {
  return inLength_ < kRequestHeaderSize ? "reading a request header" : "reading a request";
}

}  // namespace lockserver
