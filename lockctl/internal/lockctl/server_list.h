// The key services a remote command asks: the --remote values, each a
// [tls://|plain://]HOST[:PORT], an @FILE with one address a line, or "auto"
// for the services found on the network.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lockctl {

// How a service is spoken to: TLS when the TLS settings are given, unless
// its address (or its DNS-SD announcement) says.
enum class Transport { Default, Plain, Tls };

struct ServerAddress {
  std::string host;
  uint16_t port = 0;
  Transport transport = Transport::Default;
  // "host:4770", "[::1]:4770": as the service is named in lockctl's output.
  std::string text() const;
};

// At most this many services in one command.
inline constexpr std::size_t kMaxServers = 4096;

// "[tls://|plain://]HOST[:PORT]", the port 4770 when none is given; false
// when malformed.
bool ParseServerAddress(const std::string& text, ServerAddress& address);

// Adds address unless the list has it already; false when the list is full.
bool AddServer(std::vector<ServerAddress>& servers, const ServerAddress& address);

// The addresses of a server file's text: one HOST[:PORT] a line, '#' starts
// a comment, blank lines are skipped; the default port where none is given.
// False with error ("FILE:LINE: why") at the first line that is no address.
bool ParseServerLines(const std::string& text, const std::string& fileName,
                      std::vector<ServerAddress>& servers, std::string& error);

// Finds the services on the network for "auto"; false with error in words.
using ServiceFinder = std::function<bool(std::vector<ServerAddress>& found, std::string& error)>;

// The services the --remote values name, in order, each once; @FILE read
// from disk, "auto" asked of find. False with error in words.
bool CollectServers(const std::vector<std::string>& remotes, const ServiceFinder& find,
                    std::vector<ServerAddress>& servers, std::string& error);

}  // namespace lockctl
