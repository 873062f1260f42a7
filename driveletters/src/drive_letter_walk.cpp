#include "driveletters/drive_letter_walk.h"

namespace driveletters {

bool SupportsDriveLetterMode(int32_t version) {
  const int32_t reduced = version > 100 ? version - 100 : version;
  return reduced >= 17 && reduced % 2 != 0;
}

namespace {

// Reads the key's version and sets the mode when the key supports it.
KeyVisit VisitKey(KeyDriver& driver, int32_t mode, int32_t number, const char* path) {
  KeyVisit visit{number, path, 0, KeyOutcome::NotSupported, 0};
  uint32_t id = 0;
  visit.result = driver.GetIdAndVersion(&id, &visit.version, path);
  if (visit.result != 0) {
    visit.outcome = KeyOutcome::VersionUnreadable;
    return visit;
  }
  if (!SupportsDriveLetterMode(visit.version)) return visit;
  visit.result = driver.SetDiskMethod(mode, path);
  visit.outcome = visit.result == 0 ? KeyOutcome::Set : KeyOutcome::Failed;
  return visit;
}

}  // namespace

WalkOutcome WalkKeys(KeyDriver& driver, int32_t mode,
                     const std::function<void(const KeyVisit&)>& visited) {
  WalkOutcome outcome;
  for (int32_t number = 0; number < kWalkKeyLimit; ++number) {
    char path[kKeyPathSize] = {};
    if (driver.FindKeyPath(number, path) != 0) break;
    outcome.anyKey = true;
    const KeyVisit visit = VisitKey(driver, mode, number, path);
    if (visit.outcome == KeyOutcome::Set) outcome.anySet = true;
    if (visit.outcome == KeyOutcome::Failed) outcome.anyFailed = true;
    visited(visit);
  }
  return outcome;
}

WalkOutcome SetDriveLetterModeOfAllKeys(KeyDriver& driver, int32_t mode,
                                        const std::function<void(int32_t)>& keyFailed) {
  return WalkKeys(driver, mode, [&](const KeyVisit& visit) {
    if (visit.outcome == KeyOutcome::Failed) keyFailed(visit.number);
  });
}

}  // namespace driveletters
