#include "stats/logs/follow.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "log/log.h"
#include "platform/dir.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "stats/logs/files.h"
#include "stats/logs/identity.h"
#include "stats/logs/lines.h"
#include "stats/merge.h"
#include "util/text.h"

namespace qdx {

namespace {

std::string ByteText(std::uint64_t offset) { return std::to_string(offset); }

std::string MayBeMissing(const LogFileState& state) {
  return "after byte " + ByteText(state.Offset) + " may be missing: ";
}

// What a message says of a name that is no regular file, as the opens say it.
std::string NotRegularReason(const FileInfo& info) {
  NodeKind node = info.Kind == FileKind::kLink        ? NodeKind::kLink
                  : info.Kind == FileKind::kDirectory ? NodeKind::kDirectory
                                                      : NodeKind::kDevice;
  return FailureReason(NotRegularStatus(node, std::string()));
}

bool IsRegular(const FileInfo& info) { return info.Kind == FileKind::kRegular; }

bool SameId(const LogFileState& state, const FileId& id) { return state.Device == id.Device && state.Inode == id.Inode; }

// QDX.STA, its claims and its counted files stand in the board's directory
// under names of their own.
bool IsUpdateFileName(const std::string& name) {
  return NativeFileName(name).rfind(NativeFileName(kUpdateFile), 0) == 0;
}

struct Pass {
  const LogPassInput* Input = nullptr;
  const LogSink* Sink = nullptr;
  KnownFiles Known;
  std::vector<std::string> Keys;            // per line of the run's numbering
  std::vector<std::vector<std::size_t>> Recorded;  // per line: the files recorded tonight
  std::unordered_set<std::uint64_t> Done;   // read tonight, by identity
  std::unordered_set<std::uint64_t> Own;    // the program's own files
  std::vector<std::string> OwnNames;
  LogFormat Format;
  std::string Scratch;
  std::vector<std::string_view> Names;
  std::int64_t Sent = -1;  // the bytes the line says were sent; -1: it does not say
  std::string Resolving;
  std::uint64_t Downloads = 0;
};

// One DOWNLOADLOG line's look at its directory.
struct Line {
  LogPattern Where;
  std::size_t Spec = 0;
  bool KnownLine = false;
  std::vector<DirEntry> Entries;
  std::vector<std::size_t> Before;       // the line's files of the positions found
  std::unordered_map<std::string, std::vector<std::size_t>> Paths;  // of those, by name
  RotatedNames Named;                    // the names the line matches tonight
  std::unordered_set<std::uint64_t> Read;    // identities the line handled tonight
  std::unordered_set<std::uint64_t> Unreadable;  // identities that could not be opened
  bool Missed = false;                   // a file went from under its name while it was looked at
  std::vector<DirEntry> Deferred;        // files of positions that did not agree with them
  std::unordered_set<std::uint64_t> Listed;  // the identities in the directory
  std::unordered_set<std::uint64_t> Logs;    // those of the logs the line follows (not rotated files)
};

Status Say(Pass* pass, const std::string& message) { return pass->Sink->Say(message); }

bool IsOwn(const Pass& pass, const DirEntry& entry, const std::string& path) {
  if (IsUpdateFileName(entry.Name) || pass.Own.count(IdentityKey(entry.Info.Id)) > 0) return true;
  for (const std::string& name : pass.OwnNames)
    if (NativeFileName(name) == NativeFileName(path)) return true;
  return false;
}

// A log the line names is followed; a rotated file of one (which a glob
// such as access.log* matches too) is not.
LogRole RoleOf(const Line& line, const std::string& name) {
  return MatchesPattern(line.Where, name) && !IsRotatedName(line.Named, name) ? LogRole::kFollowed
                                                                             : LogRole::kRotated;
}

// Records what tonight knows of a file, under the line.
void Record(Pass* pass, const Line& line, LogFileState state) {
  KnownFile file;
  file.State = std::move(state);
  file.Spec = line.Spec;
  file.Taken = true;
  pass->Recorded[line.Spec].push_back(AddKnown(&pass->Known, std::move(file)));
}

// The state of a listed file: where it is, what it is.
LogFileState StateOf(const Line& line, const DirEntry& entry, LogKind kind) {
  LogFileState state;
  state.Device = entry.Info.Id.Device;
  state.Inode = entry.Info.Id.Inode;
  state.Size = entry.Info.Size;
  state.Kind = kind;
  state.Role = RoleOf(line, entry.Name);
  state.Path = PathIn(line.Where, entry.Name);
  return state;
}

// A download that sent fewer bytes than the area's file holds.
bool IsCutOff(Pass& pass, std::string_view name, std::int64_t sent) {
  if (sent < 0 || pass.Input->Board == nullptr) return false;
  const FileArea* area = nullptr;
  const AreaFile* file = FindBoardFile(*pass.Input->Board, name, &area, &pass.Resolving);
  return file != nullptr && file->Sized && static_cast<std::uint64_t>(sent) < file->Size;
}

// Counts the line's downloads; false, with *failed, when one could not be.
bool CountLine(Pass* pass, std::string_view text, Status* failed) {
  FindDownloads(pass->Format, text, &pass->Scratch, &pass->Names, &pass->Sent);
  for (std::size_t i = 0; i < pass->Names.size(); ++i) {
    if (IsCutOff(*pass, pass->Names[i], pass->Sent)) continue;
    ++pass->Downloads;
    *failed = pass->Sink->Download(pass->Names[i]);
    if (!failed->ok()) return false;
  }
  return true;
}

// Counts the file's complete lines from `from` on and records it at their
// end. `matched`: the state it was found to agree with (nullptr for a file
// read from its start), which it keeps when it was emptied meanwhile.
Status ReadOn(Pass* pass, const Line& line, const DirEntry& entry, LogBytes* bytes, std::uint64_t from,
              const LogFileState* matched) {
  const std::string path = PathIn(line.Where, entry.Name);
  LogFileState state = StateOf(line, entry, bytes->Gzip ? LogKind::kGzip : LogKind::kPlain);
  Edges edges;
  bool whole = false;
  Status status = ReadEdges(bytes, from, &edges, &whole);
  if (!status.ok()) return status;
  if (!whole) {
    // Emptied since it was matched: it held what the state says, and its
    // copy is found by that.
    if (matched != nullptr) {
      state.Offset = matched->Offset;
      state.Head = matched->Head;
      state.Tail = matched->Tail;
      state.Prefixes = matched->Prefixes;
    }
    Record(pass, line, std::move(state));
    return Status();
  }
  std::uint64_t extent = 0;
  status = LogExtent(bytes, &extent);
  if (!status.ok()) return status;
  // A gzip file's extent is only a guess: it says so at its first line.
  bool said = false;
  if (!bytes->Gzip && extent > from) {
    status = Say(pass, "# Reading download log " + path);
    if (!status.ok()) return status;
    said = true;
  }
  std::uint64_t end = from, lines = 0, downloads = pass->Downloads;
  // A file not yet said to be read is told of at its first line, which
  // must then come to the handler whatever it holds.
  status = CountLines(
      bytes, from, said ? DownloadKey(pass->Format) : std::string_view(),
      said ? NoDownloadEnding(pass->Format) : std::string_view(),
      [&](std::string_view text, Status* failed) {
        if (!said) {
          said = true;
          *failed = Say(pass, "# Reading download log " + path);
          if (!failed->ok()) return false;
        }
        return CountLine(pass, text, failed);
      },
      &end, &lines, &edges);
  if (!status.ok()) return status;
  pass->Sink->File(LogFileSurvey{path, false, from, lines, pass->Downloads - downloads, 0});
  TakeFingerprint(edges, end, &state);
  Record(pass, line, std::move(state));
  return Status();
}

// Starts following a file at the end of its last complete line.
Status StartAtEnd(Pass* pass, const Line& line, const DirEntry& entry, LogBytes* bytes, bool say) {
  const std::string path = PathIn(line.Where, entry.Name);
  LogFileState state = StateOf(line, entry, bytes->Gzip ? LogKind::kGzip : LogKind::kPlain);
  std::uint64_t end = 0;
  Edges edges;
  Status status = LastLineEnd(bytes, &end, &edges);
  if (!status.ok()) return status;
  if (say) {
    status = Say(pass, "# Following download log from its end: " + path);
    if (!status.ok()) return status;
    pass->Sink->File(LogFileSurvey{path, true, end, 0, 0, 0});
  }
  TakeFingerprint(edges, end, &state);
  Record(pass, line, std::move(state));
  return Status();
}

// The known file this one agrees with best: the one counted furthest,
// then one of its identity, then one of its name. -1 when none.
struct Match {
  int Index = -1;
  bool Reaches = false;
  std::vector<std::size_t> All;  // every known file it agrees with
};

Status BestMatch(Pass* pass, const Line& line, LogBytes* bytes, const HeadKeys& keys, const DirEntry& entry,
                 const std::string& path, bool by_bytes, Match* best) {
  *best = Match();
  std::vector<std::size_t> candidates = Candidates(pass->Known, keys, entry.Info.Id);
  // A position with nothing counted is known by its name too.
  auto named = line.Paths.find(path);
  if (named != line.Paths.end()) {
    candidates.insert(candidates.end(), named->second.begin(), named->second.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  // Two logs the line follows are two logs, however alike they begin (two
  // nodes' logs of one line each): only a rotated file may be another's copy.
  const bool followed = RoleOf(line, entry.Name) == LogRole::kFollowed;
  for (std::size_t k : candidates) {
    const LogFileState& state = pass->Known.Files[k].State;
    const bool same_id = SameId(state, entry.Info.Id);
    if (followed && !same_id && line.Logs.count(IdentityKey(state)) > 0) continue;
    bool agrees = false, reaches = false;
    if (state.Kind == LogKind::kUnread) {
      // Known by its identity and size alone.
      agrees = same_id && state.Size == entry.Info.Size;
      reaches = agrees;
    } else if (state.Offset == 0) {
      // Nothing of it counted: there is nothing its bytes could agree with.
      agrees = same_id || state.Path == path;
      reaches = agrees;
    } else if (by_bytes) {
      Status status = Agrees(bytes, keys, state, &agrees, &reaches);
      if (!status.ok()) return status;
    }
    if (!agrees) continue;
    best->All.push_back(k);
    if (best->Index >= 0) {
      const LogFileState& other = pass->Known.Files[static_cast<std::size_t>(best->Index)].State;
      const bool other_id = SameId(other, entry.Info.Id);
      if (other.Offset > state.Offset) continue;
      if (other.Offset == state.Offset && (other_id > same_id || (other_id == same_id && other.Path == path)))
        continue;
    }
    best->Index = static_cast<int>(k);
    best->Reaches = reaches;
  }
  return Status();
}

// What stands in a before-state's place tonight, when its lines are not
// found anywhere: said once, and the state let go.
Status LetGo(Pass* pass, const Line& line, std::size_t k) {
  KnownFile& known = pass->Known.Files[k];
  known.Taken = true;
  const LogFileState& state = known.State;
  if (state.Role != LogRole::kFollowed)
    return Say(pass, "# Download log gone, its position let go: " + state.Path);
  bool truncated = false, compressed = false;
  RotatedNames rotated;
  AddLog(&rotated, BaseName(state.Path));
  for (const DirEntry& entry : line.Entries) {
    if (!IsRegular(entry.Info)) continue;
    if (SameId(state, entry.Info.Id)) truncated = true;
    if (CompressionOf(entry.Name) == Compression::kOther && IsRotatedName(rotated, entry.Name)) compressed = true;
  }
  const char* what = compressed ? "! Log compressed, " : truncated ? "! Log truncated, " : "! Log gone, ";
  return Say(pass, what + MayBeMissing(state) + state.Path);
}

// A file compressed with another compression than gzip: never read, known
// by its identity and size.
Status FollowUnread(Pass* pass, Line* line, const DirEntry& entry, const std::string& path) {
  line->Read.insert(IdentityKey(entry.Info.Id));
  pass->Done.insert(IdentityKey(entry.Info.Id));
  HeadKeys none;
  Match best;
  Status status = BestMatch(pass, *line, nullptr, none, entry, path, false, &best);
  if (!status.ok()) return status;
  LogFileState state = StateOf(*line, entry, LogKind::kUnread);
  state.Offset = entry.Info.Size;
  if (best.Index >= 0) {
    pass->Known.Files[static_cast<std::size_t>(best.Index)].Taken = true;
  } else if (line->KnownLine) {
    // Most likely a rotated file read to its end before and compressed
    // since (its identity gone from the directory): nothing of it is
    // missing. A followed log's own "!" line tells of one of its own.
    int was = -1;
    RotatedNames names;
    for (std::size_t k : line->Before) {
      const KnownFile& known = pass->Known.Files[k];
      if (known.Taken) continue;
      if (known.State.Role == LogRole::kRotated && was < 0 &&
          line->Listed.count(IdentityKey(known.State)) == 0)
        was = static_cast<int>(k);
      if (known.State.Role == LogRole::kFollowed) AddLog(&names, BaseName(known.State.Path));
    }
    if (was >= 0) pass->Known.Files[static_cast<std::size_t>(was)].Taken = true;
    else if (!IsRotatedName(names, entry.Name))
      status = Say(pass, "! Log compressed before it was read, its lines may be missing: " + path);
  }
  Record(pass, *line, std::move(state));
  return status;
}

// Opens the listed file, checked to be the file the listing saw. *open
// false when it is not: gone or replaced while this run looked (a new
// listing finds it), or unreadable (a message said so, and the line's
// positions stay).
Status OpenListed(Pass* pass, Line* line, const DirEntry& entry, const std::string& path, FileHandle* file,
                  bool* gzip, bool* open) {
  *open = false;
  Status status = OpenRead(path, file);
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (status.IsNotFound()) {
    line->Missed = true;
    return Status();
  }
  FileId id;
  if (status.ok()) status = Identify(*file, &id);
  if (status.ok()) status = IsGzipLog(*file, gzip);
  if (status.ok() && id == entry.Info.Id) {
    *open = true;
    return Status();
  }
  if (file->Value >= 0) IgnoreStatus(Close(file));
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (status.ok()) {
    line->Missed = true;
    return Status();
  }
  line->Unreadable.insert(IdentityKey(entry.Info.Id));
  return Say(pass, "! Unable to read download log " + path + ": " + FailureReason(status));
}

// A file whose bytes agree with a known file: read on from its position,
// or, holding no more, known as counted.
Status FollowAgreeing(Pass* pass, Line* line, const DirEntry& entry, LogBytes* bytes, const Match& best,
                      const std::string& path) {
  KnownFile& known = pass->Known.Files[static_cast<std::size_t>(best.Index)];
  const LogFileState matched = known.State;
  const bool replaced = known.Before && !known.Taken && matched.Role == LogRole::kFollowed && matched.Path == path &&
                        !SameId(matched, entry.Info.Id) && matched.Offset > 0 && matched.Kind != LogKind::kUnread;
  // Each position whose lines it holds, as far as it goes, is found: the
  // lines of a copy made before a run read on past its end were all
  // counted.
  for (std::size_t k : best.All) pass->Known.Files[k].Taken = true;
  if (replaced) {
    Status status = Say(pass, "! Log replaced by a copy, read on from byte " + ByteText(matched.Offset) + ": " + path);
    if (!status.ok()) return status;
  }
  // Known by its identity alone before: what it holds is counted.
  if (matched.Kind == LogKind::kUnread) return StartAtEnd(pass, *line, entry, bytes, false);
  const bool unchanged_gzip = bytes->Gzip && matched.Kind == LogKind::kGzip && SameId(matched, entry.Info.Id) &&
                              matched.Size == entry.Info.Size;
  if (best.Reaches && !unchanged_gzip) return ReadOn(pass, *line, entry, bytes, matched.Offset, &matched);
  // All of it counted: a copy that ends before the position, or a
  // compressed file unchanged since it was read.
  LogFileState state = StateOf(*line, entry, bytes->Gzip ? LogKind::kGzip : LogKind::kPlain);
  state.Offset = matched.Offset;
  state.Head = matched.Head;
  state.Tail = matched.Tail;
  state.Prefixes = matched.Prefixes;
  Record(pass, *line, std::move(state));
  return Status();
}

// A file that agrees with nothing known. On a line's first night its
// history is not counted. Later it is new (tomorrow's daily file, the log
// after its rotation) and read from its start, unless it stands in the
// place of a position whose lines are found nowhere: one edited under its
// name is taken as counted up to there and followed from its end; for any
// other, what the position's file held after it may be missing.
Status FollowNew(Pass* pass, Line* line, const DirEntry& entry, LogBytes* bytes, const HeadKeys& keys,
                 const std::string& path) {
  if (!line->KnownLine) {
    const bool followed = RoleOf(*line, entry.Name) == LogRole::kFollowed;
    if (followed && pass->Input->FromStart) return ReadOn(pass, *line, entry, bytes, 0, nullptr);
    return StartAtEnd(pass, *line, entry, bytes, followed);
  }
  std::vector<std::size_t> near = WithIdentity(pass->Known, entry.Info.Id);
  auto named = line->Paths.find(path);
  if (named != line->Paths.end()) near.insert(near.end(), named->second.begin(), named->second.end());
  std::sort(near.begin(), near.end());
  near.erase(std::unique(near.begin(), near.end()), near.end());
  std::vector<std::size_t> replaced;
  for (std::size_t k : near) {
    const KnownFile& known = pass->Known.Files[k];
    if (!known.Before || known.Taken || known.Spec != line->Spec || known.State.Role != LogRole::kFollowed) continue;
    bool part = false;
    Status status = AgreesInPart(bytes, keys, known.State, &part);
    if (!status.ok()) return status;
    if (part) {
      pass->Known.Files[k].Taken = true;
      status = Say(pass, "! Log changed before byte " + ByteText(known.State.Offset) + ", read on from its end: " + path);
      return status.ok() ? StartAtEnd(pass, *line, entry, bytes, true) : status;
    }
    // Its file moved under another name while the directory was read, or
    // one of the line's files could not be read: decided at the end.
    const std::uint64_t was = IdentityKey(known.State);
    const bool elsewhere = !SameId(known.State, entry.Info.Id) && line->Listed.count(was) > 0;
    if (!elsewhere && line->Unreadable.empty()) replaced.push_back(k);
  }
  for (std::size_t k : replaced) {
    Status status = LetGo(pass, *line, k);
    if (!status.ok()) return status;
  }
  return ReadOn(pass, *line, entry, bytes, 0, nullptr);
}

// One listed file of the line. `expected`: the position of its identity,
// when it was ranked by one.
Status FollowFile(Pass* pass, Line* line, const DirEntry& entry, int expected) {
  const std::string path = PathIn(line->Where, entry.Name);
  if (CompressionOf(entry.Name) == Compression::kOther) return FollowUnread(pass, line, entry, path);
  FileHandle file;
  bool gzip = false, open = false;
  Status status = OpenListed(pass, line, entry, path, &file, &gzip, &open);
  if (!status.ok() || !open) return status;
  pass->Done.insert(IdentityKey(entry.Info.Id));
  line->Read.insert(IdentityKey(entry.Info.Id));
  LogBytes bytes;
  status = OpenLogBytes(file, gzip, &bytes);
  std::string head(static_cast<std::size_t>(kFingerprintBytes), '\0');
  std::size_t got = 0;
  if (status.ok()) status = ReadLogAt(&bytes, 0, head.data(), head.size(), &got);
  head.resize(got);
  const HeadKeys keys = KeysOf(head);
  Match best;
  if (status.ok()) status = BestMatch(pass, *line, &bytes, keys, entry, path, true, &best);
  if (status.ok() && best.Index < 0 && expected >= 0) {
    // The file of a position that no longer holds its lines (truncated,
    // replaced, edited): looked at again once the other files, where its
    // lines may be, are read.
    line->Deferred.push_back(entry);
  } else if (status.ok()) {
    status = best.Index >= 0 ? FollowAgreeing(pass, line, entry, &bytes, best, path)
                             : FollowNew(pass, line, entry, &bytes, keys, path);
  }
  CloseLogBytes(&bytes);
  Status closed = Close(&file);
  return status.ok() ? closed : status;
}

struct Ranked {
  std::size_t Group = 0, Rank = 0, Entry = 0;
  int Expected = -1;  // the position of its identity
};

Status ListCandidates(Pass* pass, Line* line, const std::vector<DirEntry>& entries, std::vector<Ranked>* order) {
  RotatedNames rotated;
  if (!line->Where.Glob) AddLog(&rotated, line->Where.Base);
  for (std::size_t k : line->Before)
    if (pass->Known.Files[k].State.Role == LogRole::kFollowed) AddLog(&rotated, BaseName(pass->Known.Files[k].State.Path));
  for (const DirEntry& entry : entries)
    if (MatchesPattern(line->Where, entry.Name)) {
      AddLog(&rotated, entry.Name);
      AddLog(&line->Named, entry.Name);
    }
  for (const DirEntry& entry : entries)
    if (IsRegular(entry.Info) && RoleOf(*line, entry.Name) == LogRole::kFollowed) line->Logs.insert(IdentityKey(entry.Info.Id));

  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& entry = entries[i];
    // What the line read tonight is not read again: by identity, since a
    // rotation meanwhile gives its names to other files.
    if (line->Read.count(IdentityKey(entry.Info.Id)) > 0) continue;
    const bool named = MatchesPattern(line->Where, entry.Name);
    if (!named && !IsRotatedName(rotated, entry.Name)) continue;
    const std::string path = PathIn(line->Where, entry.Name);
    if (!IsRegular(entry.Info)) {
      // A glob passes over what is not a file; a name given as it is says so.
      if (named && !line->Where.Glob) {
        line->Unreadable.insert(IdentityKey(entry.Info.Id));
        Status status = Say(pass, "! Unable to read download log " + path + ": " + NotRegularReason(entry.Info));
        if (!status.ok()) return status;
      }
      continue;
    }
    if (IsOwn(*pass, entry, path)) {
      if (named && !line->Where.Glob) {
        Status status = Say(pass, "! Not read, a file of qdxtop's own: " + path);
        if (!status.ok()) return status;
      }
      continue;
    }
    if (pass->Done.count(IdentityKey(entry.Info.Id)) > 0) {
      pass->Sink->Elsewhere();
      continue;
    }
    // The order of the reads: a file of a position (by its identity, and
    // still as long), in the positions' order, then the rotated files (a
    // copy holds lines older than the log's), then the logs, each by name.
    // A file that agrees with a position by its bytes alone is read on
    // from that position all the same, in its place here.
    std::size_t group = RoleOf(*line, entry.Name) == LogRole::kRotated ? 1 : 2, rank = i;
    int expected = -1;
    for (std::size_t k : WithIdentity(pass->Known, entry.Info.Id)) {
      const KnownFile& known = pass->Known.Files[k];
      const bool as_long = known.State.Kind == LogKind::kUnread ? known.State.Size == entry.Info.Size
                           : known.State.Kind == LogKind::kGzip ? known.State.Size <= entry.Info.Size
                                                                : known.State.Offset <= entry.Info.Size;
      if (known.Before && known.Spec == line->Spec && !known.Taken && as_long) {
        group = 0;
        rank = k;
        expected = static_cast<int>(k);
        break;
      }
    }
    ranked.push_back(Ranked{group, rank, i, expected});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.Group != b.Group ? a.Group < b.Group : a.Rank != b.Rank ? a.Rank < b.Rank : a.Entry < b.Entry;
  });
  *order = std::move(ranked);
  return Status();
}

// Keeps a position as it is: its file was not looked at tonight.
void Keep(Pass* pass, std::size_t k) {
  pass->Known.Files[k].Taken = true;
  KnownFile copy;
  copy.State = pass->Known.Files[k].State;
  copy.Spec = pass->Known.Files[k].Spec;
  copy.Taken = true;
  pass->Recorded[copy.Spec].push_back(pass->Known.Files.size());
  pass->Known.Files.push_back(std::move(copy));
}

Status FollowLine(Pass* pass, const DownloadLogLine& line_of, std::size_t spec, bool known_line) {
  Line line;
  line.Where = SplitPattern(line_of.Path);
  line.Spec = spec;
  line.KnownLine = known_line;
  for (std::size_t k = 0; k < pass->Known.Files.size(); ++k) {
    const KnownFile& known = pass->Known.Files[k];
    if (known.Before && known.Spec == spec) line.Before.push_back(k);
  }
  line.Paths.reserve(line.Before.size());
  for (std::size_t k : line.Before) line.Paths[pass->Known.Files[k].State.Path].push_back(k);
  Status status = ListSteadily(line.Where.Dir, &line.Entries);
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    // Nothing of the line is read tonight, and what it knows stays.
    for (std::size_t k : line.Before)
      if (!pass->Known.Files[k].Taken) Keep(pass, k);
    if (status.IsNotFound()) return Say(pass, "! Download log directory missing: " + line_of.Path);
    return Say(pass, "! Unable to read download log " + line_of.Path + ": " + FailureReason(status));
  }
  // A glob may list a hundred thousand logs: the sets take their room at once.
  line.Listed.reserve(line.Entries.size());
  line.Logs.reserve(line.Entries.size());
  line.Read.reserve(line.Entries.size());
  pass->Done.reserve(pass->Done.size() + line.Entries.size());
  for (const DirEntry& entry : line.Entries) line.Listed.insert(IdentityKey(entry.Info.Id));
  std::vector<Ranked> order;
  status = ListCandidates(pass, &line, line.Entries, &order);
  std::vector<DirEntry> logs;  // the line's logs, read after every rotated file
  for (const Ranked& r : order) {
    if (!status.ok()) return status;
    if (r.Group == 2) logs.push_back(line.Entries[r.Entry]);
    else status = FollowFile(pass, &line, line.Entries[r.Entry], r.Expected);
  }
  if (!status.ok()) return status;

