// Turning a key path into a route and a handle, and the process-wide state
// behind it: platform family and the optional ASPI and HID bindings.
#include <cstdio>

#include "keylib/ascii.h"
#include "keylib/kept_keys.h"
#include "keylib/key_path.h"
#include "keylib/keylib.h"
#include "keylib/platform_routes.h"
#include "keylib/remote_client.h"

namespace keylib {

KeyLibrary::KeyLibrary(Platform& os, const Settings& settings)
    : os_(os),
      settings_(settings),
      routes_(std::make_unique<PlatformRoutes>(*this)),
      errors_(os.System()) {}

KeyLibrary::~KeyLibrary() { CloseKeptKeys(); }

void KeyLibrary::UseRemoteService(const RemoteService& service, Network& network) {
  remote_ = std::make_unique<RemoteClient>(network, errors_, service.host, service.port);
}

void KeyLibrary::UseLocalKeys() { remote_.reset(); }

RouteOperations& KeyLibrary::routes() { return *routes_; }

void KeyLibrary::DetectPlatformFamily() { isNt_ = os_.System().Family() != PlatformFamily::Win9x; }

bool PrefixMatches(const char* path, const char* prefix, bool ignoreCase) {
  if (path == nullptr || prefix == nullptr) return false;
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (path[i] == '\0') return false;  // shorter than the prefix
    const auto a = static_cast<unsigned char>(path[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (ignoreCase ? AsciiLower(a) != AsciiLower(b) : a != b) return false;
  }
  return true;
}

void HidPathPrefix(uint16_t vendorId, uint16_t productId, char* out) {
  std::snprintf(out, 32, "\\\\?\\hid#vid_%04x&pid_%04x", vendorId, productId);
}

namespace {

// True when the path has at least six characters and the sixth is a colon.
bool ColonAtIndexFive(const char* path) {
  for (int i = 0; i < 5; ++i)
    if (path[i] == '\0') return false;
  return path[5] == ':';
}

}  // namespace

TransportRoute KeyLibrary::SelectRoute(const char* path) const {
  if (path == nullptr) return TransportRoute::RouteDriver;
  if (ColonAtIndexFive(path)) return TransportRoute::RouteDrive;
  if (PrefixMatches(path, MassStoragePrefix, settings_.prefixIgnoresCase))
    return TransportRoute::RouteMassStorage;
  char hidPrefix[32];
  HidPathPrefix(settings_.HidVendorId, settings_.HidProductId, hidPrefix);
  if (PrefixMatches(path, hidPrefix, settings_.prefixIgnoresCase)) return TransportRoute::RouteHid;
  return TransportRoute::RouteDriver;
}

OpenedKey KeyLibrary::OpenKey(const char* path, const OpenRequest& request) {
  OpenedKey opened = OpenKeyPath(path, request);
  lastOpenError_ = opened.handle == kInvalidKeyHandle ? os_.Files().LastErrorNumber() : 0;
  return opened;
}

OpenedKey KeyLibrary::OpenKeyPath(const char* path, const OpenRequest& request) {
  const TransportRoute route = SelectRoute(path);
  if (path == nullptr) return {route, kInvalidKeyHandle};
  if (route == TransportRoute::RouteDrive) {
    if (isNt_) return {route, os_.Files().Open(path, kVolumeOpenRequest)};
    BindAspi();  // its result is not looked at; a failed binding fails the requests
    return {route, AspiTargetHandle(path)};
  }
  return {route, os_.Files().Open(path, request)};
}

OsHandle KeyLibrary::DeviceFileOf(TransportRoute route, KeyHandle handle) const {
  if (handle == 0 || handle == kInvalidKeyHandle) return kInvalidOsHandle;
  // On the 9x family the drive route's value is an adapter and a target, not a handle.
  if (!isNt_ && route == TransportRoute::RouteDrive) return kInvalidOsHandle;
  return handle;
}

void KeyLibrary::CloseKey(TransportRoute route, KeyHandle handle) {
  const OsHandle file = DeviceFileOf(route, handle);
  if (file != kInvalidOsHandle) os_.Files().Close(file);
}

int32_t KeyLibrary::BindAspi() {
  if (!aspiAttempted_) {
    aspiAttempted_ = true;  // set first: a failed binding is not tried again
    // A backend without an ASPI layer is a system without the ASPI library.
    AspiLayer* aspi = os_.Aspi();
    const AspiBinding binding = aspi != nullptr
                                    ? aspi->LoadAspi(settings_.aspiReleasesIncompleteLibrary)
                                    : AspiBinding::LibraryMissing;
    switch (binding) {
      case AspiBinding::Bound: aspiBinding_ = kResultSuccess; break;
      case AspiBinding::LibraryMissing: aspiBinding_ = kResultAspiNotLoaded; break;
      case AspiBinding::EntryMissing: aspiBinding_ = kResultAspiEntryMissing; break;
    }
  }
  return aspiBinding_;
}

bool KeyLibrary::BindHid() {
  if (!settings_.hidRoute) return false;  // this build has no HID binding
  if (!hidAttempted_) {
    hidAttempted_ = true;
    hidBound_ = os_.Hid().LoadHid();
  }
  return hidBound_;
}

}  // namespace keylib
