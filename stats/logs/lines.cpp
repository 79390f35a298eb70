#include "stats/logs/lines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "stats/logs/positions.h"

namespace qdx {

namespace {

// Logs are read a large block at a time: a year of a busy board's log is
// hundreds of megabytes, and each block is one system call.
constexpr std::size_t kLogBuffer = std::size_t{1} << 20;
// The end of the last complete line is looked for this much at a time.
constexpr std::size_t kBackBlock = 65536;

// The last kFingerprintBytes of `before` followed by `size` bytes at `bytes`.
std::string LastBytes(const std::string& before, const char* bytes, std::size_t size) {
  if (size >= kFingerprintBytes) return std::string(bytes + size - kFingerprintBytes, kFingerprintBytes);
  std::size_t keep = std::min<std::size_t>(before.size(), kFingerprintBytes - size);
  std::string out = before.substr(before.size() - keep);
  out.append(bytes, size);
  return out;
}

Status StartStream(LogBytes* bytes) {
  if (bytes->Started) CloseGzip(&bytes->Stream);
  bytes->Started = false;
  bytes->At = 0;
  bytes->Damaged = false;
  Status status = OpenGzip(*bytes->File, &bytes->Stream);
  bytes->Started = status.ok();
  return status;
}

// Fills up to `size` bytes from the stream where it stands.
Status ReadStream(LogBytes* bytes, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    std::size_t part = 0;
    Status status = ReadGzip(&bytes->Stream, buffer + *got, size - *got, &part);
    if (!status.ok()) return status;
    if (part == 0) break;
    *got += part;
  }
  bytes->At += *got;
  bytes->Damaged = bytes->Stream.Damaged;
  return Status();
}

// The LFs in size bytes, counted in runs short enough for a byte's count,
// which the compiler keeps in one lane of a vector for each byte.
std::size_t CountLineEnds(const char* bytes, std::size_t size) {
  std::size_t total = 0;
  while (size > 0) {
    std::size_t run = std::min<std::size_t>(size, 255);
    unsigned char count = 0;
    for (std::size_t i = 0; i < run; ++i) count = static_cast<unsigned char>(count + (bytes[i] == '\n'));
    total += count;
    bytes += run;
    size -= run;
  }
  return total;
}

// Whether the line's text (without a CR that ends it) ends in `end`, which
// is not empty.
bool EndsIn(const char* text, std::size_t size, std::string_view end) {
  if (end.empty()) return false;
  if (size > 0 && text[size - 1] == '\r') --size;
  return size >= end.size() && std::memcmp(text + size - end.size(), end.data(), end.size()) == 0;
}

}  // namespace

Status IsGzipLog(const FileHandle& file, bool* gzip) {
  char first[3];
  std::size_t got = 0;
  *gzip = false;
  Status status = ReadAt(file, 0, first, sizeof first, &got);
  if (status.ok()) *gzip = LooksLikeGzip(std::string_view(first, got));
  return status;
}

Status OpenLogBytes(const FileHandle& file, bool gzip, LogBytes* bytes) {
  CloseLogBytes(bytes);
  bytes->File = &file;
  bytes->Gzip = gzip;
  return gzip ? StartStream(bytes) : Status();
}

void CloseLogBytes(LogBytes* bytes) {
  if (bytes->Started) CloseGzip(&bytes->Stream);
  bytes->Started = false;
  bytes->At = 0;
}

Status ReadLogAt(LogBytes* bytes, std::uint64_t offset, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (!bytes->Gzip) {
    while (*got < size) {
      std::size_t part = 0;
      Status status = ReadAt(*bytes->File, offset + *got, buffer + *got, size - *got, &part);
      if (!status.ok()) return status;
      if (part == 0) break;
      *got += part;
    }
    return Status();
  }
  if (offset < bytes->At || !bytes->Started) {
    Status status = StartStream(bytes);
    if (!status.ok()) return status;
  }
  // Up to the offset, the stream's bytes are passed over.
  std::vector<char> skip;
  while (bytes->At < offset) {
    if (skip.empty()) skip.resize(65536);
    std::size_t part = 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(offset - bytes->At, skip.size()));
    Status status = ReadStream(bytes, skip.data(), want, &part);
    if (!status.ok()) return status;
    if (part == 0) return Status();
  }
  return ReadStream(bytes, buffer, size, got);
}

Status LogExtent(LogBytes* bytes, std::uint64_t* extent) {
  std::uint64_t size = 0;
  Status status = FileSize(*bytes->File, &size);
  if (!status.ok() || !bytes->Gzip) {
    *extent = size;
    return status;
  }
  *extent = 0;
  if (size < 18) return Status();
  unsigned char trailer[4];
  std::size_t got = 0;
  status = ReadAt(*bytes->File, size - 4, reinterpret_cast<char*>(trailer), 4, &got);
  if (status.ok() && got == 4)
    *extent = std::uint64_t{trailer[0]} | std::uint64_t{trailer[1]} << 8 | std::uint64_t{trailer[2]} << 16 |
              std::uint64_t{trailer[3]} << 24;
  return status;
}

