// The plan of a restore: what is refused before a job starts, the node map
// resolved, and the options the plug-in reads.

#include "tools/tqcass/RestorePlanning.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "common/CommitLogStagingPath.h"
#include "common/RestoreOptionRecords.h"
#include "platform/index/ArchiveStore.h"
#include "sim/lib/ClusterFixture.h"
#include "tools/lib/RestoreJobOptions.h"
#include "tools/tqcass/BackedUpRing.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/CrossRestoreTargets.h"
#include "tools/tqcass/RestoreChecks.h"
#include "tools/tqcass/RestoreReport.h"
#include "tools/tqcass/RestoreScope.h"

namespace TqCass {

namespace {

// The selection of the restore below the subclient: "/" is all of it.
std::vector<std::string> SelectionOf(const RestorePlan& plan) {
  std::vector<std::string> paths;
  for (const std::string& name : plan.keyspaces) {
    std::string path = "/" + name;
    const size_t dot = path.find('.');
    if (dot != std::string::npos) path[dot] = '/';
    paths.push_back(path);
  }
  if (paths.empty()) paths.push_back("/");
  return paths;
}

std::string OptionsXml(const RestorePlan& plan, const std::string& stage,
                       const CrossRestore* cross = nullptr) {
  App::CassandraRestoreOptions options;
  if (cross) {
    // The node map names who restores what. In place a target node that
    // takes over its source node's tokens starts from empty data folders;
    // one that holds them already keeps its rows unless the restored tables
    // are truncated (`plan.truncate`, never beside a takeover or a dead
    // node).
    TqHarness::SetCrossInstanceMap(options, cross->pairs);
    options.setTruncateTables(plan.truncate ? 1 : 0);
    options.setReplaceDeadNode(plan.replaceDeadNode ? 1 : 0);
    options.setStagingLocation(stage);
    options.setRecover(plan.mode == "staged" ? 0 : 1);
    options.setUseSSTableLoader(plan.mode == "loader" ? 1 : 0);
    return TqHarness::RestoreJobOptionsXml(options);
  }
  options.setSubclientRestore(1);
  options.setStagingLocation(stage);
  options.setRecover(plan.mode == "staged" ? 0 : 1);
  options.setUseSSTableLoader(plan.mode == "loader" ? 1 : 0);
  options.setTruncateTables(plan.truncate && plan.mode == "in-place" ? 1 : 0);
  options.setStageFreeRestore(plan.mode == "stage-free" ? 1 : 0);
  return TqHarness::RestoreJobOptionsXml(options);
}

// The backup job to restore from: a backup that completed.
int CheckBackup(TqHarness::CJobHarness& harness, const RestorePlan& plan,
                TqRunner::JobResult& backup) {
  if (harness.ReadJob(plan.backupJob, backup).IsError() || backup.jobType != "backup") {
    CCommandContext::Fail("job " + std::to_string(plan.backupJob) + " is no backup job");
    return kFailed;
  }
  if (!backup.Completed()) {
    CCommandContext::Fail("backup job " + std::to_string(plan.backupJob) + " did not complete");
    return kFailed;
  }
  if (!plan.keyspaces.empty()) {
    // A keyspace or table the backup lacks is refused before a job starts.
    const std::string lacking =
        SelectionProblem(plan.keyspaces, plan.backupJob,
                         BackedUpTables(harness.SuiteHome(), plan.backupJob, backup.endTime));
    if (!lacking.empty()) {
      CCommandContext::Fail(lacking);
      return kFailed;
    }
  }
  return kOk;
}

// Makes `plan.stage` the absolute staging folder the nodes use; refuses
// one that cannot be.
int ResolveStage(const TqHarness::CJobHarness& harness, RestorePlan& plan) {
  std::error_code ec;
  if (plan.stage.empty()) {
    // Nodes in containers stage where their containers see: below the
    // node folder each container mounts.
    plan.stage = harness.State().dockerWorld.empty()
                     ? harness.Home() + "/stage"
                     : std::string(TqSim::ClusterFixture::kContainerNodeDir) + "/stage";
  }
  plan.stage = std::filesystem::absolute(plan.stage, ec).lexically_normal().string();
  while (plan.stage.size() > 1 && plan.stage.back() == '/') plan.stage.pop_back();
  // The plan file keeps the staging folder on a line of its own, and a
  // point-in-time restore writes it into every node's restore settings.
  using TQCassandra::CommitLogStagingPath;
  const std::string problem = plan.toTime != 0 ? CommitLogStagingPath::Problem(plan.stage)
                              : CommitLogStagingPath::HasControlCharacter(plan.stage)
                                  ? "it holds a control character"
                                  : std::string();
  if (!problem.empty()) {
    CCommandContext::Fail("--stage: the staging folder cannot be used" +
                          std::string(plan.toTime != 0 ? " to replay commit logs" : "") + ": " +
                          problem);
    return kFailed;
  }
  return kOk;
}

// A restore to a point in time: refused where the nodes' commit logs are
// mixed or the point lies outside what the commit-log backups hold.
int CheckToTime(TqHarness::CJobHarness& harness, const TqRunner::JobResult& backup,
                const RestorePlan& plan) {
  if (plan.toTime == 0) return kOk;
  if (harness.State().dockerWorld.empty() && harness.State().nodes.size() > 1) {
    // Outside containers the nodes archive their commit logs into one
    // folder: every node would back up and replay every node's segments.
    CCommandContext::Fail("--to-time: the " + std::to_string(harness.State().nodes.size()) +
                          " nodes of " + harness.State().clusterName +
                          " are not in containers and archive their commit logs into one "
                          "folder, so each node would replay the others' segments; a restore to "
                          "a point in time needs a cluster in containers or of one node");
    return kFailed;
  }
  return CheckPointInTime(harness, backup, plan);
}

// The ring check of every restore onto the backed-up cluster: each
// backed-up node restored onto the node of its own name (every node without
// a map or with --target-cluster naming the cluster itself, each pair
// "N=N" of a map) must be in today's ring with its backed-up tokens. Once
// the ring changed since the backup (a dead node replaced), that node is
// gone or owns other rows: in place, staged, stage-free or to a point in
// time such a restore is refused, a map of identity pairs as much as none.
// A pair onto another node is a dead node's replacement (`CheckDeadNodes`)
// or a staged placement of files; onto another cluster the target ring is
// checked with the backed-up tokens (`CheckTargetRing`). The loader streams
// each row to the node that owns it now, so a loader restore goes on, each
// node no longer in the ring loaded through the node that holds its
// backed-up tokens now (or the first node that runs): the restore becomes
// one with that map.
int CheckBackedUpRing(const TqHarness::CJobHarness& harness, PlannedRestore& planned) {
  RestorePlan& plan = planned.plan;
  const TqHarness::HarnessCluster cluster = harness.State().Primary();
  const bool ownCluster = plan.targetCluster.empty() || plan.targetCluster == cluster.name;
  if (!ownCluster || plan.replaceDeadNode) return kOk;
  const std::map<std::string, TqSim::SimNode> today = RingOf(cluster);
  // Entries by node name: a client that stands for several nodes (in
  // containers) names none of them, and is left to the plug-in.
  BackedUpRing backedUp = BackedUpRingOf(harness.SuiteHome(), plan.backupJob);
  if (!plan.nodeMap.empty() && plan.mode == "staged") {
    // A staged map only says whose files go where: each target must run.
    const std::string problem = StagedMapProblem(plan, backedUp, today, cluster.name);
    if (problem.empty()) return kOk;
    CCommandContext::Fail(problem);
    return kFailed;
  }
  for (auto it = backedUp.begin(); it != backedUp.end();) {
    const bool node =
        std::any_of(cluster.nodes.begin(), cluster.nodes.end(),
                    [&](const TqHarness::HarnessNode& n) { return n.name == it->first; });
    const bool ontoItself =
        plan.nodeMap.empty() ||
        std::any_of(plan.nodeMap.begin(), plan.nodeMap.end(),
                    [&](const std::pair<std::string, std::string>& pair) {
                      return pair.first == it->first && pair.second == it->first;
                    });
    it = node && ontoItself ? std::next(it) : backedUp.erase(it);
  }
  const std::string problem = InPlaceRingProblem(plan, backedUp, today, cluster.name);
  if (!problem.empty()) {
    CCommandContext::Fail(problem);
    return kFailed;
  }
  if (plan.mode != "loader" || plan.CrossInstance()) return kOk;
  const std::vector<RingChange> changes = RingChanges(backedUp, today);
  if (std::none_of(changes.begin(), changes.end(),
                   [](const RingChange& change) { return change.gone; })) {
    return kOk;
  }
  std::string running;
  for (const TqHarness::HarnessNode& node : cluster.nodes) {
    auto now = today.find(node.name);
    if (now != today.end() && now->second.running && now->second.status != "Down") {
      running = node.name;
      break;
    }
  }
  for (const auto& entry : backedUp) {
    std::string through = entry.first;
    for (const RingChange& change : changes) {
      if (change.node != entry.first || !change.gone) continue;
      through = change.holders.empty() ? running : change.holders.front();
      planned.losses.push_back(entry.first + " is no longer in the ring of " + cluster.name +
                               ": its SSTables are loaded through " + through);
    }
    if (through.empty()) {
      CCommandContext::Fail("no node of " + cluster.name + " runs to load the SSTables of " +
                            entry.first + ", which is no longer in its ring");
      return kFailed;
    }
    plan.nodeMap.push_back({entry.first, through});
  }
  return kOk;
}

// "" unless a target node takes over tokens while the selection holds an
// SSTable whose stored piece is damaged: such a restore leaves that SSTable's
// table as it was, which a node whose data folders are emptied first cannot
// keep. Then what is refused: the damaged tables, the node that empties
// them, and the restore of the rest of the selection.
std::string DamagedTakeoverProblem(const TqHarness::CJobHarness& harness, const RestorePlan& plan,
                                   const std::vector<std::string>& paths,
                                   const std::vector<TargetFate>& fates) {
  auto takeover = std::find_if(fates.begin(), fates.end(),
                               [](const TargetFate& fate) { return fate.takeover; });
  if (plan.mode != "in-place" || takeover == fates.end()) return std::string();
  const std::vector<std::string> damaged =
      DamagedTables(harness.SuiteHome(), plan.backupJob, paths, false);
  if (damaged.empty()) return std::string();
  // The tables of the selection but the damaged ones, a keyspace all of
  // whose tables stay named whole.
  std::map<std::string, std::vector<std::string>> kept;
  std::set<std::string> partly;
  for (const auto& folder : BackedUpTables(harness.SuiteHome(), plan.backupJob, 0)) {
    const size_t dash = folder.second.rfind('-');
    const std::string table =
        dash == std::string::npos ? folder.second : folder.second.substr(0, dash);
    const std::string name = folder.first + "." + table;
    const bool selected =
        plan.keyspaces.empty() ||
        std::any_of(plan.keyspaces.begin(), plan.keyspaces.end(),
                    [&](const std::string& each) { return each == folder.first || each == name; });
    if (!selected) continue;
    const bool whole = plan.keyspaces.empty() ||
                       std::find(plan.keyspaces.begin(), plan.keyspaces.end(), folder.first) !=
                           plan.keyspaces.end();
    if (std::find(damaged.begin(), damaged.end(), name) != damaged.end() || !whole) {
      partly.insert(folder.first);
    }
    if (std::find(damaged.begin(), damaged.end(), name) != damaged.end()) continue;
    std::vector<std::string>& tables = kept[folder.first];
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
  }
  std::string rest;
  for (const auto& keyspace : kept) {
    if (partly.count(keyspace.first) == 0) {
      rest += " --keyspace " + keyspace.first;
      continue;
    }
    for (const std::string& table : keyspace.second) {
      rest += " --keyspace " + keyspace.first + "." + table;
    }
  }
  const bool one = damaged.size() == 1;
  const std::string backup = std::to_string(plan.backupJob);
  return "restore refused: backup job " + backup + " holds a damaged stored piece (tqcass verify " +
         backup + " names it) of " + ListedNames(damaged, 10) + ", which a restore leaves as " +
         (one ? "it was" : "they were") + ", but " + takeover->target +
         " takes over the tokens of " + takeover->source +
         " and its data folders are emptied first, so " + (one ? "that table" : "those tables") +
         " could not be left as " + (one ? "it was" : "they were") + "; nothing was changed. " +
         (rest.empty() ? std::string("The selection holds no other table")
                       : "Restore the rest of the selection (tqcass restore " + backup +
                             RestoredAsOptions(plan) + rest + ")") +
         ", and " + ListedNames(damaged, 10) + " from a backup that verifies";
}

// Onto other nodes: the map resolved, the truncation as it applies there,
// and what each target node loses.
int PlanCross(const TqHarness::CJobHarness& harness, PlannedRestore& planned) {
  RestorePlan& plan = planned.plan;
  CrossRestore cross;
  const std::string problem = ResolveCross(harness, plan, cross);
  if (!problem.empty()) {
    CCommandContext::Fail(problem);
    return kFailed;
  }
  planned.request.paths = CrossSelectionOf(plan, cross);
  const std::vector<TargetFate> fates = TargetFates(plan, cross);
  const std::string ring = CheckTargetRing(plan, cross, fates);
  if (!ring.empty()) {
    CCommandContext::Fail(ring);
    return kFailed;
  }
  const std::string damaged = DamagedTakeoverProblem(harness, plan, planned.request.paths, fates);
  if (!damaged.empty()) {
    CCommandContext::Fail(damaged);
    return kFailed;
  }
  const bool truncateAsked = plan.truncate;
  plan.truncate = truncateAsked && plan.mode == "in-place" && !plan.replaceDeadNode &&
                  std::none_of(fates.begin(), fates.end(),
                               [](const TargetFate& fate) { return fate.takeover; });
  const std::vector<std::string> losses = TargetLossLines(plan, truncateAsked, cross, fates);
  planned.losses.insert(planned.losses.end(), losses.begin(), losses.end());
  plan.unmapped = cross.unmapped;
  planned.request.jobOptionsXml = OptionsXml(plan, plan.stage, &cross);
  planned.request.targetCluster = cross.target.name;
  planned.onto = cross.target.name + " (";
  for (size_t i = 0; i < cross.pairs.size(); ++i) {
    planned.onto +=
        (i ? ", " : "") + cross.pairs[i].first.name + " -> " + cross.pairs[i].second.name;
  }
  planned.onto += ")";
  return kOk;
}

}  // namespace

int PlanRestore(TqHarness::CJobHarness& harness, const RestorePlan& given,
                PlannedRestore& planned) {
  if (!CCommandContext::Check(harness.NeedRegisteredCluster())) return kFailed;
  TqRunner::JobResult backup;
  int status = CheckBackup(harness, given, backup);
  if (status != kOk) return status;
  planned.plan = given;
  RestorePlan& plan = planned.plan;
  if ((status = ResolveStage(harness, plan)) != kOk) return status;

  TqHarness::RestoreRequest& request = planned.request;
  request.phases = {"restore"};
  request.paths = SelectionOf(plan);
  // The items of the backup job's cycle, as the index's browse gives them
  // (every distinct SSTable of a table folder once, any other file in its
  // newest version), backed up from the start of its full backup until the
  // job ended.
  {
    CArchiveStore store(harness.SuiteHome());
    if (!CCommandContext::Check(store.Open())) return kFailed;
    request.fromTime = RestoreScopeOf(store.Catalog(), given.backupJob).fromTime;
  }
  request.toTime = backup.endTime;
  if ((status = CheckToTime(harness, backup, plan)) != kOk) return status;
  if (plan.toTime != 0) {
    // The data as it was at the point in time, then its commit logs.
    request.phases.push_back("CassandraLogRestore");
    request.toTime = plan.toTime;
  }
  if ((status = CheckBackedUpRing(harness, planned)) != kOk) return status;
  request.jobOptionsXml = OptionsXml(plan, plan.stage);
  planned.onto = harness.State().clusterName;
  if (plan.CrossInstance() && (status = PlanCross(harness, planned)) != kOk) return status;
  // The totals the progress counts against.
  const TqHarness::CCollectTotals::Totals totals =
      RestoreTotals(harness.SuiteHome(), plan.backupJob, request.toTime, request.paths,
                    !plan.CrossInstance(), &planned.counts);
  planned.counts.totalFiles = totals.files;
  planned.counts.totalBytes = totals.bytes;
  return kOk;
}

}  // namespace TqCass
