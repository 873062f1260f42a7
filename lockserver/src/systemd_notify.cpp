#include "lockserver/systemd_notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include "lockserver/log.h"

namespace lockserver {
namespace {

uint64_t MonotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void Send(const std::string& message) { ::sd_notify(0, message.c_str()); }

}  // namespace

std::string ReloadingMessage(uint64_t monotonicMicroseconds) {
  return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(monotonicMicroseconds);
}

std::string StatusMessage(const std::string& text) {
  // One field: a newline in the text would start another.
  return "STATUS=" + OneLine(text);
}

void NotifyReady() { Send("READY=1"); }
void NotifyReloading() { Send(ReloadingMessage(MonotonicMicroseconds())); }
void NotifyStopping() { Send("STOPPING=1"); }
void NotifyStatus(const std::string& text) { Send(StatusMessage(text)); }

}  // namespace lockserver
