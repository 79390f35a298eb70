// The one layer that talks to the operating system. Each concern has its
// header and one file per system beside it (files_posix.cpp,
// files_windows.cpp, ...); nothing outside platform/ includes a system
// header. A caller includes the concerns it uses (a module that only passes
// a Status on includes status.h); this header is the layer's overview and
// gathers them all, for a reader or a tool that wants the whole layer.
//
// The fault seam (fault.h) sits inside each file operation of the two
// systems' files, and inside the board lock: every operation counts itself
// and may be made to fail, or to let a test act (a Ctrl-C, a kill), at the
// point where the operation would fail or wait: a read after its look at
// Ctrl-C and before it waits, a write before that look. The sweeps reach
// every failure and every Ctrl-C moment of a whole run that way. The
// program links the seam but never arms it, and an unarmed check is a
// counter and a compare. It stays inside the layer rather than in a
// wrapper of the interface (as a test Env wraps LevelDB's), because a
// wrapper can only act before or after an operation, never between its look
// at Ctrl-C and its wait, which is where a Ctrl-C used to be lost.
#ifndef QDXTOP_PLATFORM_PLATFORM_H_
#define QDXTOP_PLATFORM_PLATFORM_H_

#include "platform/account.h"
#include "platform/console.h"
#include "platform/dir.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/lock.h"
#include "platform/parallel.h"
#include "platform/status.h"
#include "platform/system.h"

#endif  // QDXTOP_PLATFORM_PLATFORM_H_
