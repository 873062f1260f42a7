// Opening the files on which the key lock is taken. Each directory is opened
// anew for every lock (no link followed) and judged by what fstat says of the
// opened directory, so swapping it under a running process gains nothing.
#pragma once
#include <sys/types.h>

#include <string>

#include "keylib/linux/linux_platform.h"
#include "keylib/linux/posix_io.h"

namespace keylib::linuxos {

struct LockFile {
  FileDescriptor fd;
  std::string problem;  // why there is no descriptor
};

// <sharedDirectory>/<fileName>: the directory must belong to root and be
// writable by nobody else; the file must be a regular file of root's that
// others (outside its group) can't open. Root makes a missing directory
// (0755) and file (0660, the lock group; 0600 when there is no such group).
LockFile OpenSharedLockFile(const KeyLockPlace& place, const std::string& fileName);

// <userDirectories>/<euid>/<fileName>, in a directory of the user's own that
// nobody else may enter; the file is made 0600 when missing.
LockFile OpenUserLockFile(const KeyLockPlace& place, const std::string& fileName);

}  // namespace keylib::linuxos
