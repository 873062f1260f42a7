/*
 * Puts pointer checks and result codes around calls on the key library passed in. A path written
 * by FindKeyPath is what the read and switch operations take. No state is kept here;
 * SearchDiagnostic reads the last search from the library.
 */
#include "zelk/key_operations.h"

#include <cstring>
#include <string>

#include "keylib/keylib.h"
#include "zelk/zelk.h"

namespace zelk {

// The C interface spells the library's key path size as a plain number.
static_assert(ZELK_KEY_PATH_SIZE == keylib::kKeyPathSize);

int32_t FindKeyPath(keylib::KeyLibrary& library, int32_t number, char* path) {
  if (path == nullptr) return keylib::kResultNoSuchKey;
  return library.LocateKey(number, path);
}

int32_t GetIdAndVersion(keylib::KeyLibrary& library, uint32_t* id, int32_t* version,
                        const char* path) {
  if (path == nullptr) return keylib::kResultPathNotOpened;
  uint32_t readId = 0;
  int32_t readVersion = 0;
  const int32_t result = library.ReadIdVersion(readId, readVersion, path, true);
  if (result != keylib::kResultSuccess) return result;
  // Reached only after a successful read, so failure leaves both outputs untouched; a null pointer
  // skips that value.
  if (id != nullptr) *id = readId;
  if (version != nullptr) *version = readVersion;
  return result;
}

int32_t SetDiskMethod(keylib::KeyLibrary& library, int32_t mode, const char* path) {
  if (path == nullptr) return keylib::kResultPathNotOpened;
  const keylib::CommandBlock block =
      keylib::BuildCommand(keylib::kCommandDiskMethod, 0, 0, static_cast<uint32_t>(mode));
  keylib::StatusReply status;
  const int32_t result = library.RunCommand(path, block, true, nullptr, status);
  if (result != keylib::kResultSuccess) return result;
  // A completed exchange is not enough: the key's own status must also report OK.
  return status.result() == keylib::ResultOk ? keylib::kResultSuccess
                                             : keylib::kResultNotConfirmed;
}

}  // namespace zelk

namespace zelk {

int32_t SearchDiagnostic(const keylib::KeyLibrary& library, char* text, int32_t size) {
  const auto& diagnostics = library.LastSearchDiagnostics();
  const std::string line = keylib::ExplainSearch(diagnostics);
  if (text != nullptr && size > 0) {
    // Keeps one byte for the terminator: with size 8, a 20-character line is cut to 7 characters
    // plus the zero.
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t length = line.size() < room ? line.size() : room;
    std::memcpy(text, line.data(), length);
    text[length] = '\0';
  }
  // The code depends on the diagnostics alone, so it is valid even when no text was written.
  if (diagnostics.empty()) return ZELK_PASSED_NOTHING;
  return keylib::AnyPermissionDenied(diagnostics) ? ZELK_PASSED_PERMISSION : ZELK_PASSED_OTHER;
}

}  // namespace zelk
