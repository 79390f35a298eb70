// POSIX side of the directory listings.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/dir.h"
#include "platform/fault.h"
#include "platform/posix_shared.h"

namespace qdx {

namespace {
FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.Kind = S_ISREG(st.st_mode) ? FileKind::kRegular
              : S_ISLNK(st.st_mode) ? FileKind::kLink
              : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                                    : FileKind::kOther;
  info.Links = static_cast<unsigned>(st.st_nlink);
  info.Id.Device = static_cast<std::uint64_t>(st.st_dev);
  info.Id.Inode = static_cast<std::uint64_t>(st.st_ino);
  if (info.Kind == FileKind::kRegular) info.Size = static_cast<std::uint64_t>(st.st_size);
  return info;
}
}  // namespace

Status ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) {
  entries->clear();
  std::string shown = dir.empty() ? "." : dir;
  Status status;
  if (FaultCheck("listing", shown, &status)) return status;
  DIR* stream = ::opendir(shown.c_str());
  if (stream == nullptr) {
    status = ErrorStatus(errno, "listing " + shown);
    status.NotFound = errno == ENOENT;
    return status;
  }
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) status = ErrorStatus(errno, "listing " + shown);
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      status = ErrorStatus(errno, "looking up " + (dir.empty() ? name : dir + "/" + name));
      break;
    }
    entries->push_back(DirEntry{name, InfoOf(st)});
  }
  ::closedir(stream);
  if (!status.ok()) entries->clear();
  return status;
}

Status ListNames(const std::string& dir, std::vector<std::string>* names) {
  Status status;
  names->clear();
  if (FaultCheck("listing", dir, &status)) return status;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return Failure(errno, "listing " + dir);
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  int error = errno;
  ::closedir(stream);
  if (error != 0) return Failure(error, "listing " + dir);
  return Status();
}

}  // namespace qdx
