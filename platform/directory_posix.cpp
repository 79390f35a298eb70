// POSIX side of the board directory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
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

Status CopyOwnerAndPermissionsOf(const FileHandle& from, const FileHandle& file) {
  Status status;
  if (FaultCheck("setting permissions of", file.Name, &status)) return status;
  struct stat st;
  if (::fstat(static_cast<int>(from.Value), &st) != 0 || !S_ISREG(st.st_mode)) return Status();
  int to = static_cast<int>(file.Value);
  // Owner first: a change of owner clears the set-id bits.
  if (::fchown(to, st.st_uid, st.st_gid) != 0) {
    int ignored = ::fchown(to, static_cast<uid_t>(-1), st.st_gid);
    (void)ignored;
  }
  if (::fchmod(to, st.st_mode & 0777) != 0) return Failure(errno, "setting permissions of " + file.Name);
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
