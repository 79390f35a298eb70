// The board directory as a whole: where it stands, whether some other
// program still has one of its files open to write, and the owner of what
// the run creates there (its names are listed by dir.h). A failure comes
// back as a Status (the caller judges it); where the system cannot tell
// about other writers, the answer says so rather than guessing.
#ifndef QDXTOP_PLATFORM_DIRECTORY_H_
#define QDXTOP_PLATFORM_DIRECTORY_H_

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/status.h"

namespace qdx {

// The current directory by its full name, as the system gives it.
Status CurrentDirectory(std::string* path);

// Whether a program other than this run has the file open to write (a
// download counter that keeps its descriptor open). Linux tells by a lease,
// which it grants only while nobody has the file open to write; Windows by
// an open that shares no writing. kUnknown where the system cannot tell
// (not the file's owner, a file system without leases). `name` is the
// file's present name; `file` is open for reading only.
enum class Writers { kNone, kSome, kUnknown };
Writers OtherWriters(const FileHandle& file, const std::string& name);

// Gives the open file `file` (one this run has just created) the owner,
// group and permission bits of the open file `from`, as far as the run may
// (CopyOwnerAndPermissions in files.h, for a file known by its handle
// alone: a counted file whose name is gone).
Status CopyOwnerAndPermissionsOf(const FileHandle& from, const FileHandle& file);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_DIRECTORY_H_
