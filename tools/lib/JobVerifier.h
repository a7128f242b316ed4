#pragma once

#include <string>
#include <vector>

#include "platform/base/QiError.h"
#include "platform/runner/RunnerTypes.h"
#include "tools/lib/HarnessState.h"
#include "tools/lib/HarnessTypes.h"

namespace TqHarness {

// Checks what a backup job stored against what it was asked to store:
//   - every entry of every node's numbered collect files ("Collect%s%d.tqf"
//     in the node's job results folder) is an item of the job in the index,
//     complete, and a regular file holds the same bytes as the file it was
//     read from (CArchiveStore::VerifyItem), while that path holds the same
//     file (size, modification time and first piece's digest as stored;
//     else, another file put under the name since, the item is read back
//     against its checksums); a file no longer on disk (the
//     post-operations phase cleared the snapshot or deleted the backed-up
//     incremental file) is, when it is an SSTable's component, compared with
//     its table's SSTable file of the same name, of which it was a hard link,
//     when that is still there and holds its bytes, else read back against
//     its checksums (a later restore may have put another SSTable under the
//     name); a file this process may not read is said as such, no verdict;
//   - for a full data job, every file of the job's snapshots that is still on
//     disk is stored (snapshots "<subclient>TQsnapshot<job id>");
//   - the job completed (a job recorded as running that no run holds the
//     home for was interrupted).
class CJobVerifier {
 public:
  CJobVerifier(std::string suiteHome, const CHarnessState& state)
      : suiteHome_(std::move(suiteHome)), state_(state) {}

  // Error only when the store cannot be read; what does not match is in
  // report.problems. `interrupted`: the job is recorded as running while no
  // run holds the home (CJobHarness::Interrupted).
  CQiError Verify(const TqRunner::JobResult& job, VerifyReport& report,
                  bool interrupted = false) const;

  // Why a job that did not complete is not verified: "the job ended
  // <status>", that it is still running, or how an interrupted one ended.
  static std::string NotCompleted(const TqRunner::JobResult& job, bool interrupted);

  // What the job's post-operations phase left on each node: snapshots of
  // the subclient, listed files gone, files it could not delete.
  std::vector<CleanupState> CleanupStateOf(int64_t jobId) const;

  // The files of the job's snapshots on the nodes' disks now, sorted; the
  // entries of the data folders that could not be read go to `skipped`.
  static std::vector<std::string> SnapshotFiles(const CHarnessState& state, int64_t jobId,
                                                std::vector<VerifyProblem>* skipped = nullptr);

 private:
  std::string suiteHome_;
  const CHarnessState& state_;
};

}  // namespace TqHarness
