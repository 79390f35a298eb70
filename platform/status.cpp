#include "platform/platform.h"

#include <utility>

namespace qdx {

Status ErrorStatus(int code, std::string what) {
  Status status;
  // The exit code is the error number, so it must be neither 0 (success) nor
  // 255 (interruption), and must fit an exit code.
  status.Code = (code <= 0 || code >= 255) ? 5 : code;
  status.What = std::move(what);
  return status;
}

Status InterruptStatus() {
  Status status;
  status.Interrupted = true;
  return status;
}

}  // namespace qdx
