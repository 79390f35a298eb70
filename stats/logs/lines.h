// Which lines: the bytes of an open download log, plain or gzip (read as
// what it holds), and its complete lines. Only complete lines (ending in
// LF) are counted; the rest of a line still being written waits for the
// next run. Failures are the file's reads, as Status values.
#ifndef QDXTOP_STATS_LOGS_LINES_H_
#define QDXTOP_STATS_LOGS_LINES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/status.h"
#include "stats/logs/gzip.h"

namespace qdx {

// An open log's bytes. A gzip file can only be read from its start on: a
// read before where it stands starts it again, so the follower reads each
// file front to back.
struct LogBytes {
  const FileHandle* File = nullptr;
  bool Gzip = false;
  GzipReader Stream;
  bool Started = false;
  std::uint64_t At = 0;  // of the stream: bytes given so far
  bool Damaged = false;  // a gzip stream that ended before its end
};

// Whether the file's first bytes are gzip's.
Status IsGzipLog(const FileHandle& file, bool* gzip);
Status OpenLogBytes(const FileHandle& file, bool gzip, LogBytes* bytes);
void CloseLogBytes(LogBytes* bytes);
// Up to `size` bytes at `offset`; fewer only where the file ends.
Status ReadLogAt(LogBytes* bytes, std::uint64_t offset, char* buffer, std::size_t size, std::size_t* got);
// How far the bytes reach: a plain file's size; a gzip file's is known
// only once it is read through, so its trailer's word for it (the size
// modulo 2^32) stands in, for ordering only.
Status LogExtent(LogBytes* bytes, std::uint64_t* extent);

// The bytes that a read's fingerprint is taken from, kept as they are read:
// a log that copytruncate empties while it is read no longer holds them.
struct Edges {
  std::string Head;  // the file's first bytes, up to 4 KiB
  std::string Tail;  // up to 4 KiB before the end of the last complete line
};

// Counts the complete lines from `from` to the end, however far the file
// has grown meanwhile, each given to `line` without its LF; *end is just
// after the last of them (`from` when none). A line longer than the buffer
// is no download of any format: it is passed over. *lines counts them all.
// `edges` comes with the first bytes and the bytes before `from`, and
// leaves with those of *end.
// The handler says false to stop, with *failed telling why: most lines of a
// log are no download, and for them nothing is made to say that all is well.
// A line without `key` (when it is not empty, and holds no LF) is counted
// and not given to the handler: the lines between those that hold it are
// passed over by a search for it. Nor is a line that ends (before a CR) in
// `no_download_end`, when that is not empty.
using LineHandler = std::function<bool(std::string_view line, Status* failed)>;
Status CountLines(LogBytes* bytes, std::uint64_t from, std::string_view key, std::string_view no_download_end,
                  const LineHandler& line, std::uint64_t* end, std::uint64_t* lines, Edges* edges);

// Just after the last LF of the file (0 when there is none), and the bytes
// the fingerprint is taken from there.
Status LastLineEnd(LogBytes* bytes, std::uint64_t* end, Edges* edges);

// Reads up to 4 KiB at the start and before `offset`; *whole false when
// the file does not reach `offset`.
Status ReadEdges(LogBytes* bytes, std::uint64_t offset, Edges* edges, bool* whole);

}  // namespace qdx

#endif  // QDXTOP_STATS_LOGS_LINES_H_
