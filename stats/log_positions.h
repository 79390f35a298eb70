// Where each download log was counted up to: the run's record of the logs
// it follows, kept in a file beside the data file and committed with it.
// Here only its text: what a run writes and how the next one reads it back.
// A line that does not read as written is dropped, as if its log were new
// to the run; the caller decides what a file it cannot read at all means.
//
// The text, one line each, CR LF:
//   LOG KEY                       a DOWNLOADLOG line (its format and path)
//                                 that a run has seen: its logs are no longer
//                                 started at their end
//   FILE DEV INO OFFSET HEAD TAIL R PATH
//                                 one file of the LOG line before it: its
//                                 identity, the offset of the first byte not
//                                 counted (the end of its last complete
//                                 line), hashes of up to 4 KiB at its start
//                                 and before OFFSET (16 hex digits each), its
//                                 role R (LogRole), and the name it had then
#ifndef QDXTOP_STATS_LOG_POSITIONS_H_
#define QDXTOP_STATS_LOG_POSITIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdx {

// 0: a log the line names, followed. 1: a log found rotated away from the
// line's names, read once more by the next run. 2: a rotated file that a run
// has read to its end or that was there before the line (an older rotation,
// a backup): known, so that it is never taken for a new one, and not read.
enum class LogRole : std::uint8_t { kFollowed = 0, kRotated = 1, kSeen = 2 };

struct LogFileState {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Offset = 0;
  std::uint64_t Head = 0;
  std::uint64_t Tail = 0;
  LogRole Role = LogRole::kFollowed;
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
LogPositions ParsePositions(std::string_view text);

// The bytes of up to kFingerprintBytes at a file's start and before an
// offset, as hashed into Head and Tail.
constexpr std::uint64_t kFingerprintBytes = 4096;
std::uint64_t HashBytes(std::string_view bytes);

}  // namespace qdx

#endif  // QDXTOP_STATS_LOG_POSITIONS_H_
