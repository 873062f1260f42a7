#include "lockctl/discovery.h"

#include <net/if.h>

#include <memory>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

namespace lockctl {
namespace {

struct PollFree {
  void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct ClientFree {
  void operator()(AvahiClient* client) const { avahi_client_free(client); }
};

struct Browse {
  std::vector<FoundService> found;
  int resolving = 0;
  bool allForNow = false;
  std::string error;
};

bool LinkLocal(const AvahiAddress& address) {
  return address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xFE &&
         (address.data.ipv6.address[1] & 0xC0) == 0x80;
}

// The numeric address; a link-local one names its interface, without which
// it means nothing.
std::string AddressText(const AvahiAddress& address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(text, sizeof text, &address);
  std::string result = text;
  char name[IF_NAMESIZE] = {};
  if (LinkLocal(address) && interface >= 0 && if_indextoname(static_cast<unsigned>(interface), name))
    result += std::string("%") + name;
  return result;
}

std::vector<std::string> TxtStrings(AvahiStringList* txt) {
  std::vector<std::string> records;
  for (; txt; txt = avahi_string_list_get_next(txt))
    records.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(txt)),
                         avahi_string_list_get_size(txt));
  return records;
}

void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
              const char* name, const char*, const char*, const char* host, const AvahiAddress* address,
              uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
  Browse& browse = *static_cast<Browse*>(data);
  if (event == AVAHI_RESOLVER_FOUND && address) {
    FoundService service{name ? name : "", host ? host : "", AddressText(*address, interface), port};
    ApplyTxt(TxtStrings(txt), service);
    browse.found.push_back(std::move(service));
  }
  avahi_service_resolver_free(resolver);
  --browse.resolving;
}

void Browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
  Browse& browse = *static_cast<Browse*>(data);
  AvahiClient* client = avahi_service_browser_get_client(browser);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // Resolved on the protocol it was seen on: its IPv4 address for an
      // IPv4 sighting, its IPv6 one for an IPv6 sighting.
      if (avahi_service_resolver_new(client, interface, protocol, name, type, domain, protocol,
                                     AvahiLookupFlags(0), Resolved, &browse))
        ++browse.resolving;
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW: browse.allForNow = true; break;
    case AVAHI_BROWSER_FAILURE:
      browse.error = std::string("DNS-SD browsing failed: ") + avahi_strerror(avahi_client_errno(client));
      break;
    default: break;
  }
}

void ClientChanged(AvahiClient* client, AvahiClientState state, void* data) {
  Browse& browse = *static_cast<Browse*>(data);
  if (state == AVAHI_CLIENT_FAILURE)
    browse.error = std::string("lost the Avahi daemon: ") + avahi_strerror(avahi_client_errno(client));
}

std::string NoClient(int error) {
  if (error == AVAHI_ERR_NO_DAEMON)
    return "no DNS-SD: the Avahi daemon is not running (or there is no D-Bus system bus)";
  return std::string("no DNS-SD: ") + avahi_strerror(error);
}

}  // namespace

std::vector<FoundService> Discover(std::chrono::milliseconds budget, std::string& error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + budget;
  std::unique_ptr<AvahiSimplePoll, PollFree> poll(avahi_simple_poll_new());
  if (!poll) {
    error = "no DNS-SD: out of memory";
    return {};
  }
  Browse browse;
  int code = 0;
  std::unique_ptr<AvahiClient, ClientFree> client(
      avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), ClientChanged, &browse, &code));
  if (!client) {
    error = NoClient(code);
    return {};
  }
  if (!avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kLockServiceType,
                                 nullptr, AvahiLookupFlags(0), Browsed, &browse)) {
    error = std::string("DNS-SD browsing failed: ") + avahi_strerror(avahi_client_errno(client.get()));
    return {};
  }
  while (browse.error.empty() && !(browse.allForNow && browse.resolving == 0)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || avahi_simple_poll_iterate(poll.get(), static_cast<int>(left.count())) != 0)
      break;
  }
  if (!browse.error.empty()) {
    error = browse.error;
    return {};
  }
  SortUnique(browse.found);
  return browse.found;
}

}  // namespace lockctl
