// Ctrl-C at the exact points where it used to be lost: between the look at
// the flag and a read that waits on a pipe, and in the middle of the log's
// own write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "tests/fault/board.h"

namespace qdx::testing {
namespace {

std::string interrupted_at_;
std::string interrupt_only_;  // the operation to press Ctrl-C in; empty: any

void PressCtrlC(const std::string& what) {
  if (!interrupt_only_.empty() && what != interrupt_only_) return;
  interrupted_at_ = what;
  std::raise(SIGINT);
}

class CtrlCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallInterruptHandler();
    FaultArm(0, 0);
    interrupted_at_.clear();
    interrupt_only_.clear();
  }
  void TearDown() override {
    FaultAtOperation(0, nullptr);
    ClearInterrupt();
  }
};

// A whole run that reads its control lines from standard input, a pipe
// whose writer stays silent. Ctrl-C comes at the start of the read, after
// the read's look at the flag and before it waits: the run must end then,
// not when the writer finally speaks up (three seconds later, so that a
// missed Ctrl-C shows as a slow run instead of a hung test).
TEST_F(CtrlCTest, CtrlCJustBeforeAReadThatWaitsEndsTheRunAtOnce) {
  Scratch scratch;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::atomic<bool> ended{false};
  std::thread late_writer([writer = ends[1], &ended] {
    auto speak_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!ended && std::chrono::steady_clock::now() < speak_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const char lines[] = "TOPTEN top.bbs\r\n";
    ssize_t ignored = ::write(writer, lines, sizeof lines - 1);
    (void)ignored;
    ::close(writer);
  });
  int saved_in = ::dup(0);
  ::dup2(ends[0], 0);
  ::close(ends[0]);

  // Operation 1 opens standard input, operation 2 is its first read.
  FaultAtOperation(2, PressCtrlC);
  auto start = std::chrono::steady_clock::now();
  Outcome run = scratch.Run({}, {"/C"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ended = true;
  late_writer.join();
  ::dup2(saved_in, 0);
  ::close(saved_in);

  EXPECT_EQ(interrupted_at_, "reading standard input");
  EXPECT_EQ(run.Code, 255);
  EXPECT_LT(seconds, 1.0);
  std::vector<std::string> console = Lines(run.Err);
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console.back(), "^C");
  EXPECT_TRUE(run.After.empty()) << "the run made a file";
}

// Ctrl-C during each write of the log file: every line that the run gave the
// log before it (all the console shows, from the log's first line up to the
// "^C") is in the file, whole, with nothing after it.
TEST_F(CtrlCTest, CtrlCDuringTheLogsWriteKeepsEveryLineGivenToIt) {
  Scratch scratch;
  std::string update;
  // Enough new names for the log's buffer to fill several times.
  for (int i = 0; i < 6000; ++i) update += "NEWFILE" + std::to_string(100000 + i) + ".ZIP\r\n";
  Files board = {{"QDX.CTL", "QDXSTATFILE STATS.DAT\r\nLOGFILE QDXTOP.LOG\r\nTOPTEN TOP.BBS\r\n"},
                 {"STATS.DAT", "A.ZIP 1\r\n"},
                 {"QDX.STA", update}};
  interrupt_only_ = "writing QDXTOP.LOG";
  int log_writes = 0;
  for (int k = 1; k <= 10000; ++k) {
    FaultArm(0, 0);
    interrupted_at_.clear();
    FaultAtOperation(k, PressCtrlC);
    Outcome run = scratch.Run(board, {});
    FaultAtOperation(0, nullptr);
    ClearInterrupt();
    if (interrupted_at_.empty()) {
      if (FaultCount() < k) break;  // past the run's last operation
      continue;
    }
    ++log_writes;
    SCOPED_TRACE("Ctrl-C in operation " + std::to_string(k));
    std::vector<std::string> console = Lines(run.Err);
    auto log = Lookup(run.After, "QDXTOP.LOG");
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->ends_with("\r\n"));
    std::vector<std::string> logged = Unstamped(*log);
    if (run.Code == 0) {
      // The last write, after the End line was shown: the run had finished.
      ASSERT_FALSE(logged.empty());
      EXPECT_TRUE(logged.back().starts_with("+ End.  (length=")) << logged.back();
      continue;
    }
    ASSERT_EQ(run.Code, 255);
    ASSERT_GE(console.size(), 7u);
    EXPECT_EQ(console.back(), "^C");
    // The banner's five lines come before the log's first.
    std::vector<std::string> given(console.begin() + 5, console.end() - 1);
    EXPECT_EQ(logged, given);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(log_writes, 3) << "the log's buffer never filled";
  std::printf("[ sweep    ] Ctrl-C in %d writes of the log\n", log_writes);
}

}  // namespace
}  // namespace qdx::testing
