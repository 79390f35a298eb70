// Windows side of the files.
#include <string>
#include <utility>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/windows_shared.h"

namespace qdx {

namespace {

HANDLE Handle(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.Value); }

// A console, or a pipe from another program.
bool IsStream(HANDLE handle) {
  DWORD type = ::GetFileType(handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// How often a pipe with nothing to read is looked at again.
constexpr DWORD kPipePollMs = 10;

// A read of a pipe cannot be waited on beside Ctrl-C, and not every system
// (Wine among them) can cancel it: the pipe is looked at until it has bytes
// or its writer has gone, and the flag at every look.
Status WaitForPipe(HANDLE handle) {
  for (;;) {
    if (InterruptPending()) return InterruptStatus();
    DWORD available = 0;
    // A failing look (the writer gone) is the read's to report.
    if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0) return Status();
    ::Sleep(kPipePollMs);
  }
}

// How an open treats what it finds under the name.
enum class Accept {
  kRegular,    // a file on the disk only; a link is never followed
  kFollowing,  // whatever the name leads to, but a directory
  kOutput,     // a file on the disk or a device; a link is never followed
};

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A link (a reparse point: symbolic link or junction) is opened as itself,
// never followed, and refused; so is a device or pipe where only a file on
// the disk will do, judged on the open handle.
Status OpenWith(const char* operation, const std::string& name, DWORD access, DWORD disposition, Accept accept,
                FileHandle* file) {
  Status status;
  if (FaultCheck(operation, name, &status)) return status;
  std::string what = std::string(operation) + " " + name;
  bool follow = accept == Accept::kFollowing;
  // A link is refused before an open that would empty it.
  DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (!follow && attributes != INVALID_FILE_ATTRIBUTES && IsLink(attributes))
    return NotRegularStatus(NodeKind::kLink, what);
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = ::CreateFileA(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      attributes = ::GetFileAttributesA(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && IsDirectory(attributes))
        return NotRegularStatus(NodeKind::kDirectory, what);
    }
    return Failure(error, operation, what);
  }
  // CreateFileA refuses a directory already; the check keeps that so should
  // a file system ever let one through.
  NodeKind node = NodeKind::kNone;
  BY_HANDLE_FILE_INFORMATION info;
  DWORD type = ::GetFileType(handle);
  if (::GetFileInformationByHandle(handle, &info)) {
    if (IsDirectory(info.dwFileAttributes)) node = NodeKind::kDirectory;
    else if (!follow && IsLink(info.dwFileAttributes)) node = NodeKind::kLink;
  }
  if (node == NodeKind::kNone && type != FILE_TYPE_DISK && accept == Accept::kRegular)
    node = type == FILE_TYPE_PIPE ? NodeKind::kFifo : NodeKind::kDevice;
  if (node != NodeKind::kNone) {
    ::CloseHandle(handle);
    return NotRegularStatus(node, what);
  }
  file->Value = reinterpret_cast<std::intptr_t>(handle);
  file->Name = name;
  file->Waits = IsStream(handle);
  return Status();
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

Status OpenRead(const std::string& name, FileHandle* file) {
  if (!name.empty()) return OpenWith("opening", name, GENERIC_READ, OPEN_EXISTING, Accept::kRegular, file);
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

Status OpenReadFollowing(const std::string& name, FileHandle* file) {
  if (name.empty()) return OpenRead(name, file);
  return OpenWith("opening", name, GENERIC_READ, OPEN_EXISTING, Accept::kFollowing, file);
}

Status CreateNew(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, GENERIC_WRITE, CREATE_NEW, Accept::kRegular, file);
}

Status CreateTruncate(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, GENERIC_WRITE, CREATE_ALWAYS, Accept::kRegular, file);
}

Status OpenOutput(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, GENERIC_WRITE, CREATE_ALWAYS, Accept::kOutput, file);
}

