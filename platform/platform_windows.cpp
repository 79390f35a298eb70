// Windows side of the platform layer (Win32 API, built with MinGW-w64).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>

#include "platform/console_os.h"
#include "platform/fault.h"
#include "platform/parallel_os.h"
#include "platform/platform.h"

namespace qdx {

namespace {

// Set by the console's control handler, which the system runs on a thread of
// its own, and read by the run's one thread.
std::atomic<bool> interrupt_flag_{false};
// Set by the run's thread while it is in (or on its way into) a read or
// write that may wait on another program; the handler then cancels it.
std::atomic<bool> waiting_{false};
// The run's thread, for the handler to cancel its wait.
HANDLE run_thread_ = nullptr;
// Standard output was not there at start: the report goes nowhere, rather
// than to whatever file got its handle's number since.
bool report_missing_ = false;

// One ReadFile or WriteFile moves at most this much: its count is a DWORD.
constexpr DWORD kMaxTransfer = 1u << 30;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW-w64's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interrupt_flag_ = true;
    // The run's thread sets waiting_ before it looks at the flag, and this
    // thread looks at waiting_ after setting the flag: either the run sees
    // the flag, or its wait is cancelled here, also when it has not begun
    // yet (the cancel is tried again until it has). Bounded, so that the
    // handler always returns.
    for (int i = 0; i < 2000 && waiting_ && run_thread_ != nullptr; ++i) {
      if (!::CancelSynchronousIo(run_thread_)) ::Sleep(1);
    }
    return TRUE;
  }
  // Closing the console, logoff and shutdown end the process as usual.
  return FALSE;
}

HANDLE Handle(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.Value); }

// The exit code is the error number, so it has to fit 1..254. Windows has
// numbers far above that; those that mean a full disk keep that meaning, the
// others become the plain fault of the operation, so that the number and the
// text of the report still agree.
// The report then names the real number and its text beside the stand-in.
Status Failure(DWORD error, const char* operation, const std::string& what) {
  int code = static_cast<int>(error);
  if (error == kDiskQuotaExceeded || error == ERROR_NOT_ENOUGH_QUOTA) {
    code = ERROR_DISK_FULL;
  } else if (error == 0 || error >= 255) {
    std::string op(operation);
    code = op == "reading" ? ERROR_READ_FAULT : op == "writing" ? ERROR_WRITE_FAULT : ERROR_GEN_FAILURE;
  }
  Status status = ErrorStatus(code, what);
  if (error != 0 && static_cast<int>(error) != code) status.SystemCode = static_cast<int>(error);
  status.NotFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  status.Busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  return status;
}

Status LastFailure(const char* operation, const std::string& name) {
  return Failure(::GetLastError(), operation, std::string(operation) + " " + name);
}

// A console, or a pipe from another program.
bool IsStream(HANDLE handle) {
  DWORD type = ::GetFileType(handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// Around a read or write of a stream: false when Ctrl-C has come already.
bool EnterWait() {
  waiting_ = true;
  if (!interrupt_flag_) return true;
  waiting_ = false;
  return false;
}

void LeaveWait() { waiting_ = false; }

// How often a pipe with nothing to read is looked at again.
constexpr DWORD kPipePollMs = 10;

// A read of a pipe cannot be waited on beside Ctrl-C, and not every system
// (Wine among them) can cancel it: the pipe is looked at until it has bytes
// or its writer has gone, and the flag at every look.
Status WaitForPipe(HANDLE handle) {
  for (;;) {
    if (interrupt_flag_) return InterruptStatus();
    DWORD available = 0;
    // A failing look (the writer gone) is the read's to report.
    if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0) return Status();
    ::Sleep(kPipePollMs);
  }
}

Status OpenWith(const char* operation, const std::string& name, DWORD access, DWORD disposition,
                FileHandle* file) {
  Status status;
  if (FaultCheck(operation, name, &status)) return status;
  HANDLE handle = ::CreateFileA(name.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure(operation, name);
  // CreateFileA refuses a directory already; the check keeps that so should
  // a file system ever let one through.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(handle);
    return Failure(ERROR_ACCESS_DENIED, operation, std::string(operation) + " " + name);
  }
  file->Value = reinterpret_cast<std::intptr_t>(handle);
  file->Name = name;
  file->Waits = IsStream(handle);
  return Status();
}

// A read of a console or pipe that Ctrl-C cuts short returns, empty or
// aborted, before the control handler (which runs on a thread of its own)
// has set the flag; give it a moment, so that it is not taken for the end.
bool InterruptArrives() {
  for (int i = 0; i < 10 && !interrupt_flag_; ++i) ::Sleep(10);
  return interrupt_flag_;
}

bool MovePointer(HANDLE handle, std::int64_t offset, DWORD method, std::uint64_t* result) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(handle, distance, &position, method)) return false;
  if (result != nullptr) *result = static_cast<std::uint64_t>(position.QuadPart);
  return true;
}

}  // namespace

