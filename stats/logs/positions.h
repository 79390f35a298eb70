// Where each download log was counted up to: the run's record of the logs
// it follows, kept in `<data file>.logs` beside the data file and committed
// with it. Here its text, and the reading of the file: what a run writes and
// how the next one reads it back.
//
// A file is known by what it holds, not by its identity, which the file
// system gives to the next new file once it is freed: its first bytes and
// the bytes before its position. The identity and the name are only where
// to look first, and what a "!" line calls it.
//
// The text, one line each, CR LF:
//   QDXTOP LOG POSITIONS 2
//   LOG KEY                 a DOWNLOADLOG line (its format and path) that a
//                           run has seen: its logs are no longer started at
//                           their end
//   FILE DEV INO SIZE OFFSET HEAD TAIL RK PREFIXES PATH
//                           one file of the LOG line before it: its
//                           identity and size on the disk when last seen;
//                           OFFSET, the bytes it holds that are counted
//                           (the end of its last counted line; for a
//                           compressed file, of what it holds uncompressed);
//                           HEAD, a hash of its first min(OFFSET, 4 KiB)
//                           bytes; TAIL, of up to 4 KiB before OFFSET; R its
//                           role (LogRole) and K its kind (LogKind);
//                           PREFIXES, "-" or LENGTH:HASH,... the hashes of
//                           its first bytes up to each line end before
//                           min(OFFSET, 4 KiB), by which a shorter copy is
//                           known; PATH, the name it had
//   END
// Hashes are 16 hex digits. KEY and PATH hold any byte: a control byte,
// DEL and '%' are written %XX. The text of the version before (no first
// line, no END, FILE DEV INO OFFSET HEAD TAIL R PATH) is read too.
#ifndef QDXTOP_STATS_LOGS_POSITIONS_H_
#define QDXTOP_STATS_LOGS_POSITIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace qdx {

// 0: a log the line names (its glob matched it when it was last seen); a
// "!" line says so when it goes with lines maybe unread. 1: a rotated file
// of such a log, which goes when logrotate's count is reached.
enum class LogRole : std::uint8_t { kFollowed = 0, kRotated = 1 };

// 0: plain text. 1: gzip, read as what it holds. 2: known by its identity
// and size alone, never read (another compression, or a file the version
// before only knew by its identity).
enum class LogKind : std::uint8_t { kPlain = 0, kGzip = 1, kUnread = 2 };

struct LinePrefix {
  std::uint32_t Length = 0;
  std::uint64_t Hash = 0;
  bool operator==(const LinePrefix&) const = default;
};

struct LogFileState {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::uint64_t Offset = 0;
  std::uint64_t Head = 0;
  std::uint64_t Tail = 0;
  LogRole Role = LogRole::kFollowed;
  LogKind Kind = LogKind::kPlain;
  std::vector<LinePrefix> Prefixes;
  std::string Path;
  bool operator==(const LogFileState&) const = default;
};

struct LogSpecState {
  std::string Key;
  std::vector<LogFileState> Files;
  bool operator==(const LogSpecState&) const = default;
};

struct LogPositions {
  std::vector<LogSpecState> Specs;
};

std::string FormatPositions(const LogPositions& positions);
// false, with *why the sysop's reason, when the text is not as a run writes
// it (cut short, emptied, garbled); *positions is then empty.
bool ParsePositions(std::string_view text, LogPositions* positions, std::string* why);

// The bytes that Head, Tail and the prefixes hash: up to kFingerprintBytes.
constexpr std::uint64_t kFingerprintBytes = 4096;
// At most this many prefixes a file, the last ones before the position when
// there are more: a copy is most often of nearly all of a log, and a log's
// lines are long enough that these reach far back into its first 4 KiB.
constexpr std::size_t kMaxPrefixes = 128;
std::uint64_t HashBytes(std::string_view bytes);
// FNV-1a step by step: the hash of a text is that of its start continued.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
inline std::uint64_t HashMore(std::uint64_t hash, unsigned char byte) { return (hash ^ byte) * 1099511628211ull; }

// The positions file beside the data file.
std::string LogPositionsFile(const std::string& data_file);

// Reads the positions file without a message: *found false when there is
// none (empty positions); *unreadable the sysop's reason when it is there
// but cannot be read or does not read as written (empty positions), empty
// otherwise. A non-ok Status is no memory or an interruption.
Status ReadLogPositions(const std::string& name, LogPositions* positions, bool* found, std::string* unreadable);

}  // namespace qdx

#endif  // QDXTOP_STATS_LOGS_POSITIONS_H_
