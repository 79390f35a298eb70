// The one layer that talks to the operating system. Each concern has its
// header and one file per system beside it (files_posix.cpp,
// files_windows.cpp, ...); nothing outside platform/ includes a system
// header. This header only gathers them, for the callers that have not yet
// narrowed their includes to the concerns they use.
#ifndef QDXTOP_PLATFORM_PLATFORM_H_
#define QDXTOP_PLATFORM_PLATFORM_H_

#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/lock.h"
#include "platform/parallel.h"
#include "platform/status.h"
#include "platform/system.h"

#endif  // QDXTOP_PLATFORM_PLATFORM_H_
