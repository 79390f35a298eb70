// The run from start to end: banner, switches, control file, log, the
// statistics pass, the display pass, and the exit code of every path.
#ifndef QDXTOP_APP_DRIVER_H_
#define QDXTOP_APP_DRIVER_H_

#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/platform.h"

namespace qdx {

enum ExitCode { kExitOk = 0, kExitInterrupted = 255 };

enum class SwitchResult { kRun, kUsage };

// Applies the arguments in order ("/M", "/ND", "/C<file>", "/?", also with
// "-", and "--help" / "-h"); stops at the first that asks for the usage screen.
SwitchResult ParseSwitches(const std::vector<std::string>& args, RunSettings* settings);

// Prints the usage screen.
Status ShowUsage();

// One whole run; returns the process exit code: 0, the error number of a
// fatal failure, or 255 after Ctrl-C. May be called again in one process.
int RunProgram(const std::vector<std::string>& args);

}  // namespace qdx

#endif  // QDXTOP_APP_DRIVER_H_
