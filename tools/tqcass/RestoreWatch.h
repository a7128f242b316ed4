#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/runner/RunnerTypes.h"
#include "tools/tqcass/LoggedErrors.h"

namespace TqHarness {
class CJobHarness;
}

namespace TqCass {

// Follows a restore job while it runs, from the job's log lines and the
// runner's phase events: a token takeover's target nodes as each is
// stopped and emptied and as each runs again (said among the progress
// lines while no stop was asked), and, once a stop is asked, what the
// restore had already done to the data that the stop does not undo: the
// tables truncated before the data phase loaded anything, the target nodes
// emptied; once the stop has ended, what those nodes hold.
class CRestoreWatch {
 public:
  // `say` prints a line among the progress lines; `emptied` is called with
  // every node whose emptying begins, under the log's lock (it must not
  // log).
  CRestoreWatch(int64_t jobId, std::function<void(const std::string&)> say,
                std::function<void(const std::string&)> emptied);
  ~CRestoreWatch();
  CRestoreWatch(const CRestoreWatch&) = delete;
  CRestoreWatch& operator=(const CRestoreWatch&) = delete;

  // `inner` with the data phase's end noted first.
  std::function<void(const TqRunner::RunnerEvent&)> Observe(
      std::function<void(const TqRunner::RunnerEvent&)> inner);

  // The truncation as logged so far (CLoggedErrors::OnTruncation).
  void NoteTruncation(const CLoggedErrors::TruncationRecord& truncation);

  // The stop was asked: says on standard error, at once, what the restore
  // had emptied. From now on the stop's own lines speak of the nodes.
  void AtStop();

  // The run returned: `say` and `emptied` are not called again.
  void EndRun();

  // After a stop, once the run returned: says the target nodes whose
  // emptying began after AtStop (a takeover under way on another node goes
  // on to its end), then what each emptied node holds now: one that runs
  // again serves the SSTable files the restore placed there (its start
  // loaded them), any other holds nothing restored.
  void SayAfterStop(const TqHarness::CJobHarness& harness);

  // The target nodes whose emptying began, in that order.
  std::vector<std::string> Emptied();

 private:
  struct State {
    std::mutex mutex;  // taken under the log's lock, never the other way
    int64_t jobId = 0;
    bool stopping = false;
    bool dataLoaded = false;
    CLoggedErrors::TruncationRecord truncation;
    std::vector<std::string> emptied;
    // The emptied nodes that ran again since: they loaded what was placed.
    std::set<std::string> runAgain;
    // The emptied nodes the stop named.
    std::set<std::string> named;
    std::function<void(const std::string&)> say;
    std::function<void(const std::string&)> onEmptied;
  };
  int sink_ = -1;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace TqCass
