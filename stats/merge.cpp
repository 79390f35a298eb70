#include "stats/merge.h"

#include <array>

#include "log/log.h"
#include "util/text_file.h"

namespace qdx {

const char kUpdateFile[] = "QDX.STA";

namespace {
// Data and update files of a large board run to tens of megabytes; each
// buffer refill is a system call.
constexpr std::size_t kBufferSize = 65536;
// One message per line of a file that may hold millions: built in one buffer.
ShortText message_;

Status ApplyLine(DownloadList* list, const ShortText& line, std::uint64_t hash, bool* skipped) {
  // The first entry of a name in list order is the one LocateName stops at.
  if (DownloadEntry* found = FindHashedName(list, line, hash)) {
    found->Count = static_cast<std::int32_t>(static_cast<std::uint32_t>(found->Count) + 1u);
    message_.assign(": Updating ").append(line).append(" to ").append(ZeroPad(found->Count, 0));
    return LogMessage(message_);
  }
  ListPosition position = LocateName(list, line);
  DownloadEntry* entry = NewEntry(line, 1);
  if (entry == nullptr) {
    *skipped = true;
    return Status();
  }
  LinkAt(list, position, entry);
  message_.assign(": Adding ").append(line);
  return LogMessage(message_);
}
}  // namespace

Status CountUpdateLines(TextReader* reader, DownloadList* list, bool* skipped, std::uint64_t* lines) {
  // Each line is looked up in a table far larger than the cache: reading a
  // few lines ahead lets a line's table slot, then its entry, arrive while
  // the lines before it are applied. A failing read ends the file after the
  // lines already read.
  std::array<ShortText, 8> ring;
  std::array<std::uint64_t, 8> hashes;
  constexpr std::size_t kEntryAhead = 4;
  std::size_t first = 0, count = 0;
  Status status, read;
  bool end = false;
  *lines = 0;
  auto fill = [&] {
    while (count < ring.size() && !end) {
      std::size_t at = (first + count) % ring.size();
      bool got = false;
      read = ReadLine(reader, &ring[at], &got);
      if (!read.ok() || !got) {
        end = true;
        break;
      }
      // Blanks around a name are no part of it, and a line of none is no
      // download.
      TrimBlanks(&ring[at]);
      if (ring[at].empty()) continue;
      hashes[at] = NameHash(ring[at]);
      PrefetchSlot(*list, hashes[at]);
      ++count;
    }
  };
  fill();
  while (status.ok() && count > 0) {
    if (count > kEntryAhead) PrefetchEntry(*list, hashes[(first + kEntryAhead) % ring.size()]);
    status = ApplyLine(list, ring[first], hashes[first], skipped);
    ++*lines;
    first = (first + 1) % ring.size();
    --count;
    fill();
  }
  if (status.ok()) status = read;
  return status;
}

Status MergeUpdateFile(const std::string& name, const std::string& shown, DownloadList* list, TextReader* reader,
                       bool* opened, bool* skipped) {
  *opened = false;
  if (!OpenTextReader(name, kBufferSize, reader).ok()) return LogMessage("! Unable to Open QDX.STA file, run QDX /S");
  Status status = LogMessage("# Reading update file " + shown);
  std::uint64_t lines = 0;
  if (status.ok()) status = CountUpdateLines(reader, list, skipped, &lines);
  if (!status.ok()) {
    CloseTextReader(reader);
    return status;
  }
  *opened = true;
  return Status();
}

}  // namespace qdx
