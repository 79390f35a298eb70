#include "log/log.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "util/clock.h"
#include "util/text_file.h"

namespace qdx {

namespace {

constexpr char kLevels[] = "!+*-#:       %";
constexpr std::size_t kMessageMax = 82;
// Lines collect here and go to the file when it is full and at the end; a
// large board writes a million lines, each write being a system call.
constexpr std::size_t kBufferSize = 65536;
constexpr std::size_t kEndMarkWindow = 128;

struct LogState {
  ShortText Version;
  TextWriter File;
  ShortText FileName;
  std::int16_t Level = 6;
  ShortText Tag = "    ";
  std::int32_t StartTime = 0;
  bool Echo = false;
  bool (*Shown)(std::string_view message, MessageKind kind) = nullptr;
  bool Open = false;
  ShortText Program;
  // Set once a write or close of the log file itself has failed.
  bool Failed = false;
};

LogState state_;

Status LogWriteRaw(std::string_view line) {
  if (!state_.Open) return Status();
  Status status = WriteLine(&state_.File, line);
  // An interruption ends the run, but the file is fine: what it did not
  // take yet stays in the buffer for LogAbort to write out.
  if (!status.ok() && !status.Interrupted) state_.Failed = true;
  return status;
}

// Writes out the whole buffer: the lines given to the log are written even
// when a Ctrl-C comes while they are (it has been seen already).
Status FlushAll() {
  Status status;
  while ((status = FlushTextWriter(&state_.File)).Interrupted) ClearInterrupt();
  return status;
}

// Counts LogSetTag's calls, so that the text made of the tag is made anew
// only after one; never reset, as LogReset sets the tag too.
std::uint32_t tag_changes_ = 0;

// What goes between a message's first character and the rest in the file:
// the stamp and the tag, which change once a second at most.
std::string_view Middle() {
  static ShortText middle;
  // Each count has moved at least once when the first line asks.
  static std::uint32_t stamp_seen = 0, tag_seen = 0;
  std::uint32_t stamp_changes = 0;
  const ShortText& now = TimeStamp(&stamp_changes);
  if (stamp_changes != stamp_seen || tag_changes_ != tag_seen) {
    stamp_seen = stamp_changes;
    tag_seen = tag_changes_;
    middle = ' ' + now + ' ' + state_.Tag;
  }
  return middle;
}

// The file's form of a message: the stamp and the tag go in after its first
// character. Built in one buffer that every line reuses.
std::string_view Stamped(std::string_view message) {
  static ShortText line;
  std::string_view middle = Middle();
  line.clear();
  line += message[0];
  line += middle;
  line += message.substr(1);
  return line;
}

// Cuts the file at the first 0x1A among its last 128 bytes, so that new lines
// follow the text before an old end-of-file mark.
Status CutEndMark(const FileHandle& file) {
  std::uint64_t size = 0;
  Status status = FileSize(file, &size);
  if (!status.ok() || size == 0) return status;
  std::uint64_t start = size > kEndMarkWindow ? size - kEndMarkWindow : 0;
  char tail[kEndMarkWindow];
  std::size_t got = 0;
  status = ReadAt(file, start, tail, static_cast<std::size_t>(size - start), &got);
  if (!status.ok()) return status;
  const void* mark = std::memchr(tail, 0x1A, got);
  if (mark == nullptr) return Status();
  return Truncate(file, start + static_cast<std::uint64_t>(static_cast<const char*>(mark) - tail));
}

// What of a message the console and the file get: a failure whole, for the
// name it ends with; any other message its first 82 characters.
std::string_view Cut(std::string_view message) {
  return message.starts_with('!') ? message : message.substr(0, kMessageMax);
}

// The file's side of a message already cut to length: stamp and level filter.
// A run may log millions of lines: one that fits the buffer goes into it in
// its parts, as Stamped would join them.
Status LogFileLine(std::string_view m) {
  if (m.empty()) return LogWriteRaw(m);
  if (LevelPosition(m[0]) > state_.Level + 1) return Status();
  if (!state_.Open) return Status();
  std::string_view middle = Middle();
  std::string& buffer = state_.File.Buffer;
  if (buffer.size() + middle.size() + m.size() + 2 < state_.File.Capacity) {
    buffer.push_back(m[0]);
    buffer.append(middle).append(m.substr(1)).append("\r\n", 2);
    return Status();
  }
  return LogWriteRaw(Stamped(m));
}

// Whether the console shows a message (cut to length).
bool Echoed(std::string_view m, MessageKind kind) {
  return state_.Echo && (state_.Shown == nullptr || state_.Shown(m, kind));
}

// The platform's free memory in KiB, for the Begin and End lines.
ShortText FreeKib() {
  std::uint64_t kib = AvailableMemory() / 1024;
  return ZeroPad(static_cast<std::int32_t>(kib > 0x7FFFFFFF ? 0x7FFFFFFF : kib), 0);
}

}  // namespace

void LogSetLevel(std::int16_t level) { state_.Level = level; }
void LogSetEcho(bool on) { state_.Echo = on; }
void LogSetEchoFilter(bool (*shown)(std::string_view message, MessageKind kind)) { state_.Shown = shown; }
void LogSetFile(const ShortText& name) { state_.FileName = name; }
void LogSetTag(const ShortText& tag) {
  state_.Tag = PadRight(UpperCase(tag.substr(0, 4)), 4);
  ++tag_changes_;
}
void LogSetProgram(const ShortText& name) { state_.Program = name; }
void LogSetVersion(const ShortText& text) { state_.Version = text; }

int LevelPosition(char c) {
  // Asked for every message: a table of the first position of each byte.
  static const auto positions = [] {
    std::array<std::uint8_t, 256> table{};
    for (int i = static_cast<int>(sizeof kLevels) - 2; i >= 0; --i)
      table[static_cast<unsigned char>(kLevels[i])] = static_cast<std::uint8_t>(i + 1);
    return table;
  }();
  return positions[static_cast<unsigned char>(c)];
}

void LogReset() {
  state_ = LogState();
  ++tag_changes_;
}

Status LogOpen() {
  // A log name under which stands a link, FIFO, device or directory, or a
  // log that is there but will not open (a root run's, left unwritable to
  // the board's account): the run goes on with the console alone, and says
  // so after the Begin line. Only a log that is not there yet is created,
  // and one that cannot be goes unsaid.
  ShortText refused;
  if (!state_.FileName.empty()) {
    FileHandle file;
    Status status = OpenAppend(state_.FileName, &file);
    // Looked at only when the open failed for another reason than absence.
    FileInfo info;
    bool there = status.NotRegular || (!status.ok() && !status.IsNotFound() &&
                                       Lookup(state_.FileName, &info).ok() && info.Kind != FileKind::kMissing);
    if (there) refused = "! Unable to log to " + state_.FileName + ": " + FailureReason(status);
    if (status.ok()) {
      status = CutEndMark(file);
      if (!status.ok()) {
        IgnoreStatus(Close(&file));
        state_.Failed = true;
        return status;
      }
      state_.Open = true;
    } else if (!there && CreateNew(state_.FileName, &file).ok()) {
      // Created only when it does not exist: a log that exists but cannot be
      // opened is never emptied.
      state_.Open = true;
    } else {
      state_.FileName.clear();
    }
    if (state_.Open) StartTextWriter(file, kBufferSize, &state_.File);
  }
  Status status = LogMessage(ShortText());
  if (!status.ok()) return status;
  state_.StartTime = CurrentSeconds();
  status = LogMessage("+ Begin, " + state_.Program + " v" + state_.Version + " (mem=" + FreeKib() + "K)");
  if (status.ok() && !refused.empty()) status = LogMessage(refused);
  return status;
}

Status LogMessage(std::string_view message, MessageKind kind) {
  std::string_view m = Cut(message);
  if (Echoed(m, kind)) {
    Status status = ConsoleLine(m);
    if (!status.ok()) return status;
  }
  return LogFileLine(m);
}

bool LogTakes(char first, MessageKind kind) {
  if (state_.Open && LevelPosition(first) <= state_.Level + 1) return true;
  return Echoed(std::string_view(&first, 1), kind);
}

Status LogMessages(std::string_view text, const std::uint32_t* bounds, std::size_t count, char first,
                   MessageKind kind) {
  bool echo = Echoed(std::string_view(&first, 1), kind);
  bool file = state_.Open && LevelPosition(first) <= state_.Level + 1;
  constexpr std::size_t kBatch = 256;
  std::string_view lines[kBatch];
  std::string& buffer = state_.File.Buffer;
  const std::size_t capacity = state_.File.Capacity;
  const std::uint32_t* ends = bounds + 1;
  std::size_t begin = count > 0 ? bounds[0] : 0;
  for (std::size_t i = 0; i < count;) {
    // The next messages that the log file's buffer takes without a write:
    // shown together, then put into it, all with the stamp of the moment
    // they go into it. The console shows none that the file would not get.
    std::size_t room = !file ? SIZE_MAX : buffer.size() < capacity ? capacity - buffer.size() : 0;
    std::size_t middle = file ? Middle().size() : 0, taken = 0, n = 0;
    for (; n < kBatch && i + n < count; ++n) {
      std::string_view m = Cut(text.substr(begin, ends[i + n] - begin));
      std::size_t need = middle + m.size() + 2;
      if (m.empty() || m[0] != first || (file && taken + need >= room)) break;
      taken += need;
      lines[n] = m;
      begin = ends[i + n];
    }
    if (n == 0) {
      // One that is not like the others, or that fills the buffer.
      Status status = LogMessage(text.substr(begin, ends[i] - begin), kind);
      if (!status.ok()) return status;
      begin = ends[i++];
      continue;
    }
    std::size_t shown = n;
    Status status = echo ? ConsoleLines(lines, n, &shown) : Status();
    std::size_t k = 0;
    std::string_view stamp = file ? Middle() : std::string_view();
    if (file && stamp.size() == middle) {
      // Straight into the room the lines were measured to take.
      std::size_t at = buffer.size();
      buffer.resize(at + taken);
      char* out = buffer.data() + at;
      for (; k < shown; ++k) {
        std::string_view m = lines[k];
        *out++ = first;
        out = std::copy(stamp.begin(), stamp.end(), out);
        out = std::copy(m.begin() + 1, m.end(), out);
        *out++ = '\r';
        *out++ = '\n';
      }
      buffer.resize(static_cast<std::size_t>(out - buffer.data()));
    }
    // A stamp of another length (never seen): the lines go the line's way.
    for (; file && k < shown; ++k)
      if (Status written = LogFileLine(lines[k]); !written.ok()) return written;
    if (!status.ok()) return status;
    i += n;
  }
  return Status();
}

Status LogClose() {
  std::uint32_t elapsed_bits = static_cast<std::uint32_t>(CurrentSeconds()) - static_cast<std::uint32_t>(state_.StartTime);
  std::int32_t elapsed = static_cast<std::int32_t>(elapsed_bits);
  ShortText end = "+ End.  (length=" + ZeroPad(elapsed / 60, 0) + ":" + ZeroPad(elapsed % 60, 2) + ", mem=" +
                  FreeKib() + "K)";
  std::string_view m = Cut(end);
  // The End line tells that the run went well, so it reaches the file only
  // once the console, which may collect its lines, has written them all: a
  // failing console is fatal, and its report must end the log instead.
  Status status = Echoed(m, MessageKind::kNormal) ? ConsoleLine(m) : Status();
  if (status.ok()) status = ConsoleFlush();
  if (!status.ok()) return status;
  // The console has shown the End line: the run is over, and a Ctrl-C from
  // here on only comes after it.
  status = LogFileLine(m);
  if (status.Interrupted) status = Status();
  if (!status.ok()) return status;
  if (state_.Open) {
    state_.Open = false;
    status = FlushAll();
    Status closed = Close(&state_.File.File);
    if (status.ok()) status = closed;
    if (!status.ok()) state_.Failed = true;
  }
  return status;
}

void LogAbort(const ShortText& report) {
  if (!state_.Open) return;
  // The run is ending on a failure already reported on the console: what
  // the log file then refuses has nowhere left to be told.
  if (!state_.Failed && !report.empty()) IgnoreStatus(LogWriteRaw(Stamped(Cut(report))));
  if (!state_.Failed) IgnoreStatus(FlushAll());
  IgnoreStatus(Close(&state_.File.File));
  state_.Open = false;
}

}  // namespace qdx