  // A position that no file agreed with: a rotation while the directory
  // was listed may have put its lines under a name the listing did not
  // have (copytruncate makes its copy before it empties the log), so the
  // directory is listed once more before anything is let go.
  bool open = line.Missed || !line.Deferred.empty();
  for (std::size_t k : line.Before) open |= !pass->Known.Files[k].Taken;
  if (open) {
    std::vector<DirEntry> again;
    status = ListSteadily(line.Where.Dir, &again);
    if (status.IsNotFound()) status = Status();
    if (!status.ok()) return status;
    for (const DirEntry& entry : again) line.Listed.insert(IdentityKey(entry.Info.Id));
    status = ListCandidates(pass, &line, again, &order);
    for (const Ranked& r : order) {
      if (!status.ok()) return status;
      if (r.Group == 2) logs.push_back(again[r.Entry]);
      else status = FollowFile(pass, &line, again[r.Entry], r.Expected);
    }
    if (!status.ok()) return status;
    line.Entries = std::move(again);
  }
  // The logs, then the files of positions that did not agree with them: a
  // log under another name may still agree with a position first.
  for (const DirEntry& entry : logs)
    if (status.ok() && line.Read.count(IdentityKey(entry.Info.Id)) == 0) status = FollowFile(pass, &line, entry, -1);
  const std::vector<DirEntry> deferred = std::move(line.Deferred);
  for (const DirEntry& entry : deferred)
    if (status.ok()) status = FollowFile(pass, &line, entry, -1);
  if (!status.ok()) return status;

