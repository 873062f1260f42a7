// Telling systemd what the service is doing (sd_notify(3)), for Type=notify
// and Type=notify-reload. Does nothing when systemd did not start us with a
// notification socket (NOTIFY_SOCKET).
#pragma once
#include <cstdint>
#include <string>

namespace lockserver {

// Listening and serving; also the end of a reload.
void NotifyReady();
// A reload begins (SIGHUP); NotifyReady ends it.
void NotifyReloading();
void NotifyStopping();
// A line for systemctl status.
void NotifyStatus(const std::string& text);

// The messages, pure. A reload carries the monotonic clock's time in
// microseconds: systemd takes only a RELOADING=1 sent after its SIGHUP.
std::string ReloadingMessage(uint64_t monotonicMicroseconds);
std::string StatusMessage(const std::string& text);

}  // namespace lockserver
