/*
 * Counting reports lets Pass tell unchanged figures from new ones; the sink runs with the lock
 * held.
 */
#include "platform/runner/StreamProgress.h"

namespace TqRunner {

void CStreamProgress::Record(const TqDataMover::SRestoreProgress& progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  latest_ = progress;
  ++recorded_;
}

bool CStreamProgress::Pass(const Sink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Equal counts mean no report arrived since the last pass, so nothing is sent.
  if (passed_ == recorded_) return false;
  passed_ = recorded_;
  sink(latest_);
  return true;
}

}  // namespace TqRunner
