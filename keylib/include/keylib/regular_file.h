// Opening a file by a name in a directory that others may write to (the
// current directory): never through a link, never waiting on a FIFO or a
// device, and only when it is a regular file.
#pragma once
#include <sys/types.h>

namespace keylib {

// open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode), then the
// descriptor is kept only when it is a regular file (O_NONBLOCK cleared again).
// Returns the descriptor, or -1 with errno set (ELOOP for a link, EINVAL for
// anything that is not a regular file).
int OpenRegularFile(const char* name, int flags, mode_t mode);

}  // namespace keylib
