#include "stats/merge.h"

#include "log/log.h"
#include "util/text_file.h"

namespace qdx {

const char kUpdateFile[] = "QDX.STA";

namespace {
constexpr std::size_t kBufferSize = 8192;

Status ApplyLine(DownloadList* list, const ShortText& line, bool* skipped) {
  // The first entry of a name in list order is the one LocateName stops at.
  if (DownloadEntry* found = FindName(*list, line)) {
    found->Count = static_cast<std::int32_t>(static_cast<std::uint32_t>(found->Count) + 1u);
    return LogMessage(": Updating " + line + " to " + ZeroPad(found->Count, 0));
  }
  ListPosition position = LocateName(list, line);
  DownloadEntry* entry = NewEntry(line, 1);
  if (entry == nullptr) {
    *skipped = true;
    return Status();
  }
  LinkAt(list, position, entry);
  return LogMessage(": Adding " + line);
}
}  // namespace

Status MergeUpdateFile(DownloadList* list, bool* opened, bool* skipped) {
  *opened = false;
  TextReader reader;
  if (!OpenTextReader(kUpdateFile, kBufferSize, &reader).ok())
    return LogMessage("! Unable to Open QDX.STA file, run QDX /S");
  Status status = LogMessage("# Reading update file QDX.STA");
  ShortText line;
  bool got = true;
  while (status.ok()) {
    status = ReadLine(&reader, &line, &got);
    if (!status.ok() || !got) break;
    status = ApplyLine(list, line, skipped);
  }
  Status closed = CloseTextReader(&reader);
  if (!status.ok()) return status;
  if (!closed.ok()) return closed;
  *opened = true;
  return Status();
}

}  // namespace qdx
