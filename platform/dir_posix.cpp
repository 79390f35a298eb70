// POSIX side of the directory listings and file identities.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/dir.h"
#include "platform/fault.h"

namespace qdx {

namespace {
FileFacts FactsOf(const struct stat& st) {
  FileFacts facts;
  if (!S_ISREG(st.st_mode)) return facts;
  facts.Regular = true;
  facts.Device = static_cast<std::uint64_t>(st.st_dev);
  facts.Inode = static_cast<std::uint64_t>(st.st_ino);
  facts.Size = static_cast<std::uint64_t>(st.st_size);
  return facts;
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
    entries->push_back(DirEntry{name, FactsOf(st)});
  }
  ::closedir(stream);
  if (!status.ok()) entries->clear();
  return status;
}

Status DescribeOpenFile(const FileHandle& file, FileFacts* facts) {
  *facts = FileFacts();
  Status status;
  if (FaultCheck("examining", file.Name, &status)) return status;
  struct stat st;
  if (::fstat(static_cast<int>(file.Value), &st) != 0) return ErrorStatus(errno, "examining " + file.Name);
  *facts = FactsOf(st);
  return Status();
}

}  // namespace qdx
