// What each lockctl command found, and its text and JSON forms. Pure: no I/O.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driveletters/drive_letter_walk.h"
#include "keylib/route_ops.h"
#include "keylib/run_time.h"
#include "keylib/search_diagnostics.h"

namespace lockctl {

class JsonObject;

// One key as a search found it, with its ID and version when read.
struct KeyEntry {
  int32_t number = 0;  // LocateKey's number; for route hid, LocateHidKey's
  keylib::TransportRoute route = keylib::TransportRoute::RouteDriver;
  std::string path;
  int32_t result = 0;  // of ReadIdVersion; id and version are valid when 0
  uint32_t id = 0;
  int32_t version = 0;
  bool read = false;   // ReadIdVersion was asked at all
};

// A key as the user names it: "N" for the search's key N, "hid:N" for the
// HID search's, which numbers the HID keys on its own.
struct KeyAddress {
  KeyAddress(int32_t keyNumber = 0, bool hidSearch = false) : number(keyNumber), hid(hidSearch) {}
  int32_t number;
  bool hid;
};
// "3", "hid:0".
std::string AddressText(const KeyAddress& address);
// "key 3", "key hid:0"; "key" for a key named by its path alone (number -1).
std::string KeyHeading(const KeyEntry& key);
// The address a found key is named by (a key on route hid by the HID search's number).
KeyAddress AddressOf(const KeyEntry& key);

struct ListReport {
  std::vector<KeyEntry> keys;
  std::vector<keylib::SearchDiagnostic> passedOver;
};

struct InfoReport {
  KeyEntry key;
  bool haveRunTime = false;
  uint32_t periods = 0, countdown = 0;
  keylib::RunTimeParts runningTime{};
  bool haveLongId = false;
  std::string longId;  // 512 hex digits
  int32_t result = 0;  // the first failing command's result, else 0
};

struct InitReport {
  KeyEntry key;        // key.result, key.version: the read after initialising
  int32_t result = 0;  // of InitKey
};

struct DriveLetterReport {
  int32_t mode = driveletters::kShowDriveLetter;
  std::vector<driveletters::KeyVisit> keys;
  driveletters::WalkOutcome outcome;
};

// A key that the drive-letter walk met but could not set: it refused the
// setting, or did not tell its version.
bool KeyRefused(const driveletters::KeyVisit& visit);
bool AnyKeyRefused(const DriveLetterReport& report);

enum class WatchEventKind { Present, Plugged, Removed, Moved, Read };
struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Present;
  KeyEntry key;
  std::string device;   // the device file behind the path; empty when unknown
  std::string oldPath;  // moved: the path before
  bool pending = false;  // the ID read has not ended yet
  std::string time;      // when it was seen, UTC
};

// "driver", "drive", "mass-storage", "hid".
const char* RouteName(keylib::TransportRoute route);
// Eight upper-case hex digits.
std::string IdText(uint32_t id);

// A key's fields, as list prints them; withResult: the ID read's result as "result".
void AddKeyFields(JsonObject& object, const KeyEntry& key, bool withResult = true);
// "0  driver  \\.\MyTokvar0  ID CAFE0001  version 19"
std::string KeyLine(const KeyEntry& key);
// info's fields.
void AddInfoFields(JsonObject& object, const InfoReport& report);

std::string ListText(const ListReport& report);
std::string ListJson(const ListReport& report);
std::string InfoText(const InfoReport& report);
std::string InfoJson(const InfoReport& report);
std::string InitText(const InitReport& report);
std::string InitJson(const InitReport& report);
std::string DriveLetterText(const DriveLetterReport& report);
std::string DriveLetterJson(const DriveLetterReport& report);
// One line each, without the line end.
std::string WatchEventText(const WatchEvent& event);
std::string WatchEventJson(const WatchEvent& event);

}  // namespace lockctl
