#include "platform/status.h"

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

std::string FailureReason(const Status& status) {
  NodeKind node = status.Node;
  // A refusal built by hand from its code alone still reads as one.
  if (status.NotRegular && node == NodeKind::kNone) {
    Status link = NotRegularStatus(NodeKind::kLink, "");
    Status directory = NotRegularStatus(NodeKind::kDirectory, "");
    node = status.Code == link.Code ? NodeKind::kLink
           : status.Code == directory.Code ? NodeKind::kDirectory
                                           : NodeKind::kDevice;
  }
  if (status.NotRegular) {
    switch (node) {
      case NodeKind::kLink: return "a symbolic link, not a regular file";
      case NodeKind::kFifo: return "a FIFO, not a regular file";
      case NodeKind::kDevice: return "a device, not a regular file";
      case NodeKind::kSocket: return "a socket, not a regular file";
      case NodeKind::kDirectory:
      case NodeKind::kNone: break;
    }
  }
  return ErrorText(status.SystemCode != 0 ? status.SystemCode : status.Code);
}

}  // namespace qdx
