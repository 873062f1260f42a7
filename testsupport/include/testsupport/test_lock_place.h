// A key lock place of a test's own: a root-owned 0755 directory for the
// shared lock and a private per-user directory, both inside a scratch folder,
// so tests never touch /run/keytools. The shared lock needs root.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keylib/linux/linux_platform.h"

namespace keylib_test {

// Makes <root>/shared (0755) and <root>/user/<euid> (0700).
inline keylib::KeyLockPlace MakeTestLockPlace(const std::string& root, gid_t group) {
  keylib::KeyLockPlace place;
  place.sharedDirectory = root + "/shared";
  place.userDirectories = root + "/user";
  place.groupId = group;
  ::mkdir(place.sharedDirectory.c_str(), 0755);
  ::chmod(place.sharedDirectory.c_str(), 0755);
  ::mkdir(place.userDirectories.c_str(), 0755);
  const std::string mine = place.userDirectories + "/" + std::to_string(::geteuid());
  ::mkdir(mine.c_str(), 0700);
  // Others must be able to reach the directories below a private scratch folder.
  ::chmod(root.c_str(), 0755);
  return place;
}

}  // namespace keylib_test
