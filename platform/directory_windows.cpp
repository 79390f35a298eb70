// Windows side of the board directory.
#include <string>

#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/windows_shared.h"

namespace qdx {

Status CurrentDirectory(std::string* path) {
  DWORD size = ::GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return LastFailure("looking up", "the current directory");
  std::string buffer(size, '\0');
  DWORD got = ::GetCurrentDirectoryA(size, buffer.data());
  if (got == 0 || got >= size) return LastFailure("looking up", "the current directory");
  buffer.resize(got);
  *path = buffer;
  return Status();
}

Status CopyOwnerAndPermissionsOf(const FileHandle&, const FileHandle& file) {
  Status status;
  if (FaultCheck("setting permissions of", file.Name, &status)) return status;
  // As CopyOwnerAndPermissions: the new file's rights come from the folder.
  return Status();
}

Writers OtherWriters(const FileHandle&, const std::string& name) {
  // Shares reading and deleting but not writing: refused while any handle
  // to write is open, this run's own handle being one to read.
  HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return Writers::kNone;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? Writers::kSome : Writers::kUnknown;
}

}  // namespace qdx
