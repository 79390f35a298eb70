// Ctrl-C (and Ctrl-Break): the handler only sets a flag, which reads, writes
// and console lines check, so that the run ends at a point where the files
// are consistent. Nothing here fails.
#ifndef QDXTOP_PLATFORM_INTERRUPT_H_
#define QDXTOP_PLATFORM_INTERRUPT_H_

namespace qdx {

// A Ctrl-C that the program was started with ignored (nohup, a background
// job) stays ignored. Also makes a write to a closed pipe, and one past the
// file-size limit, fail with the system's error instead of ending the
// process.
void InstallInterruptHandler();
bool InterruptPending();
void ClearInterrupt();

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_INTERRUPT_H_
