// list and info across key services: each service asked at once, one
// deadline for all, every key and failure named by its service.
#pragma once
#include <string>
#include <vector>

#include "lockctl/commands.h"
#include "lockctl/fleet.h"

namespace lockctl {

struct FleetListReport {
  std::vector<ServerOutcome> servers;
};

struct FleetInfoReport {
  InfoReport info;
  std::string server;  // the service that holds the key; empty when none does
  std::vector<ServerOutcome> servers;
};

// Which key info reads: a number or a path (one service only) or an ID.
struct KeyChoice {
  KeyAddress address;
  bool byPath = false;
  std::string path;
  bool byId = false;
  uint32_t id = 0;
};

Outcome<FleetListReport> RunFleetList(const std::vector<ServerAddress>& servers,
                                      const FleetSetup& setup, bool& abandoned);
Outcome<FleetInfoReport> RunFleetInfo(const std::vector<ServerAddress>& servers,
                                      const FleetSetup& setup, const KeyChoice& choice,
                                      bool& abandoned);

std::string FleetListText(const FleetListReport& report);
std::string FleetListJson(const FleetListReport& report);
std::string FleetInfoText(const FleetInfoReport& report);
std::string FleetInfoJson(const FleetInfoReport& report);

}  // namespace lockctl
