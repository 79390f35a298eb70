// Test seam: makes the k-th file operation fail with a chosen error, so that
// every failure path of a run can be reached without a full disk. The shipped
// program never arms it; only tests call FaultArm.
#ifndef QDXTOP_PLATFORM_FAULT_H_
#define QDXTOP_PLATFORM_FAULT_H_

#include <string>

#include "platform/status.h"

namespace qdx {

// From now on, the fail_at-th file operation (counted from 1) fails with
// `error`; 0 disarms. Resets the count.
void FaultArm(int fail_at, int error);
// File operations counted since the last FaultArm.
int FaultCount();
// Whether the armed failure has been triggered since the last FaultArm.
bool FaultFired();
// The operation and file that the triggered failure hit, as in "writing
// STATS.DAT.new"; empty while it has not fired.
const std::string& FaultWhat();

// Calls `action` once, with the operation and file as in FaultWhat, at the
// start of the at-th file operation (counted as for FaultArm) and before it
// does its work; 0 disarms. Lets a test make something happen at an exact
// point of a run, such as a Ctrl-C.
void FaultAtOperation(int at, void (*action)(const std::string& what));

// Exit code of a process that FaultDie ended.
constexpr int kFaultDieCode = 86;
// An action for FaultAtOperation: ends the process at once, as a power loss
// or a kill would, with nothing flushed, closed or cleaned up.
[[noreturn]] void FaultDie(const std::string& what);

// From now on (until called with false) RenameNoReplace fails as on a file
// system that has neither a rename that never replaces nor hard links
// (some network and FUSE mounts): nothing is renamed.
void FaultRefuseNoReplace(bool refuse);
bool FaultNoReplaceRefused();

// Called by the platform at the start of each file operation: counts it, and
// on the armed one fills *status and returns true.
bool FaultCheck(const char* operation, const std::string& name, Status* status);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_FAULT_H_
