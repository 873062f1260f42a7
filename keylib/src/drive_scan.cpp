// Keys behind drive letters (NT family): cheap tests first (letter, drive
// type, volume geometry), then a standard INQUIRY.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keylib/ascii.h"
#include "keylib/key_lock.h"
#include "keylib/key_volume.h"
#include "keylib/keylib.h"
#include "keylib/platform/platform_owners.h"

namespace keylib {
namespace {

constexpr uint32_t kDriveListSize = 1024;
constexpr uint32_t kDriveEntrySize = 4;  // "X:\" and a zero byte

// Copies one list entry as "X:" into drive; false when the entry is no drive root.
bool TakeDriveEntry(const char* entry, char drive[4]) {
  std::memcpy(drive, entry, 3);
  drive[3] = '\0';
  const std::size_t len = std::strlen(drive);
  if (len > 0 && drive[len - 1] == '\\') drive[len - 1] = '\0';
  return IsAsciiLetter(drive[0]) && drive[1] == ':' && drive[2] == '\0';
}

bool IsFloppyLetter(char letter) {
  const char up = AsciiUpper(letter);
  return up == 'A' || up == 'B';
}

bool SkippedDriveType(uint32_t type) {
  return type == kDriveCdrom || type == kDriveRemote || type == kDriveUnknown;
}

}  // namespace

int32_t KeyLibrary::WalkDriveLetters(const KeyFound& found) {
  char list[kDriveListSize] = {};
  uint32_t len = os_.Drives().LogicalDriveStrings(list, kDriveListSize);
  if (len > kDriveListSize) len = kDriveListSize;  // never walk past the buffer

  while (len >= kDriveEntrySize) {
    len -= kDriveEntrySize;  // last entry first
    char drive[4];
    if (!TakeDriveEntry(list + len, drive)) continue;
    if (IsFloppyLetter(drive[0]) || SkippedDriveType(os_.Drives().DriveType(drive))) continue;

    DiskFreeSpace space;
    uint32_t previousMode = 0;
    LogicalDrives& drives = os_.Drives();
    if (settings_.failCriticalErrorsAroundFreeSpace)
      previousMode = drives.SetErrorMode(kFailCriticalErrors);
    const bool measured = drives.GetDiskFreeSpace(drive, space);
    if (settings_.failCriticalErrorsAroundFreeSpace) drives.SetErrorMode(previousMode);
    if (!measured || space.totalClusters != kKeyTotalClusters ||
        space.sectorsPerCluster != kKeySectorsPerCluster)
      continue;

    if (ProbeDriveInquiry(drive) != kResultSuccess) continue;
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%s", drive);
    if (found(path)) return kResultSuccess;
  }
  return kResultNoSuchKey;
}

int32_t KeyLibrary::ProbeDriveInquiry(const char* drive) {
  char devicePath[kKeyPathSize];
  std::snprintf(devicePath, sizeof devicePath, "\\\\.\\%s", drive);
  DeviceHandle handle = OpenDevice(os_.Files(), devicePath, kVolumeOpenRequest);
  if (!handle.valid()) {
    NoteFailedOpen(devicePath);
    return kResultNoSuchKey;
  }

  uint8_t data[kInquiryLength] = {};
  ScsiRequest request;  // path 0, target 1, lun 0, 24 sense bytes, 100 s
  request.cdbLength = WriteInquiryCdb(request.cdb);
  request.direction = Direction::In;
  request.data = data;
  request.dataLength = kInquiryLength;

  bool carried = false;
  int passThroughError = 0;
  {
    const ExchangeLockGuard lock(os_, handle.get());
    if (lock.deviceBusy()) {
      passThroughError = EBUSY;
    } else {
      carried = os_.Scsi().ScsiPassThrough(handle.get(), request);
      if (!carried) passThroughError = os_.Files().LastErrorNumber();
    }
  }
  handle.Release();  // before the notes, which ask the platform to name the device
  const bool isKey = carried && request.scsiStatus == 0 && IsKeyInquiryAnswer(data, sizeof data);
  if (isKey) return kResultSuccess;
  // A volume of the key geometry is a likely key: say why it was not taken.
  if (passThroughError != 0)
    NotePassedOver(devicePath, ReasonForError(passThroughError), passThroughError);
  else
    NotePassedOver(devicePath, PassOverReason::NotAKey, 0);
  return kResultNoSuchKey;
}

}  // namespace keylib