Status OutOfMemoryStatus(std::string what) { return ErrorStatus(ERROR_NOT_ENOUGH_MEMORY, std::move(what)); }

bool IsOutOfMemory(const Status& status) {
  return status.Code == ERROR_NOT_ENOUGH_MEMORY || status.Code == ERROR_OUTOFMEMORY;
}

std::string ErrorText(int code) {
  char buffer[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                             sizeof buffer, nullptr);
  std::string text(buffer, n);
  // The system's texts end in a full stop and CR LF; the report goes on
  // after the text on the same line.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}

Status OpenRead(const std::string& name, FileHandle* file) {
  if (!name.empty()) return OpenWith("opening", name, GENERIC_READ, OPEN_EXISTING, file);
  Status status;
  if (FaultCheck("opening", "standard input", &status)) return status;
  // Standard input always opens; a missing one reads as empty.
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE self = ::GetCurrentProcess();
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(self, input, self, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    handle = ::CreateFileA("NUL", GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return LastFailure("opening", "standard input");
  file->Value = reinterpret_cast<std::intptr_t>(handle);
  file->Name = "standard input";
  file->Waits = IsStream(handle);
  return Status();
}

Status CreateNew(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, GENERIC_WRITE, CREATE_NEW, file);
}

Status CreateTruncate(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, GENERIC_WRITE, CREATE_ALWAYS, file);
}

Status OpenAppend(const std::string& name, FileHandle* file) {
  Status status = OpenWith("opening", name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, file);
  if (!status.ok()) return status;
  // Writes go where the file pointer stands; nothing else moves it from the
  // end (ReadAt puts it back, Truncate leaves it at the new end).
  if (!MovePointer(Handle(*file), 0, FILE_END, nullptr)) {
    Status failed = LastFailure("opening", name);
    ::CloseHandle(Handle(*file));
    file->Value = -1;
    return failed;
  }
  return Status();
}

Status CheckWritable(const std::string& name) {
  Status status;
  if (FaultCheck("opening", name, &status)) return status;
  HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status();
    return Failure(error, "opening", "opening " + name);
  }
  ::CloseHandle(handle);
  return Status();
}

