// Reading requests, refusing bad ones, writing replies.
#include "connection.h"

#include "log.h"
#include "metrics.h"

namespace lockserver {
namespace {

using keylib::remote::HeaderCheck;
using keylib::remote::kRequestHeaderSize;
using Clock = std::chrono::steady_clock;

// Serves one connection on the calling thread: a request is read, passed to the key service and
// answered before the next is read. ServeOne does one such exchange and ServeConnection repeats it
// while it returns Next. Stop ends the connection after a normal close, a refusal, or a failure
// that Fail has logged. Activity is told of each stage as it is reached.
enum class Step { Next, Stop };

const char* StatusText(IoStatus status) {
  switch (status) {
    case IoStatus::TimedOut: return "timed out";
    case IoStatus::Closed: return "closed by the client";
    default: return "connection failed";
  }
}

Step Fail(const std::string& peer, const char* what, IoStatus status) {
  LogLine(PeerPriority::Notice, peer + ": " + what + ": " + StatusText(status));
  return Step::Stop;
}

// One request read and answered. The whole request, from its first byte,
// has one deadline, and so has the whole reply: a peer that sends or takes
// bytes one by one can't stretch either.
Step ServeOne(Stream& stream, KeyService& service, const Timeouts& timeouts,
              const std::string& peer, Activity& activity) {
  uint8_t header[kRequestHeaderSize];
  activity.Waiting();
  // The first byte is read alone so that the idle time covers only the silence before a request,
  // and so that a close here can be told from one in mid-request.
  IoStatus status = stream.Read(std::span(header, 1), Clock::now() + timeouts.idle);
  if (status == IoStatus::Closed) return Step::Stop;  // the normal end
  if (status != IoStatus::Ok) return Fail(peer, "waiting for a request", status);
  activity.Reading();
  // Set once and used for the header, the payload and a refusal. With the default 5 seconds, a
  // header that takes 3 leaves 2 for the payload.
  const auto requestDeadline = Clock::now() + timeouts.request;
  status = stream.Read(std::span(header + 1, kRequestHeaderSize - 1), requestDeadline);
  if (status != IoStatus::Ok) return Fail(peer, "reading a request header", status);

  keylib::remote::RequestHeader parsed;
  const HeaderCheck check = keylib::remote::ParseRequestHeader(header, parsed);
  if (check != HeaderCheck::Ok) {
    ServiceMetrics().CountRefusedRequest();
    LogLine(PeerPriority::Warning, peer + ": refused: " + keylib::remote::HeaderCheckText(check));
    // The outcome is ignored, since the connection ends either way.
    stream.Write(RefusalReply(header, kRequestHeaderSize), requestDeadline);
    return Step::Stop;
  }
  uint8_t payload[keylib::remote::kMaxKeyPathLength];
  const std::span<uint8_t> body(payload, parsed.payloadLength);
  status = stream.Read(body, requestDeadline);
  if (status != IoStatus::Ok) return Fail(peer, "reading a request", status);

  activity.Served();
  // Lives until the function returns, so it spans both serving and writing, even when the write
  // fails.
  const ExchangeTimer exchange;
  const std::vector<uint8_t> reply = service.Serve(parsed, body);
  // The reply gets a new deadline, so time spent serving isn't taken from it.
  status = stream.Write(reply, Clock::now() + timeouts.request);
  if (status != IoStatus::Ok) return Fail(peer, "writing a reply", status);
  return Step::Next;
}

}  // namespace

void ServeConnection(Stream& stream, KeyService& service, const Timeouts& timeouts,
                     const std::string& peer, Activity& activity) {
  while (ServeOne(stream, service, timeouts, peer, activity) == Step::Next) {
  }
}

}  // namespace lockserver
