#include "lockctl/commands.h"

#include <cerrno>

namespace lockctl {

// A remote failure, then some services failed, then an ambiguous ID, then a
// refused permission, then a failing key, then a missing key.
Exit Worse(Exit a, Exit b) {
  auto rank = [](Exit e) {
    switch (e) {
      case Exit::RemoteFailed: return 7;
      case Exit::SomeServersFailed: return 6;
      case Exit::AmbiguousId: return 5;
      case Exit::NoPermission: return 4;
      case Exit::KeyFailed: return 3;
      case Exit::NoKey: return 2;
      case Exit::Usage: return 1;
      case Exit::Ok: return 0;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

bool IsRemoteResult(int32_t result) {
  return result == keylib::kResultRemoteSend || result == keylib::kResultRemoteReceive ||
         result == keylib::kResultRemoteLength;
}

std::string ResultWords(int32_t result) {
  std::string words;
  switch (result) {
    case keylib::kResultNotConfirmed: words = "the key did not confirm the command"; break;
    case keylib::kResultPathNotOpened: words = "the key path did not open"; break;
    case keylib::kResultNoSuchKey: words = "no such key is attached"; break;
    case keylib::kResultRemoteSend: words = "sending to the remote service failed"; break;
    case keylib::kResultRemoteReceive: words = "receiving from the remote service failed"; break;
    case keylib::kResultRemoteLength: words = "the remote service answered another length"; break;
    default: words = "the library failed"; break;
  }
  return words + " (result " + std::to_string(result) + ")";
}

namespace {

std::string KeyName(const KeyEntry& key) { return KeyHeading(key) + " (" + key.path + ")"; }

// Records a failed command on key and says why, the open's reason included.
template <typename Report>
void NoteFailure(Outcome<Report>& outcome, keylib::KeyLibrary& keys, const KeyEntry& key,
                 const char* command, int32_t result) {
  const int openError = result == keylib::kResultPathNotOpened ? keys.LastOpenErrorNumber() : 0;
  outcome.exit = Worse(outcome.exit, ExitForResult(result, openError));
  outcome.errors.push_back(KeyName(key) + ": " + command + ": " + ResultWords(result));
  if (openError != 0)
    outcome.errors.push_back(keylib::DescribeDiagnostic(keys.DescribeOpenFailure(key.path.c_str())));
  else if (result == keylib::kResultNotConfirmed && keys.LastCommandErrorNumber() != 0)
    outcome.errors.push_back(keys.ExplainResult(result, key.path.c_str()));
}

template <typename Report>
void NoteSearchFailure(Outcome<Report>& outcome, keylib::KeyLibrary& keys,
                       const std::string& address, int32_t result) {
  const auto& passedOver = keys.LastSearchDiagnostics();
  outcome.exit = IsRemoteResult(result) ? Exit::RemoteFailed : ExitForSearch(passedOver);
  outcome.errors.push_back("key " + address + ": " + ResultWords(result));
  for (const keylib::SearchDiagnostic& d : passedOver)
    outcome.errors.push_back(keylib::DescribeDiagnostic(d));
}

// Locates the key at address into the report's key; false (with the outcome
// and the report's result noted) when it is missing. What a search that found
// the key passed over is kept for --verbose.
template <typename Report>
bool LocateOne(Outcome<Report>& outcome, keylib::KeyLibrary& keys, const KeyAddress& address) {
  char path[keylib::kKeyPathSize] = {};
  int32_t counter = 0;
  const int32_t result = address.hid ? keys.LocateHidKey(address.number, counter, path)
                                     : keys.LocateKey(address.number, path);
  KeyEntry& key = outcome.report.key;
  key.number = address.number;
  if (result != keylib::kResultSuccess) {
    outcome.report.result = result;
    NoteSearchFailure(outcome, keys, AddressText(address), result);
    return false;
  }
  key.path = path;
  key.route = address.hid ? keylib::TransportRoute::RouteHid : keys.SelectRoute(path);
  for (const keylib::SearchDiagnostic& d : keys.LastSearchDiagnostics())
    outcome.notes.push_back(keylib::DescribeDiagnostic(d));
  return true;
}

void ReadRunningTime(Outcome<InfoReport>& outcome, keylib::KeyLibrary& keys) {
  InfoReport& report = outcome.report;
  const int32_t result = keys.ReadRunTime(report.periods, report.countdown, report.key.path.c_str());
  if (result != keylib::kResultSuccess) {
    report.result = result;
    NoteFailure(outcome, keys, report.key, "reading the running time", result);
    return;
  }
  report.haveRunTime = true;
  report.runningTime =
      keylib::ComputeRunTime(report.periods, keylib::kRunTicksPerPeriod - report.countdown);
}

void ReadLongIdText(Outcome<InfoReport>& outcome, keylib::KeyLibrary& keys) {
  InfoReport& report = outcome.report;
  uint8_t raw[keylib::kLongIdSize] = {};
  char text[keylib::kLongIdTextSize] = {};
  const int32_t result = keys.ReadLongId(raw, text, report.key.path.c_str());
  if (result != keylib::kResultSuccess) {
    report.result = result;
    NoteFailure(outcome, keys, report.key, "reading the long ID", result);
    return;
  }
  report.haveLongId = true;
  report.longId = text;
}

}  // namespace

Exit ExitForResult(int32_t result, int openError) {
  if (result == keylib::kResultSuccess) return Exit::Ok;
  if (IsRemoteResult(result)) return Exit::RemoteFailed;
  if (result == keylib::kResultNoSuchKey) return Exit::NoKey;
  if (result == keylib::kResultPathNotOpened) {
    switch (keylib::ReasonForError(openError)) {
      case keylib::PassOverReason::PermissionDenied: return Exit::NoPermission;
      case keylib::PassOverReason::Vanished: return Exit::NoKey;
      default: break;
    }
  }
  return Exit::KeyFailed;
}

Exit ExitForSearch(const std::vector<keylib::SearchDiagnostic>& passedOver) {
  return keylib::AnyPermissionDenied(passedOver) ? Exit::NoPermission : Exit::NoKey;
}

std::vector<KeyEntry> LocateAllKeys(keylib::KeyLibrary& keys,
                                    std::vector<keylib::SearchDiagnostic>& passedOver,
                                    int32_t& endResult) {
  std::vector<KeyEntry> found;
  std::vector<std::string> paths;
  const int32_t result = keys.LocateAll(paths);
  endResult = result == keylib::kResultSuccess ? keylib::kResultNoSuchKey : result;
  for (std::size_t n = 0; n < paths.size(); ++n)
    found.push_back({static_cast<int32_t>(n), keys.SelectRoute(paths[n].c_str()), paths[n]});
  passedOver = keys.LastSearchDiagnostics();
  if (keys.IsRemote()) return found;
  keys.LocateAllHid(paths);
  for (std::size_t n = 0; n < paths.size(); ++n)
    found.push_back({static_cast<int32_t>(n), keylib::TransportRoute::RouteHid, paths[n]});
  const auto& hidPassedOver = keys.LastSearchDiagnostics();
  passedOver.insert(passedOver.end(), hidPassedOver.begin(), hidPassedOver.end());
  return found;
}

void ReadIdentity(keylib::KeyLibrary& keys, KeyEntry& key) {
  key.read = true;
  key.result = keys.ReadIdVersion(key.id, key.version, key.path.c_str(), true);
}

Outcome<ListReport> RunList(keylib::KeyLibrary& keys) {
  Outcome<ListReport> outcome;
  ListReport& report = outcome.report;
  int32_t endResult = keylib::kResultNoSuchKey;
  report.keys = LocateAllKeys(keys, report.passedOver, endResult);
  if (IsRemoteResult(endResult)) {
    outcome.exit = Exit::RemoteFailed;
    outcome.errors.push_back("the search: " + ResultWords(endResult));
  }
  for (KeyEntry& key : report.keys) {
    ReadIdentity(keys, key);
    if (key.result != keylib::kResultSuccess)
      NoteFailure(outcome, keys, key, "reading the ID and version", key.result);
  }
  // No key is an empty list, not a failure; a device this user may not open is.
  if (keylib::AnyPermissionDenied(report.passedOver)) {
    outcome.exit = Worse(outcome.exit, Exit::NoPermission);
  }
  for (const keylib::SearchDiagnostic& d : report.passedOver)
    outcome.errors.push_back(keylib::DescribeDiagnostic(d));
  return outcome;
}

namespace {

template <typename Report>
using KeyCommand = Outcome<Report> (*)(keylib::KeyLibrary& keys, const KeyEntry& key);

// The command on the key at address, after what its search passed over.
template <typename Report>
Outcome<Report> RunAt(keylib::KeyLibrary& keys, const KeyAddress& address, KeyCommand<Report> command) {
  Outcome<Report> located;
  if (!LocateOne(located, keys, address)) return located;
  Outcome<Report> outcome = command(keys, located.report.key);
  outcome.notes.insert(outcome.notes.begin(), located.notes.begin(), located.notes.end());
  return outcome;
}

}  // namespace

Outcome<InfoReport> RunInfo(keylib::KeyLibrary& keys, const KeyAddress& address) {
  return RunAt<InfoReport>(keys, address, RunInfoOn);
}

Outcome<InfoReport> RunInfoOn(keylib::KeyLibrary& keys, const KeyEntry& key) {
  Outcome<InfoReport> outcome;
  InfoReport& report = outcome.report;
  report.key = key;
  ReadIdentity(keys, report.key);
  if (report.key.result != keylib::kResultSuccess) {
    report.result = report.key.result;
    NoteFailure(outcome, keys, report.key, "reading the ID and version", report.result);
    return outcome;
  }
  ReadRunningTime(outcome, keys);
  if (report.result == keylib::kResultSuccess) ReadLongIdText(outcome, keys);
  return outcome;
}

Outcome<InitReport> RunInit(keylib::KeyLibrary& keys, const KeyAddress& address) {
  return RunAt<InitReport>(keys, address, RunInitOn);
}

Outcome<InitReport> RunInitOn(keylib::KeyLibrary& keys, const KeyEntry& key) {
  Outcome<InitReport> outcome;
  InitReport& report = outcome.report;
  report.key = key;
  report.result = keys.InitKey(report.key.path.c_str());
  if (report.result != keylib::kResultSuccess) {
    NoteFailure(outcome, keys, report.key, "initialising", report.result);
    return outcome;
  }
  ReadIdentity(keys, report.key);
  if (report.key.result != keylib::kResultSuccess)
    NoteFailure(outcome, keys, report.key, "reading the version", report.key.result);
  return outcome;
}

KeyEntry KeyAtPath(keylib::KeyLibrary& keys, const std::string& path) {
  KeyEntry key;
  key.number = -1;
  key.path = path;
  key.route = keys.SelectRoute(path.c_str());
  return key;
}

std::vector<KeyEntry> KeysWithId(const std::vector<KeyEntry>& keys, uint32_t id) {
  std::vector<KeyEntry> matches;
  for (const KeyEntry& key : keys)
    if (key.read && key.result == keylib::kResultSuccess && key.id == id) matches.push_back(key);
  return matches;
}

std::string NoKeyWithIdText(uint32_t id) { return "no key with ID " + IdText(id); }

std::string AmbiguousIdText(uint32_t id, const std::vector<std::string>& keyNames) {
  std::string text = "ID " + IdText(id) + " is on " + std::to_string(keyNames.size()) + " keys:";
  for (std::size_t i = 0; i < keyNames.size(); ++i) text += (i == 0 ? " " : " and ") + keyNames[i];
  return text + "; nothing done";
}

// The one key with the ID, or false with the outcome's status and errors set.
template <typename Report>
static bool FindById(Outcome<Report>& outcome, keylib::KeyLibrary& keys, uint32_t id, KeyEntry& found) {
  std::vector<keylib::SearchDiagnostic> passedOver;
  int32_t endResult = keylib::kResultNoSuchKey;
  std::vector<KeyEntry> all = LocateAllKeys(keys, passedOver, endResult);
  for (KeyEntry& key : all) ReadIdentity(keys, key);
  const std::vector<KeyEntry> matches = KeysWithId(all, id);
  if (matches.size() == 1) {
    found = matches.front();
    return true;
  }
  if (matches.empty()) {
    outcome.exit = IsRemoteResult(endResult) ? Exit::RemoteFailed : ExitForSearch(passedOver);
    outcome.errors.push_back(NoKeyWithIdText(id));
    for (const keylib::SearchDiagnostic& d : passedOver)
      outcome.errors.push_back(keylib::DescribeDiagnostic(d));
    return false;
  }
  std::vector<std::string> names;
  for (const KeyEntry& key : matches) names.push_back(KeyName(key));
  outcome.exit = Exit::AmbiguousId;
  outcome.errors.push_back(AmbiguousIdText(id, names));
  return false;
}

template <typename Report>
static Outcome<Report> RunById(keylib::KeyLibrary& keys, uint32_t id, KeyCommand<Report> command) {
  Outcome<Report> outcome;
  KeyEntry key;
  if (!FindById(outcome, keys, id, key)) return outcome;
  return command(keys, key);
}

Outcome<InfoReport> RunInfoById(keylib::KeyLibrary& keys, uint32_t id) {
  return RunById<InfoReport>(keys, id, RunInfoOn);
}

Outcome<InitReport> RunInitById(keylib::KeyLibrary& keys, uint32_t id) {
  return RunById<InitReport>(keys, id, RunInitOn);
}

Outcome<DriveLetterReport> RunDriveLetter(driveletters::KeyDriver& driver, bool show) {
  Outcome<DriveLetterReport> outcome;
  DriveLetterReport& report = outcome.report;
  report.mode = show ? driveletters::kShowDriveLetter : driveletters::kHideDriveLetter;
  const auto visited = [&](const driveletters::KeyVisit& visit) {
    report.keys.push_back(visit);
    if (!KeyRefused(visit)) return;
    outcome.exit = Worse(outcome.exit, Exit::KeyFailed);
    outcome.errors.push_back("key " + std::to_string(visit.number) + " (" + visit.path + "): " +
                             ResultWords(visit.result));
  };
  report.outcome = driveletters::WalkKeys(driver, report.mode, visited);
  bool permissionDenied = false;
  const std::string why = driver.LastSearchDiagnostic(permissionDenied);
  if (!report.outcome.anyKey) {
    outcome.exit = permissionDenied ? Exit::NoPermission : Exit::NoKey;
    outcome.errors.push_back("no key found");
  } else if (!report.outcome.anySet && !AnyKeyRefused(report)) {
    outcome.exit = Worse(outcome.exit, Exit::NoKey);
    outcome.errors.push_back("no attached key supports the drive-letter setting");
  }
  if (permissionDenied) outcome.exit = Worse(outcome.exit, Exit::NoPermission);
  if (!why.empty()) outcome.errors.push_back(why);
  return outcome;
}

}  // namespace lockctl
