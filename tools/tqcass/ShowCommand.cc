// "tqcass show <job>": a job's status, times, phases, nodes, stored items and
// events.

#include <cstdio>

#include "tools/lib/ErrorText.h"
#include "tools/lib/JobVerifier.h"
#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/CommandTable.h"
#include "tools/tqcass/RestoreChecks.h"
#include "tools/tqcass/RestoreRecord.h"
#include "tools/tqcass/RestoreReport.h"

namespace TqCass {

namespace {

// The state of the job's agent on a node, worded so that it cannot be read
// as the node's Cassandra: "node node1 agent ended".
const char* AgentStateName(int state) {
  switch (state) {
    case DistributedQEL::NODE_NEW:
      return "new";
    case DistributedQEL::NODE_STARTING:
      return "starting";
    case DistributedQEL::NODE_RUNNING:
      return "running";
    case DistributedQEL::NODE_STOPPING:
      return "ending";
    case DistributedQEL::NODE_STOPPED:
      return "ended";
  }
  return "unknown";
}

// What the commit-log phase of a restore to a point in time did, as its
// phase recorded it; a replay that ended otherwise than complete is said per
// node below it (`perNode`).
std::string ReplayText(const TqRunner::JobResult& job, bool interrupted, bool perNode) {
  if (interrupted) {
    return "the job was interrupted: the commit logs may not have been replayed up to it";
  }
  const int replay = PhaseStatusOf(job, "CassandraLogRestore");
  if (replay == PHASE_COMPLETE) return "commit logs replayed up to it";
  if (replay == 0) {
    // A stopped job starts no phase after the stop.
    const std::string ended = JobWasStopped(job) ? "was stopped" : "ended";
    return PhaseStatusOf(job, "restore") == PHASE_COMPLETE
               ? "the job " + ended + " before its commit-log replay: no commit log was replayed"
               : "the job " + ended + " in its data phase: no commit log was replayed";
  }
  return std::string("the commit-log replay ended ") + TqRunner::PhaseStatusName(replay) +
         (perNode ? "; per node:" : "");
}

// Whether `show` says the replay of `job` per node: its commit-log phase
// ran and did not complete.
bool ReplayPerNode(const TqRunner::JobResult& job, bool interrupted) {
  const int replay = PhaseStatusOf(job, "CassandraLogRestore");
  return !interrupted && replay != 0 && replay != PHASE_COMPLETE;
}

class CShowCommand : public CTqcassCommand {
 public:
  const char* Name() const override { return "show"; }
  const char* Summary() const override {
    return "A job's status, times, phases, nodes, stored items and events";
  }
  Access HomeAccess() const override { return kReads; }
  void Define(CLI::App& command) override {
    AddNumber(command, "job", jobId_, 1, INT64_MAX, "The job's number")->required();
  }
  int Run(CCommandContext& context) override {
    TqHarness::CJobHarness& harness = context.Harness();
    TqRunner::JobResult job;
    if (!CCommandContext::Check(harness.ReadJob(jobId_, job))) return kFailed;
    const StoreStats stats = StatsOf(harness.SuiteHome(), jobId_);
    RestorePlan plan;
    const bool restore = ReadRestorePlan(harness.Home(), jobId_, plan);
    std::printf("job %lld: %s %s, attempt %d\n", jobId_, job.jobType.c_str(),
                restore ? plan.mode.c_str() : KindName(stats), job.attempt);
    // Read as `jobs` reads it: recorded as running while no run holds the
    // home, the job was interrupted.
    if (harness.Interrupted(job)) {
      std::printf(
          "  status:  Interrupted (its run was stopped at once or killed before it recorded its "
          "end; the next command that takes the home's lock marks it failed and puts right what "
          "it left)\n");
      std::printf("  started: %s\n  ended:   not recorded\n", TimeText(job.startTime).c_str());
    } else {
      std::printf("  status:  %s\n", TqRunner::PhaseStatusName(job.status));
      std::printf("  started: %s\n  ended:   %s\n", TimeText(job.startTime).c_str(),
                  TimeText(job.endTime).c_str());
    }
    if (restore) {
      std::string selection;
      for (const auto& name : plan.keyspaces) selection += (selection.empty() ? "" : ", ") + name;
      const bool running = job.status == TqRunner::kJobRunning && !harness.Interrupted(job);
      const std::string truncation = TruncationText(plan, job, running);
      std::printf("  restore: %s of backup job %lld, %s, %s\n", plan.mode.c_str(),
                  static_cast<long long>(plan.backupJob),
                  selection.empty() ? "everything" : selection.c_str(),
                  plan.mode != "in-place" ? ("staging " + plan.stage).c_str()
                  : !truncation.empty()   ? truncation.c_str()
                                          : "tables not truncated");
      if (plan.recorded) {
        std::printf(
            "  restored: %llu files, %s\n", static_cast<unsigned long long>(plan.restoredFiles),
            TqHarness::CProgressReporter::FormatBytes(static_cast<double>(plan.restoredBytes))
                .c_str());
      }
      // The tables left as they were, where the line above did not name
      // them (no truncation was asked, or another mode).
      if (!plan.leftOutTables.empty() &&
          (plan.mode != "in-place" || truncation.find(" left as ") == std::string::npos)) {
        const bool one = plan.leftOutTables.size() == 1;
        std::printf("  left as %s: %s (an SSTable of %s was left out of the restore)\n",
                    one ? "it was" : "they were", ListedNames(plan.leftOutTables, 10).c_str(),
                    one ? "it" : "each");
      }
      for (const std::string& cause : plan.causes) std::printf("  failed:  %s\n", cause.c_str());
      if (plan.toTime != 0) {
        const bool interrupted = harness.Interrupted(job);
        std::vector<NodeReplay> nodes;
        const bool perNode =
            ReplayPerNode(job, interrupted) && NodeReplays(harness, jobId_, plan, nodes);
        std::printf("  point in time: %s (%s)\n", TimeText(plan.toTime).c_str(),
                    ReplayText(job, interrupted, perNode).c_str());
        for (const NodeReplay& node : nodes) {
          std::printf("    %s\n", NodeReplayText(node, plan.toTime).c_str());
        }
      }
      if (!plan.emptied.empty()) {
        std::string emptied;
        for (const std::string& node : plan.emptied) {
          emptied += (emptied.empty() ? "" : ", ") + node;
        }
        std::printf("  emptied: %s (their data folders, for the token takeover)%s\n",
                    emptied.c_str(),
                    job.Completed() ? ""
                                    : ": the restore did not complete, so they may hold nothing "
                                      "restored until a rerun");
      }
      if (plan.CrossInstance()) {
        std::string map;
        for (const auto& pair : plan.nodeMap) {
          map += (map.empty() ? "" : ", ") + pair.first + " -> " + pair.second;
        }
        std::printf(
            "  onto:    %s%s%s%s\n",
            plan.targetCluster.empty() ? "the backed-up cluster" : plan.targetCluster.c_str(),
            map.empty() ? ", nodes paired in order" : " (", map.c_str(), map.empty() ? "" : ")");
        if (plan.replaceDeadNode)
          std::printf("           each target node replacing a dead node\n");
        std::string unmapped;
        for (const std::string& node : plan.unmapped) {
          unmapped += (unmapped.empty() ? "" : ", ") + node;
        }
        if (!unmapped.empty()) std::printf("  not restored: %s (not in --map)\n", unmapped.c_str());
      }
    } else if (stats.known) {
      std::printf(
          "  stored:  %d files, %s in %d items\n", stats.files,
          TqHarness::CProgressReporter::FormatBytes(static_cast<double>(stats.bytes)).c_str(),
          stats.items);
      const std::string views = MissingViews(harness.SuiteHome(), jobId_);
      if (!views.empty()) std::printf("  warning: %s\n", views.c_str());
    }
    if (!job.error.empty()) {
      std::printf("  error:   %s\n", TqHarness::CErrorText::Readable(job.error).c_str());
    }
    // The restart string is the runner's own text: it stays in the job's
    // record.
    for (const auto& phase : job.phases) {
      int complete = 0;
      for (const auto& task : phase.tasks)
        complete += task.status == DistributedQEL::TASK_COMPLETE ? 1 : 0;
      std::printf("phase %s: %s (%s), tasks %d/%zu\n", phase.name.c_str(),
                  phase.skipped ? "Skipped" : TqRunner::PhaseStatusName(phase.status),
                  phase.endReason.c_str(), complete, phase.tasks.size());
      if (!phase.message.empty()) {
        std::printf("  %s\n", TqHarness::CErrorText::Readable(phase.message).c_str());
      }
      for (const auto& node : phase.nodes) {
        std::printf("  node %-10s agent %-8s streams %d%s%s\n", node.clientName.c_str(),
                    AgentStateName(node.state), node.streams, node.failure.empty() ? "" : "  ",
                    TqHarness::CErrorText::Readable(node.failure).c_str());
      }
      if (phase.name == "postop" && !phase.skipped) ShowCleanup(harness);
    }
    std::printf("events: %zu, pending causes: %zu\n", job.events.size(), job.pendingCauses.size());
    PrintEvents(job, "  ");
    return kOk;
  }

 private:
  // What the post-operations phase left on each node: the subclient's
  // snapshots, the job's listed files gone from disk, the files it could not
  // delete and whether the cleanup information file was removed.
  void ShowCleanup(TqHarness::CJobHarness& harness) const {
    TqHarness::CJobVerifier verifier(harness.SuiteHome(), harness.State());
    for (const auto& node : verifier.CleanupStateOf(jobId_)) {
      std::printf(
          "  cleanup %-8s snapshots left %d, listed files gone %d/%d, not deleted %zu, %s\n",
          node.client.c_str(), node.snapshotsLeft, node.listedGone, node.listedFiles,
          node.notDeleted.size(),
          node.infoFileLeft ? "cleanup info file left" : "cleanup info file removed");
      for (const auto& path : node.notDeleted) std::printf("    not deleted: %s\n", path.c_str());
      for (const auto& entry : node.skipped) std::printf("    skipped %s\n", entry.c_str());
    }
  }

  long long jobId_ = 0;
};

}  // namespace

std::unique_ptr<CTqcassCommand> MakeShowCommand() {
  return std::unique_ptr<CTqcassCommand>(new CShowCommand());
}

}  // namespace TqCass
