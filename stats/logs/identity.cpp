/*
 * Matches a log file against remembered reading positions, by hashes of its first 4 KiB and of the
 * 4 KiB before the position, and by device and inode. TakeFingerprint makes the stored hashes and
 * AddKnown indexes them; for the file to be matched, KeysOf hashes the head at its line ends and
 * Candidates looks those keys up. A candidate is only a possible match, since map keys can collide
 * and identity says nothing of content, so Agrees or AgreesInPart has to compare the hashes
 * themselves.
 */
#include "stats/logs/identity.h"

#include <algorithm>

namespace qdx {

namespace {

std::uint64_t ContentKey(std::uint64_t length, std::uint64_t hash) { return hash ^ (length * 0x9E3779B97F4A7C15ull); }

// The binary search needs the keys in ascending length with no length twice, which is how KeysOf
// appends them.
bool HasKey(const HeadKeys& keys, std::uint64_t length, std::uint64_t hash) {
  auto at = std::lower_bound(keys.Keys.begin(), keys.Keys.end(), length,
                             [](const LinePrefix& key, std::uint64_t l) { return key.Length < l; });
  return at != keys.Keys.end() && at->Length == length && at->Hash == hash;
}

// The hash of the 4 KiB before `offset`; *reaches false when the file ends first.
Status TailHash(LogBytes* bytes, std::uint64_t offset, std::uint64_t* hash, bool* reaches) {
  std::string tail(static_cast<std::size_t>(kFingerprintBytes), '\0');
  std::size_t got = 0;
  // An offset below kFingerprintBytes would wrap the unsigned subtraction; both callers rule it
  // out first.
  Status status = ReadLogAt(bytes, offset - kFingerprintBytes, tail.data(), tail.size(), &got);
  *reaches = status.ok() && got == tail.size();
  if (*reaches) *hash = HashBytes(tail);
  return status;
}

}  // namespace

// One running hash gives a key at each newline: "ab\ncd" has Length 5, a single key of length 3
// and LastLineEnd 3, and its unfinished line gets no key.
HeadKeys KeysOf(std::string_view head) {
  HeadKeys keys;
  keys.Length = std::min<std::uint64_t>(head.size(), kFingerprintBytes);
  std::uint64_t hash = kHashStart;
  for (std::size_t i = 0; i < keys.Length; ++i) {
    hash = HashMore(hash, static_cast<unsigned char>(head[i]));
    if (head[i] == '\n') {
      keys.Keys.push_back(LinePrefix{static_cast<std::uint32_t>(i + 1), hash});
      keys.LastLineEnd = i + 1;
    }
  }
  // A full block is also keyed at its end in mid-line, because a state further on than that hashes
  // exactly this much as its Head.
  if (keys.Length == kFingerprintBytes && keys.LastLineEnd != kFingerprintBytes)
    keys.Keys.push_back(LinePrefix{static_cast<std::uint32_t>(kFingerprintBytes), hash});
  return keys;
}

void TakeFingerprint(const Edges& edges, std::uint64_t offset, LogFileState* state) {
  const std::size_t edge = static_cast<std::size_t>(std::min(offset, kFingerprintBytes));
  const std::string_view head = std::string_view(edges.Head).substr(0, edge);
  state->Offset = offset;
  state->Head = HashBytes(head);
  state->Tail = offset <= kFingerprintBytes ? state->Head : HashBytes(edges.Tail);
  state->Prefixes.clear();
  std::uint64_t hash = kHashStart;
  // The last byte is left out, since Head already covers the full length: "a\nb\n" at offset 4
  // stores only the prefix of length 2.
  for (std::size_t i = 0; i + 1 < head.size(); ++i) {
    hash = HashMore(hash, static_cast<unsigned char>(head[i]));
    if (head[i] == '\n') state->Prefixes.push_back(LinePrefix{static_cast<std::uint32_t>(i + 1), hash});
  }
  // The longest prefixes stay, the shortest go.
  if (state->Prefixes.size() > kMaxPrefixes)
    state->Prefixes.erase(state->Prefixes.begin(), state->Prefixes.end() - kMaxPrefixes);
}

std::size_t AddKnown(KnownFiles* known, KnownFile file) {
  const std::size_t at = known->Files.size();
  const LogFileState& state = file.State;
  // With nothing read there is no content to match, so such a file can be found by identity only.
  if (state.Kind != LogKind::kUnread && state.Offset > 0) {
    known->ByHead[ContentKey(std::min(state.Offset, kFingerprintBytes), state.Head)].push_back(at);
    for (const LinePrefix& prefix : state.Prefixes) known->ByPrefix[ContentKey(prefix.Length, prefix.Hash)].push_back(at);
  }
  known->ById[IdentityKey(state)].push_back(at);
  known->Files.push_back(std::move(file));
  return at;
}

std::vector<std::size_t> Candidates(const KnownFiles& known, const HeadKeys& keys, const FileId& id) {
  std::vector<std::size_t> found;
  auto add = [&](const std::vector<std::size_t>& list) { found.insert(found.end(), list.begin(), list.end()); };
  for (const LinePrefix& key : keys.Keys) {
    auto it = known.ByHead.find(ContentKey(key.Length, key.Hash));
    if (it != known.ByHead.end()) add(it->second);
    // Only a file shorter than the block can end before the start a state hashed; its last whole
    // line is then looked up among the stored prefixes.
    if (key.Length == keys.LastLineEnd && keys.Length < kFingerprintBytes) {
      it = known.ByPrefix.find(ContentKey(key.Length, key.Hash));
      if (it != known.ByPrefix.end()) add(it->second);
    }
  }
  auto it = known.ById.find(IdentityKey(id));
  if (it != known.ById.end()) add(it->second);
  // One file may turn up by head, prefix and identity at once; sorting puts repeats together for
  // unique and leaves the order of adding.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<std::size_t> WithIdentity(const KnownFiles& known, const FileId& id) {
  auto it = known.ById.find(IdentityKey(id));
  if (it == known.ById.end()) return {};
  std::vector<std::size_t> found;
  for (std::size_t k : it->second)
    if (known.Files[k].State.Device == id.Device && known.Files[k].State.Inode == id.Inode) found.push_back(k);
  return found;
}

Status Agrees(LogBytes* bytes, const HeadKeys& keys, const LogFileState& state, bool* agrees, bool* reaches) {
  *agrees = *reaches = false;
  if (state.Kind == LogKind::kUnread || state.Offset == 0) return Status();
  const std::uint64_t edge = std::min(state.Offset, kFingerprintBytes);
  if (keys.Length < edge) {
    // Shorter than the start the state hashes: a copy made before the
    // position, known by its lines.
    for (const LinePrefix& prefix : state.Prefixes)
      if (prefix.Length == keys.LastLineEnd && HasKey(keys, prefix.Length, prefix.Hash)) *agrees = true;
    return Status();
  }
  if (!HasKey(keys, edge, state.Head)) return Status();
  if (state.Offset <= kFingerprintBytes) {
    *agrees = *reaches = true;
    return Status();
  }
  std::uint64_t tail = 0;
  bool whole = false;
  // For Offset 10000 this reads bytes 5904 to 9999: a file of 9000 bytes agrees without reaching,
  // while a full read with another hash clears both.
  Status status = TailHash(bytes, state.Offset, &tail, &whole);
  if (!status.ok()) return status;
  // Not reaching the position: an early copy, as far as it goes.
  *agrees = !whole || tail == state.Tail;
  *reaches = whole && tail == state.Tail;
  return Status();
}

Status AgreesInPart(LogBytes* bytes, const HeadKeys& keys, const LogFileState& state, bool* part) {
  *part = false;
  if (state.Kind == LogKind::kUnread || state.Offset == 0) return Status();
  for (const LinePrefix& prefix : state.Prefixes)
    if (HasKey(keys, prefix.Length, prefix.Hash)) *part = true;
  // The tail alone can still match when the start differs, but unlike in Agrees a file ending
  // before the position does not count.
  if (*part || state.Offset <= kFingerprintBytes) return Status();
  std::uint64_t tail = 0;
  bool whole = false;
  Status status = TailHash(bytes, state.Offset, &tail, &whole);
  *part = status.ok() && whole && tail == state.Tail;
  return status;
}

}  // namespace qdx
