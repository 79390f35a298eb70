#include "stats/download_logs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "platform/dir.h"
#include "platform/files.h"
#include "stats/log_formats.h"
#include "stats/merge.h"
#include "util/text.h"

namespace qdx {

namespace {

// Logs are read a large block at a time: a year of a busy board's log is
// hundreds of megabytes, and each block is one system call.
constexpr std::size_t kLogBuffer = std::size_t{1} << 20;
// The end of the last complete line is looked for this much at a time.
constexpr std::size_t kBackBlock = 65536;
// What logrotate and the boards put after a compressed log's name.
constexpr const char* kCompressed[] = {".gz", ".bz2", ".xz", ".zst", ".lz4", ".lzma", ".Z", ".zip"};

struct Reader {
  DownloadList* List;
  bool* Skipped;
  LogFormat Format;
  std::unique_ptr<char[]> Buffer;
  std::string Scratch;
  std::vector<std::string_view> Names;
  // Every log read this run: a file that two DOWNLOADLOG lines name is
  // counted by the first.
  std::vector<FileId> Done;
  std::uint64_t Downloads = 0;
  std::uint64_t Lines = 0;  // complete lines read
  // A survey's record (nullptr in a run): nothing is counted into the list
  // and nothing is logged; what the run would read, and its "!" lines, are
  // kept here instead, in the run's own words.
  std::vector<LogLineSurvey>* Survey = nullptr;
};

// The run's messages go to the log; a survey keeps those that ask for the
// sysop with the line they belong to.
Status Say(Reader* reader, const std::string& message) {
  if (reader->Survey == nullptr) return LogMessage(message);
  if (!message.empty() && message[0] == '!') reader->Survey->back().Problems.push_back(message);
  return Status();
}

bool IsRegular(const FileInfo& info) { return info.Kind == FileKind::kRegular; }

// What a message says of a name that is no regular file, as the opens say it.
std::string NotRegularReason(const FileInfo& info) {
  NodeKind node = info.Kind == FileKind::kLink ? NodeKind::kLink
                  : info.Kind == FileKind::kDirectory ? NodeKind::kDirectory
                                                      : NodeKind::kDevice;
  return FailureReason(NotRegularStatus(node, std::string()));
}

bool AlreadyRead(const Reader& reader, const FileInfo& info) {
  for (const FileId& done : reader.Done)
    if (IsRegular(info) && done == info.Id) return true;
  return false;
}

// A survey's note of a file that an earlier line reads.
void CountedElsewhere(Reader* reader) {
  if (reader->Survey != nullptr) ++reader->Survey->back().Elsewhere;
}

bool SameId(const FileInfo& info, const LogFileState& state) {
  return IsRegular(info) && info.Id.Device == state.Device && info.Id.Inode == state.Inode;
}

std::string ByteText(std::uint64_t offset) { return std::to_string(offset); }

// ---- Names -----------------------------------------------------------------

// `*` any run of characters, `?` any one, compared as the system compares
// names (case-blind where the file system is).
bool GlobMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct Pattern {
  std::string Dir;        // "" for the current directory
  std::string Separator;  // as the path wrote it
  std::string Base;       // the last part, compared in the system's form
  bool Glob = false;
};

Pattern SplitPattern(const std::string& path) {
  Pattern pattern;
  std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) {
    pattern.Dir = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    pattern.Separator = slash == 0 ? "" : path.substr(slash, 1);
  }
  pattern.Base = NativeFileName(slash == std::string::npos ? path : path.substr(slash + 1));
  pattern.Glob = pattern.Base.find_first_of("*?") != std::string::npos;
  return pattern;
}

bool Matches(const Pattern& pattern, const std::string& name) {
  return GlobMatch(pattern.Base, NativeFileName(name));
}

std::string PathOf(const Pattern& pattern, const std::string& name) {
  return pattern.Dir.empty() ? name : pattern.Dir + pattern.Separator + name;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return NativeFileName(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Whether `name` is one that logrotate gives the log `log` (a name without
// directories) when it rotates it: the log's name and more ("node.log.1",
// "node.log-20260814", "node.log.2.gz"), or, with dateext and an
// extension, the part before the extension, a separator and a number
// ("node-20260814.log").
bool IsRotatedName(const std::string& log, const std::string& name) {
  std::string native = NativeFileName(name);
  if (native.size() > log.size() && native.compare(0, log.size(), log) == 0) return true;
  std::size_t dot = log.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return native.size() > dot + 1 && native.compare(0, dot, log, 0, dot) == 0 &&
         std::string_view("-._").find(native[dot]) != std::string_view::npos && native[dot + 1] >= '0' &&
         native[dot + 1] <= '9' && native.find(log.substr(dot), dot + 1) != std::string::npos;
}

bool IsCompressed(const std::string& name) {
  std::string native = NativeFileName(name);
  for (const char* suffix : kCompressed) {
    std::string ending = NativeFileName(suffix);
    if (native.size() > ending.size() && native.compare(native.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  }
  return false;
}

// ---- Bytes of an open log --------------------------------------------------

// Fills the buffer from offset on; *whole false when the file ends first.
Status ReadExactly(const FileHandle& file, std::uint64_t offset, char* buffer, std::size_t size, bool* whole) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    Status status = ReadAt(file, offset + done, buffer + done, size - done, &got);
    if (!status.ok()) return status;
    if (got == 0) break;
    done += got;
  }
  *whole = done == size;
  return Status();
}

// The hashes of the bytes at the start and before offset; *whole false when
// the file does not reach offset.
Status Fingerprint(const FileHandle& file, std::uint64_t offset, std::uint64_t* head, std::uint64_t* tail,
                   bool* whole) {
  char bytes[kFingerprintBytes];
  std::size_t size = static_cast<std::size_t>(std::min(offset, kFingerprintBytes));
  Status status = ReadExactly(file, 0, bytes, size, whole);
  if (!status.ok() || !*whole) return status;
  *head = HashBytes(std::string_view(bytes, size));
  if (offset == size) {
    // Up to 4 KiB: the bytes before the offset are the start.
    *tail = *head;
    return Status();
  }
  status = ReadExactly(file, offset - size, bytes, size, whole);
  if (!status.ok() || !*whole) return status;
  *tail = HashBytes(std::string_view(bytes, size));
  return Status();
}

Status Matches(const FileHandle& file, const LogFileState& state, bool* same) {
  std::uint64_t head = 0, tail = 0;
  bool whole = false;
  Status status = Fingerprint(file, state.Offset, &head, &tail, &whole);
  *same = status.ok() && whole && head == state.Head && tail == state.Tail;
  return status;
}

// Just after the last LF before size; 0 when there is none.
Status LastLineEnd(Reader* reader, const FileHandle& file, std::uint64_t size, std::uint64_t* end) {
  std::uint64_t to = size;
  while (to > 0) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(to, kBackBlock));
    bool whole = false;
    Status status = ReadExactly(file, to - length, reader->Buffer.get(), length, &whole);
    if (!status.ok()) return status;
    if (whole) {
      for (std::size_t i = length; i > 0; --i) {
        if (reader->Buffer[i - 1] == '\n') {
          *end = to - length + i;
          return Status();
        }
      }
    }
    to -= length;
  }
  *end = 0;
  return Status();
}

Status CountLine(Reader* reader, std::string_view line) {
  FindDownloads(reader->Format, line, &reader->Scratch, &reader->Names);
  for (std::string_view name : reader->Names) {
    ++reader->Downloads;
    if (reader->Survey != nullptr) continue;
    Status status = CountDownload(reader->List, name, reader->Skipped);
    if (!status.ok()) return status;
  }
  return Status();
}

// The bytes that a read's fingerprint is taken from, kept as they are read:
// a log that copytruncate empties while it is read no longer holds them,
// and the next run finds its copy by them.
struct Edges {
  std::string Head;  // the file's first bytes, up to kFingerprintBytes
  std::string Tail;  // up to kFingerprintBytes before the end of the last line
};

// The last kFingerprintBytes of `before` followed by `size` bytes at `bytes`.
std::string LastBytes(const std::string& before, const char* bytes, std::size_t size) {
  if (size >= kFingerprintBytes) return std::string(bytes + size - kFingerprintBytes, kFingerprintBytes);
  std::size_t keep = std::min<std::size_t>(before.size(), kFingerprintBytes - size);
  std::string out = before.substr(before.size() - keep);
  out.append(bytes, size);
  return out;
}

// Counts the complete lines from `from` to the file's end, however far it
// has grown meanwhile; *end is just after the last of them. A line longer
// than the buffer is no download of any format: it is passed over.
// `edges` comes with the bytes before `from` and leaves with those of *end.
Status CountLines(Reader* reader, const FileHandle& file, std::uint64_t from, std::uint64_t* end, Edges* edges) {
  char* buffer = reader->Buffer.get();
  std::uint64_t at = from;  // of the byte after the buffer's bytes
  std::size_t kept = 0;     // bytes of an unfinished line at the buffer's start
  bool passing = false;     // within an over-long line
  std::string before = edges->Tail;  // the bytes just before the buffer's start
  *end = from;
  for (;;) {
    std::size_t got = 0;
    Status status = ReadAt(file, at, buffer + kept, kLogBuffer - kept, &got);
    if (!status.ok()) return status;
    if (got == 0) break;
    if (edges->Head.size() < kFingerprintBytes)
      edges->Head.append(buffer + kept, std::min<std::size_t>(got, kFingerprintBytes - edges->Head.size()));
    at += got;
    std::size_t filled = kept + got, begin = 0;
    for (;;) {
      const void* lf = std::memchr(buffer + begin, '\n', filled - begin);
      if (lf == nullptr) break;
      std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer);
      ++reader->Lines;
      if (!passing) {
        status = CountLine(reader, std::string_view(buffer + begin, stop - begin));
        if (!status.ok()) return status;
      }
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

// ---- One log ---------------------------------------------------------------

// An open log, checked to be the file the listing saw.
struct OpenLog {
  FileHandle File;
  bool Open = false;
  ~OpenLog() {
    if (Open) Close(&File);
  }
};

// Opens the listed file; *same false (and a message when it is not a plain
// file) when what the name holds now is another file: a rotation while this
// run looks, which the next run reads as such.
Status OpenListed(Reader* reader, const std::string& path, const FileInfo& listed, OpenLog* log, bool* same) {
  *same = false;
  Status status = OpenRead(path, &log->File);
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    if (status.IsNotFound()) return Status();
    return Say(reader, "! Unable to read download log " + path + ": " + FailureReason(status));
  }
  log->Open = true;
  FileId id;
  status = Identify(log->File, &id);
  if (!status.ok()) return Say(reader, "! Unable to read download log " + path + ": " + FailureReason(status));
  *same = id == listed.Id;
  return Status();
}

Status CloseLog(OpenLog* log) {
  log->Open = false;
  return Close(&log->File);
}

// The state of a log followed up to `end`, which this run has now done with.
void Followed(Reader* reader, const std::string& path, const FileInfo& facts, std::uint64_t end,
              LogFileState* state) {
  state->Device = facts.Id.Device;
  state->Inode = facts.Id.Inode;
  state->Offset = end;
  state->Path = path;
  reader->Done.push_back(facts.Id);
}

// Reads on from `matched`, the state the open log was found to hold (its
// Offset 0 for a file read whole), and gives the state after.
Status ReadLog(Reader* reader, const std::string& path, const FileInfo& facts, OpenLog* log,
               const LogFileState& matched, LogFileState* state) {
  std::uint64_t from = matched.Offset;
  Edges edges;
  std::size_t edge = static_cast<std::size_t>(std::min(from, kFingerprintBytes));
  edges.Head.resize(edge);
  edges.Tail.resize(edge);
  bool whole = false;
  Status status = ReadExactly(log->File, 0, edges.Head.data(), edge, &whole);
  if (status.ok() && whole) status = ReadExactly(log->File, from - edge, edges.Tail.data(), edge, &whole);
  if (!status.ok()) return status;
  if (!whole) {
    // Emptied since it was matched: it held what the positions say, and
    // its copy is found by that.
    state->Head = matched.Head;
    state->Tail = matched.Tail;
    Followed(reader, path, facts, from, state);
    return Status();
  }
  std::uint64_t size = 0;
  status = FileSize(log->File, &size);
  if (status.ok() && size > from) status = Say(reader, "# Reading download log " + path);
  std::uint64_t end = from, lines = reader->Lines, downloads = reader->Downloads;
  if (status.ok() && size > from) status = CountLines(reader, log->File, from, &end, &edges);
  if (status.ok() && reader->Survey != nullptr)
    reader->Survey->back().Files.push_back(
        LogFileSurvey{path, false, from, reader->Lines - lines, reader->Downloads - downloads,
                      reader->Survey->back().Problems.size()});
  if (!status.ok()) return status;
  state->Head = HashBytes(edges.Head);
  state->Tail = HashBytes(edges.Tail);
  Followed(reader, path, facts, end, state);
  return Status();
}

// Times a log is measured for its start before it is taken as emptied.
constexpr int kMeasureTries = 3;

// Starts following a log at the end of its last complete line.
Status StartAtEnd(Reader* reader, const std::string& path, const FileInfo& facts, OpenLog* log,
                  LogFileState* state) {
  std::uint64_t size = 0, end = 0;
  Status status;
  bool whole = false;
  // A log emptied between its size and its fingerprint is measured again;
  // one that keeps being emptied is followed from its start.
  for (int tries = 0; status.ok() && !whole && tries < kMeasureTries; ++tries) {
    status = FileSize(log->File, &size);
    if (status.ok()) status = LastLineEnd(reader, log->File, size, &end);
    if (status.ok()) status = Fingerprint(log->File, end, &state->Head, &state->Tail, &whole);
  }
  if (status.ok() && !whole) {
    end = 0;
    status = Fingerprint(log->File, end, &state->Head, &state->Tail, &whole);
  }
  if (status.ok()) status = Say(reader, "# Following download log from its end: " + path);
  if (status.ok() && reader->Survey != nullptr)
    reader->Survey->back().Files.push_back(LogFileSurvey{path, true, end, 0, 0, reader->Survey->back().Problems.size()});
  if (!status.ok()) return status;
  Followed(reader, path, facts, end, state);
  return Status();
}

// ---- One DOWNLOADLOG line --------------------------------------------------

struct Listing {
  Pattern Where;
  std::vector<DirEntry> Entries;
  std::vector<bool> Claimed;  // by a file of the positions, or read this run
  const std::vector<LogFileState>* Known = nullptr;  // the files of the positions
};

// A listing of a directory that logrotate may be changing meanwhile: a
// rename or a new copy while the names are read may leave a file out of
// one listing, so the names are read until two listings agree.
constexpr int kListingTries = 5;

bool SameNames(const std::vector<DirEntry>& a, const std::vector<DirEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].Name != b[i].Name || !(a[i].Info.Id == b[i].Info.Id) || a[i].Info.Kind != b[i].Info.Kind) return false;
  return true;
}

Status ListSteadily(const std::string& dir, std::vector<DirEntry>* entries) {
  auto by_name = [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; };
  Status status = ListDirectory(dir, entries);
  if (!status.ok()) return status;
  std::sort(entries->begin(), entries->end(), by_name);
  for (int tries = 1; tries < kListingTries; ++tries) {
    std::vector<DirEntry> again;
    status = ListDirectory(dir, &again);
    if (!status.ok()) return status;
    std::sort(again.begin(), again.end(), by_name);
    bool same = SameNames(*entries, again);
    *entries = std::move(again);
    if (same) break;
  }
  return Status();
}

// Lists the directory anew, for a file that a rotation made after the
// listing: what was claimed stays claimed, by identity.
Status Relist(Listing* listing) {
  std::vector<FileId> claimed;
  for (std::size_t i = 0; i < listing->Entries.size(); ++i)
    if (listing->Claimed[i]) claimed.push_back(listing->Entries[i].Info.Id);
  Status status = ListSteadily(listing->Where.Dir, &listing->Entries);
  if (status.IsNotFound()) {
    listing->Entries.clear();
    status = Status();
  }
  if (!status.ok()) return status;
  listing->Claimed.assign(listing->Entries.size(), false);
  for (std::size_t i = 0; i < listing->Entries.size(); ++i)
    for (const FileId& id : claimed)
      if (IsRegular(listing->Entries[i].Info) && listing->Entries[i].Info.Id == id) listing->Claimed[i] = true;
  return Status();
}

// Whether the listed file is one that logrotate made of the log `log`
// (a name without directories): a rotated name, or one the line matches.
bool OfLog(const Listing& listing, const std::string& log, const DirEntry& entry) {
  return IsRotatedName(log, entry.Name) || Matches(listing.Where, entry.Name);
}

// A file of the listing not yet claimed (the log itself is) that holds the
// same bytes as the log before its position: the copy that copytruncate
// made, or a file put in the log's place with its lines. -1 when there is
// none.
Status FindCopyListed(Reader* reader, Listing* listing, const LogFileState& state, int* copy) {
  *copy = -1;
  if (state.Offset == 0) return Status();
  std::string log = BaseName(state.Path);
  for (std::size_t i = 0; i < listing->Entries.size(); ++i) {
    const DirEntry& entry = listing->Entries[i];
    if (listing->Claimed[i] || !IsRegular(entry.Info) || entry.Info.Size < state.Offset) continue;
    if (!OfLog(*listing, log, entry)) continue;
    OpenLog open;
    bool same = false;
    Status status = OpenListed(reader, PathOf(listing->Where, entry.Name), entry.Info, &open, &same);
    if (status.ok() && same) status = Matches(open.File, state, &same);
    if (!status.ok()) return status;
    if (same) {
      *copy = static_cast<int>(i);
      return Status();
    }
  }
  return Status();
}

// FindCopyListed, and when the listing has none, a new listing: logrotate
// makes the copy before it truncates, so one taken after the truncation
// was seen holds it.
Status FindCopy(Reader* reader, Listing* listing, const LogFileState& state, int* copy) {
  Status status = FindCopyListed(reader, listing, state, copy);
  if (!status.ok() || *copy >= 0 || state.Offset == 0) return status;
  status = Relist(listing);
  if (status.ok()) status = FindCopyListed(reader, listing, state, copy);
  return status;
}

// A file that is only known from now on: neither read nor followed.
LogFileState SeenState(const Listing& listing, const DirEntry& entry) {
  LogFileState state;
  state.Device = entry.Info.Id.Device;
  state.Inode = entry.Info.Id.Inode;
  state.Offset = entry.Info.Size;
  state.Role = LogRole::kSeen;
  state.Path = PathOf(listing.Where, entry.Name);
  return state;
}

// A copy that copytruncate made of the log before the last run read on past
// its end: shorter than the position, and beginning with the log's first
// bytes (which a log of under 4 KiB does not show). All of it was counted,
// so it is only known from now on; *found false when there is none.
Status TakeEarlyCopy(Reader* reader, Listing* listing, const LogFileState& state, const FileId& except,
                     std::vector<LogFileState>* kept, bool* found) {
  *found = false;
  if (state.Offset <= kFingerprintBytes) return Status();
  std::string log = BaseName(state.Path);
  for (std::size_t i = 0; i < listing->Entries.size(); ++i) {
    const DirEntry& entry = listing->Entries[i];
    const LogFileState* known = nullptr;
    if (listing->Known != nullptr)
      for (const LogFileState& file : *listing->Known)
        if (SameId(entry.Info, file)) known = &file;
    // One still to be read or followed is no early copy; one claimed and
    // not known was read this run.
    if (known != nullptr && known->Role != LogRole::kSeen) continue;
    if (entry.Info.Id == except || (listing->Claimed[i] && known == nullptr) || !IsRegular(entry.Info)) continue;
    if (entry.Info.Size >= state.Offset || entry.Info.Size < kFingerprintBytes || !OfLog(*listing, log, entry)) continue;
    OpenLog open;
    bool same = false, whole = false;
    std::uint64_t head = 0, tail = 0;
    Status status = OpenListed(reader, PathOf(listing->Where, entry.Name), entry.Info, &open, &same);
    if (status.ok() && same) status = Fingerprint(open.File, kFingerprintBytes, &head, &tail, &whole);
    if (!status.ok()) return status;
    if (same && whole && head == state.Head) {
      if (!listing->Claimed[i]) kept->push_back(SeenState(*listing, entry));
      listing->Claimed[i] = true;
      *found = true;
      return CloseLog(&open);
    }
  }
  return Status();
}

// Whether a compressed rotation of the log stands there; those that no
// position knows become known, so that one "!" line tells of them.
bool TakeCompressedCopies(Listing* listing, const LogFileState& state, std::vector<LogFileState>* kept) {
  std::string log = BaseName(state.Path);
  bool any = false;
  for (std::size_t i = 0; i < listing->Entries.size(); ++i) {
    const DirEntry& entry = listing->Entries[i];
    if (!IsRotatedName(log, entry.Name) || !IsCompressed(entry.Name)) continue;
    any = true;
    if (listing->Claimed[i] || !IsRegular(entry.Info)) continue;
    listing->Claimed[i] = true;
    kept->push_back(SeenState(*listing, entry));
  }
  return any;
}

std::string MayBeMissing(const LogFileState& state) {
  return "after byte " + ByteText(state.Offset) + " may be missing: ";
}

// A rotated file read this run is read once more by the next, for what a
// board that had it open still wrote, and then only known.
LogRole RoleAfterReading(const Listing& listing, const DirEntry& entry, LogRole before) {
  if (Matches(listing.Where, entry.Name)) return LogRole::kFollowed;
  return before == LogRole::kFollowed ? LogRole::kRotated : LogRole::kSeen;
}

// Reads the listed file at `at` on from `matched`, and keeps its state.
Status ReadListed(Reader* reader, Listing* listing, std::size_t at, const LogFileState& matched, LogRole before,
                  std::vector<LogFileState>* kept) {
  listing->Claimed[at] = true;
  const DirEntry entry = listing->Entries[at];
  std::string path = PathOf(listing->Where, entry.Name);
  OpenLog open;
  bool same = false;
  Status status = OpenListed(reader, path, entry.Info, &open, &same);
  if (!status.ok() || !same) return status;
  LogFileState state;
  status = ReadLog(reader, path, entry.Info, &open, matched, &state);
  if (status.ok()) status = CloseLog(&open);
  if (!status.ok()) return status;
  state.Role = RoleAfterReading(*listing, entry, before);
  kept->push_back(state);
  return Status();
}

Status FollowGone(Reader* reader, Listing* listing, const LogFileState& old, bool look_again,
                  std::vector<LogFileState>* kept);

// A file of the positions that is still there, as `at`.
Status FollowFound(Reader* reader, Listing* listing, std::size_t at, const LogFileState& old,
                   std::vector<LogFileState>* kept) {
  const DirEntry entry = listing->Entries[at];
  // A known file stays known; one that the line names again (renamed
  // back) goes on from its end: what it held is counted or was there before.
  if (old.Role == LogRole::kSeen && !Matches(listing->Where, entry.Name)) {
    kept->push_back(SeenState(*listing, entry));
    return Status();
  }
  std::string path = PathOf(listing->Where, entry.Name);
  OpenLog open;
  bool same = false;
  Status status = OpenListed(reader, path, entry.Info, &open, &same);
  if (!status.ok()) return status;
  if (!same) {
    // Renamed or replaced while this run looked: the next run finds it.
    kept->push_back(old);
    return Status();
  }
  if (old.Role == LogRole::kSeen) {
    LogFileState state;
    status = StartAtEnd(reader, path, entry.Info, &open, &state);
    if (status.ok()) status = CloseLog(&open);
    if (status.ok()) kept->push_back(state);
    return status;
  }
  bool intact = false;
  status = Matches(open.File, old, &intact);
  if (!status.ok()) return status;
  LogFileState from = old;
  // Its number given to another file since (the log deleted, a compressed
  // copy made): the log itself is gone.
  if (!intact && !Matches(listing->Where, entry.Name)) {
    status = CloseLog(&open);
    return status.ok() ? FollowGone(reader, listing, old, false, kept) : status;
  }
  if (!intact) {
    // Truncated in place, as copytruncate does: the lines it gained before
    // are in the copy, when one is still there to read.
    int copy = -1;
    status = FindCopy(reader, listing, old, &copy);
    if (status.ok() && copy >= 0)
      status = ReadListed(reader, listing, static_cast<std::size_t>(copy), old, LogRole::kFollowed, kept);
    bool early = false;
    std::uint64_t size = 0;
    if (status.ok() && copy < 0) status = FileSize(open.File, &size);
    if (status.ok() && copy < 0 && size < old.Offset)
      status = TakeEarlyCopy(reader, listing, old, entry.Info.Id, kept, &early);
    if (!status.ok()) return status;
    // The same start as before: the file was changed after it, not
    // truncated and written anew; what follows is not known to be new.
    std::uint64_t head = 0, tail = 0;
    bool whole = false;
    status = Fingerprint(open.File, std::min(old.Offset, kFingerprintBytes), &head, &tail, &whole);
    if (!status.ok()) return status;
    bool same_start = whole && head == old.Head;
    if (copy < 0 && !early && same_start) {
      LogFileState state;
      status = Say(reader, "! Log changed before byte " + ByteText(old.Offset) + ", read on from its end: " + path);
      if (status.ok()) status = StartAtEnd(reader, path, entry.Info, &open, &state);
      if (status.ok()) status = CloseLog(&open);
      if (status.ok()) kept->push_back(state);
      return status;
    }
    if (copy < 0 && !early) {
      const char* what = TakeCompressedCopies(listing, old, kept) ? "! Log compressed, " : "! Log truncated, ";
      status = Say(reader, what + MayBeMissing(old) + path);
      if (!status.ok()) return status;
    }
    from = LogFileState();
  }
  LogFileState state;
  status = ReadLog(reader, path, entry.Info, &open, from, &state);
  if (status.ok()) status = CloseLog(&open);
  if (!status.ok()) return status;
  state.Role = RoleAfterReading(*listing, entry, old.Role);
  kept->push_back(state);
  return Status();
}

// A file of the positions that is no longer in its directory.
Status FollowGone(Reader* reader, Listing* listing, const LogFileState& old, bool look_again,
                  std::vector<LogFileState>* kept) {
  // A rotated file goes when logrotate's count is reached: it was read
  // after its rotation, and only what a board wrote to it after that could
  // be missing.
  if (old.Role != LogRole::kFollowed) return Status();
  // Renamed while the directory was listed: a new listing has it.
  Status relisted = look_again ? Relist(listing) : Status();
  if (!relisted.ok()) return relisted;
  for (std::size_t i = 0; look_again && i < listing->Entries.size(); ++i) {
    if (listing->Claimed[i] || !SameId(listing->Entries[i].Info, old)) continue;
    listing->Claimed[i] = true;
    return FollowFound(reader, listing, i, old, kept);
  }
  // A listing just taken holds the copy if there is one.
  int copy = -1;
  Status status = look_again ? FindCopyListed(reader, listing, old, &copy) : FindCopy(reader, listing, old, &copy);
  if (!status.ok()) return status;
  if (copy >= 0) {
    status = Say(reader, "! Log replaced by a copy, read on from byte " + ByteText(old.Offset) + ": " + old.Path);
    if (!status.ok()) return status;
    return ReadListed(reader, listing, static_cast<std::size_t>(copy), old, LogRole::kFollowed, kept);
  }
  if (TakeCompressedCopies(listing, old, kept)) return Say(reader, "! Log compressed, " + MayBeMissing(old) + old.Path);
  return Say(reader, "! Log gone, " + MayBeMissing(old) + old.Path);
}

// Whether two open files begin with the same bytes, as far as the shorter
// goes (up to the fingerprint's length), and hold some.
Status SameStart(const FileHandle& a, const FileHandle& b, bool* same) {
  *same = false;
  std::uint64_t size_a = 0, size_b = 0;
  Status status = FileSize(a, &size_a);
  if (status.ok()) status = FileSize(b, &size_b);
  if (!status.ok()) return status;
  std::size_t length = static_cast<std::size_t>(std::min({size_a, size_b, kFingerprintBytes}));
  if (length == 0) return Status();
  char first[kFingerprintBytes], second[kFingerprintBytes];
  bool whole_a = false, whole_b = false;
  status = ReadExactly(a, 0, first, length, &whole_a);
  if (status.ok()) status = ReadExactly(b, 0, second, length, &whole_b);
  *same = status.ok() && whole_a && whole_b && std::memcmp(first, second, length) == 0;
  return status;
}

// A rotated file that came since the last run and that no position knows
// holds lines the logs gained after it, when logrotate rotated twice
// between two runs, or rotated by copytruncate a log that was empty at the
// last one: it is read whole. One that begins as a log that is still there
// is a copy of it (a backup), whose lines that log gives: it is only known.
Status FollowNewRotated(Reader* reader, Listing* listing, std::size_t at, const std::vector<LogFileState>& logs,
                        std::vector<LogFileState>* kept) {
  const DirEntry entry = listing->Entries[at];
  listing->Claimed[at] = true;
  std::string path = PathOf(listing->Where, entry.Name);
  if (IsCompressed(entry.Name)) {
    kept->push_back(SeenState(*listing, entry));
    return Say(reader, "! Log compressed before it was read, its lines may be missing: " + path);
  }
  OpenLog open;
  bool same = false;
  Status status = OpenListed(reader, path, entry.Info, &open, &same);
  if (!status.ok() || !same) return status;
  for (const LogFileState& log : logs) {
    if (log.Role != LogRole::kFollowed || !IsRotatedName(BaseName(log.Path), entry.Name)) continue;
    OpenLog other;
    FileInfo info;
    info.Kind = FileKind::kRegular;
    info.Id = FileId{log.Device, log.Inode};
    bool there = false, copy = false;
    status = OpenListed(reader, log.Path, info, &other, &there);
    if (status.ok() && there) status = SameStart(open.File, other.File, &copy);
    if (!status.ok()) return status;
    if (copy) {
      kept->push_back(SeenState(*listing, entry));
      return CloseLog(&open);
    }
  }
  LogFileState state;
  status = ReadLog(reader, path, entry.Info, &open, LogFileState(), &state);
  if (status.ok()) status = CloseLog(&open);
  if (!status.ok()) return status;
  state.Role = LogRole::kRotated;
  kept->push_back(state);
  return Status();
}

std::string KeyOf(const DownloadLogLine& line, const LogFormat& format) {
  return (format.Kind == LogFormatKind::kTemplate ? line.Format : LowerCase(line.Format)) + " " + line.Path;
}

// A file that a line of the positions knows: one the control file now
// names by another line (or a glob) goes on from where it was.
const LogFileState* KnownElsewhere(const LogPositions& all, const FileInfo& info) {
  for (const LogSpecState& spec : all.Specs)
    for (const LogFileState& state : spec.Files)
      if (SameId(info, state)) return &state;
  return nullptr;
}

Status FollowLine(Reader* reader, const DownloadLogLine& line, const LogPositions& all, const LogSpecState* before,
                  bool from_start, LogSpecState* after) {
  Listing listing;
  listing.Where = SplitPattern(line.Path);
  Status status = ListSteadily(listing.Where.Dir, &listing.Entries);
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok() && !status.IsNotFound()) {
    if (before != nullptr) after->Files = before->Files;
    return Say(reader, "! Unable to read download log " + line.Path + ": " + FailureReason(status));
  }
  listing.Claimed.assign(listing.Entries.size(), false);
  if (before != nullptr) listing.Known = &before->Files;

