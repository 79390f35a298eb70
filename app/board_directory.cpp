#include "app/board_directory.h"

namespace qdx {

namespace {

// Write rights of the group and of everyone else.
constexpr unsigned kOthersWrite = 0022;

std::string Account(std::uint32_t number) { return "account " + std::to_string(number); }

}  // namespace

std::string BoardRefusal(const std::string& path, const std::vector<DirectoryStep>& steps,
                         std::uint32_t run_account) {
  if (steps.empty()) return std::string();
  const std::string refused = "qdxtop: refused " + path + ": ";
  const std::uint32_t board_owner = steps.back().Owner;
  // From the root down, as one fixes them: whoever may change a directory
  // on the way may put another directory, and another control file, there.
  for (const DirectoryStep& step : steps) {
    if (step.Owner != 0 && step.Owner != board_owner)
      return refused + step.Path + " belongs to " + Account(step.Owner) + ", neither root nor the board's owner (" +
             Account(board_owner) + "); chown root " + step.Path;
    if ((step.Mode & kOthersWrite) == 0) continue;
    if (step.Owner == 0)
      return refused + step.Path + " is root's and other accounts may write to it; chmod go-w " + step.Path +
             ", or move the board out of it";
    return refused + "other accounts than its owner may write to " + step.Path + "; chmod go-w " + step.Path;
  }
  if (board_owner == 0)
    return refused + "the board's directory is root's, and a board is never run as root; chown it to the board's "
                     "account";
  if (run_account != 0 && run_account != board_owner)
    return refused + "it belongs to " + Account(board_owner) + "; run as that account or as root";
  return std::string();
}

Status EnterBoard(const std::string& path, std::string* refusal) {
  refusal->clear();
  BoardDirectory board;
  Status status = OpenBoardDirectory(path, &board);
  if (status.NotRegular && status.Node == NodeKind::kLink) {
    // What names the operation and then the path up to the link.
    const std::string link = status.What.substr(status.What.find(' ') + 1);
    *refusal = "qdxtop: refused " + path + ": " + link +
               " is a symbolic link; name the directory it leads to, with no link on the way";
    return Status();
  }
  if (!status.ok()) return status;
  *refusal = BoardRefusal(path, board.Steps, RunAccount());
  if (!refusal->empty()) {
    CloseBoardDirectory(&board);
    return Status();
  }
  return EnterBoardDirectory(&board);
}

}  // namespace qdx
