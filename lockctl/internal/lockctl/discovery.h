// Key services on the local network, found over DNS-SD (mDNS) through the
// system's Avahi daemon: lockserver announces itself as _keytools-lock._tcp.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "lockctl/found_service.h"

namespace lockctl {

inline constexpr const char* kLockServiceType = "_keytools-lock._tcp";
inline constexpr std::chrono::milliseconds kDiscoverBudget{2000};

// The services that answer within budget on any interface, each with its
// address, port and TXT records resolved; sorted, each once. Ends sooner
// when the daemon has told all it knows and every service is resolved.
// Without the Avahi daemon (or D-Bus): nothing, and error says why.
std::vector<FoundService> Discover(std::chrono::milliseconds budget, std::string& error);

}  // namespace lockctl
