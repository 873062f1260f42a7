#include "keylib/linux/lock_files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace keylib::linuxos {

namespace {

constexpr int kNoLinkFlags = O_NOFOLLOW | O_CLOEXEC;

LockFile Problem(const std::string& what) { return {FileDescriptor(), what}; }
LockFile Problem(const std::string& what, int error) {
  return Problem(what + ": " + std::strerror(error));
}

// Only root makes a missing directory, and only where the caller allows it. EEXIST from mkdir
// means another process was quicker, which is as good; the second open then takes whatever is
// there, and the caller judges it.
FileDescriptor OpenDirectory(const std::string& path, bool rootMakesIt) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | kNoLinkFlags);
  if (fd < 0 && errno == ENOENT && rootMakesIt && ::geteuid() == 0) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | kNoLinkFlags);
    }
  }
  return FileDescriptor(fd);
}

// O_NONBLOCK keeps the open from waiting on a special file, since callers can test for a regular
// file only afterwards.
int OpenLockIn(int directory, const std::string& fileName, int extraFlags, mode_t mode) {
  return RetryInterrupted([&] {
    return ::openat(directory, fileName.c_str(), O_RDWR | O_NONBLOCK | kNoLinkFlags | extraFlags, mode);
  });
}

// The group that a lock file made by root gets; -1 when there is none.
gid_t LockGroup(const KeyLockPlace& place) {
  // A configured group id wins over the name and spares the look-up.
  if (place.groupId != kNoGroup) return place.groupId;
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getgrnam_r(place.groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return kNoGroup;
  }
  return found->gr_gid;
}

// Root makes the shared lock file as the system's set-up would have.
int CreateSharedLock(int directory, const std::string& fileName, gid_t group) {
  // O_EXCL lets one creator through; a process that loses the race opens the winner's file
  // instead.
  const int fd = OpenLockIn(directory, fileName, O_CREAT | O_EXCL, 0600);
  if (fd < 0) return errno == EEXIST ? OpenLockIn(directory, fileName, 0, 0) : -1;
  // The file starts as 0600 and is opened to the group only after the group is right. If fchown
  // fails it stays root's alone and is still returned.
  if (group != kNoGroup && ::fchown(fd, 0, group) == 0) ::fchmod(fd, 0660);
  return fd;
}

}  // namespace

LockFile OpenSharedLockFile(const KeyLockPlace& place, const std::string& fileName) {
  const std::string& dirPath = place.sharedDirectory;
  FileDescriptor directory = OpenDirectory(dirPath, true);
  if (directory.get() < 0) return Problem("cannot open " + dirPath, errno);
  struct stat info {};
  if (::fstat(directory.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Problem(dirPath + " is not a directory that only root may change");
  }
  // Tried without creating first, so other users can use a file that exists; only root goes on to
  // make one.
  int fd = OpenLockIn(directory.get(), fileName, 0, 0);
  if (fd < 0 && errno == ENOENT && ::geteuid() == 0) {
    fd = CreateSharedLock(directory.get(), fileName, LockGroup(place));
  }
  const std::string path = dirPath + "/" + fileName;
  if (fd < 0) return Problem("cannot open " + path, errno);
  FileDescriptor lock(fd);
  // Group bits are allowed, because the lock group works through mode 0660; bits for others are
  // not.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & S_IRWXO) != 0) {
    return Problem(path + " is not a file of root's closed to other users");
  }
  return {std::move(lock), {}};
}

LockFile OpenUserLockFile(const KeyLockPlace& place, const std::string& fileName) {
  const uid_t me = ::geteuid();
  // User 1000 gets <userDirectories>/1000. The directory must exist already: it is not made here,
  // even for root.
  const std::string dirPath = place.userDirectories + "/" + std::to_string(me);
  FileDescriptor directory = OpenDirectory(dirPath, false);
  if (directory.get() < 0) return Problem("cannot open " + dirPath, errno);
  struct stat info {};
  if (::fstat(directory.get(), &info) != 0 || info.st_uid != me ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Problem(dirPath + " is not a private directory of this user's");
  }
  FileDescriptor lock(OpenLockIn(directory.get(), fileName, O_CREAT, 0600));
  const std::string path = dirPath + "/" + fileName;
  if (lock.get() < 0) return Problem("cannot open " + path, errno);
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me) {
    return Problem(path + " is not a regular file of this user's");
  }
  return {std::move(lock), {}};
}

}  // namespace keylib::linuxos