Status ReadEdges(LogBytes* bytes, std::uint64_t offset, Edges* edges, bool* whole) {
  std::size_t edge = static_cast<std::size_t>(std::min(offset, kFingerprintBytes));
  edges->Head.assign(edge, '\0');
  edges->Tail.assign(edge, '\0');
  std::size_t got = 0;
  Status status = ReadLogAt(bytes, 0, edges->Head.data(), edge, &got);
  *whole = status.ok() && got == edge;
  if (!*whole) return status;
  if (offset == edge) {
    edges->Tail = edges->Head;
    return Status();
  }
  status = ReadLogAt(bytes, offset - edge, edges->Tail.data(), edge, &got);
  *whole = status.ok() && got == edge;
  return status;
}

Status CountLines(LogBytes* bytes, std::uint64_t from, std::string_view key, std::string_view no_download_end,
                  const LineHandler& line, std::uint64_t* end, std::uint64_t* lines, Edges* edges) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[kLogBuffer]);
  if (block == nullptr) return OutOfMemoryStatus("reading " + bytes->File->Name);
  char* buffer = block.get();
  std::uint64_t at = from;  // of the byte after the buffer's bytes
  std::size_t kept = 0;     // bytes of an unfinished line at the buffer's start
  bool passing = false;     // within an over-long line
  std::string before = edges->Tail;  // the bytes just before the buffer's start
  Status failed;                     // what stopped the handler
  *end = from;
  for (;;) {
    std::size_t got = 0;
    Status status = ReadLogAt(bytes, at, buffer + kept, kLogBuffer - kept, &got);
    if (!status.ok()) return status;
    if (got == 0) break;
    if (edges->Head.size() < kFingerprintBytes && at == edges->Head.size())
      edges->Head.append(buffer + kept, std::min<std::size_t>(got, kFingerprintBytes - edges->Head.size()));
    at += got;
    std::size_t filled = kept + got, begin = 0;
    for (;;) {
      std::size_t search = begin;
      if (!key.empty()) {
        // The lines before the next one that holds the key are counted
        // without a look at each; the kept bytes of a line not yet whole
        // are searched again, as a key may have begun in them.
        std::size_t hit = std::string_view(buffer + begin, filled - begin).find(key);
        std::size_t limit = hit == std::string_view::npos ? filled : begin + hit;
        std::size_t ends = CountLineEnds(buffer + begin, limit - begin);
        if (ends > 0) {
          *lines += ends;
          passing = false;
          std::size_t last = limit;
          while (buffer[last - 1] != '\n') --last;
          begin = last;
          *end = at - (filled - begin);
        }
        if (hit == std::string_view::npos) break;
        search = limit;
      }
      const void* lf = std::memchr(buffer + search, '\n', filled - search);
      if (lf == nullptr) break;
      std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer);
      ++*lines;
      if (!passing && !EndsIn(buffer + begin, stop - begin, no_download_end) &&
          !line(std::string_view(buffer + begin, stop - begin), &failed))
        return failed;
      passing = false;
      begin = stop + 1;
      *end = at - (filled - begin);
    }
    if (begin > 0) edges->Tail = LastBytes(before, buffer, begin);
    kept = filled - begin;
    if (kept == kLogBuffer) {
      before = LastBytes(before, buffer, filled);
      passing = true;
      kept = 0;
    } else if (begin > 0) {
      before = edges->Tail;
      if (kept > 0) std::memmove(buffer, buffer + begin, kept);
    }
  }
  edges->Head.resize(static_cast<std::size_t>(std::min(*end, kFingerprintBytes)));
  return Status();
}

Status LastLineEnd(LogBytes* bytes, std::uint64_t* end, Edges* edges) {
  *end = 0;
  if (bytes->Gzip) {
    // Read through: a stream has no way back.
    std::uint64_t lines = 0;
    *edges = Edges();
    return CountLines(bytes, 0, std::string_view(), std::string_view(), [](std::string_view, Status*) { return true; }, end, &lines, edges);
  }
  std::uint64_t to = 0;
  Status status = FileSize(*bytes->File, &to);
  if (!status.ok()) return status;
  std::vector<char> block(kBackBlock);
  while (to > 0 && *end == 0) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(to, kBackBlock));
    std::size_t got = 0;
    status = ReadLogAt(bytes, to - length, block.data(), length, &got);
    if (!status.ok()) return status;
    for (std::size_t i = got; i > 0; --i) {
      if (block[i - 1] == '\n') {
        *end = to - length + i;
        break;
      }
    }
    to -= length;
  }
  bool whole = false;
  status = ReadEdges(bytes, *end, edges, &whole);
  // Emptied in between: it is followed from its start.
  if (status.ok() && !whole) {
    *end = 0;
    *edges = Edges();
  }
  return status;
}

}  // namespace qdx
