// Grouping peers into clients and choosing whom to close.
#include "lockserver/client_accounting.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>

#include "lockserver/address_rules.h"

namespace lockserver {
namespace {

// Turns a peer address into the name of the client it counts against, and decides whether a
// newcomer's connection may join the held ones. Admit counts the held connections by client, then
// has Oldest search them with one of two qualifiers: one for the newcomer's own connections, one
// for clients that hold more than it would. Nothing is closed here: the result only carries an
// index into held.
std::string Text(int family, const void* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  ::inet_ntop(family, address, text, sizeof text);
  return text;
}

// The longest-waiting closable connection among those that qualify.
template <typename Qualifies>
std::optional<std::size_t> Oldest(std::span<const Held> held, Qualifies qualifies) {
  std::optional<std::size_t> oldest;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (!held[i].closable || !qualifies(held[i])) continue;
    if (!oldest || qualifies.Before(held[i], held[*oldest])) oldest = i;
  }
  return oldest;
}

}  // namespace

std::string ClientOf(const uint8_t (&address)[16], LoopbackOwner loopbackOwner) {
  if (IsLoopback(address)) {
    switch (loopbackOwner.kind) {
      case LoopbackOwner::Kind::User: return "uid " + std::to_string(loopbackOwner.uid);
      case LoopbackOwner::Kind::Nobody: return "loopback (no owner)";
      case LoopbackOwner::Kind::Unknown: break;
    }
    return "loopback";
  }
  if (std::memcmp(address, kMappedPrefix, sizeof kMappedPrefix) == 0)
    return Text(AF_INET, address + 12);
  uint8_t network[16] = {};
  std::memcpy(network, address, 8);
  return Text(AF_INET6, network) + "/64";
}

Admission Admit(std::span<const Held> held, std::string_view newcomer, int maxConnections,
                int maxPerClient) {
  std::map<std::string_view, int> counts;
  for (const Held& h : held) ++counts[h.client];
  const int mine = counts[newcomer];
  struct {
    std::string_view client;
    const std::map<std::string_view, int>& counts;
    int atLeast;
    bool operator()(const Held& h) const {
      return (client.empty() || h.client == client) && counts.at(h.client) >= atLeast;
    }
    // The biggest holder first, then the one that has waited longest.
    bool Before(const Held& a, const Held& b) const {
      const int ca = counts.at(a.client), cb = counts.at(b.client);
      return ca != cb ? ca > cb : a.since < b.since;
    }
  } own{newcomer, counts, 0}, bigger{{}, counts, mine + 2};

  if (mine >= maxPerClient) {
    if (const auto victim = Oldest(held, own)) return {true, victim};
    return {false, std::nullopt, RefusalReason::TooManyFromClient};
  }
  if (static_cast<int>(held.size()) < maxConnections) return {true, std::nullopt};
  if (const auto victim = Oldest(held, bigger)) return {true, victim};
  return {false, std::nullopt, RefusalReason::TooMany};
}

const char* RefusalText(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::NotAllowed: return "not in the allowed networks";
    case RefusalReason::TooMany: return "too many connections";
    case RefusalReason::TooManyFromClient: return "too many connections from this client";
    case RefusalReason::Other:
    case RefusalReason::kCount: break;
  }
  return "refused";
}

}  // namespace lockserver
