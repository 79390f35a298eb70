#include "platform/platform.h"

#include <utility>

namespace qdx {

Status ErrorStatus(int code, std::string what) {
  Status status;
  // The exit code is the error number, so it must be neither 0 (success) nor
  // 255 (interruption), and must fit an exit code.
  status.Code = (code <= 0 || code >= 255) ? 5 : code;
  if (code >= 255) status.SystemCode = code;
  status.What = std::move(what);
  return status;
}

Status InterruptStatus() {
  Status status;
  status.Interrupted = true;
  return status;
}

std::string ReportText(const Status& status) {
  std::string report = "Runtime error " + std::to_string(status.Code) + ": ";
  // The exit code could not carry the system's number: the report names the
  // real error, so that the sysop can look it up.
  if (status.SystemCode != 0)
    report += "system error " + std::to_string(status.SystemCode) + ": " + ErrorText(status.SystemCode);
  else
    report += ErrorText(status.Code);
  return report + " (" + status.What + ")";
}

}  // namespace qdx
