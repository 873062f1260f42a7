// The FUSE file system that serves the keys. In its root:
//   MyTokvar<n>  one file per driver-route key; each open is one driver session
//   hidraw<N>    one file per HID key, answering the hidraw feature ioctls
//   status       read: "overlaps=N commands=M", then one line per key
//   wire         read: the 16 bytes of every command that reached a key
//   control      write: "unplug <file>", "plug <file>" or "clear-wire", one per line
// Every file is opened for direct I/O and no attribute or name is cached, so
// each system call reaches the emulator and an unplugged key is gone at once.
#pragma once
#include <fuse_lowlevel.h>

#include "keysim/daemon/served_keys.h"

namespace keysim {

// The operations; the session's user data must point at the ServedKeys.
const fuse_lowlevel_ops& KeyFilesystemOps();

}  // namespace keysim
