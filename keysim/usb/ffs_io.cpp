#include "keysim/usb/ffs_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace keysim::usb {
namespace {

constexpr std::size_t kChunk = 64 * 1024;  // a multiple of every bulk packet size
constexpr std::size_t kFullSpeedPacket = 64;

bool WriteWhole(int fd, const uint8_t* bytes, std::size_t size) {
  const ssize_t done = ::write(fd, bytes, size);
  return done == static_cast<ssize_t>(size);
}

// Reading an IN request's ep0 or writing an OUT request's stalls it.
bool StallSetup(int ep0, const SetupPacket& setup) {
  uint8_t none = 0;
  if (setup.deviceToHost()) {
    (void)!::read(ep0, &none, 0);
  } else {
    (void)!::write(ep0, &none, 0);
  }
  return true;
}

}  // namespace

bool ReadEvents(int ep0, std::vector<usb_functionfs_event>& events) {
  events.clear();
  usb_functionfs_event buffer[4];
  const ssize_t got = ::read(ep0, buffer, sizeof buffer);
  if (got < 0) return false;
  const std::size_t count = static_cast<std::size_t>(got) / sizeof buffer[0];
  events.assign(buffer, buffer + std::min<std::size_t>(count, 4));
  return true;
}

bool AnswerSetup(int ep0, const SetupPacket& setup, const ControlDecision& decision,
                 std::vector<uint8_t>& data) {
  switch (decision.action) {
    case ControlAction::Reply:
      return WriteWhole(ep0, decision.reply.data(), decision.reply.size());
    case ControlAction::ReceiveData: {
      data.assign(setup.length, 0);
      const ssize_t got = ::read(ep0, data.data(), data.size());
      if (got < 0) return false;
      data.resize(static_cast<std::size_t>(got));
      return true;
    }
    case ControlAction::Acknowledge: {
      uint8_t none = 0;
      return ::read(ep0, &none, 0) == 0;
    }
    case ControlAction::Stall:
      return StallSetup(ep0, setup);
    case ControlAction::LeavePending:
      return true;
  }
  return false;
}

bool Receive(int endpoint, std::span<uint8_t> buffer, std::size_t& count) {
  count = 0;
  while (count < buffer.size()) {
    const std::size_t want = std::min(buffer.size() - count, kChunk);
    const ssize_t got = ::read(endpoint, buffer.data() + count, want);
    if (got < 0) return false;
    count += static_cast<std::size_t>(got);
    if (got == 0 || static_cast<std::size_t>(got) % kFullSpeedPacket != 0) break;  // short packet
  }
  return true;
}

bool Send(int endpoint, std::span<const uint8_t> bytes) { return SendPadded(endpoint, bytes, 0); }

bool SendPadded(int endpoint, std::span<const uint8_t> bytes, uint64_t fill) {
  if (fill == 0 && bytes.size() <= kChunk) return WriteWhole(endpoint, bytes.data(), bytes.size());
  // Every piece but the last is a whole number of packets, so the host sees
  // one transfer.
  std::vector<uint8_t> chunk(kChunk);
  std::size_t sent = 0;
  uint64_t left = bytes.size() + fill;
  while (left > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(left, kChunk));
    std::fill(chunk.begin(), chunk.end(), uint8_t{0});
    const std::size_t fromBytes = std::min(piece, bytes.size() - std::min(sent, bytes.size()));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(sent, bytes.size())), fromBytes,
                chunk.begin());
    if (!WriteWhole(endpoint, chunk.data(), piece)) return false;
    sent += piece;
    left -= piece;
  }
  return true;
}

bool Discard(int endpoint, uint64_t length) {
  std::vector<uint8_t> chunk(kChunk);
  while (length > 0) {
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(length, kChunk));
    if (!Receive(endpoint, std::span<uint8_t>(chunk.data(), want), got)) return false;
    if (got < want) break;
    length -= got;
  }
  return true;
}

void Halt(int endpoint, bool in) {
  uint8_t none = 0;
  if (in) {
    (void)!::read(endpoint, &none, 0);
  } else {
    (void)!::write(endpoint, &none, 0);
  }
}

}  // namespace keysim::usb
