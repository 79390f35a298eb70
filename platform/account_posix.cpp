// POSIX side of the board directory of a run started as root.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/account.h"
#include "platform/directory.h"
#include "platform/posix_shared.h"

namespace qdx {

namespace {

#ifdef O_PATH
// Each directory is only looked at and passed through, which needs no right
// to read it.
constexpr int kPassThrough = O_PATH;
#else
constexpr int kPassThrough = O_RDONLY;
#endif

// The path's parts, the current directory's full name first where the path
// is relative; empty parts and "." say nothing.
Status PartsOf(const std::string& path, std::vector<std::string>* parts) {
  std::string whole = path;
  if (!path.starts_with('/')) {
    std::string here;
    Status status = CurrentDirectory(&here);
    if (!status.ok()) return status;
    whole = here + "/" + path;
  }
  std::string::size_type at = 0;
  while (at <= whole.size()) {
    std::string::size_type end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    std::string part = whole.substr(at, end - at);
    if (!part.empty() && part != ".") parts->push_back(part);
    at = end + 1;
  }
  return Status();
}

// The step of an open directory, looked at on its descriptor.
Status StepOf(int fd, const std::string& path, DirectoryStep* step) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Failure(errno, "looking at " + path);
  if (!S_ISDIR(st.st_mode)) return Failure(ENOTDIR, "opening " + path);
  *step = DirectoryStep{path, static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
                        static_cast<unsigned>(st.st_mode & 07777)};
  return Status();
}

// The owner's own groups, as a login would give them; the directory's group
// alone for an account the system does not know.
Status TakeGroups(uid_t owner, gid_t group, const std::string& path) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  int error;
  while ((error = ::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (error == 0 && found != nullptr) {
    if (::initgroups(found->pw_name, found->pw_gid) != 0) return Failure(errno, "taking the groups of " + path);
    return Status();
  }
  if (::setgroups(1, &group) != 0) return Failure(errno, "taking the groups of " + path);
  return Status();
}

}  // namespace

std::uint32_t RunAccount() { return static_cast<std::uint32_t>(::geteuid()); }

Status OpenBoardDirectory(const std::string& path, BoardDirectory* board) {
  *board = BoardDirectory();
  std::vector<std::string> parts;
  Status status = PartsOf(path, &parts);
  if (!status.ok()) return status;
  int fd = ::open("/", kPassThrough | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure(errno, "opening /");
  std::vector<DirectoryStep> steps(1);
  status = StepOf(fd, "/", &steps.back());
  std::string walked;
  for (std::size_t i = 0; status.ok() && i < parts.size(); ++i) {
    walked += "/" + parts[i];
    int next = ::openat(fd, parts[i].c_str(), kPassThrough | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int error = errno;
      struct stat st;
      // Refused for being a link (ELOOP, or ENOTDIR where the link is opened
      // as itself): said as such.
      if ((error == ELOOP || error == ENOTDIR) && ::fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        status = NotRegularStatus(NodeKind::kLink, "opening " + walked);
      else
        status = Failure(error, "opening " + walked);
      break;
    }
    ::close(fd);
    fd = next;
    steps.emplace_back();
    status = StepOf(fd, walked, &steps.back());
  }
  if (!status.ok()) {
    ::close(fd);
    return status;
  }
  board->Value = fd;
  board->Steps = std::move(steps);
  return Status();
}

Status EnterBoardDirectory(BoardDirectory* board) {
  int fd = static_cast<int>(board->Value);
  const std::string& path = board->Steps.back().Path;
  uid_t owner = static_cast<uid_t>(board->Steps.back().Owner);
  gid_t group = static_cast<gid_t>(board->Steps.back().Group);
  Status status;
  if (::fchdir(fd) != 0) status = Failure(errno, "entering " + path);
  CloseBoardDirectory(board);
  if (!status.ok() || ::geteuid() != 0) return status;
  // Groups first, then the group, then the user: once the user is given up,
  // the others can no longer be changed.
  status = TakeGroups(owner, group, path);
  if (!status.ok()) return status;
  if (::setgid(group) != 0) return Failure(errno, "taking the group of " + path);
  if (::setuid(owner) != 0) return Failure(errno, "taking the owner of " + path);
  // Root's rights are gone for good only if they cannot be taken back.
  if (owner != 0 && (::getuid() != owner || ::geteuid() != owner || ::setuid(0) == 0))
    return Failure(EPERM, "taking the owner of " + path);
  return Status();
}

void CloseBoardDirectory(BoardDirectory* board) {
  if (board->Value >= 0) ::close(static_cast<int>(board->Value));
  board->Value = -1;
}

}  // namespace qdx
