// What every system's files share: built on the interface alone.
#include "platform/files.h"

namespace qdx {

Status WriteWholeNewFile(FileHandle* file, const std::string& text) {
  Status status = WriteAll(*file, text.data(), text.size());
  if (status.ok()) status = Sync(*file);
  const std::string name = file->Name;
  Status closed = Close(file);
  if (status.ok()) status = closed;
  if (!status.ok()) IgnoreStatus(Remove(name));
  return status;
}

Status ReadStoredFile(const std::string& name, std::uint64_t max, std::string* text, bool* found,
                      std::string* unreadable) {
  text->clear();
  *found = false;
  unreadable->clear();
  FileHandle file;
  Status status = OpenRead(name, &file);
  if (status.IsNotFound()) return Status();
  *found = true;
  if (IsOutOfMemory(status) || status.Interrupted) return status;
  if (!status.ok()) {
    *unreadable = FailureReason(status);
    return Status();
  }
  char block[65536];
  std::size_t got = 0;
  do {
    status = ReadSome(file, block, sizeof block, &got);
    if (status.ok()) text->append(block, got);
  } while (status.ok() && got > 0 && text->size() <= max);
  Status closed = Close(&file);
  if (status.ok()) status = closed;
  if (!status.ok()) {
    if (IsOutOfMemory(status) || status.Interrupted) return status;
    *unreadable = FailureReason(status);
  } else if (text->size() > max) {
    *unreadable = "it is larger than a run ever writes it";
  }
  if (!unreadable->empty()) text->clear();
  return Status();
}

}  // namespace qdx
