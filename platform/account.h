// The board directory of a run started as root (the nightly runner): reached
// one directory at a time from the root, never through a symbolic link,
// every directory on the way looked at on its own open descriptor, and then
// entered and the run handed to the account that owns it, so that nothing
// swapped in between the look and the run can be taken for the board. Which
// directories are fit to run in is the caller's to judge from what these
// report. Windows has no such runner: there OpenBoardDirectory fails.
#ifndef QDXTOP_PLATFORM_ACCOUNT_H_
#define QDXTOP_PLATFORM_ACCOUNT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace qdx {

// One directory on the way to the board, as it was opened.
struct DirectoryStep {
  std::string Path;         // the path up to and including this directory
  std::uint32_t Owner = 0;  // the numbers of its owner and group
  std::uint32_t Group = 0;
  unsigned Mode = 0;        // its permission bits, the sticky bit among them
};

// The board directory, open: the system's handle and every directory from
// the root down to it (the board's last).
struct BoardDirectory {
  std::intptr_t Value = -1;
  std::vector<DirectoryStep> Steps;
};

// The account number the run has (its effective one); 0 is root's.
std::uint32_t RunAccount();

// Opens `path` from the root down (a relative path from the current
// directory's full name), each part under the one before it, never
// following a link. A link on the way fails as NotRegular (kLink) with the
// path up to it in What ("opening /srv/bbs"); any other failure is the
// system's. *board is left closed on failure.
Status OpenBoardDirectory(const std::string& path, BoardDirectory* board);

// Makes the open board directory the current one and, when the run is
// root's, hands the run to the directory's owner for good: the owner's own
// groups where the system knows the account (the directory's group alone
// where it does not), the directory's group, then the owner. Fails, with
// nothing run, when any step does not hold. Closes the handle either way.
Status EnterBoardDirectory(BoardDirectory* board);

// Closes the handle of a board directory not entered.
void CloseBoardDirectory(BoardDirectory* board);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_ACCOUNT_H_
