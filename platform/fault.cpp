#include "platform/fault.h"

namespace qdx {

namespace {
int fail_at_ = 0;
int error_ = 0;
int count_ = 0;
bool fired_ = false;
}  // namespace

void FaultArm(int fail_at, int error) {
  fail_at_ = fail_at;
  error_ = error;
  count_ = 0;
  fired_ = false;
}

int FaultCount() { return count_; }

bool FaultFired() { return fired_; }

bool FaultCheck(const char* operation, const std::string& name, Status* status) {
  ++count_;
  if (fail_at_ == 0 || count_ != fail_at_) return false;
  fired_ = true;
  *status = ErrorStatus(error_, std::string(operation) + " " + name);
  return true;
}

}  // namespace qdx