  // What the positions know, wherever it went.
  if (before != nullptr) {
    for (const LogFileState& old : before->Files) {
      std::size_t at = listing.Entries.size();
      for (std::size_t i = 0; i < listing.Entries.size(); ++i)
        if (!listing.Claimed[i] && SameId(listing.Entries[i].Info, old)) at = i;
      if (at < listing.Entries.size()) {
        listing.Claimed[at] = true;
        if (AlreadyRead(*reader, listing.Entries[at].Info)) {
          CountedElsewhere(reader);
          continue;
        }
        status = FollowFound(reader, &listing, at, old, &after->Files);
      } else {
        status = FollowGone(reader, &listing, old, true, &after->Files);
      }
      if (!status.ok()) return status;
    }
  }

  // The files the line names that no position knows.
  bool any = false;
  for (std::size_t i = 0; i < listing.Entries.size(); ++i) {
    const DirEntry& entry = listing.Entries[i];
    if (!Matches(listing.Where, entry.Name)) continue;
    std::string path = PathOf(listing.Where, entry.Name);
    any = true;
    if (!IsRegular(entry.Info)) {
      // A glob passes over what is not a file; a name given as it is says so.
      if (!listing.Where.Glob) {
        status = Say(reader, "! Unable to read download log " + path + ": " + NotRegularReason(entry.Info));
        if (!status.ok()) return status;
      }
      continue;
    }
    if (listing.Claimed[i]) continue;
    if (AlreadyRead(*reader, entry.Info)) {
      CountedElsewhere(reader);
      continue;
    }
    if (const LogFileState* known = KnownElsewhere(all, entry.Info)) {
      listing.Claimed[i] = true;
      status = FollowFound(reader, &listing, i, *known, &after->Files);
      if (!status.ok()) return status;
      continue;
    }
    listing.Claimed[i] = true;
    OpenLog open;
    bool same = false;
    status = OpenListed(reader, path, entry.Info, &open, &same);
    if (!status.ok()) return status;
    if (!same) continue;
    LogFileState state;
    // A log new to a line the positions know came after the last run: all
    // of it is new. A line new to the positions starts at the logs' ends,
    // unless the sysop asked for their history.
    if (before != nullptr || from_start) status = ReadLog(reader, path, entry.Info, &open, LogFileState(), &state);
    else status = StartAtEnd(reader, path, entry.Info, &open, &state);
    if (status.ok()) status = CloseLog(&open);
    if (!status.ok()) return status;
    after->Files.push_back(state);
  }

