// POSIX side of the outcomes: errno's numbers and texts.
#include <errno.h>
#include <string.h>

#include <utility>

#include "platform/posix_shared.h"
#include "platform/status.h"

namespace qdx {

std::string ErrorText(int code) { return ::strerror(code); }

Status OutOfMemoryStatus(std::string what) { return ErrorStatus(ENOMEM, std::move(what)); }

bool IsOutOfMemory(const Status& status) { return status.Code == ENOMEM; }

Status NotRegularStatus(NodeKind node, std::string what) {
  int code = node == NodeKind::kLink ? ELOOP : node == NodeKind::kDirectory ? EISDIR : ENODEV;
  Status status = ErrorStatus(code, std::move(what));
  status.NotRegular = true;
  status.Node = node;
  return status;
}

Status Failure(int error, std::string what) {
  Status status = ErrorStatus(error, std::move(what));
  status.NotFound = error == ENOENT;
  return status;
}

}  // namespace qdx
