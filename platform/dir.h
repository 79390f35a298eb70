// Directory listings and file identities, for the download logs that a run
// follows through their rotations: a log is known by its identity (device
// and inode on POSIX, volume serial number and file index on Windows), not
// by its name, which logrotate gives to another file. dir_posix.cpp and
// dir_windows.cpp implement it. Failures are Status values as everywhere in
// the layer; a name that cannot be looked at is a failure, never taken for
// absence.
#ifndef QDXTOP_PLATFORM_DIR_H_
#define QDXTOP_PLATFORM_DIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qdx {

// What stands under a name or behind an open file. Regular is false for a
// link (never followed), directory, pipe or device; the rest is then 0.
struct FileFacts {
  bool Regular = false;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
};
inline bool SameFile(const FileFacts& a, const FileFacts& b) {
  return a.Regular && b.Regular && a.Device == b.Device && a.Inode == b.Inode;
}

struct DirEntry {
  std::string Name;  // without the directory
  FileFacts Facts;
};

// Every name in dir ("" is the current directory) but "." and "..", in no
// particular order, each looked at without following a link. A name that
// goes away while the listing runs is left out. NotFound when dir does not
// exist.
Status ListDirectory(const std::string& dir, std::vector<DirEntry>* entries);
// The facts of an open file.
Status DescribeOpenFile(const FileHandle& file, FileFacts* facts);

}  // namespace qdx

#endif  // QDXTOP_PLATFORM_DIR_H_
