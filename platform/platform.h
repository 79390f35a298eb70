// The one layer that talks to the operating system: files, console, clock,
// memory figure and the keyboard interruption. platform_posix.cpp and
// platform_windows.cpp implement it; nothing else includes a system header.
//
// Every operation that can fail returns a Status. A failing operation is not
// judged here: the caller decides whether it is an expected condition (a
// message, the run goes on) or fatal (the driver writes the report).
#ifndef QDXTOP_PLATFORM_PLATFORM_H_
#define QDXTOP_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qdx {

// Outcome of an operation. Code is the system's error number (never 0 on
// failure); Interrupted marks a run ended by Ctrl-C; NotFound marks a failure
// because the file (or a directory on its path) does not exist, as opposed
// to one that exists but could not be reached; What names the operation and
// the file, as in "writing TOP.BBS".
struct Status {
  int Code = 0;
  bool Interrupted = false;
  bool NotFound = false;
  std::string What;

  bool ok() const { return Code == 0 && !Interrupted; }
  bool IsNotFound() const { return NotFound; }
};

// A failure with the given error number; 0 (no number known) becomes 5.
Status ErrorStatus(int code, std::string what);
Status InterruptStatus();

// The system's description of an error number.
std::string ErrorText(int code);

// An open file: the system's handle (a descriptor on POSIX) and the name it
// was opened under, for error reports.
struct FileHandle {
  std::intptr_t Value = -1;
  std::string Name;
};

// Opens an existing file for reading; an empty name reads the standard input.
// A directory is refused (EISDIR) without being read.
Status OpenRead(const std::string& name, FileHandle* file);
// Creates a file that must not exist yet (EEXIST otherwise).
Status CreateNew(const std::string& name, FileHandle* file);
// Creates a file, or empties an existing one, for writing.
Status CreateTruncate(const std::string& name, FileHandle* file);
// Opens an existing regular file for writing at its end.
Status OpenAppend(const std::string& name, FileHandle* file);
// Fails when an existing file could not be opened for writing; a missing file
// passes. Nothing is changed.
Status CheckWritable(const std::string& name);

// Reads up to size bytes; *got is 0 at the end of the file. Reads and writes
// report a pending interruption instead of doing their work.
Status ReadSome(const FileHandle& file, char* buffer, std::size_t size, std::size_t* got);
// Writes all size bytes.
Status WriteAll(const FileHandle& file, const char* data, std::size_t size);
// Size of an open file, and reading at an offset (for the log's end mark).
Status FileSize(const FileHandle& file, std::uint64_t* size);
Status ReadAt(const FileHandle& file, std::uint64_t offset, char* buffer, std::size_t size,
              std::size_t* got);
Status Truncate(const FileHandle& file, std::uint64_t size);
// Gives an open file the permission bits of the named one, when that exists.
Status CopyPermissions(const std::string& from, const FileHandle& file);
// Forces the written content to the disk.
Status Sync(const FileHandle& file);
Status Close(FileHandle* file);
// Replaces `to` by `from` in one step, and makes the change durable.
Status Rename(const std::string& from, const std::string& to);
Status Remove(const std::string& name);

// The file name as the system stores it: unchanged where names tell case
// apart, upper-cased where the file system ignores case.
std::string NativeFileName(const std::string& name);

// Console: standard error. Each call writes one whole line and a line end.
// On a terminal it appears at once; to a file or pipe lines are collected and
// written in blocks. A pending interruption is reported instead of writing.
Status ConsoleLine(std::string_view line);
// Writes out what the console still holds.
Status ConsoleFlush();
// The interruption's own console line; ignores the pending interruption.
void ConsoleInterruptLine();
// The fatal report: one line on standard output.
void ReportLine(const std::string& line);

// Local date and time.
struct LocalTime {
  unsigned Year, Month, Day, Hour, Minute, Second;
};
LocalTime LocalNow();

// Memory that the system reports as available, in bytes.
std::uint64_t AvailableMemory();

// Zeroed memory straight from the system for the list's large parts, in
// large pages where the system offers them: a list far larger than the cache
// is read at random, and each small page is one more address translation to
// miss. nullptr when the system has none; FreePages takes the same size.
void* AllocatePages(std::size_t size);
void FreePages(void* pages, std::size_t size);

// Ctrl-C (and Ctrl-Break): the handler only sets a flag, which reads, writes
// and console lines check, so that the run ends at a point where the files are
// consistent.
void InstallInterruptHandler();
bool InterruptPending();
void ClearInterrupt();

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_PLATFORM_H_
