// The opens never reach a board file through a link, and take nothing but a
// regular file: what stands under the name is refused with the reason that
// the messages show, and stays as it was. The files a user names to be read
// (the control file, --show's) are followed wherever they lead.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/files.h"
#include "util/test_support.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace qdx {
namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

TEST(Identity, LookupAndTheOpenFileAgree) {
  TempDir dir;
  WriteBytes(dir.File("A.DAT"), "A.ZIP 1\r\n");
  WriteBytes(dir.File("B.DAT"), "B.ZIP 1\r\n");
  FileInfo a, b, missing;
  ASSERT_TRUE(Lookup(dir.File("A.DAT"), &a).ok());
  ASSERT_TRUE(Lookup(dir.File("B.DAT"), &b).ok());
  ASSERT_TRUE(Lookup(dir.File("C.DAT"), &missing).ok());
  EXPECT_EQ(a.Kind, FileKind::kRegular);
  EXPECT_EQ(a.Size, 9u);
  EXPECT_EQ(missing.Kind, FileKind::kMissing);
  EXPECT_FALSE(a.Id == b.Id);
  FileHandle file;
  ASSERT_TRUE(OpenRead(dir.File("A.DAT"), &file).ok());
  FileId opened;
  ASSERT_TRUE(Identify(file, &opened).ok());
  EXPECT_TRUE(opened == a.Id);
  EXPECT_TRUE(Close(&file).ok());
  // A renamed file keeps its identity.
  ASSERT_TRUE(Rename(dir.File("A.DAT"), dir.File("C.DAT")).ok());
  ASSERT_TRUE(Lookup(dir.File("C.DAT"), &missing).ok());
  EXPECT_TRUE(missing.Id == a.Id);
}

TEST(Reasons, NameWhatStandsThereOrTheSystemsText) {
  EXPECT_EQ(FailureReason(NotRegularStatus(NodeKind::kLink, "opening X")), "a symbolic link, not a regular file");
  EXPECT_EQ(FailureReason(NotRegularStatus(NodeKind::kFifo, "opening X")), "a FIFO, not a regular file");
  EXPECT_EQ(FailureReason(NotRegularStatus(NodeKind::kDevice, "opening X")), "a device, not a regular file");
  EXPECT_EQ(FailureReason(NotRegularStatus(NodeKind::kSocket, "opening X")), "a socket, not a regular file");
  Status directory = NotRegularStatus(NodeKind::kDirectory, "opening X");
  EXPECT_EQ(FailureReason(directory), ErrorText(directory.Code));
  EXPECT_EQ(FailureReason(ErrorStatus(28, "writing X")), ErrorText(28));
  // A refusal known by its code alone reads the same.
  Status by_code;
  by_code.Code = NotRegularStatus(NodeKind::kLink, "").Code;
  by_code.NotRegular = true;
  EXPECT_EQ(FailureReason(by_code), "a symbolic link, not a regular file");
}

// The counter appends to QDX.STA while a run holds it open to carry lines
// back, and another run's log may be open as this one's: each write lands
// at the end as it is then, never over what another program put there.
TEST(Append, EveryWriteGoesToTheEndAsItIsThen) {
  TempDir dir;
  const std::string name = dir.File("QDX.STA");
  WriteBytes(name, "A.ZIP\r\n");
  FileHandle file;
  ASSERT_TRUE(OpenAppend(name, &file).ok());
  {
    std::ofstream counter(name, std::ios::binary | std::ios::app);
    counter << "B.ZIP\r\n";
  }
  ASSERT_TRUE(WriteAll(file, "C.ZIP\r\n", 7).ok());
  // Cutting the file (the log's end mark) leaves the writes appending.
  ASSERT_TRUE(Truncate(file, 14).ok());
  ASSERT_TRUE(WriteAll(file, "D.ZIP\r\n", 7).ok());
  char head[5] = {};
  std::size_t got = 0;
  ASSERT_TRUE(ReadAt(file, 0, head, sizeof head, &got).ok());
  EXPECT_EQ(std::string(head, got), "A.ZIP");
  ASSERT_TRUE(WriteAll(file, "E.ZIP\r\n", 7).ok());
  ASSERT_TRUE(Sync(file).ok());
  EXPECT_TRUE(Close(&file).ok());
  EXPECT_EQ(ReadBytes(name), "A.ZIP\r\nB.ZIP\r\nD.ZIP\r\nE.ZIP\r\n");
}

