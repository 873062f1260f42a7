#include "lockctl/server_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "keylib/remote_protocol.h"
#include "lockctl/options.h"

namespace lockctl {
namespace {

constexpr std::size_t kMostFileBytes = 1024 * 1024;

std::string Trimmed(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

bool TooMany(std::string& error) {
  error = "more than " + std::to_string(kMaxServers) + " services";
  return false;
}

bool ReadServerFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  if (text.size() <= kMostFileBytes) return true;
  error = path + ": larger than a server list may be";
  return false;
}

}  // namespace

bool ParseServerAddress(const std::string& text, ServerAddress& address) {
  std::string_view rest = text;
  address.transport = Transport::Default;
  for (const auto& [scheme, transport] : {std::pair{"tls://", Transport::Tls}, {"plain://", Transport::Plain}})
    if (rest.starts_with(scheme)) {
      rest.remove_prefix(std::string_view(scheme).size());
      address.transport = transport;
    }
  if (!ParseRemoteAddress(std::string(rest), address.host, address.port)) return false;
  if (address.port == 0) address.port = keylib::remote::kDefaultPort;
  return true;
}

std::string ServerAddress::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool AddServer(std::vector<ServerAddress>& servers, const ServerAddress& address) {
  for (const ServerAddress& known : servers)
    if (known.host == address.host && known.port == address.port) return true;
  if (servers.size() >= kMaxServers) return false;
  servers.push_back(address);
  return true;
}

bool ParseServerLines(const std::string& text, const std::string& fileName,
                      std::vector<ServerAddress>& servers, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string word = Trimmed(line.substr(0, line.find('#')));
    if (word.empty()) continue;
    ServerAddress address;
    if (!ParseServerAddress(word, address)) {
      error = fileName + ":" + std::to_string(number) + ": not a service address: '" + word +
              "' ([tls://|plain://]HOST[:PORT])";
      return false;
    }
    if (!AddServer(servers, address)) return TooMany(error);
  }
  return true;
}

bool CollectServers(const std::vector<std::string>& remotes, const ServiceFinder& find,
                    std::vector<ServerAddress>& servers, std::string& error) {
  for (const std::string& remote : remotes) {
    if (remote == "auto") {
      std::vector<ServerAddress> found;
      if (!find(found, error)) return false;
      for (const ServerAddress& address : found)
        if (!AddServer(servers, address)) return TooMany(error);
      continue;
    }
    if (remote.starts_with('@')) {
      std::string text;
      if (!ReadServerFile(remote.substr(1), text, error)) return false;
      if (!ParseServerLines(text, remote.substr(1), servers, error)) return false;
      continue;
    }
    ServerAddress address;
    if (!ParseServerAddress(remote, address)) {
      error = "not a remote address: '" + remote + "'";
      return false;
    }
    if (!AddServer(servers, address)) return TooMany(error);
  }
  return true;
}

}  // namespace lockctl
