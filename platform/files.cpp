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

}  // namespace qdx
