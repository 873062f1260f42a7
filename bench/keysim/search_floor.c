/* The floor a search with no key is measured against (see search_floor.h). */
#define _GNU_SOURCE
#include "search_floor.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* The count takes in every entry readdir returns, "." and ".." included where the file system
   lists them, so it measures work done rather than devices. */
int search_floor_listing(const char* sys_root) {
  char path[4096];
  size_t len = strlen(sys_root);
  static const char kClass[] = "/class/block";
  /* sizeof kClass includes the terminating zero, so this one test covers the complete string. */
  if (len + sizeof kClass > sizeof path) return -1;
  memcpy(path, sys_root, len);
  memcpy(path + len, kClass, sizeof kClass);
  DIR* dir = opendir(path);
  if (dir == NULL) return -1;
  int count = 0;
  while (readdir(dir) != NULL) ++count;
  closedir(dir);
  return count;
}

/* Writes d (0..255) in decimal at out, followed by a zero byte. */
static void put_number(char* out, int d) {
  /* Digits come out lowest first, so 255 is stored as 5, 5, 2 and then copied out backwards. The
     do-while gives 0 its single digit. */
  char digits[4];
  int n = 0;
  do {
    digits[n++] = (char)('0' + d % 10);
    d /= 10;
  } while (d != 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

int search_floor_opens(const char* dev_root) {
  char path[4096];
  static const char kName[] = "/MyTokvar";
  size_t len = strlen(dev_root);
  /* sizeof kName already counts the zero byte; the 3 is for the longest number, 255. */
  if (len + sizeof kName + 3 > sizeof path) return 0;
  memcpy(path, dev_root, len);
  memcpy(path + len, kName, sizeof kName);
  /* Points at the zero byte ending the prefix, so each round rewrites only the number and leaves
     the rest of the path alone. */
  char* number = path + len + sizeof kName - 1;
  int found = 0;
  for (int d = 0; d < 256; ++d) {
    put_number(number, d);
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    close(fd);
    ++found;
  }
  return found;
}

/* d's number when name is "MyTokvar<d>" as the search writes it, else -1. */
static int driver_number(const char* name) {
  static const char kName[] = "MyTokvar";
  if (strncmp(name, kName, sizeof kName - 1) != 0) return -1;
  const char* digits = name + sizeof kName - 1;
  size_t count = strlen(digits);
  /* Each number has one accepted spelling: "0" passes, "07" does not. The limit of three digits
     also keeps the sum below at 999 or less, so it can't overflow. */
  if (count == 0 || count > 3 || (count > 1 && digits[0] == '0')) return -1;
  int number = 0;
  for (size_t i = 0; i < count; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    number = number * 10 + (digits[i] - '0');
  }
  return number < 256 ? number : -1;
}

int search_floor_device_listing(const char* dev_root) {
  char path[4096];
  size_t len = strlen(dev_root);
  /* Room for the slash, a name of up to 255 bytes and the zero byte. */
  if (len + 1 + 256 > sizeof path) return -1;
  DIR* dir = opendir(dev_root);
  if (dir == NULL) return -1;
  int found = 0;
  const struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    /* Names are sorted out before any open, so only matching entries cost an open and a close. */
    if (driver_number(entry->d_name) < 0) continue;
    snprintf(path, sizeof path, "%s/%s", dev_root, entry->d_name);
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    close(fd);
    ++found;
  }
  closedir(dir);
  return found;
}

/* Both parts run even when the first fails; a failure of either makes the result -1. */
int search_floor(const char* sys_root, const char* dev_root) {
  int listed = search_floor_listing(sys_root);
  int found = search_floor_device_listing(dev_root);
  return listed < 0 || found < 0 ? -1 : listed + found;
}

/* Only the listing can report -1 here, as search_floor_opens returns 0 for a root that is too
   long. */
int search_floor_of_opens(const char* sys_root, const char* dev_root) {
  int listed = search_floor_listing(sys_root);
  int found = search_floor_opens(dev_root);
  return listed < 0 ? -1 : listed + found;
}

int search_floor_statfs(const char* const* mount_points, int count) {
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    struct statfs fs;
    if (statfs(mount_points[i], &fs) == 0) ++answered;
  }
  return answered;
}

/* Reads path whole; the bytes read, -1 when it can't be opened. */
static long read_whole(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char chunk[16384];
  long total = 0;
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) total += got;
  close(fd);
  return total;
}

int search_floor_volume_lists(const char* proc_root, int mount_table) {
  char path[4096];
  /* snprintf returns the length the full path needs, so a result as large as the buffer means it
     was cut short. */
  if (snprintf(path, sizeof path, "%s/partitions", proc_root) >= (int)sizeof path) return -1;
  long listed = read_whole(path);
  /* Stays 0 when the mount table isn't asked for, so that skipping it doesn't count as a failure. */
  long mounted = 0;
  if (mount_table) {
    if (snprintf(path, sizeof path, "%s/self/mountinfo", proc_root) >= (int)sizeof path) return -1;
    mounted = read_whole(path);
  }
  return listed < 0 || mounted < 0 ? -1 : (int)(listed + mounted);
}

int search_floor_boot_sectors(const char* const* nodes, int count) {
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    int fd = open(nodes[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned char sector[512];
    /* Only a full 512 bytes from offset 0 counts as an answer; the contents are not looked at. */
    if (pread(fd, sector, sizeof sector, 0) == (ssize_t)sizeof sector) ++answered;
    close(fd);
  }
  return answered;
}
