#include "lockctl/fleet_commands.h"

#include <algorithm>

#include "lockctl/json.h"
#include "lockctl/printable.h"

namespace lockctl {
namespace {

// A line on stderr for each service that failed; the status for them all.
template <typename Report>
void NoteServers(Outcome<Report>& outcome, const std::vector<ServerOutcome>& servers) {
  outcome.exit = Worse(outcome.exit, ExitForServers(servers));
  for (const ServerOutcome& s : servers)
    if (s.failed()) outcome.errors.push_back("server " + s.server.text() + ": " + ServerFailureWords(s));
}

std::string ServersJson(const std::vector<ServerOutcome>& servers) {
  JsonArray array;
  for (const ServerOutcome& s : servers) {
    JsonObject object;
    object.String("server", s.server.text())
        .String("state", s.failed() ? ServerFailureWords(s) : "ok")
        .Number("result", s.result);
    array.Add(object.str());
  }
  return array.str();
}

std::string KeyName(const ServerOutcome& server, const KeyEntry& key) {
  return KeyHeading(key) + " (" + key.path + ") on " + server.server.text();
}

}  // namespace

Outcome<FleetListReport> RunFleetList(const std::vector<ServerAddress>& servers,
                                      const FleetSetup& setup, bool& abandoned) {
  Outcome<FleetListReport> outcome;
  const FleetRun run = AskServers(servers, setup, [&setup](keylib::KeyLibrary& keys, ServerOutcome& out) {
    ListJob(keys, out, setup.deadline);
  });
  abandoned = run.abandoned;
  outcome.report.servers = run.servers;
  NoteServers(outcome, run.servers);
  for (const ServerOutcome& s : run.servers) {
    for (const KeyEntry& key : s.keys) {
      if (!key.read || key.result == keylib::kResultSuccess) continue;
      outcome.exit = Worse(outcome.exit, ExitForResult(key.result, 0));
      outcome.errors.push_back(KeyName(s, key) + ": reading the ID and version: " + ResultWords(key.result));
    }
  }
  return outcome;
}

Outcome<FleetInfoReport> RunFleetInfo(const std::vector<ServerAddress>& servers,
                                      const FleetSetup& setup, const KeyChoice& choice,
                                      bool& abandoned) {
  Outcome<FleetInfoReport> outcome;
  FleetInfoReport& report = outcome.report;
  abandoned = false;
  std::vector<ServerAddress> holder = servers;
  KeyEntry found;
  if (choice.byId) {
    Outcome<FleetListReport> listed = RunFleetList(servers, setup, abandoned);
    report.servers = listed.report.servers;
    std::vector<std::string> names;
    for (const ServerOutcome& s : report.servers) {
      for (const KeyEntry& key : KeysWithId(s.keys, choice.id)) {
        names.push_back(KeyName(s, key));
        holder = {s.server};
        found = key;
      }
    }
    NoteServers(outcome, report.servers);
    if (names.size() != 1) {
      outcome.exit = Worse(outcome.exit, names.empty() ? Exit::NoKey : Exit::AmbiguousId);
      outcome.errors.push_back(names.empty() ? NoKeyWithIdText(choice.id) : AmbiguousIdText(choice.id, names));
      return outcome;
    }
  }
  const FleetRun run = AskServers(holder, setup, [&](keylib::KeyLibrary& keys, ServerOutcome& out) {
    if (choice.byId) InfoJob(keys, out, found);
    else if (choice.byPath) InfoJob(keys, out, KeyAtPath(keys, choice.path));
    else InfoJob(keys, out, choice.address);
  });
  abandoned = abandoned || run.abandoned;
  const ServerOutcome& asked = run.servers.front();
  report.info = asked.info.report;
  if (!asked.failed() && !report.info.key.path.empty()) report.server = asked.server.text();
  if (!choice.byId) report.servers = run.servers;
  else std::replace_if(report.servers.begin(), report.servers.end(),
                       [&](const ServerOutcome& s) { return s.server.text() == asked.server.text(); }, asked);
  outcome.exit = Worse(outcome.exit, asked.info.exit);
  const std::string prefix = "server " + asked.server.text() + ": ";
  if (asked.failed()) outcome.errors.push_back(prefix + ServerFailureWords(asked));
  else for (const std::string& line : asked.info.errors) outcome.errors.push_back(prefix + line);
  outcome.notes = asked.info.notes;
  return outcome;
}

std::string FleetListText(const FleetListReport& report) {
  std::size_t width = 0;
  for (const ServerOutcome& s : report.servers)
    if (!s.keys.empty()) width = std::max(width, Printable(s.server.text()).size());
  std::string text;
  for (const ServerOutcome& s : report.servers) {
    std::string name = Printable(s.server.text());
    name.resize(width, ' ');
    for (const KeyEntry& key : s.keys) text += name + "  " + KeyLine(key) + "\n";
  }
  return text;
}

std::string FleetListJson(const FleetListReport& report) {
  JsonArray keys;
  for (const ServerOutcome& s : report.servers) {
    for (const KeyEntry& key : s.keys) {
      JsonObject object;
      object.String("server", s.server.text());
      AddKeyFields(object, key);
      keys.Add(object.str());
    }
  }
  JsonObject object;
  object.Raw("keys", keys.str()).Raw("passed_over", "[]").Raw("servers", ServersJson(report.servers));
  return object.str() + "\n";
}

std::string FleetInfoText(const FleetInfoReport& report) {
  if (report.server.empty()) return {};
  return "server: " + Printable(report.server) + "\n" + InfoText(report.info);
}

std::string FleetInfoJson(const FleetInfoReport& report) {
  JsonObject object;
  if (report.server.empty()) object.Null("server");
  else object.String("server", report.server);
  AddInfoFields(object, report.info);
  object.Raw("servers", ServersJson(report.servers));
  return object.str() + "\n";
}

}  // namespace lockctl