  // The rotated files of the line's logs that no position knows: known from
  // the first run on, read when they came since the last.
  const std::vector<LogFileState> logs = after->Files;
  std::vector<std::string> names;
  for (const LogFileState& log : logs)
    if (log.Role == LogRole::kFollowed) names.push_back(BaseName(log.Path));
  if (!listing.Where.Glob) names.push_back(listing.Where.Base);
  for (std::size_t i = 0; i < listing.Entries.size(); ++i) {
    const DirEntry& entry = listing.Entries[i];
    if (listing.Claimed[i] || !IsRegular(entry.Info) || Matches(listing.Where, entry.Name)) continue;
    bool rotated = false;
    for (const std::string& name : names) rotated |= IsRotatedName(name, entry.Name);
    if (!rotated || AlreadyRead(*reader, entry.Info) || KnownElsewhere(all, entry.Info) != nullptr) continue;
    if (before == nullptr) {
      after->Files.push_back(SeenState(listing, entry));
      continue;
    }
    status = FollowNewRotated(reader, &listing, i, logs, &after->Files);
    if (!status.ok()) return status;
  }

  bool followed = false;
  if (before != nullptr)
    for (const LogFileState& old : before->Files) followed |= old.Role == LogRole::kFollowed;
  if (!any && !listing.Where.Glob && !followed) {
    if (reader->Survey == nullptr) return LogMessage("! Download log missing: " + line.Path);
    reader->Survey->back().Missing = true;
  }
  return Status();
}

