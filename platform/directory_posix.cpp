// POSIX side of the board directory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/posix_shared.h"

namespace qdx {

Status CurrentDirectory(std::string* path) {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      path->assign(buffer.c_str());
      return Status();
    }
    if (errno != ERANGE) return Failure(errno, "looking up the current directory");
    buffer.resize(buffer.size() * 2);
  }
}

Status ListDirectory(const std::string& dir, std::vector<std::string>* names) {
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

Writers OtherWriters(const FileHandle& file, const std::string&) {
#ifdef F_SETLEASE
  int fd = static_cast<int>(file.Value);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Writers::kNone;
  }
  return errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
#else
  (void)file;
  return Writers::kUnknown;
#endif
}

}  // namespace qdx
