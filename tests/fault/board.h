// A board in a scratch directory, and whole runs of the program on it in this
// process, with standard output and the console caught in files. Test code
// only: a scratch directory or pipe that cannot be made aborts the test
// program, whose results would mean nothing without it.
#ifndef QDXTOP_TESTS_FAULT_BOARD_H_
#define QDXTOP_TESTS_FAULT_BOARD_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "util/test_support.h"

namespace qdx::testing {

namespace fs = std::filesystem;
using testing_support::CloseFd;
using testing_support::Dup2Fd;
using testing_support::DupFd;
using testing_support::MakePipe;
using testing_support::OpenForWriting;

// The board's files, as the sweeps' control files name them.
inline constexpr char kControl[] = "QDX.CTL";
inline constexpr char kData[] = "STATS.DAT";
inline constexpr char kUpdate[] = "QDX.STA";
inline constexpr char kDisplay[] = "TOP.BBS";
inline constexpr char kLog[] = "QDXTOP.LOG";

// File name -> bytes; a name that is missing stands for no file.
using Files = std::map<std::string, std::string>;

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file in a directory, with its bytes.
inline Files ReadDirectory(const fs::path& dir) {
  Files files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = ReadBytes(entry.path());
  return files;
}

inline std::optional<std::string> Lookup(const Files& files, const std::string& name) {
  auto it = files.find(name);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// Lines of a text, each without its line end ("\n" or "\r\n").
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The download history beside the data file (with HISTORYDAYS).
inline constexpr char kHistory[] = "STATS.DAT.days";

// Every name's downloads over all the history's days; empty when the text
// does not begin and end as a history does.
inline std::map<std::string, std::uint64_t> HistorySums(const std::optional<std::string>& text) {
  std::map<std::string, std::uint64_t> sums;
  if (!text || !text->starts_with("QDXTOP DOWNLOAD HISTORY 1\r\n") || !text->ends_with("\r\nEND\r\n")) return sums;
  for (const std::string& line : Lines(*text)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || line.starts_with("DAY ") || line.starts_with("FROM ") ||
        line.starts_with("QDXTOP "))
      continue;
    sums[line.substr(blank + 1)] += std::stoull(line.substr(0, blank));
  }
  return sums;
}

// What one run printed and left behind.
// The log's lines without their stamps (first character, then the text
// after "c DD Mon HH:MM:SS QDXT"), as the console shows them; a line that a
// failing write cut within its stamp keeps its first character.
inline std::vector<std::string> Unstamped(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(log))
    lines.push_back(line.empty() ? line : line[0] + line.substr(std::min<std::size_t>(22, line.size())));
  return lines;
}

struct Outcome {
  int Code = -1;
  std::string Out;  // standard output: only the fatal report
  std::string Err;  // standard error: the console
  Files After;
};

// A scratch area for the whole test binary; each run gets a fresh directory
// in it, and the caught output sits beside (not inside) that directory.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    for (int tries = 0;; ++tries) {
      root_ = fs::temp_directory_path() / ("qdxtop-fault-" + std::to_string(random()));
      if (fs::create_directory(root_)) break;
      if (tries == 100) std::abort();
    }
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Lays the board out anew, runs the program in it and collects the result.
  // With console_closed, standard error is a pipe that nobody reads.
  Outcome Run(const Files& board, const std::vector<std::string>& args, bool console_closed = false) {
    fs::path dir = root_ / "board";
    fs::remove_all(dir);
    fs::create_directory(dir);
    for (const auto& [name, bytes] : board) WriteBytes(dir / name, bytes);

    Outcome outcome;
    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = DupFd(1);
    int saved_err = DupFd(2);
    int out = OpenForWriting((root_ / "stdout").string());
    int err = OpenForWriting((root_ / "stderr").string());
    if (console_closed) {
      int pipe_ends[2];
      if (!MakePipe(pipe_ends)) std::abort();
      CloseFd(pipe_ends[0]);
      CloseFd(err);
      err = pipe_ends[1];
    }
    Dup2Fd(out, 1);
    Dup2Fd(err, 2);
    outcome.Code = RunProgram(args);
    Dup2Fd(saved_out, 1);
    Dup2Fd(saved_err, 2);
    for (int fd : {out, err, saved_out, saved_err}) CloseFd(fd);
    fs::current_path(cwd);

    outcome.Out = testing_support::ConsoleText(ReadBytes(root_ / "stdout"));
    outcome.Err = testing_support::ConsoleText(ReadBytes(root_ / "stderr"));
    outcome.After = ReadDirectory(dir);
    return outcome;
  }

 private:
  fs::path root_;
};

}  // namespace qdx::testing

#endif  // QDXTOP_TESTS_FAULT_BOARD_H_