// The run's pass over every DOWNLOADLOG line, or a survey's.
Status FollowLines(Reader* reader, const RunSettings& settings, const LogPositions& before, LogPositions* after) {
  for (const DownloadLogLine& line : settings.DownloadLogs) {
    if (reader->Survey != nullptr) reader->Survey->emplace_back();
    std::string why;
    LogFormat format;
    if (!ParseLogFormat(line.Format, &format, &why)) {
      Status status = Say(reader, "! " + why + ": " + line.Path);
      if (!status.ok()) return status;
      continue;
    }
    std::string key = KeyOf(line, format);
    bool twice = false;
    for (const LogSpecState& done : after->Specs) twice |= done.Key == key;
    const LogSpecState* known = nullptr;
    for (const LogSpecState& spec : before.Specs)
      if (spec.Key == key) known = &spec;
    if (reader->Survey != nullptr) {
      LogLineSurvey& survey = reader->Survey->back();
      survey.FormatRead = true;
      survey.Kind = format.Kind;
      survey.Known = known != nullptr;
      survey.Repeated = twice;
    }
    if (twice) continue;
    reader->Format = std::move(format);
    after->Specs.push_back(LogSpecState{key, {}});
    Status status = FollowLine(reader, line, before, known, settings.FromStart, &after->Specs.back());
    if (!status.ok()) return status;
  }
  return Status();
}

}  // namespace

