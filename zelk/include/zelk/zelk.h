/* libzelk: the key operations driveflag calls.
 *
 * A plain C interface. Every operation returns a 32-bit result code: 0 for
 * success, negative for failure (-50 the key did not confirm, -51 the key path
 * did not open, -53 no key with that number). Key paths are zero-terminated
 * texts in caller buffers of ZELK_KEY_PATH_SIZE bytes.
 *
 * The library serialises its key access across processes itself; callers take
 * no lock of their own.
 */
#ifndef ZELK_ZELK_H
#define ZELK_ZELK_H

#include <stdint.h>

#define ZELK_KEY_PATH_SIZE 260

#define ZELK_MODE_HIDE_DRIVE_LETTER 0
#define ZELK_MODE_SHOW_DRIVE_LETTER 1

#if defined(ZELK_BUILDING_LIBRARY)
#define ZELK_API __attribute__((visibility("default")))
#else
#define ZELK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the key path of key `number` (counted from 0) into `path`.
 * 0: the key is attached; any other result: there is no key with that
 * number and none with a higher one. */
ZELK_API int32_t FindKeyPath(int32_t number, char* path);

/* Reads the key's ID and version number; both are written only on success. */
ZELK_API int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path);

/* Switches the key's drive letter on (mode 1) or off (mode 0).
 * 0: the key confirmed the new setting. */
ZELK_API int32_t SetDiskMethod(int32_t mode, const char* path);

/* keytools' own addition, not one of the maker's operations: why the last
 * FindKeyPath of this process passed over devices that exist (one it may not
 * open, a busy one, one that is not a key). Writes one line, cut to fit and
 * zero-terminated, into text (size bytes; nothing when size is 0) and returns
 * ZELK_PASSED_NOTHING, ZELK_PASSED_PERMISSION (some device refused this
 * user) or ZELK_PASSED_OTHER. Callers bind it weakly. */
#define ZELK_PASSED_NOTHING 0
#define ZELK_PASSED_PERMISSION 1
#define ZELK_PASSED_OTHER 2
ZELK_API int32_t ZelkSearchDiagnostic(char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZELK_ZELK_H */
