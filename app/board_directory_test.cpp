#include "app/board_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx {
namespace {

using std::string;

// A board of account 1001 at /srv/bbs, a safe way there, and one directory
// of that way changed per case: what each change lets another account do is
// what the refusal names, together with the fix.
TEST(BoardDirectory, OnlyADirectoryNoOtherAccountCouldHaveChangedIsTaken) {
  struct Case {
    const char* Name;
    std::size_t Changed;  // which step: 0 "/", 1 "/srv", 2 "/srv/bbs"
    std::uint32_t Owner;
    unsigned Mode;
    std::uint32_t RunAs;
    string Refusal;  // after "qdxtop: refused /srv/bbs: "; empty: taken
  };
  const std::vector<Case> cases = {
      {"as it should be, run as root", 2, 1001, 0750, 0, ""},
      {"as it should be, run by its owner", 2, 1001, 0700, 1001, ""},
      {"a way of the owner's own", 1, 1001, 0755, 0, ""},
      {"sticky and open to all, as /tmp", 1, 0, 01777, 0,
       "/srv is root's and other accounts may write to it; chmod go-w /srv, or move the board out of it"},
      {"root's, its group may write", 0, 0, 0775, 0,
       "/ is root's and other accounts may write to it; chmod go-w /, or move the board out of it"},
      {"a third account's way", 1, 1002, 0755, 0,
       "/srv belongs to account 1002, neither root nor the board's owner (account 1001); chown root /srv"},
      {"the owner's way, its group may write", 1, 1001, 0775, 0,
       "other accounts than its owner may write to /srv; chmod go-w /srv"},
      {"the board open to all", 2, 1001, 0777, 0,
       "other accounts than its owner may write to /srv/bbs; chmod go-w /srv/bbs"},
      {"the board root's", 2, 0, 0755, 0,
       "the board's directory is root's, and a board is never run as root; chown it to the board's account"},
      {"run by a third account", 2, 1001, 0755, 1002, "it belongs to account 1001; run as that account or as root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<DirectoryStep> steps = {{"/", 0, 0, 0755}, {"/srv", 0, 0, 0755}, {"/srv/bbs", 1001, 1001, 0755}};
    steps[c.Changed].Owner = c.Owner;
    steps[c.Changed].Mode = c.Mode;
    string refusal = BoardRefusal("/srv/bbs", steps, c.RunAs);
    EXPECT_EQ(refusal, c.Refusal.empty() ? "" : "qdxtop: refused /srv/bbs: " + c.Refusal);
  }
}

}  // namespace
}  // namespace qdx
