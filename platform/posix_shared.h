// What the POSIX side's files share among themselves: errno turned into a
// Status, and the wait that Ctrl-C ends. Included by the platform layer's
// POSIX files only.
#ifndef QDXTOP_PLATFORM_POSIX_SHARED_H_
#define QDXTOP_PLATFORM_POSIX_SHARED_H_

#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/status.h"

namespace qdx {

// A failure with errno's number, marked not-found when the name is missing.
Status Failure(int error, std::string what);

// Waits until fd is ready for `events` (or hung up, which the read or write
// then tells), or without fd (-1) for timeout_ms (-1: no limit); a Ctrl-C
// ends the wait with the interruption, also one that came just before it.
Status WaitReady(int fd, short events, int timeout_ms);

// Gives the open file the owner, group and permission bits that `st` shows
// (of the regular file it is to replace): the owner only where the run may
// set it, the group where the run's account may give it.
Status GiveOwnerAndPermissions(const struct stat& st, const FileHandle& file);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_POSIX_SHARED_H_
