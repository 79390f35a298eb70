// Helpers for the unit tests: scratch directories, whole-file reads and
// writes, a change of the working directory, and a capture of the console.
// Test code only; the program never includes it. The helpers report no
// failure of their own: a file that cannot be read reads as empty, and the
// test's expectations then fail on it.
#ifndef QDXTOP_UTIL_TEST_SUPPORT_H_
#define QDXTOP_UTIL_TEST_SUPPORT_H_

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/lock.h"

namespace qdx::testing_support {

// The descriptor calls that the tests use to catch the console, in the C
// library's form on each system (the Windows one has them with a "_").
#ifdef _WIN32
inline int DupFd(int fd) { return ::_dup(fd); }
inline int Dup2Fd(int from, int to) { return ::_dup2(from, to); }
inline int CloseFd(int fd) { return ::_close(fd); }
inline int OpenForWriting(const std::string& path) {
  return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
inline bool MakePipe(int ends[2]) { return ::_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) == 0; }
#else
inline int DupFd(int fd) { return ::dup(fd); }
inline int Dup2Fd(int from, int to) { return ::dup2(from, to); }
inline int CloseFd(int fd) { return ::close(fd); }
inline int OpenForWriting(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
inline bool MakePipe(int ends[2]) { return ::pipe(ends) == 0; }
#endif

// A fresh directory, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("qdxunit-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Windows ends console lines in CR LF; the tests compare what was said, so a
// caught console reads with LF alone on every system (the exact bytes are the
// end-to-end tests' business).
inline std::string ConsoleText(std::string text) {
#ifdef _WIN32
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  return lf;
#else
  return text;
#endif
}

// The lines of a text that ends every line with CR LF; a last part without
// CR LF counts as a line as well.
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Runs with the given working directory until the end of its scope.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

// Sends the console (standard error) to a file until Stop(), which returns
// what was written. Whatever the console held before goes out first.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(const TempDir& dir) : path_(dir.File("console.txt")) {
    IgnoreStatus(ConsoleFlush());
    saved_ = DupFd(2);
    int fd = OpenForWriting(path_);
    Dup2Fd(fd, 2);
    CloseFd(fd);
  }
  ~ConsoleCapture() { Stop(); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string Stop() {
    if (saved_ >= 0) {
      IgnoreStatus(ConsoleFlush());
      Dup2Fd(saved_, 2);
      CloseFd(saved_);
      saved_ = -1;
    }
    return ConsoleText(ReadBytes(path_));
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Another run, on a thread of its own (a Windows mutex belongs to the
// thread that took it), holding its board locks until Release.
class OtherRun {
 public:
  OtherRun(const std::string& board, const std::string& data_file) {
    thread_ = std::thread([this, board, data_file] {
      BoardLock lock;
      bool got = false, waited = false;
      Status status = LockBoard(board, data_file, 0, &lock, &got, &waited);
      std::unique_lock<std::mutex> hold(mutex_);
      got_ = status.ok() && got;
      taken_ = true;
      changed_.notify_all();
      changed_.wait(hold, [this] { return released_; });
      UnlockBoard(&lock);
    });
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return taken_; });
  }
  ~OtherRun() { Release(); }
  bool Got() const { return got_; }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool taken_ = false, released_ = false, got_ = false;
};

}  // namespace qdx::testing_support

#endif  // QDXTOP_UTIL_TEST_SUPPORT_H_
