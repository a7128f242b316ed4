// A restore job as `restore` and `demo` run it: checked and planned,
// recorded, run, reported.

#include "tools/tqcass/RestoreJob.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <tuple>

#include "platform/log/LogWriter.h"
#include "platform/suite/ClientDirectory.h"
#include "sim/lib/SimNfsMount.h"
#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/LoggedErrors.h"
#include "tools/tqcass/RestoreChecks.h"
#include "tools/tqcass/RestorePlanning.h"
#include "tools/tqcass/RestoreRecord.h"
#include "tools/tqcass/RestoreReport.h"
#include "tools/tqcass/RestoreRerunChecks.h"
#include "tools/tqcass/RestoreWatch.h"

namespace TqCass {

namespace {

// The suite's operating-system id of a Linux client.
constexpr uint32_t kLinuxOperatingSystem = 2;

// Stage-free: the cluster's client, the media agent here, exports the
// backup as a network share (it runs Linux), and the nodes' mounts of it go
// to the NFS client stand-in while the job runs.
std::unique_ptr<TqSim::CSimNfsMount> ShareForStageFree(const TqHarness::CJobHarness& harness) {
  SClientRecord agent;
  if (CClientDirectory::Instance().FindByName(harness.State().coordinatorClient, agent)) {
    agent.operatingSystemId = kLinuxOperatingSystem;
    CClientDirectory::Instance().Add(agent);
  }
  return std::unique_ptr<TqSim::CSimNfsMount>(new TqSim::CSimNfsMount(harness.SuiteHome()));
}

}  // namespace

int RunRestoreJob(CCommandContext& context, const RestorePlan& given, bool quiet, int64_t& jobId) {
  TqHarness::CJobHarness& harness = context.Harness();
  if (!CCommandContext::Check(harness.NeedRegisteredCluster())) return kFailed;
  const std::string coordinator =
      KeptStoppedCoordinator(harness.State(), given.targetCluster, context.NodesKeptStopped());
  if (!coordinator.empty()) {
    CCommandContext::Fail(coordinator);
    return kFailed;
  }
  const std::string held = HeldTakeoverProblem(harness, given);
  if (!held.empty()) {
    CCommandContext::Fail(held);
    return kFailed;
  }
  PlannedRestore planned;
  const int checked = PlanRestore(harness, given, planned);
  if (checked != kOk) return checked;
  RestorePlan& plan = planned.plan;
  const std::string rerun = RerunScope(harness, plan);
  if (!rerun.empty()) {
    // The run it repeats truncated nothing: planned again without
    // truncation, and said why.
    RestorePlan narrowed = given;
    narrowed.truncate = false;
    planned = PlannedRestore();
    const int again = PlanRestore(harness, narrowed, planned);
    if (again != kOk) return again;
    planned.losses.push_back(rerun);
  }
  RestoreCounts& counts = planned.counts;

  // The counts come from the progress events, also when no line is printed.
  TqHarness::CProgressReporter progress(quiet ? nullptr : stdout);
  progress.SetWaitText(RestoreWaitText(plan));
  planned.request.observer = progress.Observer();
  TqRunner::JobSpec spec;
  if (!CCommandContext::Check(harness.MakeRestoreSpec(planned.request, spec))) return kFailed;
  const int64_t id = spec.jobId;
  // A restore refused for want of room is no job: nothing is said of it
  // and nothing recorded.
  if (!CCommandContext::Check(harness.HoldEndRecordRoom(spec))) return kFailed;
  jobId = id;
  if (!CCommandContext::Check(WriteRestorePlan(harness.Home(), id, plan))) {
    ::unlink(spec.endRecordRoom.c_str());
    return kFailed;
  }
  PrintRestoreStart(id, planned);

  std::unique_ptr<TqSim::CSimNfsMount> nfs;
  if (plan.mode == "stage-free") nfs = ShareForStageFree(harness);
  TqRunner::JobResult result;
  CLoggedErrors logged;
  // A restore stopped or killed after the truncation or a takeover's
  // emptying has emptied tables or nodes: the record says so from that
  // moment, and the stop at once.
  struct LiveRecord {
    std::mutex mutex;
    RestorePlan plan;
  };
  std::shared_ptr<LiveRecord> live = std::make_shared<LiveRecord>();
  live->plan = plan;
  const std::string home = harness.Home();
  std::shared_ptr<CRestoreWatch> watch = std::make_shared<CRestoreWatch>(
      id, [&progress](const std::string& text) { progress.Say(text); },
      [home, id, live](const std::string& node) {
        std::lock_guard<std::mutex> lock(live->mutex);
        live->plan.emptied.push_back(node);
        WriteRestorePlan(home, id, live->plan);
      });
  spec.observer = watch->Observe(spec.observer);
  logged.OnTruncation([home, id, live, watch](const CLoggedErrors::TruncationRecord& truncation) {
    watch->NoteTruncation(truncation);
    std::lock_guard<std::mutex> lock(live->mutex);
    TakeTruncation(truncation, false, live->plan);
    WriteRestorePlan(home, id, live->plan);
  });
  std::unique_ptr<CShortWaits> shortWaits;
  if (plan.toTime != 0) shortWaits.reset(new CShortWaits(100));
  if (!quiet && plan.mode != "stage-free") {
    const TqHarness::CCollectTotals::Totals totals{counts.totalFiles, counts.totalBytes, true};
    progress.Start([totals] { return totals; }, std::chrono::seconds(1));
  }
  const int status = RunJob(
      context, spec, result,
      [&] {
        watch->EndRun();
        progress.Stop();
        shortWaits.reset();
        nfs.reset();
      },
      [watch] { watch->AtStop(); });
  if (status != kJobRan) {
    watch->SayAfterStop(harness);
    PrintRestoreStop(harness, id, plan, result, status);
    return status;
  }

  counts.files = progress.Files();
  counts.bytes = progress.Bytes();
  std::tie(counts.inPlaceFiles, counts.inPlaceBytes) = logged.InPlace();
  if (plan.mode == "stage-free" && result.Completed()) {
    // The nodes loaded what the share exported: the selection.
    counts.files = counts.totalFiles;
    counts.bytes = counts.totalBytes;
  }
  plan.emptied = watch->Emptied();
  plan.recorded = true;
  plan.restoredFiles = counts.files;
  plan.restoredBytes = counts.bytes;
  TakeTruncation(logged.Truncation(), true, plan);
  if (!result.Completed()) plan.causes = logged.Causes();
  CCommandContext::Check(WriteRestorePlan(harness.Home(), id, plan));
  return ReportRestore(harness, id, result, plan, counts, logged);
}

}  // namespace TqCass
