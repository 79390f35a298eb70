#include "util/text_file.h"

#include <bit>
#include <new>

#include <cstdint>
#include <cstring>

namespace qdx {

namespace {
constexpr char kEndOfFile = 0x1A;

// The bytes that end a line or the file.
constexpr bool IsStop(char c) { return c == '\r' || c == '\n' || c == kEndOfFile; }
struct StopTable {
  bool Stop[256];
  constexpr StopTable() : Stop() {
    for (int c = 0; c < 256; ++c) Stop[c] = IsStop(static_cast<char>(c));
  }
};
constexpr StopTable kStops;

// The first line end or end-of-file mark from begin on, or end. All three are
// below 0x20, so eight bytes at a time are passed over while none of them is
// (the test is the classic one for a byte below a bound: exact, never missing
// one, and its lowest flagged byte is always a true one). On a little-endian
// machine that byte is read off the flags; a tab, also below 0x20, is passed
// over there. The byte-wise table decides the rest.
const char* FindStop(const char* begin, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const char* at = begin;
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    std::uint64_t low = (word - kOnes * 0x20) & ~word & kHigh;
    if (low == 0) {
      at += 8;
      continue;
    }
    if constexpr (std::endian::native != std::endian::little) break;
    at += std::countr_zero(low) / 8;
    if (kStops.Stop[static_cast<unsigned char>(*at)]) return at;
    ++at;
  }
  while (at < end && !kStops.Stop[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

// Makes sure a byte is buffered; false at the physical end.
Status Fill(TextReader* reader, bool* have) {
  if (reader->Pos < reader->Len) {
    *have = true;
    return Status();
  }
  reader->Offset += reader->Len;
  reader->Pos = reader->Len = 0;
  std::size_t got = 0;
  Status status;
  if (reader->ByOffset) {
    status = ReadAt(reader->File, reader->Offset, reader->Buffer.get(), reader->Size, &got);
  } else if (reader->Offset < reader->Consumed) {
    // A line left unread at the end is read again by offset; the file's own
    // position stays where the reads left it.
    std::uint64_t left = reader->Consumed - reader->Offset;
    status = ReadAt(reader->File, reader->Offset, reader->Buffer.get(),
                    left < reader->Size ? static_cast<std::size_t>(left) : reader->Size, &got);
  } else {
    status = ReadSome(reader->File, reader->Buffer.get(), reader->Size, &got);
    reader->Consumed += got;
  }
  if (!status.ok()) return status;
  reader->Len = got;
  *have = got > 0;
  return Status();
}

// Takes a byte-order mark off the start of the file. The bytes of a start
// that only begins like one belong to the first line and go into *line.
Status SkipByteOrderMark(TextReader* reader, ShortText* line) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  std::size_t matched = 0;
  while (matched < 3) {
    bool have;
    Status status = Fill(reader, &have);
    if (!status.ok()) return status;
    if (!have || reader->Buffer[reader->Pos] != kMark[matched]) break;
    ++reader->Pos;
    ++matched;
  }
  if (matched < 3) line->assign(kMark, matched < reader->LineLimit ? matched : reader->LineLimit);
  return Status();
}
}  // namespace

namespace {
Status OpenTextReaderWith(Status (*open)(const std::string&, FileHandle*), const std::string& name,
                          std::size_t buffer_size, TextReader* reader, std::size_t line_limit) {
  *reader = TextReader();
  // A run near its memory limit must end with a report, not an exception.
  reader->Buffer.reset(new (std::nothrow) char[buffer_size]);
  if (reader->Buffer == nullptr) return OutOfMemoryStatus("reading " + (name.empty() ? std::string("standard input") : name));
  reader->Size = buffer_size;
  reader->LineLimit = line_limit;
  return open(name, &reader->File);
}
}  // namespace

Status OpenTextReader(const std::string& name, std::size_t buffer_size, TextReader* reader,
                      std::size_t line_limit) {
  return OpenTextReaderWith(OpenRead, name, buffer_size, reader, line_limit);
}

Status OpenTextReaderFollowing(const std::string& name, std::size_t buffer_size, TextReader* reader,
                               std::size_t line_limit) {
  return OpenTextReaderWith(OpenReadFollowing, name, buffer_size, reader, line_limit);
}

namespace {
// A growing file's line that the physical end cut: not taken. The reader
// stands at the line's start and at its end until resumed.
Status LeaveUnread(TextReader* reader, std::uint64_t start, bool started, ShortText* line, bool* got) {
  reader->Offset = start;
  reader->Pos = reader->Len = 0;
  reader->Started = started;
  reader->AtEnd = true;
  line->clear();
  *got = false;
  return Status();
}
}  // namespace

Status ReadLine(TextReader* reader, ShortText* line, bool* got) {
  line->clear();
  *got = false;
  if (reader->AtEnd) return Status();
  Status status;
  const bool started = reader->Started;
  std::uint64_t start = reader->Offset + reader->Pos;
  if (!reader->Started) {
    reader->Started = true;
    status = SkipByteOrderMark(reader, line);
    if (!status.ok()) return status;
  }
  bool have;
  status = Fill(reader, &have);
  if (!status.ok()) return status;
  while (reader->EndMarkEndsLine && line->empty() && have && reader->Buffer[reader->Pos] == kEndOfFile) {
    ++reader->Pos;
    status = Fill(reader, &have);
    if (!status.ok()) return status;
  }
  if (line->empty() && (!have || reader->Buffer[reader->Pos] == kEndOfFile)) {
    reader->AtEnd = true;
    return Status();
  }
  *got = true;
  if (!have) return reader->Growing ? LeaveUnread(reader, start, started, line, got) : Status();
  for (;;) {
    const char* begin = reader->Buffer.get() + reader->Pos;
    const char* end = reader->Buffer.get() + reader->Len;
    const char* stop = FindStop(begin, end);
    std::size_t room = reader->LineLimit - line->size();
    std::size_t take = static_cast<std::size_t>(stop - begin);
    line->append(begin, take < room ? take : room);
    reader->Pos += static_cast<std::size_t>(stop - begin);
    if (stop < end) {
      // 0x1A stays in the buffer: the next read sees it and ends the file.
      if (*stop == kEndOfFile && !reader->EndMarkEndsLine) return Status();
      ++reader->Pos;
      if (*stop == kEndOfFile) return Status();
      if (*stop == '\n') return Status();
      // CR: an LF right after it belongs to the same line end.
      status = Fill(reader, &have);
      if (!status.ok()) return status;
      if (have && reader->Buffer[reader->Pos] == '\n') ++reader->Pos;
      if (!have && reader->Growing) return LeaveUnread(reader, start, started, line, got);
      return Status();
    }
    status = Fill(reader, &have);
    if (!status.ok()) return status;
    if (!have) return reader->Growing ? LeaveUnread(reader, start, started, line, got) : Status();
  }
}

namespace {
// Only a line whose end, and the byte after a CR, are in the buffer before
// end is shown in place; every other case (the file's start and end, a line
// across a refill) is ReadLine's. *pos moves past the line, or past the end
// marks it skipped when it shows none.
bool TakeLineBefore(const TextReader& reader, const char* end, std::size_t* pos, std::string_view* line) {
  const char* buffer = reader.Buffer.get();
  const char* begin = buffer + *pos;
  if (reader.EndMarkEndsLine) {
    while (begin < end && *begin == kEndOfFile) ++begin;
    *pos = static_cast<std::size_t>(begin - buffer);
  }
  if (begin >= end) return false;
  const char* stop = *begin == kEndOfFile ? end : FindStop(begin, end);
  if (stop == end || (*stop == '\r' && stop + 1 == end)) return false;
  std::size_t take = static_cast<std::size_t>(stop - begin);
  *line = std::string_view(begin, take < reader.LineLimit ? take : reader.LineLimit);
  *pos += take;
  // 0x1A stays in the buffer: the next read sees it and ends the file.
  if (*stop == kEndOfFile && !reader.EndMarkEndsLine) return true;
  ++*pos;
  if (*stop == kEndOfFile) return true;
  if (*stop == '\r' && stop[1] == '\n') ++*pos;
  return true;
}

bool TakeBufferedLine(TextReader* reader, std::string_view* line) {
  if (!reader->Started || reader->AtEnd) return false;
  return TakeLineBefore(*reader, reader->Buffer.get() + reader->Len, &reader->Pos, line);
}
}  // namespace

Status ReadLineView(TextReader* reader, ShortText* scratch, std::string_view* line, bool* got) {
  if (TakeBufferedLine(reader, line)) {
    *got = true;
    return Status();
  }
  Status status = ReadLine(reader, scratch, got);
  *line = *scratch;
  return status;
}

std::size_t ReadBufferedLines(TextReader* reader, std::string_view* lines, std::size_t max) {
  std::size_t count = 0;
  while (count < max && TakeBufferedLine(reader, &lines[count])) ++count;
  return count;
}

std::size_t CutBufferedLines(const TextReader& reader, std::size_t runs, std::size_t bytes, std::size_t* cuts) {
  if (!reader.Started || reader.AtEnd || reader.Pos >= reader.Len || runs == 0) return 0;
  const char* buffer = reader.Buffer.get();
  const std::size_t from = reader.Pos;
  if (bytes > reader.Len - from) bytes = reader.Len - from;
  cuts[0] = from;
  for (std::size_t run = 1; run <= runs; ++run) {
    // Every line that starts before the LF ends at it or before it, CR LF
    // included, so that a line starts right after it.
    std::size_t at = from + bytes / runs * run;
    if (run == runs) at = from + bytes;
    if (at < cuts[run - 1]) at = cuts[run - 1];
    if (at >= reader.Len) {
      cuts[run] = reader.Len;
      continue;
    }
    const void* lf = std::memchr(buffer + at, '\n', reader.Len - at);
    cuts[run] = lf == nullptr ? reader.Len : static_cast<std::size_t>(static_cast<const char*>(lf) - buffer) + 1;
  }
  return runs;
}

bool FindBufferedLines(const TextReader& reader, std::size_t from, std::size_t to, std::string_view* lines,
                       std::size_t max, std::size_t* count, std::size_t* next) {
  const char* end = reader.Buffer.get() + to;
  std::size_t pos = from, found = 0;
  while (found < max && TakeLineBefore(reader, end, &pos, &lines[found])) ++found;
  *count = found;
  *next = pos;
  return pos >= to;
}

void SkipBufferedLines(TextReader* reader, std::size_t next) { reader->Pos = next; }

Status CloseTextReader(TextReader* reader) { return Close(&reader->File); }

void ResumeTextReader(TextReader* reader) {
  // At the physical end Fill has emptied the buffer; 0x1A stays in it.
  if (reader->AtEnd && reader->Pos >= reader->Len) reader->AtEnd = false;
}

void StartTextReaderAt(TextReader* reader, std::uint64_t offset) {
  reader->ByOffset = true;
  reader->Started = true;
  reader->Offset = offset;
  reader->Pos = reader->Len = 0;
}

std::uint64_t TextReaderPosition(const TextReader& reader) { return reader.Offset + reader.Pos; }

void StartTextWriter(const FileHandle& file, std::size_t capacity, TextWriter* writer) {
  writer->File = file;
  writer->Capacity = capacity;
  writer->Buffer.clear();
  writer->Buffer.reserve(capacity);
}

Status WriteLine(TextWriter* writer, std::string_view line) {
  // Most lines of a large file fit the buffer with room to spare.
  if (writer->Buffer.size() + line.size() + 2 < writer->Capacity) {
    writer->Buffer.append(line).append("\r\n", 2);
    return Status();
  }
  // After an interruption the buffer holds what is not written yet, and the
  // rest of the line joins it whole, so that it can still be written out
  // (the log does) without a line cut in two.
  Status interrupted;
  const std::string_view parts[2] = {line, "\r\n"};
  for (std::string_view part : parts) {
    while (!part.empty()) {
      if (interrupted.Interrupted) {
        writer->Buffer.append(part);
        break;
      }
      std::size_t room = writer->Buffer.size() < writer->Capacity ? writer->Capacity - writer->Buffer.size() : 0;
      std::size_t take = part.size() < room ? part.size() : room;
      writer->Buffer.append(part.data(), take);
      part.remove_prefix(take);
      if (writer->Buffer.size() >= writer->Capacity) {
        Status status = FlushTextWriter(writer);
        if (status.Interrupted) interrupted = status;
        else if (!status.ok()) return status;
      }
    }
  }
  return interrupted;
}

Status WriteBlock(TextWriter* writer, std::string_view bytes) {
  Status status = FlushTextWriter(writer);
  if (status.Interrupted) {
    writer->Buffer.append(bytes);
    return status;
  }
  if (!status.ok() || bytes.empty()) return status;
  std::size_t written = 0;
  status = WriteAll(writer->File, bytes.data(), bytes.size(), &written);
  if (status.Interrupted) writer->Buffer.append(bytes.substr(written));
  return status;
}

Status FlushTextWriter(TextWriter* writer) {
  if (writer->Buffer.empty()) return Status();
  std::size_t written = 0;
  Status status = WriteAll(writer->File, writer->Buffer.data(), writer->Buffer.size(), &written);
  if (status.Interrupted) writer->Buffer.erase(0, written);
  else writer->Buffer.clear();
  return status;
}

Status CloseTextWriter(TextWriter* writer) {
  Status status = FlushTextWriter(writer);
  Status closed = Close(&writer->File);
  return status.ok() ? closed : status;
}

}  // namespace qdx
