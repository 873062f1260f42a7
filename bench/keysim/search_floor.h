/* The system calls no search for keys can do without on a machine with no
   key: one listing of <sys>/class/block and 256 failing opens of the driver
   device names, names built without any formatting library. */
#ifndef SEARCH_FLOOR_H
#define SEARCH_FLOOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the number of block entries listed plus the driver devices that
   opened (-1 when the listing failed, as it does in a tree without blocks). */
int search_floor(const char* sys_root, const char* dev_root);
/* Its two parts: the listing (entries, -1 when it failed) and the opens
   (devices that opened). */
int search_floor_listing(const char* sys_root);
int search_floor_opens(const char* dev_root);
/* With mounted volumes attached, no search can know their file systems for
   less than one statfs each (those that answered). */
int search_floor_statfs(const char* const* mount_points, int count);

#ifdef __cplusplus
}
#endif

#endif
