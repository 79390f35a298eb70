// POSIX side of the board directory.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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
  return GiveOwnerAndPermissions(st, file);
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
