// The platform's answers that the rest of the program relies on to tell a
// missing file from one it could not reach.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using testing_support::TempDir;
using testing_support::WriteBytes;

TEST(NotFound, OnlyAMissingFileIsNotFound) {
  TempDir dir;
  WriteBytes(dir.File("HERE.DAT"), "A 1\r\n");
  FileHandle file;
  EXPECT_TRUE(OpenRead(dir.File("MISSING.DAT"), &file).IsNotFound());
  EXPECT_TRUE(OpenRead(dir.File("NODIR/MISSING.DAT"), &file).IsNotFound());
  EXPECT_TRUE(Remove(dir.File("MISSING.DAT")).IsNotFound());
  EXPECT_TRUE(Rename(dir.File("MISSING.DAT"), dir.File("OTHER.DAT")).IsNotFound());

  Status directory = OpenRead(dir.Path(), &file);
  EXPECT_FALSE(directory.ok());
  EXPECT_FALSE(directory.IsNotFound());

  Status here = OpenRead(dir.File("HERE.DAT"), &file);
  ASSERT_TRUE(here.ok());
  EXPECT_FALSE(here.IsNotFound());
  EXPECT_TRUE(Close(&file).ok());
}

}  // namespace
}  // namespace qdx
