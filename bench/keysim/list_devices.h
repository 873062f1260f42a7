/* The small C tool that lists driver devices: tries to open
   <root>/MyTokvar0 .. <root>/MyTokvar255 and counts those that open. */
#ifndef LIST_DEVICES_H
#define LIST_DEVICES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Returns how many of the 256 names opened; prints each when print is set. */
int list_devices(const char* root, int print);

#ifdef __cplusplus
}
#endif

#endif
