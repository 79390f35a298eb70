// Files: opening, reading and writing them, their names and what stands
// under a name. Every operation that can fail returns a Status (status.h)
// and changes nothing it was not asked to; the caller judges the failure.
//
// The board's own files are never reached through a symbolic link: the
// opens below (but OpenReadFollowing) refuse a link at the last component of
// the name, and anything there that is not a regular file (a FIFO, device,
// socket or directory), with Status::NotRegular, looked at on the open
// file itself so that nothing can be swapped in between. Links on the way
// to it (a board on a linked disk) are followed as ever.
#ifndef QDXTOP_PLATFORM_FILES_H_
#define QDXTOP_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace qdx {

// An open file: the system's handle (a descriptor on POSIX) and the name it
// was opened under, for error reports. Waits marks a pipe, terminal or
// other device, whose reads and writes can wait on another program for as
// long as it likes; those waits end on Ctrl-C.
struct FileHandle {
  std::intptr_t Value = -1;
  std::string Name;
  bool Waits = false;
};

// Identity of a file: device and inode on POSIX, volume serial number and
// file ID on Windows. Two names with one identity are one file.
struct FileId {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};
inline bool operator==(const FileId& a, const FileId& b) { return a.Device == b.Device && a.Inode == b.Inode; }

// Opens an existing regular file for reading; an empty name reads the
// standard input (whatever it is).
Status OpenRead(const std::string& name, FileHandle* file);
// For a file the user named to be read as it stands, the control file and
// --show's: follows links, and takes a pipe or device too. A directory is
// refused (EISDIR) without being read. Opening a pipe that has no other
// side yet does not wait; its first read does.
Status OpenReadFollowing(const std::string& name, FileHandle* file);
// Creates a file that must not exist yet (EEXIST otherwise, also for a
// symbolic link of that name, which is never followed).
Status CreateNew(const std::string& name, FileHandle* file);
// Creates a regular file, or empties an existing one, for writing.
Status CreateTruncate(const std::string& name, FileHandle* file);
// Opens an existing regular file for writing at its end (and for reading).
Status OpenAppend(const std::string& name, FileHandle* file);
// Opens the display file to write it whole: creates or empties a regular
// file, and writes into a pipe or device that stands there (a door reading
// the bulletin as it is made). A link is refused (NotRegular), a directory
// too, with the system's own "is a directory". An open that has to wait
// (a pipe that nobody reads yet) ends on Ctrl-C.
Status OpenOutput(const std::string& name, FileHandle* file);
// Fails when an existing file could not be opened for writing, or is not a
// regular file (NotRegular); a missing file passes. Nothing is changed.
Status CheckWritable(const std::string& name);

// Fails when a new file of that name could not be created: its directory is
// missing, is no directory, or may not be written by this process. Nothing
// is created or changed (for --check, which only looks).
Status CheckCreatable(const std::string& name);

// Reads up to size bytes; *got is 0 at the end of the file. Reads and writes
// report a pending interruption instead of doing their work, and one that
// comes while they wait on a pipe or terminal ends the wait at once.
Status ReadSome(const FileHandle& file, char* buffer, std::size_t size, std::size_t* got);
// Writes all size bytes; *written (when given) tells how many went out,
// also when the write failed or was interrupted half-way.
Status WriteAll(const FileHandle& file, const char* data, std::size_t size, std::size_t* written = nullptr);
// Size of an open file, and reading at an offset (for the log's end mark).
Status FileSize(const FileHandle& file, std::uint64_t* size);
Status ReadAt(const FileHandle& file, std::uint64_t offset, char* buffer, std::size_t size,
              std::size_t* got);
Status Truncate(const FileHandle& file, std::uint64_t size);
// Gives an open file (a replacement being written) the owner, group and
// permission bits of the regular file `from`, which it is to replace, so
// that a run as root leaves the board's files to the board's account. The
// owner is set only where the run may set it (root); the group where the
// run's account may give it; neither failing is an error. A `from` that is
// missing or not a regular file (never followed) gives nothing.
Status CopyOwnerAndPermissions(const std::string& from, const FileHandle& file);
// The identity of an open file.
Status Identify(const FileHandle& file, FileId* id);
// Forces the written content to the disk.
Status Sync(const FileHandle& file);
Status Close(FileHandle* file);
// Writes `text` into `file`, just created, forces it to the disk and closes
// it: a small file that must be whole once it is there. When a step fails
// the file is removed again.
Status WriteWholeNewFile(FileHandle* file, const std::string& text);
// Reads the whole of a small file that a run wrote whole (the positions,
// the history): *found false when there is none; *unreadable the sysop's
// reason when it is there but cannot be read, or is larger than `max`
// (a damaged name is not read into memory). A non-ok Status is no memory
// or an interruption.
Status ReadStoredFile(const std::string& name, std::uint64_t max, std::string* text, bool* found,
                      std::string* unreadable);
// Replaces `to` by `from` in one step, and makes the change durable.
Status Rename(const std::string& from, const std::string& to);
// Renames only when `to` does not exist yet (EEXIST otherwise), in one step
// where the system allows. Where it does not, `from` is linked as `to` and
// then unlinked, so a crash in between leaves one file under both names
// (Lookup reports two Links).
Status RenameNoReplace(const std::string& from, const std::string& to);
Status Remove(const std::string& name);

// What stands under a name, without following a symbolic link.
enum class FileKind {
  kMissing,
  kRegular,
  kLink,
  kDirectory,
  kOther,  // FIFO, device, socket
};
struct FileInfo {
  FileKind Kind = FileKind::kMissing;
  unsigned Links = 0;      // names of a regular file
  FileId Id;               // of what stands there (the link itself for a link)
  std::uint64_t Size = 0;  // of a regular file
};
// kMissing only when nothing of that name exists; any other failure to look
// is an error, never taken for absence.
Status Lookup(const std::string& name, FileInfo* info);

// The file name as the system stores it: unchanged where names tell case
// apart, upper-cased where the file system ignores case.
std::string NativeFileName(const std::string& name);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_FILES_H_
