// --board DIR, the nightly runner's way in: the board directory taken only
// when no account but root and the board's own could have changed it or a
// directory on the way to it (no link on the way, nothing that others may
// write, nothing of a third account's), and the run then handed to the
// board's owner, never run as root.
#ifndef QDXTOP_APP_BOARD_DIRECTORY_H_
#define QDXTOP_APP_BOARD_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/account.h"
#include "platform/status.h"

namespace qdx {

// Why a run as `run_account` must not take the board whose directories from
// the root down are `steps` (the board's last): the one line that says what
// to change, naming `path` as given. Empty when it may.
std::string BoardRefusal(const std::string& path, const std::vector<DirectoryStep>& steps,
                         std::uint32_t run_account);

// Opens the board directory, judges it and enters it as its owner. A board
// refused (a link on the way among the reasons) leaves the line in *refusal
// and an ok Status; a failure of the system comes back as its Status. In
// either case nothing has been entered.
Status EnterBoard(const std::string& path, std::string* refusal);

}  // namespace qdx

#endif  // QDXTOP_APP_BOARD_DIRECTORY_H_
