/*
 * Setters write staged_ under mutex_, updateInfo copies staged_ over delivered_ and calls the
 * delivery hook, and the getters return copies. A test failure is a countdown kept per call.
 * ShouldFail ticks it down, and each failable call checks it first, so a failed call changes
 * nothing that is staged. Job-manager requests can never be made to fail.
 */
#include "platform/suite/TQBkpJobClient.h"

#include "platform/log/LogWriter.h"

// Called with mutex_ held. Every countdown for the call ticks once per call. For example, failCall
// with 1 and then with 3 gives [1,3]: this call fails and leaves [2], the next leaves [1], and the
// third fails again. Spent countdowns are dropped, and the map entry goes with the last one.
bool TQBkpJobClient::ShouldFail(Call call) {
  auto it = failures_.find(call);
  if (it == failures_.end()) return false;
  bool fail = false;
  for (int& countdown : it->second) {
    if (--countdown == 0) fail = true;
  }
  std::vector<int>& pending = it->second;
  // Walks backwards so that erasing index i does not shift entries still to be visited.
  for (size_t i = pending.size(); i-- > 0;) {
    if (pending[i] <= 0) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (pending.empty()) failures_.erase(it);
  return fail;
}

void TQBkpJobClient::failCall(Call call, int nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An nth below 1 is ignored.
  if (nth >= 1) failures_[call].push_back(nth);
}

bool TQBkpJobClient::setReferenceTime(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ShouldFail(kSetReferenceTime)) return false;
  staged_.hasReferenceTime = true;
  staged_.referenceTime = seconds;
  return true;
}

bool TQBkpJobClient::concatPhaseParams(const std::string& text, int action) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ShouldFail(kConcatPhaseParams)) return false;
  if (action == kPhaseParamsAppend) {
    staged_.phaseParams += text;
  } else if (action == kPhaseParamsReplace) {
    staged_.phaseParams = text;
  } else {
    return false;
  }
  return true;
}

void TQBkpJobClient::addJobManagerRequest(int request) {
  std::lock_guard<std::mutex> lock(mutex_);
  staged_.requests.push_back(request);
}

bool TQBkpJobClient::updateInfo(bool, void*) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ShouldFail(kUpdateInfo)) return false;
  // The count is kept apart because copying staged_ overwrites it with staged_'s own count, which
  // never grows.
  int updates = delivered_.updates + 1;
  delivered_ = staged_;
  delivered_.updates = updates;
  TQLOG(2, "Job %lld: job manager updated (reference time %lld, phase parameters [%s])",
        static_cast<long long>(getJobId()), static_cast<long long>(delivered_.referenceTime),
        delivered_.phaseParams.c_str());
  // The hook runs with mutex_ held, so it must not call this client's locking methods.
  if (deliveryHook_) deliveryHook_(delivered_);
  return true;
}

void TQBkpJobClient::setDeliveryHook(std::function<void(const JobManagerState&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  deliveryHook_ = std::move(hook);
}

TQBkpJobClient::JobManagerState TQBkpJobClient::getJobManagerState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

TQBkpJobClient::JobManagerState TQBkpJobClient::getStagedState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  JobManagerState state = staged_;
  // The count is taken from delivered_, since staged_ never counts updates.
  state.updates = delivered_.updates;
  return state;
}
