// How the Windows side shares files with the board's other programs (a door
// showing the display file, a backup, another node): what a run holds open
// stops no other program, and a file that another program holds without
// sharing makes the run's operation fail with the system's reason while the
// file stays whole. POSIX files have no share modes, so this is Windows' alone.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "util/test_support.h"

namespace qdx {
namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// Another program opens files as most do: sharing reading only.
HANDLE OpenAsAnotherProgram(const std::string& name, DWORD access) {
  return ::CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Sharing, WhatARunHoldsOpenStopsNoOtherProgram) {
  TempDir dir;
  const std::string shown = dir.File("TOPTEN.BBS");
  WriteBytes(shown, "old\r\n");
  FileHandle file;
  ASSERT_TRUE(OpenRead(shown, &file).ok());
  // Meanwhile another program reads the file, writes it and deletes it.
  for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
    HANDLE other = OpenAsAnotherProgram(shown, access);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << "access " << access << ": error " << ::GetLastError();
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  }
  EXPECT_TRUE(::DeleteFileA(shown.c_str())) << ::GetLastError();
  EXPECT_TRUE(Close(&file).ok());
  EXPECT_FALSE(testing_support::Exists(shown));
}

TEST(Sharing, AFileHeldUnsharedFailsEveryOperationAndStaysWhole) {
  TempDir dir;
  const std::string data = dir.File("QDXTOP.DAT");
  const std::string replacement = dir.File("QDXTOP.NEW");
  WriteBytes(data, "A.ZIP 1\r\n");
  WriteBytes(replacement, "A.ZIP 2\r\n");
  // Held as a program does that shares nothing.
  HANDLE holder = ::CreateFileA(data.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << ::GetLastError();

  FileHandle file;
  const Status read = OpenRead(data, &file);
  const Status written = CreateTruncate(data, &file);
  const Status replaced = Rename(replacement, data);
  const Status removed = Remove(data);
  ::CloseHandle(holder);

  for (const Status* status : {&read, &written, &replaced, &removed}) {
    SCOPED_TRACE(status->What);
    EXPECT_FALSE(status->ok());
    EXPECT_FALSE(status->IsNotFound()) << "a held file is there";
    EXPECT_NE(status->Code, 0);
  }
  EXPECT_EQ(read.Code, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadBytes(data), "A.ZIP 1\r\n");
  EXPECT_EQ(ReadBytes(replacement), "A.ZIP 2\r\n");
}

// Windows refuses to replace a file that another program holds open (a node
// showing the display file) with "access denied": the replacement is busy,
// to be waited for or written in place, and the file stays whole. (A
// read-only display file is refused before any replacement is made.)
TEST(Sharing, AReplacementOverAHeldFileIsBusy) {
  TempDir dir;
  const std::string shown = dir.File("TOPTEN.BBS");
  const std::string replacement = dir.File("TOPTEN.BBS.new");
  WriteBytes(shown, "old\r\n");
  WriteBytes(replacement, "new\r\n");
  HANDLE holder = ::CreateFileA(shown.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << ::GetLastError();
  const Status held = Rename(replacement, shown);
  ::CloseHandle(holder);
  EXPECT_FALSE(held.ok());
  EXPECT_TRUE(held.Busy) << held.What << ": error " << held.Code;
  EXPECT_EQ(ReadBytes(shown), "old\r\n");
  EXPECT_TRUE(Rename(replacement, shown).ok());
  EXPECT_EQ(ReadBytes(shown), "new\r\n");
}

}  // namespace
}  // namespace qdx
#endif  // _WIN32