Status OpenAppend(const std::string& name, FileHandle* file) {
  // Append data without write data: every write goes to the end of the file
  // as it is then, also past what another program (the counter) appended
  // since the open, never over it.
  return OpenWith("opening", name, FILE_GENERIC_READ | FILE_APPEND_DATA, OPEN_EXISTING, Accept::kRegular, file);
}

Status CheckWritable(const std::string& name) {
  Status status;
  if (FaultCheck("opening", name, &status)) return status;
  DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && IsLink(attributes))
    return NotRegularStatus(NodeKind::kLink, "opening " + name);
  HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status();
    if (attributes != INVALID_FILE_ATTRIBUTES && IsDirectory(attributes))
      return NotRegularStatus(NodeKind::kDirectory, "opening " + name);
    return Failure(error, "opening", "opening " + name);
  }
  DWORD type = ::GetFileType(handle);
  ::CloseHandle(handle);
  if (type != FILE_TYPE_DISK)
    return NotRegularStatus(type == FILE_TYPE_PIPE ? NodeKind::kFifo : NodeKind::kDevice, "opening " + name);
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
    if (InterruptPending()) return InterruptStatus();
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
    if (InterruptPending()) return InterruptStatus();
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
  // An appending handle may not cut the file: a handle of its own for it,
  // to the same file, whatever has become of its name.
  HANDLE handle = ::ReOpenFile(Handle(file), GENERIC_WRITE, kShareAll, 0);
  if (handle == INVALID_HANDLE_VALUE) return LastFailure("truncating", file.Name);
  bool cut = MovePointer(handle, static_cast<std::int64_t>(size), FILE_BEGIN, nullptr) && ::SetEndOfFile(handle);
  if (!cut) status = LastFailure("truncating", file.Name);
  ::CloseHandle(handle);
  return status;
}

Status CopyOwnerAndPermissions(const std::string&, const FileHandle& file) {
  Status status;
  if (FaultCheck("setting permissions of", file.Name, &status)) return status;
  // A new file takes its access rights from the directory, as the old one
  // did; its owner is the account that made it, which only a backup
  // operator's privilege could change.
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
  if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = ::GetLastError();
    status = Failure(error, "renaming", "renaming " + from + " to " + to);
    // Windows never replaces a file that another program holds open (a node
    // showing the display file), and says "access denied" as it does for a
    // read-only file or a directory: only a writable file there is held.
    if (error == ERROR_ACCESS_DENIED) {
      DWORD attributes = ::GetFileAttributesA(to.c_str());
      status.Busy = attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    }
    return status;
  }
  return Status();
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  Status status;
  if (FaultCheck("renaming", from, &status)) return status;
  if (FaultNoReplaceRefused()) return Failure(ERROR_NOT_SUPPORTED, "renaming", "renaming " + from + " to " + to);
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` is never replaced.
  if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    return Failure(error, "renaming", "renaming " + from + " to " + to);
  }
  return Status();
}

namespace {
FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}
}  // namespace

Status Identify(const FileHandle& file, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Handle(file), &info)) return LastFailure("looking up", file.Name);
  *id = IdOf(info);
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
  info->Kind = IsLink(attributes)                           ? FileKind::kLink
               : IsDirectory(attributes)                    ? FileKind::kDirectory
               : (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::kOther
                                                            : FileKind::kRegular;
  info->Links = 1;
  // The identity, link count and size come from the file itself, opened
  // for nothing but its attributes (a link as itself), which stops no other
  // program and is stopped by none. A name that cannot be opened so (a
  // device) keeps what its attributes told.
  HANDLE handle = ::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Status();
  BY_HANDLE_FILE_INFORMATION file;
  if (::GetFileInformationByHandle(handle, &file)) {
    if (info->Kind == FileKind::kRegular && ::GetFileType(handle) != FILE_TYPE_DISK) info->Kind = FileKind::kOther;
    info->Id = IdOf(file);
    info->Links = file.nNumberOfLinks;
    if (info->Kind == FileKind::kRegular)
      info->Size = (static_cast<std::uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
  }
  ::CloseHandle(handle);
  return Status();
}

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

}  // namespace qdx
