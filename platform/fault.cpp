#include "platform/fault.h"

#include <cstdlib>

namespace qdx {

namespace {
int fail_at_ = 0;
int error_ = 0;
int count_ = 0;
bool fired_ = false;
std::string what_;
int action_at_ = 0;
void (*action_)(const std::string& what) = nullptr;
bool refuse_no_replace_ = false;
}  // namespace

void FaultRefuseNoReplace(bool refuse) { refuse_no_replace_ = refuse; }

bool FaultNoReplaceRefused() { return refuse_no_replace_; }

void FaultArm(int fail_at, int error) {
  fail_at_ = fail_at;
  error_ = error;
  count_ = 0;
  fired_ = false;
  what_.clear();
}

int FaultCount() { return count_; }

bool FaultFired() { return fired_; }

const std::string& FaultWhat() { return what_; }

void FaultAtOperation(int at, void (*action)(const std::string& what)) {
  action_at_ = at;
  action_ = action;
}

void FaultDie(const std::string&) { std::_Exit(kFaultDieCode); }

bool FaultCheck(const char* operation, const std::string& name, Status* status) {
  ++count_;
  if (action_at_ != 0 && count_ == action_at_ && action_ != nullptr) {
    action_at_ = 0;
    action_(std::string(operation) + " " + name);
  }
  if (fail_at_ == 0 || count_ != fail_at_) return false;
  fired_ = true;
  what_ = std::string(operation) + " " + name;
  *status = ErrorStatus(error_, what_);
  return true;
}

}  // namespace qdx
