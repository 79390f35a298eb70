// Directory listings, for the download logs that a run follows through
// their rotations: a log is known by its identity (FileId), not by its
// name, which logrotate gives to another file, so the run looks for it
// among the names of its directory. dir_posix.cpp and dir_windows.cpp
// implement it. Failures are Status values as everywhere in the layer; a
// name that cannot be looked at is a failure, never taken for absence.
#ifndef QDXTOP_PLATFORM_DIR_H_
#define QDXTOP_PLATFORM_DIR_H_

#include <string>
#include <vector>

#include "platform/files.h"

namespace qdx {

struct DirEntry {
  std::string Name;  // without the directory
  FileInfo Info;     // as Lookup gives it, never following a link
};

// Every name in dir ("" is the current directory) but "." and "..", in no
// particular order, each looked at without following a link. A name that
// goes away while the listing runs is left out. NotFound when dir does not
// exist.
Status ListDirectory(const std::string& dir, std::vector<DirEntry>* entries);
// The names alone, with nothing looked at (a board directory's leftovers are
// found by their names): "." is the current directory; "." and ".." are left
// out.
Status ListNames(const std::string& dir, std::vector<std::string>* names);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_DIR_H_
