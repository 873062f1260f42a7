// Where lockserver listens: the sockets systemd hands over (socket
// activation, sd_listen_fds(3)), or those it binds itself, one for each
// address. Either way non-blocking, with TCP_NODELAY for the connections
// they accept.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lockserver {

// The listening stream sockets systemd passed to this process; empty when
// none. Anything else it passed is closed, with a warning.
std::vector<int> SystemdListeners();
// A listening TCP socket on the numeric address and port (an IPv6 one
// IPv6-only); -1 with the reason.
int BindListener(const std::string& host, uint16_t port, std::string& error);
// True when every socket listens on a loopback address.
bool AllLoopback(const std::vector<int>& listeners);
// The port of the first socket that listens beyond loopback (the one a
// DNS-SD announcement names); 0 when there is none.
uint16_t PortBeyondLoopback(const std::vector<int>& listeners);
std::string ListenerText(int fd);

}  // namespace lockserver
