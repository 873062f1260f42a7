// Many key services at once: one job per service, each on a key library of
// its own in remote mode, run by a bounded number of threads, all under one
// deadline for the whole command. A service that is silent, or drips its
// bytes, costs its own answer and never the command's time: every wait of its
// network ends at the deadline, and a job still running just after it (a
// name lookup, say) is left behind and reported as not answering.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keylib/keylib.h"
#include "keylib/network.h"
#include "lockctl/commands.h"
#include "lockctl/reports.h"
#include "lockctl/server_list.h"

namespace lockctl {

// What one service gave.
struct ServerOutcome {
  ServerAddress server;
  int32_t result = 0;        // 0, or the remote failure that ended its job
  uint32_t errorNumber = 0;  // the failed socket call's error number
  std::vector<KeyEntry> keys;
  Outcome<InfoReport> info;  // info's job
  bool failed() const { return result != 0; }
};

// The network a service is asked over; null when it can't be (a service that
// wants TLS without the TLS settings).
using NetworkMaker = std::function<std::unique_ptr<keylib::Network>(const ServerAddress& server)>;

struct FleetSetup {
  keylib::Settings settings;
  NetworkMaker makeNetwork;
  std::string logFile;  // where the libraries' error records go; empty: nowhere
  keylib::Deadline deadline;
  std::size_t maxThreads = 64;
  // How long after the deadline a job may take to see it and end.
  std::chrono::milliseconds slack{250};
};

// The job for one service, on a library already in remote mode.
using ServerJob = std::function<void(keylib::KeyLibrary& keys, ServerOutcome& out)>;

struct FleetRun {
  std::vector<ServerOutcome> servers;  // in the order asked
  // Some job is still running: the process must end without waiting for it
  // (and without running static destructors under it).
  bool abandoned = false;
};

FleetRun AskServers(const std::vector<ServerAddress>& servers, const FleetSetup& setup,
                    const ServerJob& job);

// Jobs. list's: every key and its ID and version, until the deadline.
void ListJob(keylib::KeyLibrary& keys, ServerOutcome& out, keylib::Deadline deadline);
// info's on the key the address or key entry names.
void InfoJob(keylib::KeyLibrary& keys, ServerOutcome& out, const KeyEntry& key);
void InfoJob(keylib::KeyLibrary& keys, ServerOutcome& out, const KeyAddress& address);

// "receiving failed (-1089): Connection reset by peer".
std::string ServerFailureWords(const ServerOutcome& out);
// 0 when every service answered, 7 when some did not, 5 when none did.
Exit ExitForServers(const std::vector<ServerOutcome>& servers);

}  // namespace lockctl
