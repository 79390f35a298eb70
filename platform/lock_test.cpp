// The board lock: one run at a time per board directory and per data file's
// directory, whatever names lead to them, and all of it or nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/lock.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using testing_support::OtherRun;
using testing_support::TempDir;

// Whether a run of board with data_file gets its locks within a short wait.
bool Gets(const std::string& board, const std::string& data_file, bool* waited = nullptr) {
  BoardLock lock;
  bool got = false, waited_here = false;
  Status status = LockBoard(board, data_file, 60, &lock, &got, &waited_here);
  EXPECT_TRUE(status.ok()) << ReportText(status);
  UnlockBoard(&lock);
  if (waited != nullptr) *waited = waited_here;
  return got;
}

TEST(BoardLock, OneRunPerBoardAndPerDataFileDirectory) {
  TempDir root;
  namespace fs = std::filesystem;
  for (const char* dir : {"A", "B", "C", "SHARED"}) fs::create_directory(root.File(dir));
  const std::string a = root.File("A"), b = root.File("B"), c = root.File("C");
  const std::string shared = root.File("SHARED") + "/STATS.DAT";
  {
    // Board A with its data file beside it.
    OtherRun other(a, a + "/STATS.DAT");
    ASSERT_TRUE(other.Got());
    bool waited = false;
    EXPECT_FALSE(Gets(a, "STATS.DAT", &waited));
    EXPECT_TRUE(waited);
    // The same directory under another name.
    EXPECT_FALSE(Gets(root.File("A/../A"), ""));
    // Another board whose data file is board A's.
    EXPECT_FALSE(Gets(b, a + "/STATS.DAT"));
    // Another board with a data file of its own.
    EXPECT_TRUE(Gets(b, b + "/STATS.DAT"));
    EXPECT_TRUE(Gets(b, ""));
  }
  {
    // Two boards naming one data file by its full path.
    OtherRun other(a, shared);
    ASSERT_TRUE(other.Got());
    EXPECT_FALSE(Gets(b, shared));
    EXPECT_FALSE(Gets(b, root.File("SHARED/../SHARED/STATS.DAT")));
    EXPECT_TRUE(Gets(b, b + "/STATS.DAT"));
    // A data file in a directory that is not there needs no lock of it.
    EXPECT_TRUE(Gets(b, root.File("MISSING/STATS.DAT")));
  }
}

#ifndef _WIN32
TEST(BoardLock, ALinkToTheBoardIsTheSameBoard) {
  TempDir root;
  std::filesystem::create_directory(root.File("BBS"));
  std::filesystem::create_directory_symlink(root.File("BBS"), root.File("ALIAS"));
  OtherRun other(root.File("BBS"), "");
  ASSERT_TRUE(other.Got());
  EXPECT_FALSE(Gets(root.File("ALIAS"), ""));
  EXPECT_FALSE(Gets(root.Path(), root.File("ALIAS/STATS.DAT")));
}
#endif

}  // namespace
}  // namespace qdx
