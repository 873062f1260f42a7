// The three libzelk operations over a given key library. The exported C
// functions run them on the process-wide library; anything else that needs
// libzelk's behaviour on another machine (a simulated one) runs them directly.
#pragma once
#include <cstdint>

namespace keylib {
class KeyLibrary;
}

namespace zelk {

int32_t FindKeyPath(keylib::KeyLibrary& library, int32_t number, char* path);
int32_t GetIdAndVersion(keylib::KeyLibrary& library, uint32_t* id, int32_t* version,
                        const char* path);
int32_t SetDiskMethod(keylib::KeyLibrary& library, int32_t mode, const char* path);
// ZelkSearchDiagnostic over the library's last search.
int32_t SearchDiagnostic(const keylib::KeyLibrary& library, char* text, int32_t size);

}  // namespace zelk
