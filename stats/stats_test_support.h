// The fixtures of the statistics tests: a scratch directory, a list to load
// into, and one whole pass run in the directory with its console captured.
// Test code only: a fixture step that fails is a failure of the test that
// called it.
#ifndef QDXTOP_STATS_STATS_TEST_SUPPORT_H_
#define QDXTOP_STATS_STATS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "platform/fault.h"
#include "util/arena.h"
#include "util/test_support.h"

#include "platform/parallel.h"
#include "platform/status.h"
#include "stats/data_file.h"
#include "stats/statistics.h"

namespace qdx {
namespace {

using std::string;
using testing_support::ConsoleCapture;
using testing_support::Exists;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WorkingDirectory;
using testing_support::WriteBytes;
using Chain = std::vector<std::pair<string, std::int32_t>>;
namespace fs = std::filesystem;

// The list's entries in chain order.
inline Chain Walk(const DownloadEntry* head) {
  Chain chain;
  for (const DownloadEntry* e = head; e != nullptr; e = e->Next) chain.emplace_back(string(EntryName(e)), e->Count);
  return chain;
}

class StatisticsTest : public testing::Test {
 protected:
  void SetUp() override {
    LogReset();
    ReleaseStatistics();
    ArenaRelease();
    ArenaSetCapacity(0);
  }
  void TearDown() override {
    ReleaseStatistics();
    ClearList(&list_);
    ArenaRelease();
    ArenaSetCapacity(0);
    SetParallelParts(0);
    LogReset();
  }

  // Loads a data file of these bytes into list_.
  Chain LoadBytes(const string& bytes, std::size_t buffer = 8192, bool expect_skipped = false,
                  HeldCount* held = nullptr) {
    const string path = dir_.File("load.dat");
    WriteBytes(path, bytes);
    ClearList(&list_);
    TextReader reader;
    EXPECT_TRUE(OpenTextReader(path, buffer, &reader, kDataLineMax).ok());
    bool skipped = false;
    Status status = LoadDataFile(&reader, &list_, &skipped, held);
    EXPECT_TRUE(status.ok()) << status.What;
    EXPECT_EQ(skipped, expect_skipped);
    EXPECT_TRUE(CloseTextReader(&reader).ok());
    return Walk(list_.Head);
  }

  // LoadBytes on that many processors into an arena of that capacity, which
  // is short of room for some names; the list is cleared after it.
  Chain LoadShortOfMemory(const string& bytes, std::size_t capacity, std::size_t parts,
                          std::size_t buffer = std::size_t{2} << 20) {
    SetParallelParts(parts);
    ArenaRelease();
    ArenaSetCapacity(capacity);
    Chain kept = LoadBytes(bytes, buffer, true);
    ClearList(&list_);
    return kept;
  }

  void Add(const string& name, std::int32_t count) {
    DownloadEntry* entry = NewEntry(name, count);
    ASSERT_NE(entry, nullptr);
    InsertSorted(&list_, entry);
  }

  TempDir dir_;
  DownloadList list_;
};

class UpdateStatisticsTest : public StatisticsTest {
 protected:
  // One statistics pass in the scratch directory; returns the console.
  string Pass(const string& data_file, const RunSettings& settings) {
    WorkingDirectory cwd(dir_.Path());
    LogSetEcho(true);
    ConsoleCapture capture(dir_);
    result_ = StatisticsResult();
    StatisticsInput input = StatisticsInputOf(data_file, settings);
    input.Board = board_;
    Status status = UpdateStatistics(input, &result_);
    EXPECT_TRUE(status.ok()) << status.What;
    string console = capture.Stop();
    fs::remove(dir_.File("console.txt"));
    return console;
  }

  string File(const string& name) const { return dir_.File(name); }
  RunSettings settings_;
  const BoardFiles* board_ = nullptr;  // the file areas names are resolved against
  StatisticsResult result_;  // of the last Pass
};

// Every file left beside the data file, with its bytes.
inline std::map<string, string> Board(const fs::path& dir) {
  std::map<string, string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = fs::is_symlink(entry.symlink_status()) ? "<link>"
                                               : fs::is_directory(entry.status()) ? "<dir>"
                                                                                  : ReadBytes(entry.path().string());
  return files;
}

}  // namespace
}  // namespace qdx

#endif  // QDXTOP_STATS_STATS_TEST_SUPPORT_H_
