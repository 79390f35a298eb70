// Windows side of the console and standard output.
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/console_os.h"
#include "platform/interrupt.h"
#include "platform/windows_shared.h"

namespace qdx {

namespace {
// Standard output was not there at start: the report goes nowhere, rather
// than to whatever file got its handle's number since.
bool report_missing_ = false;
}  // namespace

namespace {

// A write to a pipe waits for its reader, and neither Windows nor Wine
// lets Ctrl-C cut such a write short everywhere: it is made on a thread of
// its own, which this one waits for while it looks at the flag. A reader
// that takes nothing within half a second of a Ctrl-C gets nothing more;
// the thread is left behind, still waiting, until the process ends.
constexpr DWORD kReaderGraceMs = 500;
constexpr DWORD kWaitPollMs = 10;
constexpr std::size_t kPipePiece = 64 * 1024;

struct PipeWrite {
  HANDLE Handle;
  char* Data;
  DWORD Size;
  DWORD Written = 0;
  DWORD Error = NO_ERROR;
  // Freed by whichever of the two sides lets go of it last.
  std::atomic<int> Holders{2};
};

void LetGo(PipeWrite* write) {
  if (write->Holders.fetch_sub(1) == 1) {
    delete[] write->Data;
    delete write;
  }
}

DWORD WINAPI WritePiece(LPVOID argument) {
  auto* write = static_cast<PipeWrite*>(argument);
  if (!::WriteFile(write->Handle, write->Data, write->Size, &write->Written, nullptr)) write->Error = ::GetLastError();
  LetGo(write);
  return 0;
}

Status WriteHandle(HANDLE handle, const char* data, std::size_t size, const char* what);

// *gone is set when a Ctrl-C found no one taking the bytes.
Status WritePipe(HANDLE handle, const char* data, std::size_t size, const char* what, bool* gone) {
  while (size > 0) {
    DWORD want = static_cast<DWORD>(size > kPipePiece ? kPipePiece : size);
    auto* write = new (std::nothrow) PipeWrite{handle, new (std::nothrow) char[want], want};
    HANDLE thread = nullptr;
    if (write != nullptr && write->Data != nullptr) {
      std::memcpy(write->Data, data, want);
      thread = ::CreateThread(nullptr, 64 * 1024, WritePiece, write, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    if (thread == nullptr) {
      // No thread to be had: the write as it always was.
      if (write != nullptr) {
        delete[] write->Data;
        delete write;
      }
      return WriteHandle(handle, data, size, what);
    }
    bool done = false;
    while (!done) {
      done = ::WaitForSingleObject(thread, kWaitPollMs) == WAIT_OBJECT_0;
      if (!done && InterruptPending()) {
        done = ::WaitForSingleObject(thread, kReaderGraceMs) == WAIT_OBJECT_0;
        if (!done) {
          ::CancelSynchronousIo(thread);
          ::CloseHandle(thread);
          LetGo(write);
          *gone = true;
          return InterruptStatus();
        }
      }
    }
    ::CloseHandle(thread);
    DWORD written = write->Written, error = write->Error;
    LetGo(write);
    if (error != NO_ERROR) return Failure(error, "writing", what);
    if (written == 0) return Failure(ERROR_WRITE_FAULT, "writing", what);
    data += written;
    size -= written;
  }
  return Status();
}

// Whether writes to handle may wait on a reader.
bool IsPipe(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_PIPE; }

// Standard error or output ended by a Ctrl-C that no reader answered.
bool console_gone_ = false;
bool output_gone_ = false;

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
  if (console_gone_) return Status();
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (IsPipe(handle)) return WritePipe(handle, data, size, "writing console", &console_gone_);
  return WriteHandle(handle, data, size, "writing console");
}

Status ConsoleMissing() { return Failure(ERROR_INVALID_HANDLE, "writing", "writing console"); }

void ReportLine(const std::string& line) {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (report_missing_ || handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::string text = line + kConsoleLineEnd;
  IgnoreStatus(WriteHandle(handle, text.data(), text.size(), "writing standard output"));
}

Status OutputWrite(std::string_view data) {
  if (InterruptPending()) return InterruptStatus();
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output_gone_) return Status();
  if (IsPipe(handle)) return WritePipe(handle, data.data(), data.size(), "writing standard output", &output_gone_);
  return WriteHandle(handle, data.data(), data.size(), "writing standard output");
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

}  // namespace qdx
