// Which identity: a download log is known by what it holds. A position
// applies to a file only when the file's bytes agree with it: its first
// bytes (up to 4 KiB, or as far as the file reaches when it is shorter, at
// one of its line ends), and the 4 KiB before the position when the file
// reaches that far. A file's device and inode are a hint only, for where to
// look first: the file system gives a freed one to the next new file, and a
// copy or a compressed copy has another.
//
// The known files are indexed by their fingerprints, so that finding the
// ones a file may agree with costs the file's first line ends, not the
// number of files known.
#ifndef QDXTOP_STATS_LOGS_IDENTITY_H_
#define QDXTOP_STATS_LOGS_IDENTITY_H_

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "stats/logs/lines.h"
#include "stats/logs/positions.h"

namespace qdx {

// The hashes of a file's first bytes at each of its line ends within the
// first 4 KiB, and at 4 KiB when it reaches that far.
struct HeadKeys {
  std::vector<LinePrefix> Keys;  // by length
  std::uint64_t Length = 0;      // of the head read, up to 4 KiB
  std::uint64_t LastLineEnd = 0; // within the head, 0 for none
};
HeadKeys KeysOf(std::string_view head);

// One number for a file's identity (or the identity a state names), for
// the sets and maps that look files up by it; equal identities give equal
// keys. The inode stays in the low bits as it is: the files of a directory
// listed in order mostly have inodes in order, and their keys then fall in
// neighbouring buckets, which a glob of a hundred thousand logs finds in
// the cache.
inline std::uint64_t IdentityKey(const FileId& id) { return id.Inode ^ id.Device * 0x9E3779B97F4A7C15ull; }
inline std::uint64_t IdentityKey(const LogFileState& state) { return IdentityKey(FileId{state.Device, state.Inode}); }

// The fingerprint of a file counted up to `offset`, from the bytes kept as
// it was read: Offset, Head, Tail and the prefixes of `state`.
void TakeFingerprint(const Edges& edges, std::uint64_t offset, LogFileState* state);

// A file the positions know, or that this run has recorded.
struct KnownFile {
  LogFileState State;
  std::size_t Spec = 0;  // its DOWNLOADLOG line, in the run's own numbering
  bool Before = false;   // from the positions this run found
  bool Taken = false;    // a file of tonight agreed with it, or it is kept as it is
};

struct KnownFiles {
  std::vector<KnownFile> Files;
  // By the hash of the first min(Offset, 4 KiB) bytes, and by those at the
  // line ends before: a file is looked up by the first at each of its own
  // line ends (it reaches as far), by the second at its last one only (it
  // is shorter), so that a header all logs begin with costs nothing.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> ByHead;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> ByPrefix;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> ById;
};
std::size_t AddKnown(KnownFiles* known, KnownFile file);
// The known files that a file with these first bytes may agree with, and
// those with its identity; each once, in the order they became known.
std::vector<std::size_t> Candidates(const KnownFiles& known, const HeadKeys& keys, const FileId& id);
// The known files of that identity, in the order they became known.
std::vector<std::size_t> WithIdentity(const KnownFiles& known, const FileId& id);
// Whether the open file's bytes agree with `state` as far as the file
// reaches; *reaches: it holds all of state.Offset (so it may go on past
// it). A state with nothing counted agrees with nothing by its bytes.
Status Agrees(LogBytes* bytes, const HeadKeys& keys, const LogFileState& state, bool* agrees, bool* reaches);
// Whether the file shares a part of what `state` held at its start or
// before its position, without agreeing with it whole: an edited copy.
Status AgreesInPart(LogBytes* bytes, const HeadKeys& keys, const LogFileState& state, bool* part);

}  // namespace qdx

#endif  // QDXTOP_STATS_LOGS_IDENTITY_H_
