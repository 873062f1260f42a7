/* A libzelk that lacks SetDiskMethod: the program must refuse to start. */
#include <stdint.h>

int32_t FindKeyPath(int32_t number, char* path);
int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path);

int32_t FindKeyPath(int32_t number, char* path) {
  (void)number;
  (void)path;
  return -53;
}

int32_t GetIdAndVersion(uint32_t* id, int32_t* version, const char* path) {
  (void)id;
  (void)version;
  (void)path;
  return -51;
}
