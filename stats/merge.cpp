#include "stats/merge.h"

#include <cerrno>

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

// Reads up to kBatch lines; *count is how many. A failing read ends the
// file after the lines already read, and its Status comes back.
Status ReadBatch(TextReader* reader, ShortText* lines, std::size_t* count) {
  *count = 0;
  while (*count < kBatch) {
    bool got = false;
    Status status = ReadLine(reader, &lines[*count], &got);
    if (!status.ok() || !got) return status;
    ++*count;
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
    message_.assign(": Updating ").append(line).append(" to ").append(ZeroPad(found->Count, 0));
    return LogMessage(message_);
  }
  DownloadEntry* entry = NewEntry(line, 1);
  if (entry == nullptr) {
    *skipped = true;
    return Status();
  }
  if (!InsertSorted(list, entry)) return ErrorStatus(ENOMEM, std::string("counting ") + kUpdateFile);
  message_.assign(": Adding ").append(line);
  return LogMessage(message_);
}
}  // namespace

Status MergeUpdateFile(DownloadList* list, bool* opened, bool* skipped) {
  *opened = false;
  TextReader reader;
  if (!OpenTextReader(kUpdateFile, kBufferSize, &reader).ok())
    return LogMessage("! Unable to Open QDX.STA file, run QDX /S");
  Status status = LogMessage("# Reading update file QDX.STA");
  ShortText lines[kBatch];
  std::string_view names[kBatch];
  DownloadEntry* found[kBatch];
  Status read;
  std::size_t count = kBatch;
  while (status.ok() && read.ok() && count == kBatch) {
    read = ReadBatch(&reader, lines, &count);
    for (std::size_t i = 0; i < count; ++i) names[i] = lines[i];
    if (!FindNames(list, names, count, found)) status = ErrorStatus(ENOMEM, std::string("counting ") + kUpdateFile);
    for (std::size_t i = 0; i < count && status.ok(); ++i) status = CountLine(list, lines[i], found[i], skipped);
  }
  if (status.ok()) status = read;
  Status closed = CloseTextReader(&reader);
  if (!status.ok()) return status;
  if (!closed.ok()) return closed;
  *opened = true;
  return Status();
}

}  // namespace qdx