#ifndef _WIN32
// Every kind of node that can stand under a board file's name.
struct Node {
  const char* Label;
  FileKind Kind;
  NodeKind Refused;
};

// Makes the node at name and returns the name to use; the link points at a
// file outside with content. A device node needs root: without it the test
// takes /dev/null, which is one already.
std::string MakeNode(const std::string& label, const std::string& name, const std::string& outside) {
  int made = 0;
  if (label == "link") {
    made = ::symlink(outside.c_str(), name.c_str());
  } else if (label == "dangling link") {
    made = ::symlink((outside + ".gone").c_str(), name.c_str());
  } else if (label == "FIFO") {
    made = ::mkfifo(name.c_str(), 0600);
  } else if (label == "device") {
    struct stat null;
    if (::stat("/dev/null", &null) != 0) return "";
    if (::mknod(name.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) return "/dev/null";
  } else if (label == "directory") {
    made = ::mkdir(name.c_str(), 0700);
  } else if (label == "socket") {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || name.size() >= sizeof address.sun_path) return "";
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    made = ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    ::close(fd);
  }
  return made == 0 ? name : "";
}

TEST(NotRegular, EveryOpenRefusesAndLeavesItAsItWas) {
  const Node nodes[] = {
      {"link", FileKind::kLink, NodeKind::kLink},
      {"dangling link", FileKind::kLink, NodeKind::kLink},
      {"FIFO", FileKind::kOther, NodeKind::kFifo},
      {"device", FileKind::kOther, NodeKind::kDevice},
      {"directory", FileKind::kDirectory, NodeKind::kDirectory},
      {"socket", FileKind::kOther, NodeKind::kSocket},
  };
  using Open = Status (*)(const std::string&, FileHandle*);
  const std::pair<const char*, Open> opens[] = {
      {"OpenRead", OpenRead}, {"CreateTruncate", CreateTruncate}, {"OpenAppend", OpenAppend}};
  for (const Node& node : nodes) {
    for (const auto& [open_name, open] : opens) {
      SCOPED_TRACE(std::string(node.Label) + " " + open_name);
      TempDir dir;
      const std::string outside = dir.File("OUTSIDE");
      WriteBytes(outside, "SOMEONE ELSE'S\r\n");
      const std::string name = MakeNode(node.Label, dir.File("QDX.STA"), outside);
      ASSERT_FALSE(name.empty());
      FileInfo info;
      ASSERT_TRUE(Lookup(name, &info).ok());
      EXPECT_EQ(info.Kind, node.Kind);
      FileHandle file;
      Status status = open(name, &file);
      EXPECT_TRUE(status.NotRegular);
      EXPECT_EQ(status.Node, node.Refused);
      EXPECT_FALSE(status.IsNotFound());
      EXPECT_NE(status.What.find(name), std::string::npos) << status.What;
      EXPECT_EQ(CheckWritable(name).NotRegular, true);
      FileInfo after;
      ASSERT_TRUE(Lookup(name, &after).ok());
      EXPECT_EQ(after.Kind, node.Kind);
      EXPECT_TRUE(after.Id == info.Id);
      EXPECT_EQ(ReadBytes(outside), "SOMEONE ELSE'S\r\n");
      EXPECT_FALSE(testing_support::Exists(outside + ".gone"));
    }
  }
}

TEST(NotRegular, CreateNewTakesNoNameThatIsThere) {
  for (const char* label : {"link", "dangling link", "FIFO", "directory"}) {
    SCOPED_TRACE(label);
    TempDir dir;
    const std::string outside = dir.File("OUTSIDE");
    WriteBytes(outside, "SOMEONE ELSE'S\r\n");
    ASSERT_FALSE(MakeNode(label, dir.File("STATS.DAT.new"), outside).empty());
    FileHandle file;
    EXPECT_FALSE(CreateNew(dir.File("STATS.DAT.new"), &file).ok());
    EXPECT_EQ(ReadBytes(outside), "SOMEONE ELSE'S\r\n");
    EXPECT_FALSE(testing_support::Exists(outside + ".gone"));
  }
}

