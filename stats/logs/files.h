// Which files: the names that a DOWNLOADLOG line's path or glob matches,
// the names logrotate gives its logs when it rotates them, and a steady
// listing of a directory that logrotate may be changing meanwhile. Names
// are compared as the system compares them (case-blind where the file
// system is).
#ifndef QDXTOP_STATS_LOGS_FILES_H_
#define QDXTOP_STATS_LOGS_FILES_H_

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/dir.h"
#include "platform/status.h"

namespace qdx {

// A line's path: its directory ("" for the current one), the separator as
// the path wrote it, and its last part in the system's form.
struct LogPattern {
  std::string Dir;
  std::string Separator;
  std::string Base;
  bool Glob = false;  // the last part holds `*` or `?`
};

LogPattern SplitPattern(const std::string& path);
// `*` any run of characters, `?` any one.
bool GlobMatch(std::string_view pattern, std::string_view name);
bool MatchesPattern(const LogPattern& pattern, const std::string& name);
std::string PathIn(const LogPattern& pattern, const std::string& name);
// A path's last part, in the system's form.
std::string BaseName(const std::string& path);

// The logs whose rotated names are looked for (names without directories),
// and whether a name is one that logrotate gives one of them: the log's
// name and more ("node.log.1", "node.log-20260814", "node.log.2.gz"), or,
// with dateext and an extension, the part before the extension, a
// separator, a digit and more, with the extension after
// ("node-20260814.log"). Each look costs the name's length, not the
// number of logs, and asks only for the lengths some log's name has.
struct RotatedNames {
  std::unordered_set<std::string> Logs;
  std::vector<bool> Lengths;  // [n]: some log's name is n bytes long
};
void AddLog(RotatedNames* names, const std::string& base);
bool IsRotatedName(const RotatedNames& names, const std::string& name);

// How a rotated file is compressed, by its name: gzip is read, any other
// compression cannot be.
enum class Compression { kNone, kGzip, kOther };
Compression CompressionOf(const std::string& name);

// Every entry of `dir`, sorted by name, read until two listings agree (a
// rename while the names are read may leave a file out of one). NotFound
// when the directory is not there.
Status ListSteadily(const std::string& dir, std::vector<DirEntry>* entries);

}  // namespace qdx

#endif  // QDXTOP_STATS_LOGS_FILES_H_
