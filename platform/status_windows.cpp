// Windows side of the outcomes: the system's numbers and texts.
#include <utility>

#include "platform/status.h"
#include "platform/windows_shared.h"

namespace qdx {

namespace {
// ERROR_DISK_QUOTA_EXCEEDED, which MinGW-w64's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;
}  // namespace

Status Failure(DWORD error, const char* operation, const std::string& what) {
  int code = static_cast<int>(error);
  if (error == kDiskQuotaExceeded || error == ERROR_NOT_ENOUGH_QUOTA) {
    code = ERROR_DISK_FULL;
  } else if (error == 0 || error >= 255) {
    std::string op(operation);
    code = op == "reading" ? ERROR_READ_FAULT : op == "writing" ? ERROR_WRITE_FAULT : ERROR_GEN_FAILURE;
  }
  Status status = ErrorStatus(code, what);
  if (error != 0 && static_cast<int>(error) != code) status.SystemCode = static_cast<int>(error);
  status.NotFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  status.Busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  return status;
}

Status LastFailure(const char* operation, const std::string& name) {
  return Failure(::GetLastError(), operation, std::string(operation) + " " + name);
}


Status OutOfMemoryStatus(std::string what) { return ErrorStatus(ERROR_NOT_ENOUGH_MEMORY, std::move(what)); }

bool IsOutOfMemory(const Status& status) {
  return status.Code == ERROR_NOT_ENOUGH_MEMORY || status.Code == ERROR_OUTOFMEMORY;
}

std::string ErrorText(int code) {
  char buffer[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                             sizeof buffer, nullptr);
  std::string text(buffer, n);
  // The system's texts end in a full stop and CR LF; the report goes on
  // after the text on the same line.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}


Status NotRegularStatus(NodeKind node, std::string what) {
  // A directory is refused as CreateFile refuses it; the others get numbers
  // of their own that an exit code can carry.
  int code = node == NodeKind::kLink        ? ERROR_NOT_SUPPORTED
             : node == NodeKind::kDirectory ? ERROR_ACCESS_DENIED
                                            : ERROR_INVALID_FUNCTION;
  Status status = ErrorStatus(code, std::move(what));
  status.NotRegular = true;
  status.Node = node;
  return status;
}

}  // namespace qdx
