// One run at a time on a board and on its data file: a lock that the system
// drops when the process ends, however it ends. A lock that cannot be taken
// is a failure (Status); one that another run holds past the wait is not:
// *got says so.
//
// Two locks are taken together: the board directory's, and that of the
// directory holding the data file, when it is another one, so that two
// boards naming one data file by its full path never run at once (nor
// with a board whose own directory holds that file). Each is keyed by the
// directory's identity, never by how its name was typed: on POSIX a flock
// on the directory itself, on Windows a named mutex named by the volume
// serial number and file ID, in Global\ where the system allows it (a
// scheduled task in session 0 and a sysop's console then meet), otherwise
// in the session's Local\.
#ifndef QDXTOP_PLATFORM_LOCK_H_
#define QDXTOP_PLATFORM_LOCK_H_

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace qdx {

// The locks held, by the system's handles.
struct BoardLock {
  static constexpr int kMax = 2;
  std::intptr_t Held[kMax] = {-1, -1};
  int Count = 0;
};

// Locks the board directory `board` and the directory of `data_file`
// (relative names from the current directory; an empty data_file, or one
// whose directory does not exist, adds nothing). Waits up to wait_ms,
// polling; a Ctrl-C ends the wait with the interruption. Either all are
// taken or none (no run holds one while it waits for the other, so two runs
// can never hold each other up). *got is false when the wait ran out;
// *waited is set when another run held a lock.
Status LockBoard(const std::string& board, const std::string& data_file, int wait_ms, BoardLock* lock, bool* got,
                 bool* waited);
// Gives the locks back; nothing when none is held.
void UnlockBoard(BoardLock* lock);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_LOCK_H_
