// The key services a remote command asks: the --remote values, each a
// HOST[:PORT] or an @FILE with one address a line. Whatever finds services
// some other way adds its addresses to the same list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lockctl {

struct ServerAddress {
  std::string host;
  uint16_t port = 0;
  // "host:4770", "[::1]:4770": as the service is named in lockctl's output.
  std::string text() const;
};

// At most this many services in one command.
inline constexpr std::size_t kMaxServers = 4096;

// Adds address unless the list has it already; false when the list is full.
bool AddServer(std::vector<ServerAddress>& servers, const ServerAddress& address);

// The addresses of a server file's text: one HOST[:PORT] a line, '#' starts
// a comment, blank lines are skipped; the default port where none is given.
// False with error ("FILE:LINE: why") at the first line that is no address.
bool ParseServerLines(const std::string& text, const std::string& fileName,
                      std::vector<ServerAddress>& servers, std::string& error);

// The services the --remote values name, in order, each once; @FILE read
// from disk. False with error in words.
bool CollectServers(const std::vector<std::string>& remotes, std::vector<ServerAddress>& servers,
                    std::string& error);

}  // namespace lockctl
