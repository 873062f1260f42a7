// The points in which programs' builds of the library differ; each
// program's values are its preset (keylib/presets.h).
#pragma once
#include <cstdint>

namespace keylib {

// USB ids of the HID key family: pid.codes' open vendor id and its test product id.
inline constexpr uint16_t kDefaultHidVendorId = 0x1209;
inline constexpr uint16_t kDefaultHidProductId = 0x0001;

struct Settings {
  bool prefixIgnoresCase = false;           // SelectRoute and ScanDiskInterfaces
  uint32_t AspiWaitMs = 10000;              // AspiRequest's wait for completion
  bool aspiFailsWithoutEvent = false;       // AspiRequest: event creation looked at
  bool aspiResetsAfterWait = false;         // AspiRequest: ResetEvent after a signalled wait
  bool aspiReleasesIncompleteLibrary = false;  // BindAspi: FreeLibrary on a missing entry
  bool hidRoute = true;                     // the build has the HID binding
  bool failCriticalErrorsAroundFreeSpace = false;  // ScanDriveLetters' error mode
  bool inquiryPendingByStatus = false;      // ProbeAspiInquiry: status byte test, else send result
  uint32_t inquiryWaitMs = 1000;            // ProbeAspiInquiry's longest wait
  bool inquiryResetsAfterWait = false;      // ProbeAspiInquiry: reset once more after signal
  bool inquiryTakesLock = false;            // ProbeAspiInquiry under the cross-process lock
  uint16_t HidVendorId = kDefaultHidVendorId;
  uint16_t HidProductId = kDefaultHidProductId;
};

}  // namespace keylib
