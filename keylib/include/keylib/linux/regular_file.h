// Opening a file by a name in a directory that others may write to (the
// current directory): never through a link, never waiting on a FIFO or a
// device, and only when it is a regular file that no other name reaches.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

namespace keylib {

// open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode), then the
// descriptor is kept only when FileRefusal finds nothing against what was
// opened (O_NONBLOCK cleared again). Returns the descriptor, or -1 with errno
// set (ELOOP for a link, else FileRefusal's number).
int OpenRegularFile(const char* name, int flags, mode_t mode);

// Why a file opened by name is not used, as an errno; 0 when it may be:
// EINVAL when it is no regular file; EMLINK when it has more than one name
// (a hard link planted in a shared directory would send the write to
// whatever file it names); EPERM when the process runs as root (euid 0) and
// the file belongs to another user (root writes no file a user made).
int FileRefusal(const struct stat& info, uid_t euid);

}  // namespace keylib
