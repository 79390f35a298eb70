// POSIX side of the files.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/posix_shared.h"

namespace qdx {

namespace {

int Fd(const FileHandle& file) { return static_cast<int>(file.Value); }

// The directory that holds a name, as a path.
std::string DirectoryOf(const std::string& name) {
  std::string::size_type slash = name.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
}

// A rename is durable only once its directory is on disk; a directory that
// cannot be synced is no reason to fail the run.
void SyncDirectoryOf(const std::string& name) {
  std::string dir = DirectoryOf(name);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

NodeKind NodeOf(mode_t mode) {
  if (S_ISLNK(mode)) return NodeKind::kLink;
  if (S_ISDIR(mode)) return NodeKind::kDirectory;
  if (S_ISFIFO(mode)) return NodeKind::kFifo;
  if (S_ISSOCK(mode)) return NodeKind::kSocket;
  return S_ISREG(mode) ? NodeKind::kNone : NodeKind::kDevice;
}

// What stands under the name when it is there and not a regular file.
NodeKind NodeAt(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 ? NodeOf(st.st_mode) : NodeKind::kNone;
}

// How an open treats what it finds under the name.
enum class Accept {
  kRegular,    // a regular file only; a link is never followed
  kFollowing,  // whatever the name leads to, but a directory
  kOutput,     // a regular file, pipe or device; a link is never followed
};

// A file this run has just created takes the owner and group of the
// directory it was created in, as far as the run may give them: a run as
// root in a board that another account owns leaves that account a file it
// can write on its own next night; a run as the board's own account finds
// the file as the system made it. The directory is the one that holds the
// file's name when it is looked at, so a directory swapped in meanwhile
// gives nothing. Neither change failing is an error: the file is written
// all the same.
void GiveDirectoryOwner(const std::string& name, int fd, const struct stat& file) {
#ifdef O_PATH
  // No right to read the directory is needed to look at it.
  constexpr int kLookOnly = O_PATH;
#else
  constexpr int kLookOnly = O_RDONLY;
#endif
  int dir = ::open(DirectoryOf(name).c_str(), kLookOnly | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  std::string::size_type slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  struct stat owner, named;
  bool holds = ::fstat(dir, &owner) == 0 && ::fstatat(dir, base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               named.st_dev == file.st_dev && named.st_ino == file.st_ino;
  ::close(dir);
  if (!holds || (owner.st_uid == file.st_uid && owner.st_gid == file.st_gid)) return;
  if (::fchown(fd, owner.st_uid, owner.st_gid) != 0) {
    int ignored = ::fchown(fd, static_cast<uid_t>(-1), owner.st_gid);
    (void)ignored;
  }
}

// How often an open of a pipe to write looks again for its reader.
constexpr int kReaderPollMs = 50;

// Every open is made without waiting (O_NONBLOCK), so that a FIFO or a
// device cannot hold the run, and with the lock held, where Ctrl-C cannot
// end the wait; what was opened is then judged on the descriptor itself,
// and reads and writes wait as they should once it is cleared.
Status OpenWith(const char* operation, const std::string& name, int flags, Accept accept, FileHandle* file) {
  Status status;
  if (FaultCheck(operation, name, &status)) return status;
  std::string what = std::string(operation) + " " + name;
  bool follow = accept == Accept::kFollowing;
  // Anything but a regular file is refused before it is opened, so that no
  // device sees an open; the look on the descriptor below makes it sure.
  if (accept == Accept::kRegular && (flags & O_EXCL) == 0) {
    NodeKind node = NodeAt(name);
    if (node != NodeKind::kNone) return NotRegularStatus(node, what);
  }
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  // An open that may create is made as two, creation first, so that the
  // run knows whether the file is new (and takes its directory's owner) or
  // was there (and keeps its own); whatever stood there is met as before.
  const bool may_create = (flags & O_CREAT) != 0 && (flags & O_EXCL) == 0;
  int attempt = may_create ? flags | O_EXCL : flags;
  int fd;
  for (;;) {
    fd = ::open(name.c_str(), attempt, 0666);
    if (fd >= 0) break;
    int error = errno;
    if (error == EINTR) {
      if (InterruptPending()) return InterruptStatus();
      continue;
    }
    if (may_create && error == EEXIST && (attempt & O_CREAT) != 0) {
      attempt = flags & ~O_CREAT;
      continue;
    }
    if (may_create && error == ENOENT && (attempt & O_CREAT) == 0) {
      // Gone since the first try: created after all.
      attempt = flags | O_EXCL;
      continue;
    }
    NodeKind node = error == ELOOP || error == ENXIO || error == EISDIR ? NodeAt(name) : NodeKind::kNone;
    // A pipe to write has no reader yet: looked at again until one comes,
    // or Ctrl-C.
    if (error == ENXIO && node == NodeKind::kFifo && accept != Accept::kRegular) {
      status = WaitReady(-1, 0, kReaderPollMs);
      if (!status.ok()) return status;
      continue;
    }
    if (!follow && (node == NodeKind::kLink || (accept == Accept::kRegular && node != NodeKind::kNone)))
      return NotRegularStatus(node, what);
    if (node == NodeKind::kDirectory) return NotRegularStatus(node, what);
    return Failure(error, what);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return Failure(error, what);
  }
  NodeKind node = NodeOf(st.st_mode);
  if (node == NodeKind::kDirectory || (node != NodeKind::kNone && accept == Accept::kRegular)) {
    ::close(fd);
    return NotRegularStatus(node, what);
  }
  if ((attempt & O_CREAT) != 0) GiveDirectoryOwner(name, fd, st);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file->Value = fd;
  file->Name = name;
  file->Waits = node != NodeKind::kNone;
  return Status();
}

}  // namespace

Status OpenRead(const std::string& name, FileHandle* file) {
  if (!name.empty()) return OpenWith("opening", name, O_RDONLY, Accept::kRegular, file);
  Status status;
  if (FaultCheck("opening", "standard input", &status)) return status;
  // Standard input always opens; a closed one reads as empty.
  int fd = ::dup(0);
  if (fd < 0) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorStatus(errno, "opening standard input");
  struct stat st;
  file->Value = fd;
  file->Name = "standard input";
  file->Waits = !(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
  return Status();
}

Status OpenReadFollowing(const std::string& name, FileHandle* file) {
  if (name.empty()) return OpenRead(name, file);
  return OpenWith("opening", name, O_RDONLY, Accept::kFollowing, file);
}

Status CreateNew(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, O_WRONLY | O_CREAT | O_EXCL, Accept::kRegular, file);
}

Status CreateTruncate(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, O_WRONLY | O_CREAT | O_TRUNC, Accept::kRegular, file);
}

Status OpenAppend(const std::string& name, FileHandle* file) {
  return OpenWith("opening", name, O_RDWR | O_APPEND, Accept::kRegular, file);
}

Status OpenOutput(const std::string& name, FileHandle* file) {
  return OpenWith("creating", name, O_WRONLY | O_CREAT | O_TRUNC, Accept::kOutput, file);
}

Status CheckWritable(const std::string& name) {
  Status status;
  if (FaultCheck("opening", name, &status)) return status;
  std::string what = "opening " + name;
  NodeKind node = NodeAt(name);
  if (node != NodeKind::kNone) return NotRegularStatus(node, what);
  int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return Status();
    node = NodeAt(name);
    if (node != NodeKind::kNone) return NotRegularStatus(node, what);
    return ErrorStatus(error, what);
  }
  ::close(fd);
  return Status();
}

Status CheckCreatable(const std::string& name) {
  Status status;
  if (FaultCheck("looking at", name, &status)) return status;
  std::string dir = DirectoryOf(name);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Failure(errno, "looking at " + dir);
  if (!S_ISDIR(st.st_mode)) return ErrorStatus(ENOTDIR, "looking at " + dir);
  // The process's own right to add a name there, as the creation would ask.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return Failure(errno, "looking at " + dir);
  return Status();
}

Status ReadSome(const FileHandle& file, char* buffer, std::size_t size, std::size_t* got) {
  Status status;
  for (;;) {
    if (InterruptPending()) return InterruptStatus();
    // The seam after the look at the flag: a Ctrl-C that a test presses
    // there comes just before the wait, where one is easiest to miss.
    if (FaultCheck("reading", file.Name, &status)) return status;
    // A regular file's read never waits long: it goes straight on, as cheap
    // as it can be.
    if (file.Waits) {
      status = WaitReady(Fd(file), POLLIN, -1);
      if (!status.ok()) return status;
    }
    ssize_t n = ::read(Fd(file), buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return Status();
    }
    if (errno != EINTR) return ErrorStatus(errno, "reading " + file.Name);
  }
}

Status WriteAll(const FileHandle& file, const char* data, std::size_t size, std::size_t* written) {
  Status status;
  std::size_t done = 0;
  if (written == nullptr) written = &done;
  *written = 0;
  while (size > 0) {
    // The seam before the look at the flag: a Ctrl-C that a test presses
    // there is one that came just before the write, which the write reports
    // instead of doing its work.
    if (FaultCheck("writing", file.Name, &status)) return status;
    if (InterruptPending()) return InterruptStatus();
    // Once a pipe has room, a write of up to PIPE_BUF bytes does not wait:
    // all the waiting is done where Ctrl-C ends it.
    std::size_t chunk = size;
    if (file.Waits) {
      status = WaitReady(Fd(file), POLLOUT, -1);
      if (!status.ok()) return status;
      if (chunk > PIPE_BUF) chunk = PIPE_BUF;
    }
    ssize_t n = ::write(Fd(file), data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorStatus(errno, "writing " + file.Name);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    *written += static_cast<std::size_t>(n);
  }
  return Status();
}

Status FileSize(const FileHandle& file, std::uint64_t* size) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return ErrorStatus(errno, "reading " + file.Name);
  *size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return Status();
}

Status ReadAt(const FileHandle& file, std::uint64_t offset, char* buffer, std::size_t size,
              std::size_t* got) {
  Status status;
  if (FaultCheck("reading", file.Name, &status)) return status;
  ssize_t n;
  do {
    n = ::pread(Fd(file), buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrorStatus(errno, "reading " + file.Name);
  *got = static_cast<std::size_t>(n);
  return Status();
}

Status Truncate(const FileHandle& file, std::uint64_t size) {
  Status status;
  if (FaultCheck("truncating", file.Name, &status)) return status;
  if (::ftruncate(Fd(file), static_cast<off_t>(size)) != 0)
    return ErrorStatus(errno, "truncating " + file.Name);
  return Status();
}

Status CopyOwnerAndPermissions(const std::string& from, const FileHandle& file) {
  Status status;
  if (FaultCheck("setting permissions of", file.Name, &status)) return status;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status();
  return GiveOwnerAndPermissions(st, file);
}

Status GiveOwnerAndPermissions(const struct stat& st, const FileHandle& file) {
  // Owner first: a change of owner clears the set-id bits, which the
  // permissions below then leave off anyway (a text file has no use for them).
  if (::fchown(Fd(file), st.st_uid, st.st_gid) != 0) {
    int ignored = ::fchown(Fd(file), static_cast<uid_t>(-1), st.st_gid);
    (void)ignored;
  }
  if (::fchmod(Fd(file), st.st_mode & 0777) != 0) return ErrorStatus(errno, "setting permissions of " + file.Name);
  return Status();
}

Status Identify(const FileHandle& file, FileId* id) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return ErrorStatus(errno, "looking up " + file.Name);
  *id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return Status();
}

Status Sync(const FileHandle& file) {
  Status status;
  if (FaultCheck("flushing", file.Name, &status)) return status;
  if (::fsync(Fd(file)) != 0 && errno != EINVAL && errno != EROFS)
    return ErrorStatus(errno, "flushing " + file.Name);
  return Status();
}

Status Close(FileHandle* file) {
  Status status;
  int fd = Fd(*file);
  file->Value = -1;
  if (FaultCheck("closing", file->Name, &status)) {
    ::close(fd);
    return status;
  }
  // On Linux the descriptor is gone even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return ErrorStatus(errno, "closing " + file->Name);
  return Status();
}

Status Rename(const std::string& from, const std::string& to) {
  Status status;
  if (FaultCheck("renaming", from, &status)) return status;
  if (::rename(from.c_str(), to.c_str()) != 0) return Failure(errno, "renaming " + from + " to " + to);
  SyncDirectoryOf(to);
  return Status();
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  Status status;
  if (FaultCheck("renaming", from, &status)) return status;
  // The refusal such a file system gives to link().
  if (FaultNoReplaceRefused()) return Failure(EPERM, "renaming " + from + " to " + to);
  int result = -1;
  int error = ENOSYS;
#ifdef RENAME_NOREPLACE
  result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  error = result == 0 ? 0 : errno;
#endif
  if (result != 0 && (error == ENOSYS || error == EINVAL || error == ENOTSUP)) {
    // A file system without the flag: link() never replaces either.
    result = ::link(from.c_str(), to.c_str());
    error = result == 0 ? 0 : errno;
    if (result == 0 && ::unlink(from.c_str()) != 0) {
      error = errno;
      ::unlink(to.c_str());
      result = -1;
    }
  }
  if (result != 0) return Failure(error, "renaming " + from + " to " + to);
  SyncDirectoryOf(to);
  return Status();
}

Status Remove(const std::string& name) {
  Status status;
  if (FaultCheck("deleting", name, &status)) return status;
  if (::unlink(name.c_str()) != 0) return Failure(errno, "deleting " + name);
  return Status();
}

Status Lookup(const std::string& name, FileInfo* info) {
  Status status;
  *info = FileInfo();
  if (FaultCheck("looking up", name, &status)) return status;
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status();
    return ErrorStatus(errno, "looking up " + name);
  }
  info->Kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
               : S_ISLNK(st.st_mode) ? FileKind::kLink
               : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                                     : FileKind::kOther;
  info->Links = static_cast<unsigned>(st.st_nlink);
  info->Id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info->Size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return Status();
}

std::string NativeFileName(const std::string& name) { return name; }

}  // namespace qdx
