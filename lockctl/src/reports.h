// What each lockctl command found, and its text and JSON forms. Pure: no I/O.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drive_letter_walk.h"
#include "keylib/search_diagnostics.h"
#include "keylib/route_ops.h"
#include "keylib/run_time.h"

namespace lockctl {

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
  int32_t mode = driveflag::kShowDriveLetter;
  std::vector<driveflag::KeyVisit> keys;
  driveflag::WalkOutcome outcome;
};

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