Status CheckCreatable(const std::string& name) {
  Status status;
  if (FaultCheck("looking at", name, &status)) return status;
  std::string::size_type cut = name.find_last_of("/\\:");
  std::string dir = cut == std::string::npos ? "." : name.substr(0, cut + 1);
  if (dir.back() == ':') dir += '.';
  else if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  DWORD attributes = ::GetFileAttributesA(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastFailure("looking at", dir);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failure(ERROR_DIRECTORY, "looking at", "looking at " + dir);
  // The right to add a file there, as the directory's access list grants it
  // to this process; opening the directory for it creates nothing.
  HANDLE handle = ::CreateFileA(dir.c_str(), FILE_ADD_FILE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure("looking at", dir);
  ::CloseHandle(handle);
  return Status();
}

Status ReadSome(const FileHandle& file, char* buffer, std::size_t size, std::size_t* got) {
  Status status;
  for (;;) {
    if (interrupt_flag_) return InterruptStatus();
    // The seam after the look at the flag: a Ctrl-C that a test presses
    // there comes just before the wait.
    if (FaultCheck("reading", file.Name, &status)) return status;
    DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    DWORD n = 0;
    if (file.Waits && ::GetFileType(Handle(file)) == FILE_TYPE_PIPE) {
      status = WaitForPipe(Handle(file));
      if (!status.ok()) return status;
    }
    if (file.Waits && !EnterWait()) return InterruptStatus();
    BOOL read = ::ReadFile(Handle(file), buffer, want, &n, nullptr);
    DWORD error = read ? NO_ERROR : ::GetLastError();
    if (file.Waits) LeaveWait();
    if (read) {
      if (n == 0 && want > 0 && file.Waits && InterruptArrives()) return InterruptStatus();
      *got = n;
      return Status();
    }
    // The writer of a pipe has gone: that is the end of the input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      if (InterruptArrives()) return InterruptStatus();
      *got = 0;
      return Status();
    }
    if (error == ERROR_OPERATION_ABORTED && file.Waits) {
      InterruptArrives();
      continue;
    }
    return Failure(error, "reading", "reading " + file.Name);
  }
}

Status WriteAll(const FileHandle& file, const char* data, std::size_t size, std::size_t* written) {
  Status status;
  std::size_t done = 0;
  if (written == nullptr) written = &done;
  *written = 0;
  while (size > 0) {
    // The seam before the look at the flag: a Ctrl-C that a test presses
    // there is one that came just before the write.
    if (FaultCheck("writing", file.Name, &status)) return status;
    if (interrupt_flag_) return InterruptStatus();
    DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    DWORD n = 0;
    if (file.Waits && !EnterWait()) return InterruptStatus();
    BOOL wrote = ::WriteFile(Handle(file), data, want, &n, nullptr);
    DWORD error = wrote ? NO_ERROR : ::GetLastError();
    if (file.Waits) LeaveWait();
    data += n;
    size -= n;
    *written += n;
    if (!wrote) {
      if (error == ERROR_OPERATION_ABORTED && file.Waits && InterruptArrives()) return InterruptStatus();
      return Failure(error, "writing", "writing " + file.Name);
    }
    if (n == 0) return Failure(ERROR_WRITE_FAULT, "writing", "writing " + file.Name);
  }
  return Status();
}

Status FileSize(const FileHandle& file, std::uint64_t* size) {
  *size = 0;
  if (::GetFileType(Handle(file)) != FILE_TYPE_DISK) return Status();
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(Handle(file), &length)) return LastFailure("reading", file.Name);
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return Status();
}

Status ReadAt(const FileHandle& file, std::uint64_t offset, char* buffer, std::size_t size,
              std::size_t* got) {
  Status status;
  if (FaultCheck("reading", file.Name, &status)) return status;
  HANDLE handle = Handle(file);
  // A positioned read moves the file pointer of a synchronous handle; the
  // writes of an appending handle rely on it, so it goes back afterwards.
  std::uint64_t pointer = 0;
  if (!MovePointer(handle, 0, FILE_CURRENT, &pointer)) return LastFailure("reading", file.Name);
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!::ReadFile(handle, buffer, want, &n, &at)) {
    DWORD error = ::GetLastError();
    if (error != ERROR_HANDLE_EOF) return Failure(error, "reading", "reading " + file.Name);
    n = 0;
  }
  if (!MovePointer(handle, static_cast<std::int64_t>(pointer), FILE_BEGIN, nullptr))
    return LastFailure("reading", file.Name);
  *got = n;
  return Status();
}

Status Truncate(const FileHandle& file, std::uint64_t size) {
  Status status;
  if (FaultCheck("truncating", file.Name, &status)) return status;
  HANDLE handle = Handle(file);
  if (!MovePointer(handle, static_cast<std::int64_t>(size), FILE_BEGIN, nullptr) || !::SetEndOfFile(handle))
    return LastFailure("truncating", file.Name);
  return Status();
}

