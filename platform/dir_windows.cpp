// Windows side of the directory listings.
#include "platform/dir.h"
#include "platform/fault.h"
#include "platform/windows_shared.h"

namespace qdx {

namespace {
// A listing's failure: a number past 254 gets ErrorStatus's stand-in, where
// the files' Failure (windows_shared.h) would pick the operation's own fault.
Status ListingFailure(DWORD error, const std::string& what) {
  Status status = ErrorStatus(static_cast<int>(error), what);
  status.NotFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  return status;
}

// A file's identity comes only from an open handle: opened for no access at
// all, sharing everything, so that a board writing it is not disturbed, and
// without following a reparse point.
bool IdentityOf(const std::string& path, FileInfo* info) {
  HANDLE handle = ::CreateFileA(path.c_str(), 0, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION data;
  bool got = ::GetFileInformationByHandle(handle, &data) != 0;
  ::CloseHandle(handle);
  if (!got) return false;
  info->Links = data.nNumberOfLinks;
  info->Id.Device = data.dwVolumeSerialNumber;
  info->Id.Inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  info->Size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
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
    return ListingFailure(error, "listing " + shown);
  }
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    DirEntry entry{name, FileInfo()};
    DWORD attributes = found.dwFileAttributes;
    entry.Info.Kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::kLink
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::kDirectory
                      : (attributes & FILE_ATTRIBUTE_DEVICE)      ? FileKind::kOther
                                                                  : FileKind::kRegular;
    if (entry.Info.Kind == FileKind::kRegular && !IdentityOf(prefix + name, &entry.Info)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) continue;
      // A file held without sharing cannot be read either: no log to follow.
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
        status = ListingFailure(error, "looking up " + prefix + name);
        break;
      }
      entry.Info.Kind = FileKind::kOther;
    }
    entries->push_back(entry);
  } while (::FindNextFileA(search, &found));
  if (status.ok() && ::GetLastError() != ERROR_NO_MORE_FILES) status = ListingFailure(::GetLastError(), "listing " + shown);
  ::FindClose(search);
  if (!status.ok()) entries->clear();
  return status;
}

Status ListNames(const std::string& dir, std::vector<std::string>* names) {
  Status status;
  names->clear();
  if (FaultCheck("listing", dir, &status)) return status;
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA((dir + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return Status();
    return LastFailure("listing", dir);
  }
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names->push_back(name);
  } while (::FindNextFileA(find, &found));
  DWORD error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return Failure(error, "listing", "listing " + dir);
  return Status();
}

}  // namespace qdx
