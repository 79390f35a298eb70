// One run at a time on a board: a lock that the system drops when the
// process ends, however it ends. A lock that cannot be taken is a failure
// (Status); one that another run holds past the wait is not: *got says so.
#ifndef QDXTOP_PLATFORM_LOCK_H_
#define QDXTOP_PLATFORM_LOCK_H_

#include "platform/status.h"

namespace qdx {

// Locks the board (the current directory). Waits up to wait_ms, polling,
// and ends the wait on Ctrl-C with the interruption. *got is false when the
// wait ran out; *waited is set when another run held the lock.
Status LockBoard(int wait_ms, bool* got, bool* waited);
// Gives the lock back; nothing when it is not held.
void UnlockBoard();

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_LOCK_H_
