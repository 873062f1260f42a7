/* Lists the driver devices present: list_devices [ROOT], ROOT defaults to /dev. */
#include "list_devices.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* A successful open for reading and writing is the whole test, and the descriptor is closed at
   once. A device that exists but refuses this caller is therefore not counted. */
int list_devices(const char* root, int print) {
  int found = 0;
  for (int d = 0; d < 256; ++d) {
    char path[4096];
    snprintf(path, sizeof path, "%s/MyTokvar%d", root, d);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    ++found;
    if (print) printf("%s\n", path);
  }
  return found;
}

#ifndef LIST_DEVICES_NO_MAIN
int main(int argc, char** argv) {
  int found = list_devices(argc > 1 ? argv[1] : "/dev", 1);
  printf("%d device(s)\n", found);
  return 0;
}
#endif
