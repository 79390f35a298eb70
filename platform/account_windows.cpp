// Windows side of the board directory of a run started as root: Windows has
// no such runner (a scheduled task runs as the account it names), so the
// board directory is never opened.
#include "platform/account.h"
#include "platform/windows_shared.h"

namespace qdx {

std::uint32_t RunAccount() { return 1; }

Status OpenBoardDirectory(const std::string& path, BoardDirectory* board) {
  *board = BoardDirectory();
  return Failure(ERROR_NOT_SUPPORTED, "opening", "opening " + path);
}

Status EnterBoardDirectory(BoardDirectory* board) {
  CloseBoardDirectory(board);
  return Failure(ERROR_NOT_SUPPORTED, "entering", "entering the board directory");
}

void CloseBoardDirectory(BoardDirectory* board) { board->Value = -1; }

}  // namespace qdx
