// The service announced over DNS-SD (mDNS) through the system's Avahi daemon,
// so that clients on the local network find it without being told where it
// is: type _keytools-lock._tcp, instance "lockserver on HOST", TXT records
// txtvers=1, proto=1 (the wire format's version) and tls=required|none.
// Avahi runs on a thread of its own: the service's loops never wait on D-Bus.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lockserver {

inline constexpr const char* kServiceType = "_keytools-lock._tcp";

// "lockserver on HOST", cut to the 63 bytes a DNS label holds (never in the
// middle of a UTF-8 character).
std::string InstanceName(std::string_view host);
// The TXT records, in order.
std::vector<std::string> TxtRecords(bool tls);

class Announcement {
 public:
  // Announces the service on port for as long as the object lives. Null
  // when it can't (no D-Bus system bus), with the reason in notice; without
  // the Avahi daemon it waits for one, notice saying so. When the daemon
  // starts or restarts later the service is announced again. Notice is
  // empty when the announcement is under way; later events are logged.
  static std::unique_ptr<Announcement> Start(uint16_t port, bool tls, std::string& notice);
  ~Announcement();
  Announcement(const Announcement&) = delete;
  Announcement& operator=(const Announcement&) = delete;

  struct State;

 private:
  explicit Announcement(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lockserver
