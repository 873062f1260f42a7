#include "lockctl/fleet.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "keylib/linux/linux_platform.h"

namespace lockctl {
namespace {

using Clock = std::chrono::steady_clock;

// What the threads share; it lives as long as the longest of them.
struct Shared {
  std::vector<ServerAddress> servers;
  FleetSetup setup;
  ServerJob job;
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<ServerOutcome> results;
  std::vector<bool> done;
  std::size_t next = 0;
  std::size_t finished = 0;
};

bool IsFailure(int32_t result) { return IsRemoteResult(result); }

ServerOutcome RunOne(const Shared& shared, const ServerAddress& server) {
  ServerOutcome out;
  out.server = server;
  if (Clock::now() >= shared.setup.deadline) {  // not even started in time
    out.result = keylib::kResultRemoteSend;
    out.errorNumber = ETIMEDOUT;
    return out;
  }
  const std::unique_ptr<keylib::Network> network = shared.setup.makeNetwork(server);
  if (!network) {  // it wants TLS, and no settings for it were given
    out.result = keylib::kResultRemoteSend;
    out.errorNumber = ENOKEY;
    return out;
  }
  network->SetFinalDeadline(shared.setup.deadline);
  keylib::LinuxPlatform os;
  keylib::KeyLibrary keys(os, shared.setup.settings);  // after network: it closes through it
  keys.errorReporter().SetLogFile(shared.setup.logFile);
  keys.UseRemoteService({server.host, server.port}, *network);
  shared.job(keys, out);
  if (out.failed() && out.errorNumber == 0) out.errorNumber = network->LastError();
  return out;
}

void Work(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->next >= shared->servers.size()) return;
      index = shared->next++;
    }
    ServerOutcome out = RunOne(*shared, shared->servers[index]);
    std::lock_guard lock(shared->mutex);
    shared->results[index] = std::move(out);
    shared->done[index] = true;
    ++shared->finished;
    shared->ended.notify_all();
  }
}

}  // namespace

FleetRun AskServers(const std::vector<ServerAddress>& servers, const FleetSetup& setup,
                    const ServerJob& job) {
  auto shared = std::make_shared<Shared>();
  shared->servers = servers;
  shared->setup = setup;
  shared->job = job;
  shared->results.resize(servers.size());
  shared->done.assign(servers.size(), false);
  std::vector<std::thread> threads;
  const std::size_t count = std::min(servers.size(), std::max<std::size_t>(setup.maxThreads, 1));
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(Work, shared);

  FleetRun run;
  {
    std::unique_lock lock(shared->mutex);
    shared->ended.wait_until(lock, setup.deadline + setup.slack,
                             [&] { return shared->finished == servers.size(); });
    run.abandoned = shared->finished != servers.size();
    shared->next = servers.size();  // nothing more is started
    for (std::size_t i = 0; i < servers.size(); ++i) {
      ServerOutcome out = shared->done[i] ? shared->results[i] : ServerOutcome{};
      if (!shared->done[i]) {
        out.server = servers[i];
        out.result = keylib::kResultRemoteReceive;
        out.errorNumber = ETIMEDOUT;
      }
      run.servers.push_back(std::move(out));
    }
  }
  for (std::thread& thread : threads) {
    if (run.abandoned) thread.detach();
    else thread.join();
  }
  return run;
}

void ListJob(keylib::KeyLibrary& keys, ServerOutcome& out, keylib::Deadline deadline) {
  std::vector<keylib::SearchDiagnostic> passedOver;  // remote mode has none
  int32_t endResult = keylib::kResultNoSuchKey;
  out.keys = LocateAllKeys(keys, passedOver, endResult);
  if (IsFailure(endResult)) {
    out.result = endResult;
    return;
  }
  for (KeyEntry& key : out.keys) {
    if (Clock::now() >= deadline) {
      out.result = keylib::kResultRemoteReceive;  // the rest are left unread
      out.errorNumber = ETIMEDOUT;
      return;
    }
    ReadIdentity(keys, key);
    if (IsFailure(key.result)) {
      out.result = key.result;
      key.read = false;
      return;
    }
  }
}

void InfoJob(keylib::KeyLibrary& keys, ServerOutcome& out, const KeyEntry& key) {
  out.info = RunInfoOn(keys, key);
  if (IsFailure(out.info.report.result)) out.result = out.info.report.result;
}

void InfoJob(keylib::KeyLibrary& keys, ServerOutcome& out, const KeyAddress& address) {
  out.info = RunInfo(keys, address);
  if (IsFailure(out.info.report.result)) out.result = out.info.report.result;
}

std::string ServerFailureWords(const ServerOutcome& out) {
  std::string words;
  switch (out.result) {
    case keylib::kResultRemoteSend: words = "sending failed"; break;
    case keylib::kResultRemoteReceive: words = "receiving failed"; break;
    case keylib::kResultRemoteLength: words = "the service answered another length"; break;
    default: words = "failed"; break;
  }
  words += " (" + std::to_string(out.result) + ")";
  if (out.errorNumber == ETIMEDOUT) return words + ": no answer within the time limit";
  if (out.errorNumber != 0) words += std::string(": ") + std::strerror(static_cast<int>(out.errorNumber));
  return words;
}

Exit ExitForServers(const std::vector<ServerOutcome>& servers) {
  const auto failed = std::count_if(servers.begin(), servers.end(),
                                    [](const ServerOutcome& s) { return s.failed(); });
  if (failed == 0) return Exit::Ok;
  return static_cast<std::size_t>(failed) == servers.size() ? Exit::RemoteFailed
                                                            : Exit::SomeServersFailed;
}

}  // namespace lockctl
