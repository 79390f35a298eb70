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
// failure), which is also the exit code, so it lies in 1..254; where the
// system's own number does not fit, Code is a stand-in and SystemCode keeps
// the real one (0 otherwise). Interrupted marks a run ended by Ctrl-C;
// NotFound marks a failure because the file (or a directory on its path)
// does not exist, as opposed to one that exists but could not be reached;
// What names the operation and the file, as in "writing TOP.BBS".
struct Status {
  int Code = 0;
  int SystemCode = 0;
  bool Interrupted = false;
  bool NotFound = false;
  // Windows: the file is held open by another program that does not share
  // it for renaming (the download counter in the middle of a line).
  bool Busy = false;
  std::string What;

  bool ok() const { return Code == 0 && !Interrupted; }
  bool IsNotFound() const { return NotFound; }
};

// A failure with the given error number; 0 (no number known) becomes 5, and
// so does a number that no exit code can carry (kept as SystemCode).
Status ErrorStatus(int code, std::string what);
Status InterruptStatus();
// The system's own "not enough memory" failure, for memory the run could not
// have; IsOutOfMemory tells such a failure (or the system's) from others.
Status OutOfMemoryStatus(std::string what);
bool IsOutOfMemory(const Status& status);

// The fatal report's one line: "Runtime error N: text (what)", where N is
// the exit code; when that is a stand-in, the text begins with the real
// number, "system error M: ", and the text is the real error's.
std::string ReportText(const Status& status);

// The system's description of an error number.
std::string ErrorText(int code);

// An open file: the system's handle (a descriptor on POSIX) and the name it
// was opened under, for error reports. Waits marks a pipe, terminal or
// other device, whose reads and writes can wait on another program for as
// long as it likes; those waits end on Ctrl-C.
struct FileHandle {
  std::intptr_t Value = -1;
  std::string Name;
  bool Waits = false;
};

// Opens an existing file for reading; an empty name reads the standard input.
// A directory is refused (EISDIR) without being read. Opening a pipe that
// has no other side yet does not wait; its first read does. An open that
// has to wait (a pipe to write that nobody reads yet) ends on Ctrl-C.
Status OpenRead(const std::string& name, FileHandle* file);
// Creates a file that must not exist yet (EEXIST otherwise, also for a
// symbolic link of that name, which is never followed).
Status CreateNew(const std::string& name, FileHandle* file);
// Creates a file, or empties an existing one, for writing.
Status CreateTruncate(const std::string& name, FileHandle* file);
// Opens an existing regular file for writing at its end.
Status OpenAppend(const std::string& name, FileHandle* file);
// Fails when an existing file could not be opened for writing; a missing file
// passes. Nothing is changed.
Status CheckWritable(const std::string& name);

// Fails when a new file of that name could not be created: its directory is
// missing, is no directory, or may not be written by this process. Nothing
// is created or changed (for --check, which only looks).
Status CheckCreatable(const std::string& name);

// Reads up to size bytes; *got is 0 at the end of the file. Reads and writes
// report a pending interruption instead of doing their work, and one that
// comes while they wait on a pipe or terminal ends the wait at once.
Status ReadSome(const FileHandle& file, char* buffer, std::size_t size, std::size_t* got);
// Writes all size bytes; *written (when given) tells how many went out,
// also when the write failed or was interrupted half-way.
Status WriteAll(const FileHandle& file, const char* data, std::size_t size, std::size_t* written = nullptr);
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
// Renames only when `to` does not exist yet (EEXIST otherwise), in one step
// where the system allows. Where it does not, `from` is linked as `to` and
// then unlinked, so a crash in between leaves one file under both names
// (Lookup reports two Links).
Status RenameNoReplace(const std::string& from, const std::string& to);
Status Remove(const std::string& name);

// What stands under a name, without following a symbolic link.
enum class FileKind { kMissing, kRegular, kOther };
struct FileInfo {
  FileKind Kind = FileKind::kMissing;
  unsigned Links = 0;  // names of a regular file
};
// kMissing only when nothing of that name exists; any other failure to look
// is an error, never taken for absence.
Status Lookup(const std::string& name, FileInfo* info);

// One run at a time on a board (the current directory): a lock that the
// system drops when the process ends, however it ends. Waits up to wait_ms,
// polling, and ends the wait on Ctrl-C with the interruption. *got is false
// when the wait ran out; *waited is set when another run held the lock.
Status LockBoard(int wait_ms, bool* got, bool* waited);
// Gives the lock back; nothing when it is not held.
void UnlockBoard();
void SleepMilliseconds(int ms);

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
// Writes all the bytes to standard output at once: what the program was asked
// to print (a preview, the help or version text). A pending interruption is
// reported instead of writing.
Status OutputWrite(std::string_view data);
// Where standard output is a console that shows ANSI colours and UTF-8 only
// when told (Windows), tells it, and puts back its earlier settings on
// RestoreTerminalOutput; a no-op elsewhere and for files and pipes.
void PrepareTerminalOutput();
void RestoreTerminalOutput();

// Local date and time.
struct LocalTime {
  unsigned Year, Month, Day, Hour, Minute, Second;
};
LocalTime LocalNow();

// Memory that the system reports as available, in bytes.
std::uint64_t AvailableMemory();

// Zeroed memory straight from the system for the list's large parts, in
// the system's ordinary pages. nullptr when the system has none; FreePages
// takes the same size.
void* AllocatePages(std::size_t size);
void FreePages(void* pages, std::size_t size);

// Work side by side on a large board: runs task(context, part) for every
// part below parts, each on a thread of its own where the system gives one
// (part 0, and any part refused a thread, on the calling thread), and
// returns when all have returned. The tasks share nothing but what the
// caller hands them and call nothing of this layer but AllocatePages,
// FreePages and RunParallel; Ctrl-C stays with the calling thread.
void RunParallel(std::size_t parts, void (*task)(void* context, std::size_t part), void* context);
// A thread kept for a long job of many steps, each handed to it in turn, so
// that its caches stay with it from one step to the next where a thread of
// RunParallel would start cold. nullptr when the system gives no thread:
// the caller then does the steps itself. Its tasks keep to the same rules.
struct Helper;
Helper* StartHelper();
// Hands task(context) to the helper and returns at once; HelperWait, called
// once after each HelperRun, returns when the task has returned.
void HelperRun(Helper* helper, void (*task)(void* context), void* context);
void HelperWait(Helper* helper);
// Ends the thread, which has no task (nullptr: nothing).
void StopHelper(Helper* helper);
// How many parts pay here: the processors the run may use, at most
// kParallelPartsMax, or what SetParallelParts asked (tests: 1 is the work
// done on one thread).
constexpr std::size_t kParallelPartsMax = 8;
std::size_t ParallelParts();
void SetParallelParts(std::size_t parts);  // 0: as the machine has
// The parts for count items of which each part should have at least
// min_items: 1 to ParallelParts().
std::size_t PartsFor(std::size_t count, std::size_t min_items);
// The first of count items that part of parts takes; part == parts gives
// count, the end of the last.
inline std::size_t PartStart(std::size_t count, std::size_t part, std::size_t parts) {
  return count * part / parts;
}

// Ctrl-C (and Ctrl-Break): the handler only sets a flag, which reads, writes
// and console lines check, so that the run ends at a point where the files are
// consistent. A Ctrl-C that the program was started with ignored (nohup, a
// background job) stays ignored.
void InstallInterruptHandler();
bool InterruptPending();
void ClearInterrupt();

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_PLATFORM_H_
