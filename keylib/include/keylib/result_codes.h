// Result codes returned by every library operation: 0 for success, negative for failure.
#pragma once
#include <cstdint>

namespace keylib {

inline constexpr int32_t kResultSuccess = 0;
inline constexpr int32_t kResultNotConfirmed = -50;        // status byte 3 is not 0xFB
inline constexpr int32_t kResultPathNotOpened = -51;       // the key path did not open
inline constexpr int32_t kResultNoSuchKey = -53;           // no key with that number / not a key
inline constexpr int32_t kResultNoEventObject = -90001;    // ASPI request without an event
inline constexpr int32_t kResultAspiNotLoaded = -90002;    // ASPI library failed to load
inline constexpr int32_t kResultAspiEntryMissing = -90003; // ASPI library lacks an entry point
inline constexpr int32_t kResultAspiNoAdapter = -90004;    // ASPI failure or no host adapter
inline constexpr int32_t kResultNoHidDeviceSet = -90005;   // no device set for the HID class
inline constexpr int32_t kResultInterfaceDetails = -90006; // interface details unreadable
inline constexpr int32_t kResultRemoteSend = -1088;        // remote mode only
inline constexpr int32_t kResultRemoteReceive = -1089;     // remote mode only
inline constexpr int32_t kResultRemoteLength = -2003;      // remote mode only

}  // namespace keylib
