#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/JobHarness.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/RestorePlanning.h"
#include "tools/tqcass/RestoreScope.h"

// What tqcass says of a restore job, before it starts, at a stop and once
// it ended.
namespace TqCass {

class CLoggedErrors;

// The line that starts the restore (its job, mode, backup, target and point
// in time) and what the target loses, before the job does anything.
void PrintRestoreStart(int64_t jobId, const PlannedRestore& planned);

// What a restore job `jobId` stopped by a signal (`status` above 128) left
// that the stop could not put right: of a point-in-time restore whose data
// phase loaded, each node as its journal shows the replay and whether
// Cassandra runs on it; the nodes it could not start again.
void PrintRestoreStop(const TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan,
                      const TqRunner::JobResult& result, int status);

// The end of a restore job that ran: its summary, the replay of its commit
// logs, what its staging folder holds when it completed (or lost only the
// tables it left as they were), and why it did not complete. Returns the
// exit status.
int ReportRestore(const TqHarness::CJobHarness& harness, int64_t jobId,
                  const TqRunner::JobResult& result, const RestorePlan& plan,
                  const RestoreCounts& counts, CLoggedErrors& logged);

// The summary of a restore job: status, tasks, files and bytes restored of
// those to restore, and whether its tables were truncated.
void PrintRestoreSummary(const TqRunner::JobResult& job, const RestorePlan& plan,
                         const RestoreCounts& counts);

// "tables truncated" or "tables not truncated: <why>" for an in-place
// restore that asked for truncation; "" for any other. Tables truncated by a
// restore whose data phase did not complete may hold nothing restored;
// `running`: the job runs still (a run holds the home), so they hold what it
// has loaded so far.
std::string TruncationText(const RestorePlan& plan, const TqRunner::JobResult& job,
                           bool running = false);
// What follows from a truncation that did not happen as asked: when the
// restore loaded SSTables into the tables all the same, that the tables now
// hold their own rows beside the restored ones and what to do. None when
// the tables were truncated or were not to be. The nodes whose tables
// `job` could not reload are named apart: their restored files lie unloaded.
// When a stored piece of the backup is damaged, a rerun of it would load
// its SSTables a second time: the advice names the backup and its verify.
// A damaged piece whose item was left out of a restore that loaded the
// rest as asked (truncated or not, in any mode) gets the same advice in a
// "damaged:" line: every restore of that backup leaves it out.
std::vector<std::string> TruncationConsequences(const RestorePlan& plan,
                                                const TqRunner::JobResult& job);

// Whether restore job `job` of `plan` placed, and loaded where its mode
// loads, everything but what it left out for damaged stored pieces: it
// ended "Completed w/ one or more errors" with tables left as they were, no
// pending cause, and no failure but the SSTables and items left out.
bool LoadedAllButLeftOut(const RestorePlan& plan, const TqRunner::JobResult& job);

// The options of `plan` that say how and onto what it restores, which a
// restore of other tables the same way repeats: " --mode M" but in place,
// " --target-cluster C", " --map S=T" each, and " --no-truncate" in place
// without truncation ("" for a plain restore in place).
std::string RestoredAsOptions(const RestorePlan& plan);

}  // namespace TqCass
