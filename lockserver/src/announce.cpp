#include "lockserver/announce.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "lockserver/log.h"

namespace lockserver {
namespace {

constexpr std::size_t kLabelBytes = 63;
// Attempts at another name when the daemon finds ours taken on this host.
constexpr int kLocalRenames = 16;
// How soon a client lost with its D-Bus connection is made again.
constexpr unsigned kReconnectMs = 10000;

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

}  // namespace

// The deleters of Avahi's objects (not in the unnamed namespace: the
// announcement's state, which has external linkage, holds them).
struct PollFree {
  void operator()(AvahiThreadedPoll* poll) const { avahi_threaded_poll_free(poll); }
};
struct ClientFree {
  void operator()(AvahiClient* client) const { avahi_client_free(client); }
};

std::string InstanceName(std::string_view host) {
  std::string name = "lockserver on " + std::string(host);
  if (name.size() <= kLabelBytes) return name;
  std::size_t cut = kLabelBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

std::vector<std::string> TxtRecords(bool tls) {
  return {"txtvers=1", "proto=1", tls ? "tls=required" : "tls=none"};
}

// Everything below runs on the poll's thread, once it runs: Avahi calls
// back there, and nothing else touches the state until the thread stops.
struct Announcement::State {
  uint16_t port = 0;
  bool tls = false;
  std::unique_ptr<AvahiThreadedPoll, PollFree> poll;
  std::unique_ptr<AvahiClient, ClientFree> client;
  AvahiEntryGroup* group = nullptr;  // the client's own; goes with it
  AvahiTimeout* reconnect = nullptr;  // the poll's own
  std::string name;                  // empty until the client first runs
  bool running = false;

  ~State() {
    if (running) avahi_threaded_poll_stop(poll.get());
    client.reset();  // before the poll it uses
  }
};

namespace {

using State = Announcement::State;

void Rename(State& state) {
  char* next = avahi_alternative_service_name(state.name.c_str());
  LogLine(Priority::Notice, "DNS-SD: the name " + Quoted(state.name) + " is taken; now " + Quoted(next));
  state.name = next;
  avahi_free(next);
}

int AddService(State& state) {
  std::vector<std::string> records = TxtRecords(state.tls);
  AvahiStringList* txt = nullptr;
  for (auto record = records.rbegin(); record != records.rend(); ++record)
    txt = avahi_string_list_add(txt, record->c_str());
  const int rc = avahi_entry_group_add_service_strlst(state.group, AVAHI_IF_UNSPEC,
      AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), state.name.c_str(), kServiceType, nullptr,
      nullptr, state.port, txt);
  avahi_string_list_free(txt);
  return rc;
}

void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState change, void* data);

// Adds the service to the (empty) entry group and commits it.
void Register(State& state, AvahiClient* client) {
  if (!state.group && !(state.group = avahi_entry_group_new(client, GroupChanged, &state))) {
    LogLine(Priority::Warning, std::string("DNS-SD: not announced: ") +
                                   avahi_strerror(avahi_client_errno(client)));
    return;
  }
  if (state.name.empty()) {
    const char* host = avahi_client_get_host_name(client);
    state.name = InstanceName(host ? host : "?");
  }
  int rc = AddService(state);
  for (int i = 0; rc == AVAHI_ERR_COLLISION && i < kLocalRenames; ++i) {
    Rename(state);
    rc = AddService(state);
  }
  if (rc >= 0) rc = avahi_entry_group_commit(state.group);
  if (rc < 0) LogLine(Priority::Warning, std::string("DNS-SD: not announced: ") + avahi_strerror(rc));
}

void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState change, void* data) {
  State& state = *static_cast<State*>(data);
  AvahiClient* client = avahi_entry_group_get_client(group);
  switch (change) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      LogLine(Priority::Notice, "DNS-SD: announced as " + Quoted(state.name) + " (" + kServiceType +
                                    ", port " + std::to_string(state.port) + ")");
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:  // another host has the name
      Rename(state);
      avahi_entry_group_reset(group);
      Register(state, client);
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      LogLine(Priority::Warning, std::string("DNS-SD: not announced: ") +
                                     avahi_strerror(avahi_client_errno(client)));
      break;
    default: break;
  }
}

