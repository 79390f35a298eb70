// What the Windows side's files share among themselves: the system's error
// numbers turned into a Status, and the wait that Ctrl-C ends. Included by
// the platform layer's Windows files only.
#ifndef QDXTOP_PLATFORM_WINDOWS_SHARED_H_
#define QDXTOP_PLATFORM_WINDOWS_SHARED_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/status.h"

namespace qdx {

// One ReadFile or WriteFile moves at most this much: its count is a DWORD.
constexpr DWORD kMaxTransfer = 1u << 30;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The exit code is the error number, so it has to fit 1..254. Windows has
// numbers far above that; those that mean a full disk keep that meaning, the
// others become the plain fault of the operation, so that the number and the
// text of the report still agree. The report then names the real number and
// its text beside the stand-in.
Status Failure(DWORD error, const char* operation, const std::string& what);
// Failure with GetLastError's number, for "operation name".
Status LastFailure(const char* operation, const std::string& name);

// Around a read or write that may wait on another program (a console or a
// pipe): EnterWait is false when Ctrl-C has come already; between the two,
// a Ctrl-C cancels the wait.
bool EnterWait();
void LeaveWait();
// A read of a console or pipe that Ctrl-C cuts short returns, empty or
// aborted, before the control handler (which runs on a thread of its own)
// has set the flag; gives it a moment, so that it is not taken for the end.
bool InterruptArrives();

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_WINDOWS_SHARED_H_
