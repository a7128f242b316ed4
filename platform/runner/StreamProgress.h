#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/datamover/RestoreDataMover.h"

namespace TqRunner {

// The latest totals one restore stream's data mover reported. The mover
// reports after every item; keeping the figures here costs its thread a lock
// nobody else holds but for a moment, and wakes no one. Whoever passes them
// on (the phase's main loop on its timer, the stream itself when a task
// ends) calls Pass, which hands on the figures only when they changed since
// the last pass, under the same lock: the events of one stream never go back
// in time, and the figures of a pass are never older than those of the pass
// before.
class CStreamProgress {
 public:
  typedef std::function<void(const TqDataMover::SRestoreProgress&)> Sink;

  void Record(const TqDataMover::SRestoreProgress& progress);
  // Hands the latest figures to `sink` when they changed since the last
  // pass; true when it did.
  bool Pass(const Sink& sink);

 private:
  std::mutex mutex_;
  TqDataMover::SRestoreProgress latest_;
  uint64_t recorded_ = 0;  // reports recorded
  uint64_t passed_ = 0;    // reports covered by the last pass
};

}  // namespace TqRunner
