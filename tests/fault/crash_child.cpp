// The program with a "die here" fault: the process ends at once (nothing
// flushed, closed or cleaned up, as a power loss or a kill would leave it) at
// the start of the chosen file operation of the run.
//
// Usage: crash_child AT [QDXTOP-ARGUMENTS...]
//   AT  the file operation, counted from 1, at which to die; 0 runs to the
//       end and then prints "operations N" on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/fault.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_child AT [QDXTOP-ARGUMENTS...]\n");
    return 2;
  }
  qdx::InstallInterruptHandler();
  int at = std::atoi(argv[1]);
  qdx::FaultArm(0, 0);
  if (at > 0) qdx::FaultAtOperation(at, qdx::FaultDie);
  std::vector<std::string> args(argv + 2, argv + argc);
  int code = qdx::RunProgram(args);
  std::fflush(stdout);
  std::printf("operations %d\n", qdx::FaultCount());
  return code;
}