TEST(Following, TheUsersOwnFilesAreReadThroughLinksAndPipes) {
  TempDir dir;
  WriteBytes(dir.File("REAL.CTL"), "TOP 5\r\n");
  ASSERT_EQ(::symlink("REAL.CTL", dir.File("QDX.CTL").c_str()), 0);
  FileHandle file;
  ASSERT_TRUE(OpenReadFollowing(dir.File("QDX.CTL"), &file).ok());
  char buffer[16];
  std::size_t got = 0;
  ASSERT_TRUE(ReadSome(file, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "TOP 5\r\n");
  EXPECT_TRUE(Close(&file).ok());
  // A FIFO opens without waiting for its writer.
  ASSERT_EQ(::mkfifo(dir.File("PIPE.CTL").c_str(), 0600), 0);
  ASSERT_TRUE(OpenReadFollowing(dir.File("PIPE.CTL"), &file).ok());
  EXPECT_TRUE(file.Waits);
  EXPECT_TRUE(Close(&file).ok());
  Status directory = OpenReadFollowing(dir.Path(), &file);
  EXPECT_EQ(directory.Code, EISDIR);
}

TEST(Output, TheDisplayFileTakesAPipeButNeverFollowsALink) {
  TempDir dir;
  WriteBytes(dir.File("OUTSIDE"), "SOMEONE ELSE'S\r\n");
  ASSERT_EQ(::symlink("OUTSIDE", dir.File("TOP.BBS").c_str()), 0);
  FileHandle file;
  Status link = OpenOutput(dir.File("TOP.BBS"), &file);
  EXPECT_TRUE(link.NotRegular);
  EXPECT_EQ(link.Node, NodeKind::kLink);
  EXPECT_EQ(ReadBytes(dir.File("OUTSIDE")), "SOMEONE ELSE'S\r\n");
  ASSERT_EQ(::mkdir(dir.File("DIR.BBS").c_str(), 0700), 0);
  EXPECT_EQ(OpenOutput(dir.File("DIR.BBS"), &file).Code, EISDIR);
  ASSERT_TRUE(OpenOutput("/dev/null", &file).ok());
  EXPECT_TRUE(WriteAll(file, "x", 1).ok());
  EXPECT_TRUE(Close(&file).ok());
}

// A run as root in a board another account owns: every file it creates is
// that account's, as its directory is; a file that was there keeps its own.
TEST(Owner, ANewFileTakesItsDirectorysOwnerAnOldOneKeepsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  TempDir dir;
  const std::string board = dir.File("board");
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  ASSERT_EQ(::chown(board.c_str(), 4242, 4343), 0);
  struct Case {
    const char* Name;
    Status (*Open)(const std::string&, FileHandle*);
    bool There;
  };
  for (const Case& c : {Case{"CreateNew", CreateNew, false}, Case{"CreateTruncate", CreateTruncate, false},
                        Case{"CreateTruncate", CreateTruncate, true}, Case{"OpenOutput", OpenOutput, false},
                        Case{"OpenOutput", OpenOutput, true}}) {
    SCOPED_TRACE(std::string(c.Name) + (c.There ? " over a file" : ""));
    const std::string name = board + "/" + c.Name + (c.There ? ".OLD" : ".NEW");
    if (c.There) WriteBytes(name, "old\r\n");
    FileHandle file;
    ASSERT_TRUE(c.Open(name, &file).ok());
    EXPECT_TRUE(Close(&file).ok());
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.There ? 0u : 4242u);
    EXPECT_EQ(st.st_gid, c.There ? 0u : 4343u);
    EXPECT_EQ(ReadBytes(name), "");
  }
}
#endif

}  // namespace
}  // namespace qdx