std::string LogPositionsFile(const std::string& data_file) { return data_file + ".logs"; }
std::string NewLogPositionsFile(const std::string& data_file) { return data_file + ".logs.new"; }

Status ReadLogPositions(const std::string& name, LogPositions* positions, bool* found, Status* unreadable) {
  *positions = LogPositions();
  *found = false;
  *unreadable = Status();
  FileHandle file;
  Status status = OpenRead(name, &file);
  if (status.IsNotFound()) return Status();
  *found = true;
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    *unreadable = status;
    return Status();
  }
  std::string text;
  char block[8192];
  std::size_t got = 0;
  do {
    status = ReadSome(file, block, sizeof block, &got);
    if (status.ok()) text.append(block, got);
  } while (status.ok() && got > 0);
  Status closed = Close(&file);
  if (status.ok()) status = closed;
  if (!status.ok()) {
    if (IsOutOfMemory(status) || status.Interrupted) return status;
    *unreadable = status;
    return Status();
  }
  *positions = ParsePositions(text);
  return Status();
}

Status LoadLogPositions(const std::string& name, LogPositions* positions, bool* usable) {
  bool found = false;
  Status unreadable;
  Status status = ReadLogPositions(name, positions, &found, &unreadable);
  *usable = status.ok() && unreadable.ok();
  if (!status.ok() || unreadable.ok()) return status;
  return LogMessage("! Unable to read " + name + ": " + FailureReason(unreadable));
}

