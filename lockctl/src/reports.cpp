#include "lockctl/reports.h"

#include <cstdio>

#include "lockctl/json.h"
#include "lockctl/printable.h"

namespace lockctl {
namespace {

using driveletters::KeyOutcome;

std::string Result(int32_t result) { return "result " + std::to_string(result); }

// Both parts are needed: result counts for something once a read was made, and 0 is its success
// value.
bool Known(const KeyEntry& key) { return key.read && key.result == 0; }

std::string KeyJson(const KeyEntry& key) {
  JsonObject object;
  AddKeyFields(object, key);
  return object.str();
}

std::string PassedOverJson(const std::vector<keylib::SearchDiagnostic>& diagnostics) {
  JsonArray array;
  for (const keylib::SearchDiagnostic& d : diagnostics) {
    JsonObject object;
    object.String("path", d.keyPath)
        .String("device", d.deviceFile)
        .String("reason", keylib::ReasonWords(d.reason))
        .Number("errno", d.errorNumber);
    array.Add(object.str());
  }
  return array.str();
}

std::string RunningTimeJson(const keylib::RunTimeParts& parts) {
  JsonObject object;
  object.Number("years", parts.years)
      .Number("months", parts.months)
      .Number("days", parts.days)
      .Number("hours", parts.hours)
      .Number("minutes", parts.minutes)
      .Number("seconds", parts.seconds);
  return object.str();
}

std::string RunningTimeText(const InfoReport& report) {
  const keylib::RunTimeParts& t = report.runningTime;
  return std::to_string(t.years) + " years, " + std::to_string(t.months) + " months, " +
         std::to_string(t.days) + " days, " + std::to_string(t.hours) + " hours, " +
         std::to_string(t.minutes) + " minutes, " + std::to_string(t.seconds) +
         " seconds (periods " + std::to_string(report.periods) + ", countdown " +
         std::to_string(report.countdown) + ")";
}

const char* OutcomeName(KeyOutcome outcome) {
  // There is no default label, so a compiler can warn when an enumerator is added; the return
  // below covers a value outside the enum.
  switch (outcome) {
    case KeyOutcome::Set: return "set";
    case KeyOutcome::Failed: return "failed";
    case KeyOutcome::NotSupported: return "not supported";
    case KeyOutcome::VersionUnreadable: return "version unreadable";
  }
  return "failed";
}

enum class Summary { NoKey, NoneSet, SomeFailed, AllSet };

// What the walk came to, as the exit status judges it: a key that could not
// be set, for whatever reason, means not all were.
Summary Summarise(const DriveLetterReport& report) {
  // The order matters: anySet is asked before AnyKeyRefused, so a failed key with none set is
  // NoneSet, while a set key beside a failed one is SomeFailed. A key without support is not a
  // refusal: one set plus one not supported is AllSet.
  if (!report.outcome.anyKey) return Summary::NoKey;
  if (!report.outcome.anySet) return Summary::NoneSet;
  return AnyKeyRefused(report) ? Summary::SomeFailed : Summary::AllSet;
}

const char* SummaryName(Summary summary) {
  switch (summary) {
    case Summary::NoKey: return "no key";
    case Summary::NoneSet: return "none set";
    case Summary::SomeFailed: return "some failed";
    case Summary::AllSet: break;
  }
  return "all set";
}

std::string VisitLine(const driveletters::KeyVisit& visit, int32_t mode) {
  std::string line = "key " + std::to_string(visit.number) + "  " + Printable(visit.path) + "  ";
  if (visit.outcome == KeyOutcome::VersionUnreadable)
    return line + "version unreadable (" + Result(visit.result) + ")";
  line += "version " + std::to_string(visit.version) + ": ";
  switch (visit.outcome) {
    case KeyOutcome::Set:
      return line + (mode == driveletters::kShowDriveLetter ? "drive letter shown"
                                                            : "drive letter hidden");
    case KeyOutcome::Failed: return line + "failed (" + Result(visit.result) + ")";
    default: return line + "does not support the drive-letter setting";
  }
}

const char* EventName(WatchEventKind kind) {
  switch (kind) {
    case WatchEventKind::Present: return "present";
    case WatchEventKind::Plugged: return "plugged";
    case WatchEventKind::Removed: return "removed";
    case WatchEventKind::Moved: return "moved";
    case WatchEventKind::Read: return "read";
  }
  return "present";
}

}  // namespace

void AddKeyFields(JsonObject& object, const KeyEntry& key, bool withResult) {
  if (key.number < 0) object.Null("number");
  else object.Number("number", key.number);
  if (key.path.empty()) object.Null("route").Null("path");  // never located
  else object.String("route", RouteName(key.route)).String("path", key.path);
  if (Known(key)) {
    object.String("id", IdText(key.id)).Number("version", key.version);
  } else {
    object.Null("id").Null("version");
  }
  if (!withResult) return;
  if (key.read) object.Number("result", key.result);
  else object.Null("result");
}

// "0  driver  \\.\MyTokvar0  ID CAFE0001  version 19", "hid:0  hid  /dev/hidraw0  ..."
std::string KeyLine(const KeyEntry& key) {
  std::string line = AddressText(AddressOf(key)) + "  " + RouteName(key.route) + "  " +
                     Printable(key.path) + "  ";
  if (Known(key)) return line + "ID " + IdText(key.id) + "  version " + std::to_string(key.version);
  if (!key.read) return line + "ID and version not read";
  return line + "ID and version unreadable (" + Result(key.result) + ")";
}

// Gives the form ParseKeyAddress takes, so a printed address can be typed back: HID key 2 is
// "hid:2", the other search's key 2 is "2".
std::string AddressText(const KeyAddress& address) {
  return (address.hid ? "hid:" : "") + std::to_string(address.number);
}

std::string KeyHeading(const KeyEntry& key) {
  return key.number < 0 ? "key" : "key " + AddressText(AddressOf(key));
}

// The two searches number their keys apart, so the number needs the route beside it to name one
// key.
KeyAddress AddressOf(const KeyEntry& key) {
  return {key.number, key.route == keylib::TransportRoute::RouteHid};
}

bool KeyRefused(const driveletters::KeyVisit& visit) {
  return visit.outcome == KeyOutcome::Failed || visit.outcome == KeyOutcome::VersionUnreadable;
}

// A report without keys gives false, which is why Summarise looks at anyKey first.
bool AnyKeyRefused(const DriveLetterReport& report) {
  for (const driveletters::KeyVisit& visit : report.keys)
    if (KeyRefused(visit)) return true;
  return false;
}

const char* RouteName(keylib::TransportRoute route) {
  switch (route) {
    case keylib::TransportRoute::RouteDriver: return "driver";
    case keylib::TransportRoute::RouteDrive: return "drive";
    case keylib::TransportRoute::RouteMassStorage: return "mass-storage";
    case keylib::TransportRoute::RouteHid: return "hid";
  }
  return "driver";
}

std::string IdText(uint32_t id) {
  // Nine bytes hold the eight digits a 32-bit value can need and the closing null. Leading zeros
  // are kept, so 0x1F becomes "0000001F".
  char text[9];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

// The text is empty when there is no key, while ListJson still gives both of its arrays, as "[]"
// if need be.
std::string ListText(const ListReport& report) {
  std::string text;
  for (const KeyEntry& key : report.keys) text += KeyLine(key) + "\n";
  return text;
}

std::string ListJson(const ListReport& report) {
  JsonArray keys;
  for (const KeyEntry& key : report.keys) keys.Add(KeyJson(key));
  JsonObject object;
  object.Raw("keys", keys.str()).Raw("passed_over", PassedOverJson(report.passedOver));
  return object.str() + "\n";
}

std::string InfoText(const InfoReport& report) {
  const KeyEntry& key = report.key;
  if (key.path.empty()) return {};  // not located: the error line says it all
  std::string text = KeyHeading(key) + ": " + RouteName(key.route) + "  " +
                     Printable(key.path) + "\n";
  if (Known(key)) {
    text += "ID: " + IdText(key.id) + "\nversion: " + std::to_string(key.version) + "\n";
  }
  if (report.haveRunTime) text += "running time: " + RunningTimeText(report) + "\n";
  if (report.haveLongId) text += "long ID: " + Printable(report.longId) + "\n";
  return text;
}

std::string InfoJson(const InfoReport& report) {
  JsonObject object;
  AddInfoFields(object, report);
  return object.str() + "\n";
}

void AddInfoFields(JsonObject& object, const InfoReport& report) {
  AddKeyFields(object, report.key, false);
  if (report.haveLongId) object.String("long_id", report.longId);
  else object.Null("long_id");
  if (report.haveRunTime) {
    object.Raw("running_time", RunningTimeJson(report.runningTime))
        .Number("periods", report.periods)
        .Number("countdown", report.countdown);
  } else {
    object.Null("running_time").Null("periods").Null("countdown");
  }
  object.Number("result", report.result);
}

std::string InitText(const InitReport& report) {
  const KeyEntry& key = report.key;
  std::string text = KeyHeading(key) + "  " + Printable(key.path) + ": ";
  if (report.result != 0) return text + "initialisation failed (" + Result(report.result) + ")\n";
  text += "initialised\n";
  if (Known(key)) return text + "version: " + std::to_string(key.version) + "\n";
  return text + "version unreadable (" + Result(key.result) + ")\n";
}

std::string InitJson(const InitReport& report) {
  JsonObject object;
  object.Number("number", report.key.number)
      .String("route", RouteName(report.key.route))
      .String("path", report.key.path);
  if (Known(report.key)) object.Number("version", report.key.version);
  else object.Null("version");
  // version_result is null when no read was made; a 0 there could not be told from a successful
  // read.
  if (report.key.read) object.Number("version_result", report.key.result);
  else object.Null("version_result");
  object.Number("result", report.result);
  return object.str() + "\n";
}

std::string DriveLetterText(const DriveLetterReport& report) {
  std::string text;
  for (const driveletters::KeyVisit& visit : report.keys)
    text += VisitLine(visit, report.mode) + "\n";
  switch (Summarise(report)) {
    case Summary::NoKey: return text;
    case Summary::NoneSet: return text + "no key took the setting\n";
    case Summary::SomeFailed: return text + "some keys failed\n";
    case Summary::AllSet: break;
  }
  return text + (report.mode == driveletters::kShowDriveLetter
                     ? "every supporting key now shows its drive letter\n"
                     : "every supporting key now hides its drive letter\n");
}

std::string DriveLetterJson(const DriveLetterReport& report) {
  JsonArray keys;
  for (const driveletters::KeyVisit& visit : report.keys) {
    JsonObject object;
    object.Number("number", visit.number).String("path", visit.path);
    // Goes by the outcome and not by the number, so whatever visit.version holds after a failed
    // read is not shown as a version.
    if (visit.outcome == KeyOutcome::VersionUnreadable) object.Null("version");
    else object.Number("version", visit.version);
    object.String("outcome", OutcomeName(visit.outcome)).Number("result", visit.result);
    keys.Add(object.str());
  }
  JsonObject object;
  object.String("mode", report.mode == driveletters::kShowDriveLetter ? "show" : "hide")
      .Raw("keys", keys.str())
      .String("summary", SummaryName(Summarise(report)));
  return object.str() + "\n";
}

std::string WatchEventText(const WatchEvent& event) {
  // A copy, because event is const and read has to be cleared for a pending key: KeyLine then ends
  // in "ID and version not read", which " yet" completes.
  KeyEntry key = event.key;
  if (event.pending) key.read = false;
  std::string line = event.time + "  " + EventName(event.kind) + "  " + KeyLine(key);
  if (event.pending) line += " yet";
  if (event.kind == WatchEventKind::Moved) line += "  (was " + event.oldPath + ")";
  return line;
}

std::string WatchEventJson(const WatchEvent& event) {
  JsonObject object;
  object.String("event", EventName(event.kind)).String("time", event.time);
  // While the read is pending, "result" is the word "pending" instead of a number, so a parser has
  // to accept both types, and null for a key that was not read.
  AddKeyFields(object, event.key, !event.pending);
  if (event.pending) object.String("result", "pending");
  if (event.device.empty()) object.Null("device");
  else object.String("device", event.device);
  // old_path is left out for the other events, not written as null.
  if (event.kind == WatchEventKind::Moved) object.String("old_path", event.oldPath);
  return object.str();
}

}  // namespace lockctl
