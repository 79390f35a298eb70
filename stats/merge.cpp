#include "stats/merge.h"

#include "log/log.h"
#include "util/text_file.h"

namespace qdx {

const char kUpdateFile[] = "QDX.STA";

namespace {
// Data and update files of a large board run to tens of megabytes; each
// buffer refill is a system call.
constexpr std::size_t kBufferSize = 65536;
// Lines are read and looked up this many at a time: each lookup waits on
// memory, and the list overlaps the waits of one batch.
constexpr std::size_t kBatch = 64;
// One message per line of a file that may hold millions: built in one buffer.
ShortText message_;

// Reads up to kBatch names; *count is how many. Blanks around a name are no
// part of it, and a line of none is no download. A failing read ends the
// file after the lines already read, and its Status comes back.
Status ReadBatch(TextReader* reader, ShortText* lines, std::size_t* count) {
  *count = 0;
  while (*count < kBatch) {
    bool got = false;
    Status status = ReadLine(reader, &lines[*count], &got);
    if (!status.ok() || !got) return status;
    TrimBlanks(&lines[*count]);
    if (!lines[*count].empty()) ++*count;
  }
  return Status();
}

// found is the first entry of the line's name as it was before the lines
// ahead of it in the batch were counted.
Status CountLine(DownloadList* list, const ShortText& line, DownloadEntry* found, bool* skipped) {
  // A line ahead of this one in its batch may have added the name.
  if (found == nullptr) found = FindName(list, line);
  if (found != nullptr) {
    found->Count = static_cast<std::int32_t>(static_cast<std::uint32_t>(found->Count) + 1u);
    message_.assign(": Updating ").append(line).append(" to ");
    AppendNumber(&message_, found->Count);
    return LogMessage(message_);
  }
  DownloadEntry* entry = NewEntry(line, 1);
  if (entry == nullptr) {
    *skipped = true;
    return Status();
  }
  if (!InsertSorted(list, entry)) return OutOfMemoryStatus(std::string("counting ") + kUpdateFile);
  message_.assign(": Adding ").append(line);
  return LogMessage(message_);
}
}  // namespace

Status CountUpdateLines(TextReader* reader, DownloadList* list, bool* skipped, std::uint64_t* lines) {
  ShortText names[kBatch];
  std::string_view views[kBatch];
  DownloadEntry* found[kBatch];
  Status status, read;
  std::size_t count = kBatch;
  *lines = 0;
  while (status.ok() && read.ok() && count == kBatch) {
    read = ReadBatch(reader, names, &count);
    for (std::size_t i = 0; i < count; ++i) views[i] = names[i];
    if (!FindNames(list, views, count, found)) status = OutOfMemoryStatus(std::string("counting ") + kUpdateFile);
    for (std::size_t i = 0; i < count && status.ok(); ++i) {
      status = CountLine(list, names[i], found[i], skipped);
      ++*lines;
    }
  }
  if (status.ok()) status = read;
  return status;
}

Status MergeUpdateFile(const std::string& name, const std::string& shown, DownloadList* list, TextReader* reader,
                       bool* opened, bool* skipped) {
  *opened = false;
  Status opening = OpenTextReader(name, kBufferSize, reader);
  if (IsOutOfMemory(opening)) return opening;
  if (!opening.ok()) return LogMessage("! Unable to Open QDX.STA file, run QDX /S");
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