Status CountDownloadLogs(const RunSettings& settings, const LogPositions& before, DownloadList* list,
                         bool* skipped, LogPositions* after, std::uint64_t* downloads) {
  *after = LogPositions();
  Reader reader{list, skipped, {}, std::unique_ptr<char[]>(new char[kLogBuffer]), {}, {}, {}};
  Status status = FollowLines(&reader, settings, before, after);
  *downloads = reader.Downloads;
  return status;
}

Status SurveyDownloadLogs(const RunSettings& settings, const LogPositions& before,
                          std::vector<LogLineSurvey>* survey) {
  survey->clear();
  bool skipped = false;
  LogPositions after;
  Reader reader{nullptr, &skipped, {}, std::unique_ptr<char[]>(new char[kLogBuffer]), {}, {}, {}};
  reader.Survey = survey;
  return FollowLines(&reader, settings, before, &after);
}

Status StartLogPass(const RunSettings& settings, const std::string& data_file, LogPass* pass) {
  *pass = LogPass();
  pass->Settings = &settings;
  if (settings.DownloadLogs.empty()) return Status();
  bool usable = false;
  Status status = LoadLogPositions(LogPositionsFile(data_file), &pass->Before, &usable);
  pass->Active = status.ok() && usable;
  return status;
}

Status CountLogPass(DownloadList* list, bool* skipped, LogPass* pass) {
  if (pass == nullptr || !pass->Active) return Status();
  std::uint64_t counted = 0;
  Status status = CountDownloadLogs(*pass->Settings, pass->Before, list, skipped, &pass->After, &counted);
  if (!status.ok()) return status;
  pass->Counted = true;
  pass->Changed = counted > 0 || pass->After.Specs != pass->Before.Specs;
  return Status();
}