Status CopyPermissions(const std::string&, const FileHandle& file) {
  Status status;
  if (FaultCheck("setting permissions of", file.Name, &status)) return status;
  // Windows files have no permission bits. Their access rights come from the
  // directory, as the old file's did; a read-only file never gets here, since
  // it cannot be opened for writing and so is never replaced.
  return Status();
}

Status Sync(const FileHandle& file) {
  Status status;
  if (FaultCheck("flushing", file.Name, &status)) return status;
  if (!::FlushFileBuffers(Handle(file))) {
    DWORD error = ::GetLastError();
    // A device that keeps no buffers has nothing to flush.
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_HANDLE)
      return Failure(error, "flushing", "flushing " + file.Name);
  }
  return Status();
}

Status Close(FileHandle* file) {
  Status status;
  HANDLE handle = Handle(*file);
  file->Value = -1;
  if (FaultCheck("closing", file->Name, &status)) {
    ::CloseHandle(handle);
    return status;
  }
  if (!::CloseHandle(handle)) return LastFailure("closing", file->Name);
  return Status();
}

Status Rename(const std::string& from, const std::string& to) {
  Status status;
  if (FaultCheck("renaming", from, &status)) return status;
  // Write-through: the call returns only once the move is on the disk.
  if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Failure(::GetLastError(), "renaming", "renaming " + from + " to " + to);
  return Status();
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  Status status;
  if (FaultCheck("renaming", from, &status)) return status;
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` is never replaced.
  if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    return Failure(error, "renaming", "renaming " + from + " to " + to);
  }
  return Status();
}

Status Lookup(const std::string& name, FileInfo* info) {
  Status status;
  *info = FileInfo();
  if (FaultCheck("looking up", name, &status)) return status;
  DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status();
    return Failure(error, "looking up", "looking up " + name);
  }
  bool plain = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
  info->Kind = plain ? FileKind::kRegular : FileKind::kOther;
  info->Links = 1;
  return Status();
}

namespace {
HANDLE board_lock_ = nullptr;

// One named mutex per board directory; its name is the directory's full
// path, upper-cased as the file system compares names.
std::string BoardMutexName() {
  char path[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameA(".", sizeof path, path, nullptr);
  std::string name = "Local\\QDXTOP board ";
  std::string full = n > 0 && n < sizeof path ? std::string(path, n) : std::string(".");
  for (char& c : full) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return (name + full).substr(0, MAX_PATH - 1);
}
}  // namespace

Status LockBoard(int wait_ms, bool* got, bool* waited) {
  *got = false;
  *waited = false;
  Status status;
  if (FaultCheck("locking", ".", &status)) return status;
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, BoardMutexName().c_str());
  if (mutex == nullptr) return LastFailure("locking", ".");
  constexpr int kPollMs = 20;
  for (int waited_ms = 0;; waited_ms += kPollMs) {
    // A mutex whose owner died is abandoned, and handed to the next waiter.
    DWORD result = ::WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) break;
    if (result != WAIT_TIMEOUT) {
      Status failed = LastFailure("locking", ".");
      ::CloseHandle(mutex);
      return failed;
    }
    *waited = true;
    if (interrupt_flag_) {
      ::CloseHandle(mutex);
      return InterruptStatus();
    }
    if (waited_ms >= wait_ms) {
      ::CloseHandle(mutex);
      return Status();
    }
    ::Sleep(kPollMs);
  }
  board_lock_ = mutex;
  *got = true;
  return Status();
}

void UnlockBoard() {
  if (board_lock_ == nullptr) return;
  ::ReleaseMutex(board_lock_);
  ::CloseHandle(board_lock_);
  board_lock_ = nullptr;
}

void SleepMilliseconds(int ms) { ::Sleep(static_cast<DWORD>(ms)); }

Status Remove(const std::string& name) {
  Status status;
  if (FaultCheck("deleting", name, &status)) return status;
  if (!::DeleteFileA(name.c_str())) return LastFailure("deleting", name);
  return Status();
}

// Windows file names ignore case, so they are kept upper-cased, as the
// board's messages have always shown them. Only a..z change: bytes from 0x80
// up belong to the code page and stay as they are.
std::string NativeFileName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// ---- Console ----

namespace {

Status WriteHandle(HANDLE handle, const char* data, std::size_t size, const char* what) {
  while (size > 0) {
    DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::WriteFile(handle, data, want, &n, nullptr)) return Failure(::GetLastError(), "writing", what);
    if (n == 0) return Failure(ERROR_WRITE_FAULT, "writing", what);
    data += n;
    size -= n;
  }
  return Status();
}

}  // namespace

const char kConsoleLineEnd[] = "\r\n";

namespace {

// Whether a standard handle leads anywhere, and its type.
bool Usable(HANDLE handle, DWORD* type) {
  *type = FILE_TYPE_UNKNOWN;
  bool valid = handle != nullptr && handle != INVALID_HANDLE_VALUE;
  if (valid) {
    ::SetLastError(NO_ERROR);
    *type = ::GetFileType(handle);
    valid = *type != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
  }
  if (valid && *type == FILE_TYPE_DISK) {
    // A handle whose file is gone (as Wine passes on a closed descriptor)
    // fails a write of nothing; a file that is there is not changed by it.
    DWORD written = 0;
    valid = ::WriteFile(handle, "", 0, &written, nullptr) != 0;
  }
  return valid;
}

}  // namespace

ConsoleKind ConsoleOpen() {
  // Looked at before any file is opened: a closed handle's number may be
  // given to a file later, which must not receive the report.
  DWORD type = FILE_TYPE_UNKNOWN;
  report_missing_ = !Usable(::GetStdHandle(STD_OUTPUT_HANDLE), &type);
  // Without standard error nothing can be shown: every console line fails
  // as a write to the missing handle would, and the banner's first line
  // ends the run before any file is touched.
  if (!Usable(::GetStdHandle(STD_ERROR_HANDLE), &type)) return ConsoleKind::kMissing;
  return type == FILE_TYPE_CHAR ? ConsoleKind::kTerminal : ConsoleKind::kCollected;
}

Status ConsoleWrite(const char* data, std::size_t size) {
  return WriteHandle(::GetStdHandle(STD_ERROR_HANDLE), data, size, "writing console");
}

Status ConsoleMissing() { return Failure(ERROR_INVALID_HANDLE, "writing", "writing console"); }

void ReportLine(const std::string& line) {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (report_missing_ || handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::string text = line + kConsoleLineEnd;
  WriteHandle(handle, text.data(), text.size(), "writing standard output");
}

Status OutputWrite(std::string_view data) {
  if (InterruptPending()) return InterruptStatus();
  return WriteHandle(::GetStdHandle(STD_OUTPUT_HANDLE), data.data(), data.size(), "writing standard output");
}

namespace {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif
bool terminal_prepared_ = false;
DWORD terminal_mode_ = 0;
UINT terminal_code_page_ = 0;
}  // namespace

void PrepareTerminalOutput() {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // A file or a pipe has no console mode: it gets the bytes as they are.
  if (terminal_prepared_ || handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
    return;
  terminal_mode_ = mode;
  terminal_code_page_ = ::GetConsoleOutputCP();
  terminal_prepared_ = true;
  ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  ::SetConsoleOutputCP(CP_UTF8);
}

void RestoreTerminalOutput() {
  if (!terminal_prepared_) return;
  // The console outlives the process: the command prompt keeps its own settings.
  ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), terminal_mode_);
  ::SetConsoleOutputCP(terminal_code_page_);
  terminal_prepared_ = false;
}

// ---- Clock, memory, interruption ----

LocalTime LocalNow() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::uint64_t AvailableMemory() {
  MEMORYSTATUSEX memory;
  memory.dwLength = sizeof memory;
  if (!::GlobalMemoryStatusEx(&memory)) return 0;
  return memory.ullAvailPhys;
}

namespace {
// With the small stack, as on POSIX; nullptr when the system gives none.
HANDLE StartThread(LPTHREAD_START_ROUTINE run, void* argument) {
  return CreateThread(nullptr, kPartStack, run, argument, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

DWORD WINAPI RunPart(LPVOID call) {
  auto* part = static_cast<PartCall*>(call);
  part->Task(part->Context, part->Part);
  return 0;
}
}  // namespace

// The console's Ctrl-C handler runs on a thread of its own anyway: these
// threads need nothing blocked.
void RunParallel(std::size_t parts, void (*task)(void* context, std::size_t part), void* context) {
  if (parts > kPartsMax) parts = kPartsMax;
  PartCall calls[kPartsMax];
  HANDLE threads[kPartsMax] = {};
  for (std::size_t part = 1; part < parts; ++part) {
    calls[part] = PartCall{task, context, part};
    threads[part] = StartThread(RunPart, &calls[part]);
  }
  if (parts > 0) task(context, 0);
  for (std::size_t part = 1; part < parts; ++part) {
    if (threads[part] != nullptr) {
      WaitForSingleObject(threads[part], INFINITE);
      CloseHandle(threads[part]);
    } else {
      task(context, part);
    }
  }
}

struct Helper {
  HANDLE Thread = nullptr;
  HANDLE Handed = nullptr;    // set when a task (or the stop) is handed
  HANDLE Returned = nullptr;  // set when the task has returned
  void (*Task)(void*) = nullptr;
  void* Context = nullptr;
  bool Stopping = false;
};

namespace {
DWORD WINAPI RunHelper(LPVOID argument) {
  auto* helper = static_cast<Helper*>(argument);
  for (;;) {
    WaitForSingleObject(helper->Handed, INFINITE);
    if (helper->Stopping) return 0;
    helper->Task(helper->Context);
    SetEvent(helper->Returned);
  }
}

void FreeHelper(Helper* helper) {
  if (helper->Handed != nullptr) CloseHandle(helper->Handed);
  if (helper->Returned != nullptr) CloseHandle(helper->Returned);
  delete helper;
}
}  // namespace

Helper* StartHelper() {
  auto* helper = new (std::nothrow) Helper();
  if (helper == nullptr) return nullptr;
  helper->Handed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  helper->Returned = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (helper->Handed != nullptr && helper->Returned != nullptr)
    helper->Thread = StartThread(RunHelper, helper);
  if (helper->Thread != nullptr) return helper;
  FreeHelper(helper);
  return nullptr;
}

void HelperRun(Helper* helper, void (*task)(void*), void* context) {
  helper->Task = task;
  helper->Context = context;
  SetEvent(helper->Handed);
}

void HelperWait(Helper* helper) { WaitForSingleObject(helper->Returned, INFINITE); }

void StopHelper(Helper* helper) {
  if (helper == nullptr) return;
  helper->Stopping = true;
  SetEvent(helper->Handed);
  WaitForSingleObject(helper->Thread, INFINITE);
  CloseHandle(helper->Thread);
  FreeHelper(helper);
}

std::size_t ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

void InstallInterruptHandler() {
  // A process started with Ctrl-C ignored keeps it ignored (the system then
  // calls no handler for it); Ctrl-Break still comes.
  HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, ::GetCurrentThread(), self, &run_thread_, 0, FALSE, DUPLICATE_SAME_ACCESS))
    run_thread_ = nullptr;
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool InterruptPending() { return interrupt_flag_; }

void ClearInterrupt() { interrupt_flag_ = false; }

// ---- Pages -------------------------------------------------------------

// Large pages need a privilege that a board's account does not have: plain
// committed pages, zeroed by the system.
void* AllocatePages(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void FreePages(void* pages, std::size_t) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace qdx