  bool any = false;
  for (const DirEntry& entry : line.Entries) any |= MatchesPattern(line.Where, entry.Name);
  if (!any && !line.Where.Glob) pass->Sink->Missing();
  // A position goes only when its file is gone for sure: not while a file
  // of the line could not be read (it may hold its lines), nor while a file
  // of its identity stands there that this run did not get to look at (a
  // rotation moved it while the directory was read).
  bool open_positions = false;
  for (std::size_t k : line.Before) open_positions |= !pass->Known.Files[k].Taken;
  std::unordered_set<std::uint64_t> standing;
  if (open_positions) {
    std::vector<DirEntry> last;
    status = ListSteadily(line.Where.Dir, &last);
    if (status.IsNotFound()) status = Status();
    if (!status.ok()) return status;
    for (const DirEntry& entry : last)
      if (IsRegular(entry.Info)) standing.insert(IdentityKey(entry.Info.Id));
  }
  for (std::size_t k : line.Before) {
    KnownFile& known = pass->Known.Files[k];
    if (known.Taken) continue;
    const std::uint64_t id = IdentityKey(known.State);
    if (!line.Unreadable.empty() || (standing.count(id) > 0 && line.Read.count(id) == 0)) {
      Keep(pass, k);
      continue;
    }
    status = LetGo(pass, line, k);
    if (!status.ok()) return status;
  }
  return Status();
}

bool IsAbsolute(const std::string& path) {
  return !path.empty() && (path[0] == '/' || path[0] == '\\' ||
                           (path.size() > 1 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')));
}

// A line's key: its format and its path, a relative one from the board's
// directory, so that two boards sharing a data file with the same line
// (a copied control file) keep their positions apart. The key of the
// version before held the path as written: *earlier is that one.
std::string KeyOf(const DownloadLogLine& line, const LogFormat& format, const std::string& board, std::string* earlier) {
  const std::string word = format.Kind == LogFormatKind::kTemplate ? line.Format : LowerCase(line.Format);
  *earlier = word + " " + line.Path;
  if (IsAbsolute(line.Path) || board.empty()) return *earlier;
  const char separator = board.find('/') == std::string::npos && board.find('\\') != std::string::npos ? '\\' : '/';
  const bool ends = board.back() == '/' || board.back() == '\\';
  return word + " " + board + (ends ? "" : std::string(1, separator)) + line.Path;
}

Status OwnFiles(Pass* pass) {
  for (const std::string& name : pass->Input->OwnFiles) {
    if (name.empty()) continue;
    pass->OwnNames.push_back(name);
    FileInfo info;
    Status status = Lookup(name, &info);
    if (IsOutOfMemory(status) || status.Interrupted) return status;
    if (status.ok() && info.Kind == FileKind::kRegular) pass->Own.insert(IdentityKey(info.Id));
  }
  return Status();
}

}  // namespace

Status FollowDownloadLogs(const LogPassInput& input, const LogPositions& before, const LogSink& sink,
                          LogPositions* after, std::uint64_t* downloads) {
  *after = LogPositions();
  *downloads = 0;
  Pass pass;
  pass.Input = &input;
  pass.Sink = &sink;
  Status status = OwnFiles(&pass);
  std::string board;
  if (status.ok()) status = CurrentDirectory(&board);
  if (!status.ok()) return status;
  for (const LogSpecState& spec : before.Specs) {
    const std::size_t at = pass.Keys.size();
    pass.Keys.push_back(spec.Key);
    for (const LogFileState& state : spec.Files) {
      KnownFile file;
      file.State = state;
      file.Spec = at;
      file.Before = true;
      AddKnown(&pass.Known, std::move(file));
    }
  }
  pass.Recorded.resize(pass.Keys.size());
  std::vector<std::size_t> tonight;  // the lines read tonight, by their numbers
  for (const DownloadLogLine& line : *input.Lines) {
    std::string why;
    LogFormat format;
    LogLineSurvey survey;
    if (!ParseLogFormat(line.Format, &format, &why)) {
      sink.Line(survey);
      status = sink.Say("! " + why + ": " + line.Path);
      if (!status.ok()) return status;
      continue;
    }
    std::string earlier;
    const std::string key = KeyOf(line, format, board, &earlier);
    std::size_t spec = pass.Keys.size();
    for (std::size_t i = 0; i < pass.Keys.size(); ++i)
      if (pass.Keys[i] == key) spec = i;
    // Positions of the version before go on under the new key.
    for (std::size_t i = 0; spec == pass.Keys.size() && i < pass.Keys.size(); ++i)
      if (pass.Keys[i] == earlier && earlier != key) {
        pass.Keys[i] = key;
        spec = i;
      }
    survey.FormatRead = true;
    survey.Kind = format.Kind;
    survey.Known = spec < before.Specs.size();
    survey.Repeated = std::find(tonight.begin(), tonight.end(), spec) != tonight.end();
    sink.Line(survey);
    if (survey.Repeated) continue;
    if (spec == pass.Keys.size()) {
      pass.Keys.push_back(key);
      pass.Recorded.emplace_back();
    }
    tonight.push_back(spec);
    pass.Format = std::move(format);
    status = FollowLine(&pass, line, spec, survey.Known);
    if (!status.ok()) return status;
  }
  // Tonight's lines first, in their order, then those it did not read,
  // each with what it knows.
  std::vector<std::size_t> specs = tonight;
  for (std::size_t i = 0; i < pass.Keys.size(); ++i)
    if (std::find(tonight.begin(), tonight.end(), i) == tonight.end() && i < before.Specs.size()) specs.push_back(i);
  for (std::size_t spec : specs) {
    LogSpecState out;
    out.Key = pass.Keys[spec];
    for (std::size_t k : pass.Recorded[spec]) out.Files.push_back(pass.Known.Files[k].State);
    const bool read = std::find(tonight.begin(), tonight.end(), spec) != tonight.end();
    if (!read)
      for (const KnownFile& known : pass.Known.Files)
        if (known.Before && known.Spec == spec && !known.Taken) out.Files.push_back(known.State);
    after->Specs.push_back(std::move(out));
  }
  *downloads = pass.Downloads;
  return Status();
}

LogSink RunSink(DownloadList* list, bool* skipped) {
  LogSink sink;
  sink.Say = [](const std::string& message) { return LogMessage(message); };
  sink.Download = [list, skipped](std::string_view name) { return CountDownload(list, name, skipped); };
  sink.Line = [](LogLineSurvey) {};
  sink.File = [](const LogFileSurvey&) {};
  sink.Missing = [] {};
  sink.Elsewhere = [] {};
  return sink;
}

LogSink SurveySink(std::vector<LogLineSurvey>* survey) {
  LogSink sink;
  sink.Say = [survey](const std::string& message) {
    if (!survey->empty() && !message.empty() && message[0] == '!') survey->back().Problems.push_back(message);
    return Status();
  };
  sink.Download = [](std::string_view) { return Status(); };
  sink.Line = [survey](LogLineSurvey line) { survey->push_back(std::move(line)); };
  sink.File = [survey](const LogFileSurvey& file) {
    if (survey->empty()) return;
    LogFileSurvey entry = file;
    entry.After = survey->back().Problems.size();
    survey->back().Files.push_back(std::move(entry));
  };
  sink.Missing = [survey] {
    if (!survey->empty()) survey->back().Missing = true;
  };
  sink.Elsewhere = [survey] {
    if (!survey->empty()) ++survey->back().Elsewhere;
  };
  return sink;
}

}  // namespace qdx