Status WritePendingPositions(const std::string& data_file, const LogPass* pass, bool* refused) {
  *refused = false;
  if (pass == nullptr || !pass->Counted) return Status();
  FileHandle file;
  std::string name = NewLogPositionsFile(data_file);
  Status status = CreateNew(name, &file);
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    *refused = true;
    return LogMessage("! Unable to save new stats");
  }
  return WriteWholeNewFile(&file, FormatPositions(pass->After));
}

Status PutPositionsInPlace(const std::string& data_file, const LogPass* pass) {
  if (pass == nullptr || !pass->Counted) return Status();
  return Rename(NewLogPositionsFile(data_file), LogPositionsFile(data_file));
}

bool DropPendingPositions(const std::string& data_file, const LogPass* pass) {
  if (pass == nullptr || !pass->Counted) return true;
  return Remove(NewLogPositionsFile(data_file)).ok();
}

Status FinishEarlierPositions(const std::string& data_file, NewDataFate fate) {
  std::string name = NewLogPositionsFile(data_file);
  FileInfo info;
  Status status = Lookup(name, &info);
  // What is not a regular file there was not made by a run: it stays, and
  // refuses the next save of positions.
  if (!status.ok() || info.Kind != FileKind::kRegular) return status;
  if (fate == NewDataFate::kDeleted) return Remove(name);
  if (fate == NewDataFate::kNone) status = LogMessage("* Finishing the save of " + LogPositionsFile(data_file) +
                                                      " that an earlier run left");
  if (status.ok()) status = Rename(name, LogPositionsFile(data_file));
  return status;
}

}  // namespace qdx
