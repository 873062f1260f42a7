/* The system calls no search for keys can do without on a machine with no
   key: one listing of <sys>/class/block and one of the device directory for
   the driver device names (those listed are opened); on a machine with block
   volumes, what tells their file systems apart (below). */
#ifndef SEARCH_FLOOR_H
#define SEARCH_FLOOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the number of block entries listed plus the driver devices that
   opened (-1 when the listing failed, as it does in a tree without blocks). */
int search_floor(const char* sys_root, const char* dev_root);
/* Its two parts: the listing (entries, -1 when it failed) and the driver
   devices (those that opened, -1 when the directory can't be listed). */
int search_floor_listing(const char* sys_root);
int search_floor_device_listing(const char* dev_root);
/* The floor of a search that opens each of the 256 driver device names
   instead of listing them (names built without any formatting library). */
int search_floor_of_opens(const char* sys_root, const char* dev_root);
int search_floor_opens(const char* dev_root);
/* A mounted FAT large enough for a key's shows its figures for no less than
   one statfs each (those that answered); any other mounted file system is
   told apart by the mount table alone. */
int search_floor_statfs(const char* const* mount_points, int count);
/* Block volumes are passed over for their size, and one large enough for a
   key's FAT for its mounted file system: no search learns every volume's size
   for less than one read of <proc>/partitions, nor which are mounted for less
   than one read of <proc>/self/mountinfo (read when mount_table is nonzero:
   a volume with a drive letter is that large). Returns the bytes read, -1
   when either can't be read. */
int search_floor_volume_lists(const char* proc_root, int mount_table);
/* An unmounted volume large enough for a key's FAT shows its figures in its
   boot sector alone: one open, 512-byte read and close of its block node each
   (those that answered). */
int search_floor_boot_sectors(const char* const* nodes, int count);

#ifdef __cplusplus
}
#endif

#endif