void ClientChanged(AvahiClient* client, AvahiClientState change, void* data) {
  State& state = *static_cast<State*>(data);
  switch (change) {
    case AVAHI_CLIENT_S_RUNNING: Register(state, client); break;
    case AVAHI_CLIENT_S_COLLISION:  // the daemon is changing its host name
    case AVAHI_CLIENT_S_REGISTERING:
      if (state.group) avahi_entry_group_reset(state.group);
      break;
    case AVAHI_CLIENT_FAILURE: {
      // The daemon or D-Bus went away (or restarts): a client doesn't come
      // back from that; a new one waits for the daemon.
      const int error = avahi_client_errno(client);
      LogLine(Priority::Notice, error == AVAHI_ERR_DISCONNECTED
          ? "DNS-SD: the Avahi daemon went away; the service is announced again when it is back"
          : std::string("DNS-SD: lost the Avahi daemon: ") + avahi_strerror(error));
      struct timeval now{};
      const AvahiPoll* api = avahi_threaded_poll_get(state.poll.get());
      api->timeout_update(state.reconnect, avahi_elapse_time(&now, 0, 0));
      break;
    }
    case AVAHI_CLIENT_CONNECTING: break;  // no daemon yet: Avahi waits for it
  }
}

AvahiClient* NewClient(State& state, int& error) {
  return avahi_client_new(avahi_threaded_poll_get(state.poll.get()), AVAHI_CLIENT_NO_FAIL,
                          ClientChanged, &state, &error);
}

void Reconnect(AvahiTimeout* timeout, void* data) {
  State& state = *static_cast<State*>(data);
  state.client.reset();
  state.group = nullptr;
  state.name.clear();
  int error = 0;
  state.client.reset(NewClient(state, error));
  struct timeval later{};
  if (!state.client)  // no bus for now: try again later, silently
    avahi_threaded_poll_get(state.poll.get())
        ->timeout_update(timeout, avahi_elapse_time(&later, kReconnectMs, 0));
}

}  // namespace

Announcement::Announcement(std::unique_ptr<State> state) : state_(std::move(state)) {}
Announcement::~Announcement() = default;

std::unique_ptr<Announcement> Announcement::Start(uint16_t port, bool tls, std::string& notice) {
  auto state = std::make_unique<State>();
  state->port = port;
  state->tls = tls;
  state->poll.reset(avahi_threaded_poll_new());
  if (!state->poll) {
    notice = "DNS-SD: not announced: out of memory";
    return nullptr;
  }
  const AvahiPoll* api = avahi_threaded_poll_get(state->poll.get());
  state->reconnect = api->timeout_new(api, nullptr, Reconnect, state.get());
  int error = 0;
  // Made here rather than on the thread, so that its first state is known
  // now: it asks the daemon a few questions at once, and then no more.
  state->client.reset(NewClient(*state, error));
  if (!state->client) {
    notice = error == AVAHI_ERR_NO_DAEMON
                 ? "DNS-SD: not announced: no D-Bus system bus"
                 : std::string("DNS-SD: not announced: ") + avahi_strerror(error);
    return nullptr;
  }
  if (avahi_client_get_state(state->client.get()) == AVAHI_CLIENT_CONNECTING)
    notice = "DNS-SD: the Avahi daemon is not running; the service is announced when it starts";
  if (avahi_threaded_poll_start(state->poll.get()) < 0) {
    notice = "DNS-SD: not announced: no thread for Avahi";
    return nullptr;
  }
  state->running = true;
  return std::unique_ptr<Announcement>(new Announcement(std::move(state)));
}

}  // namespace lockserver
