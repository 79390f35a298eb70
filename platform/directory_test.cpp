// The board directory's names, and whether another program still has a
// file open to write: what the recovery and the end of the commit decide by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/directory.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using testing_support::TempDir;
using testing_support::WorkingDirectory;
using testing_support::WriteBytes;

TEST(Directory, ListsItsNamesAndKnowsWhereItIs) {
  TempDir dir;
  WriteBytes(dir.File("QDX.STA"), "A.ZIP\r\n");
  WriteBytes(dir.File("QDX.STA.STATS.DAT.7.counted"), "");
  std::vector<std::string> names;
  ASSERT_TRUE(ListNames(dir.Path(), &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"QDX.STA", "QDX.STA.STATS.DAT.7.counted"}));
  EXPECT_FALSE(ListNames(dir.File("missing"), &names).ok());
  // The current directory by a name that leads back to it.
  WorkingDirectory cwd(dir.Path());
  std::string here;
  ASSERT_TRUE(CurrentDirectory(&here).ok());
  FileInfo a, b;
  ASSERT_TRUE(Lookup(here, &a).ok());
  ASSERT_TRUE(Lookup(".", &b).ok());
  EXPECT_EQ(a.Kind, FileKind::kDirectory);
  EXPECT_TRUE(a.Id == b.Id);
}

// A counter that keeps the file open to write is seen; one that closed it
// is not. Where the system cannot tell, the answer says so.
TEST(Directory, AnotherWriterIsSeenWhileItHoldsTheFile) {
  TempDir dir;
  const std::string name = dir.File("QDX.STA.STATS.DAT.7.counted");
  WriteBytes(name, "A.ZIP\r\n");
  FileHandle file;
  ASSERT_TRUE(OpenRead(name, &file).ok());
  Writers alone = OtherWriters(file, name);
  std::FILE* writer = std::fopen(name.c_str(), "ab");
  ASSERT_NE(writer, nullptr);
  Writers held = OtherWriters(file, name);
  std::fclose(writer);
  Writers after = OtherWriters(file, name);
  ASSERT_TRUE(Close(&file).ok());
  if (alone == Writers::kUnknown) GTEST_SKIP() << "the system cannot tell here";
  EXPECT_EQ(alone, Writers::kNone);
  EXPECT_EQ(held, Writers::kSome);
  EXPECT_EQ(after, Writers::kNone);
}

}  // namespace
}  // namespace qdx
