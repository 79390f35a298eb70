// Windows side of the directory listings and file identities.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/dir.h"
#include "platform/fault.h"

namespace qdx {

namespace {
Status Failure(DWORD error, const std::string& what) {
  Status status = ErrorStatus(static_cast<int>(error), what);
  status.NotFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  return status;
}

constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

FileFacts FactsOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileFacts facts;
  if (info.dwFileAttributes & kNotPlain) return facts;
  facts.Regular = true;
  facts.Device = info.dwVolumeSerialNumber;
  facts.Inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return facts;
}

// The file's identity comes only from an open handle: opened for no access
// at all, sharing everything, so that a board writing it is not disturbed,
// and without following a reparse point.
bool FactsOfName(const std::string& path, FileFacts* facts) {
  HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool got = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (got) *facts = FactsOf(info);
  return got;
}
}  // namespace

Status ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) {
  entries->clear();
  std::string shown = dir.empty() ? "." : dir;
  Status status;
  if (FaultCheck("listing", shown, &status)) return status;
  std::string prefix = dir.empty() ? std::string() : dir + "\\";
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // An empty directory has "." and ".." at least; a drive root may have neither.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return Status();
    return Failure(error, "listing " + shown);
  }
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    FileFacts facts;
    if ((found.dwFileAttributes & kNotPlain) == 0 && !FactsOfName(prefix + name, &facts)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) continue;
      // A file held without sharing cannot be read either: not a log to follow.
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
        status = Failure(error, "looking up " + prefix + name);
        break;
      }
    }
    entries->push_back(DirEntry{name, facts});
  } while (::FindNextFileA(search, &found));
  if (status.ok() && ::GetLastError() != ERROR_NO_MORE_FILES) status = Failure(::GetLastError(), "listing " + shown);
  ::FindClose(search);
  if (!status.ok()) entries->clear();
  return status;
}

Status DescribeOpenFile(const FileHandle& file, FileFacts* facts) {
  *facts = FileFacts();
  Status status;
  if (FaultCheck("examining", file.Name, &status)) return status;
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE handle = reinterpret_cast<HANDLE>(file.Value);
  if (!::GetFileInformationByHandle(handle, &info)) return Failure(::GetLastError(), "examining " + file.Name);
  if (::GetFileType(handle) == FILE_TYPE_DISK) *facts = FactsOf(info);
  return Status();
}

}  // namespace qdx
