/*
 * Two checks made before a restore starts, each returning "" when it has nothing to say.
 * HeldTakeoverProblem refuses a restore onto a cluster where a listed job left a token takeover
 * neither finished nor undone, naming its nodes and those where Cassandra runs. RerunScope, for a
 * restore that asks for truncation, looks for the newest earlier record of the same restore. When
 * that run did not complete and did not truncate, it returns a line saying this rerun truncates
 * nothing either.
 */
#include "tools/tqcass/RestoreRerunChecks.h"

#include <algorithm>
#include <vector>

#include "tools/lib/LeftoverRecovery.h"
#include "tools/tqcass/RestoreRecord.h"

namespace TqCass {

namespace {

// Joins with ", ": {"n1", "n2"} gives "n1, n2"; an empty list gives "".
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// An empty target cluster means the home's primary cluster.
std::string TargetName(const TqHarness::CJobHarness& harness, const RestorePlan& plan) {
  return plan.targetCluster.empty() ? harness.State().clusterName : plan.targetCluster;
}

template <typename T>
std::vector<T> Sorted(std::vector<T> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// Whether `earlier` restores what `plan` restores, where it does, the same
// way: what the user asked, whatever the truncation came to.
bool SameRestore(const RestorePlan& earlier, const RestorePlan& plan, const std::string& primary) {
  // Maps an empty target to the primary, so a plan with no target and one naming the primary
  // compare equal.
  const auto target = [&primary](const RestorePlan& p) {
    return p.targetCluster.empty() ? primary : p.targetCluster;
  };
  // Compares only what was asked; truncate, stage and what the run recorded are left out.
  return earlier.backupJob == plan.backupJob && earlier.mode == plan.mode &&
         earlier.toTime == plan.toTime && earlier.replaceDeadNode == plan.replaceDeadNode &&
         target(earlier) == target(plan) && Sorted(earlier.keyspaces) == Sorted(plan.keyspaces) &&
         Sorted(earlier.nodeMap) == Sorted(plan.nodeMap);
}

}  // namespace

std::string HeldTakeoverProblem(const TqHarness::CJobHarness& harness, const RestorePlan& plan) {
  const std::string target = TargetName(harness, plan);
  TqHarness::HarnessCluster cluster;
  // A target that is not a cluster of the home gives no refusal here.
  if (!harness.State().FindCluster(target, cluster)) return std::string();
  const TqHarness::CLeftoverRecovery leftovers(harness.SuiteHome(), harness.State());
  // The first job, in the order Jobs() gives, that left takeovers on this cluster decides the
  // message.
  for (int64_t job : harness.Jobs()) {
    std::vector<std::string> held, running;
    for (const auto& node : leftovers.TakeoversLeft(job)) {
      // Only takeovers on the target's cluster file count.
      if (node.clusterFile != cluster.clusterFile) continue;
      held.push_back(node.node);
      if (node.runs) running.push_back(node.node);
    }
    if (held.empty()) continue;
    std::string text = "restore refused: job " + std::to_string(job) +
                       " left the token takeover of " + Joined(held) + " of " + target +
                       " neither finished nor undone, and its records would still be acted on "
                       "over what this restore puts there; ";
    if (!running.empty()) {
      text += "stop Cassandra on " + Joined(running) +
              " first (it runs since), then the next command that takes the home's lock "
              "finishes or undoes the takeover on all of them together; run the restore after "
              "that";
    } else {
      text += "the line of job " + std::to_string(job) +
              " above says what lets a later command finish or undo it; run the restore after that";
    }
    return text;
  }
  return std::string();
}

std::string RerunScope(const TqHarness::CJobHarness& harness, const RestorePlan& plan) {
  // Without truncation, a rerun has nothing to narrow.
  if (!plan.truncate) return std::string();
  const std::string primary = harness.State().clusterName;
  std::vector<int64_t> jobs = harness.Jobs();
  // Newest job id first, so the latest matching record decides.
  std::sort(jobs.rbegin(), jobs.rend());
  for (int64_t job : jobs) {
    RestorePlan earlier;
    if (!ReadRestorePlan(harness.Home(), job, earlier) || !SameRestore(earlier, plan, primary)) {
      continue;
    }
    TqRunner::JobResult record;
    // A read error, a completed run, or an earlier run that truncated itself all end the search
    // with no message.
    if (harness.ReadJob(job, record).IsError() || record.Completed() || earlier.truncate) {
      return std::string();
    }
    const std::string id = std::to_string(job);
    return "no table is truncated: job " + id +
           ", a run of this restore that did not complete, truncated none" +
           (earlier.emptied.empty() ? std::string()
                                    : " (" + Joined(earlier.emptied) +
                                          (earlier.emptied.size() == 1 ? " was" : " were") +
                                          " emptied for a token takeover instead)") +
           ", and a rerun changes no more than the run it repeats, whose truncation would reach "
           "every node of " +
           TargetName(harness, plan) + " (as with --no-truncate)";
  }
  return std::string();
}

}  // namespace TqCass
