// "tqcass verify" of a restore onto other nodes (another cluster of the
// home, or a node that replaced a dead one): every SSTable file the mapped
// source nodes had backed up is compared with what its target node serves
// (CRestoreComparison, as a restore onto the backed-up nodes).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "platform/index/ArchiveStore.h"
#include "platform/log/LogWriter.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimTableDir.h"
#include "tools/lib/FolderWalk.h"
#include "tools/lib/JobVerifier.h"
#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/RestoreComparison.h"
#include "tools/tqcass/VerifyProblems.h"

namespace TqCass {

namespace fs = std::filesystem;

int VerifyCrossRestoreJob(TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan) {
  TqRunner::JobResult job;
  if (!CCommandContext::Check(harness.ReadJob(jobId, job))) return kFailed;
  const TqHarness::CHarnessState& state = harness.State();
  const TqHarness::HarnessCluster source = state.Primary();
  TqHarness::HarnessCluster target;
  const std::string targetName = plan.targetCluster.empty() ? source.name : plan.targetCluster;
  if (!state.FindCluster(targetName, target)) {
    CCommandContext::Fail("the home has no cluster " + targetName + " any more");
    return kFailed;
  }
  // Source node -> target node, as the restore paired them.
  std::map<std::string, std::string> pairs;
  for (const auto& pair : plan.nodeMap) pairs[pair.first] = pair.second;
  if (pairs.empty()) {
    for (size_t i = 0; i < source.nodes.size() && !target.nodes.empty(); ++i) {
      pairs[source.nodes[i].name] = target.nodes[i % target.nodes.size()].name;
    }
  }

  CArchiveStore store(harness.SuiteHome());
  if (!CCommandContext::Check(store.Open())) return kFailed;
  CRestoreComparison comparison(store);
  const auto targetOf = [&pairs](const std::string& node) {
    auto pair = pairs.find(node);
    return pair == pairs.end() ? std::string() : pair->second;
  };
  if (!CCommandContext::Check(comparison.Collect(plan, source.nodes, targetOf, true))) {
    return kFailed;
  }

  TqSim::SimCluster cluster;
  std::string text;
  if (!TqSim::SimClusterFile(target.clusterFile).Load(cluster, text)) {
    CCommandContext::Fail(text);
    return kFailed;
  }
  const std::string format = TqSim::SimTableDir::FormatForVersion(cluster.version);
  // The files a restored item may have become: the live SSTables of its
  // table on its target node (with the loader, on any node of the target),
  // or the staging folders of the target nodes (inside their containers for
  // nodes in containers: reached through their mounts).
  const std::string stage = plan.stage + "/" + std::to_string(jobId);
  std::set<std::string> stages;
  for (const auto& node : NodeFoldersOnHost(state.dockerWorld, target.nodes, stage)) {
    stages.insert(node.second);
  }
  const auto folderOf = [&](const SExpectedCopy& copy) {
    if (plan.mode == "staged") return stage;
    return copy.keyspace + "/" + copy.table + " on " +
           (plan.mode == "loader" ? std::string("every node of ") + target.name : copy.node);
  };
  comparison.Compare(folderOf, [&](const SExpectedCopy& copy) {
    std::vector<std::string> files;
    if (plan.mode == "staged") {
      for (const std::string& folder : stages) {
        TQLOG(1, "Listing the staged files of %s", folder.c_str());
        TqHarness::CFolderWalk::Walk(folder, [&](const TqHarness::SFolderEntry& entry) {
          if (entry.IsRegularFile()) files.push_back(entry.path.string());
        });
      }
      return files;
    }
    const TqSim::SimTable* table = cluster.FindTable(copy.keyspace, copy.table);
    if (table == nullptr) return files;
    for (const auto& node : target.nodes) {
      if (plan.mode != "loader" && node.name != copy.node) continue;
      for (const std::string& dataDir : NormalDataDirs(node.dataDirs)) {
        const TqSim::SimTableDir dir(
            dataDir + "/" + copy.keyspace + "/" + TqSim::TableDirName(*table), format);
        TQLOG(1, "Listing the live SSTables of %s", dir.path().c_str());
        for (const auto& sstable : dir.LiveSSTables()) {
          for (const auto& name : sstable.components) files.push_back(dir.path() + "/" + name);
        }
      }
    }
    return files;
  });

  // The tables left as they were (an SSTable of each left out of the
  // restore) hold nothing of it: their copies are not compared.
  comparison.ExcludeLeftOut(plan);

  // A job recorded as running while a run holds the home has not ended.
  const bool running = job.status == TqRunner::kJobRunning && !harness.Interrupted(job);
  CVerifyProblems problems;
  if (!job.Completed()) {
    problems.AddJobState(TqHarness::CJobVerifier::NotCompleted(job, harness.Interrupted(job)));
  }
  for (const SExpectedCopy* copy : comparison.Unmatched()) {
    problems.Add(
        copy->node + " " + copy->item.sourcePath,
        running ? "not restored yet: the job is running" : "no restored file holds its bytes");
  }
  const bool verified = comparison.PrintVerdict(jobId, plan, target.name, problems);
  comparison.PrintAllChecked(job, running, problems);
  comparison.PrintLeftOut(plan);
  return verified ? kOk : kFailed;
}

}  // namespace TqCass
