// "tqcass verify" of a restore job: every SSTable file the restore brought
// back is compared with the stored item it came from (CRestoreComparison);
// of a restore that did not complete, the files its stop removed on purpose
// are said as such.

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/index/ArchiveStore.h"
#include "platform/log/LogWriter.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimTableDir.h"
#include "tools/lib/ErrorText.h"
#include "tools/lib/FolderWalk.h"
#include "tools/lib/JobVerifier.h"
#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/LiveTableChecks.h"
#include "tools/tqcass/RestoreChecks.h"
#include "tools/tqcass/RestoreComparison.h"
#include "tools/tqcass/RestoreRecord.h"
#include "tools/tqcass/RestoreReport.h"
#include "tools/tqcass/VerifyProblems.h"

namespace TqCass {

namespace fs = std::filesystem;

namespace {

// Files removed by a job's stop, by table folder: how many of each
// component and size.
using RemovedFiles = std::map<std::string, std::map<std::pair<std::string, uint64_t>, int>>;

// Whether the unmatched `copy` is one of the files its job's stop removed
// (same folder, component and size: one of `folders`, the places its copy
// was placed in); each removed file stands for one copy only.
bool TakeRemovedCopy(const std::vector<std::string>& folders, const SExpectedCopy& copy,
                     RemovedFiles& removed) {
  const std::pair<std::string, uint64_t> kind{SSTableComponentOf(copy.name), copy.item.size};
  for (const std::string& where : folders) {
    auto folder = removed.find(where);
    if (folder == removed.end()) continue;
    auto files = folder->second.find(kind);
    if (files == folder->second.end() || files->second == 0) continue;
    --files->second;
    return true;
  }
  return false;
}

// The table folders of `copy`'s table on its node, one per data folder.
std::vector<std::string> TableFolders(const TqHarness::CHarnessState& state,
                                      const SExpectedCopy& copy) {
  std::vector<std::string> folders;
  for (const auto& node : state.nodes) {
    if (node.name != copy.node) continue;
    for (const std::string& dataDir : NormalDataDirs(node.dataDirs)) {
      folders.push_back(dataDir + "/" + copy.keyspace + "/" + copy.tableDir);
    }
  }
  return folders;
}

}  // namespace

int VerifyRestoreJob(TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan) {
  TqRunner::JobResult job;
  if (!CCommandContext::Check(harness.ReadJob(jobId, job))) return kFailed;
  CArchiveStore store(harness.SuiteHome());
  if (!CCommandContext::Check(store.Open())) return kFailed;
  const TqHarness::CHarnessState& state = harness.State();
  CRestoreComparison comparison(store);
  if (!CCommandContext::Check(comparison.Collect(
          plan, state.nodes, [](const std::string& node) { return node; }, false))) {
    return kFailed;
  }
  TqSim::SimCluster cluster;
  std::string text;
  if (!TqSim::SimClusterFile(state.clusterFile).Load(cluster, text)) {
    CCommandContext::Fail(text);
    return kFailed;
  }
  const std::string format = TqSim::SimTableDir::FormatForVersion(cluster.version);
  // Each node's <stage>/<job> as the host sees it (nodes in containers
  // stage inside them).
  const std::map<std::string, std::string> stages =
      NodeFoldersOnHost(state.dockerWorld, state.nodes, plan.stage + "/" + std::to_string(jobId));

  // In place, a restore is checked against what it placed: the files its
  // result files list (with --no-truncate also those it found in place and
  // took as restored), whatever later restores added to the same tables. A
  // completed job whose result files list nothing (an earlier run kept
  // none) is checked against every live file; one that did not complete
  // placed nothing, and the tables' own SSTables are not its.
  const std::set<std::string> placed =
      plan.mode == "in-place" ? PlacedFiles(harness, jobId) : std::set<std::string>();
  const bool everyLive = placed.empty() && job.Completed();
  // Files later restores placed: they are no fault of this one.
  std::set<std::string> placedLater;
  if (!placed.empty()) {
    for (int64_t later : harness.Jobs()) {
      RestorePlan laterPlan;
      if (later <= jobId || !ReadRestorePlan(harness.Home(), later, laterPlan)) continue;
      for (const std::string& file : PlacedFiles(harness, later)) placedLater.insert(file);
    }
  }

  // The live SSTable files of a table folder, listed once for both checks.
  std::map<std::string, std::vector<std::string>> liveFiles;
  const auto liveFilesOf = [&](const std::string& folder) -> const std::vector<std::string>& {
    auto known = liveFiles.find(folder);
    if (known != liveFiles.end()) return known->second;
    TQLOG(1, "Listing the live SSTables of %s", folder.c_str());
    std::vector<std::string>& files = liveFiles[folder];
    const TqSim::SimTableDir dir(folder, format);
    for (const auto& sstable : dir.LiveSSTables()) {
      for (const auto& name : sstable.components) files.push_back(dir.path() + "/" + name);
    }
    return files;
  };
  // The files a restored item may have become, on its node in its table:
  // each node's tables are staged in a folder of their own,
  // <stage>/<node>/<keyspace>/<table>.
  const auto stagedFolder = [&stages](const SExpectedCopy& copy) {
    return stages.at(copy.node) + "/" + copy.node + "/" + copy.keyspace + "/" + copy.table;
  };
  const auto folderOf = [&](const SExpectedCopy& copy) {
    return plan.mode == "staged" ? stagedFolder(copy)
                                 : copy.keyspace + "/" + copy.tableDir + " on " + copy.node;
  };
  comparison.Compare(folderOf, [&](const SExpectedCopy& copy) {
    std::vector<std::string> files;
    if (plan.mode == "staged") {
      TQLOG(1, "Listing the staged files of %s", stagedFolder(copy).c_str());
      TqHarness::CFolderWalk::List(stagedFolder(copy), [&](const TqHarness::SFolderEntry& entry) {
        if (entry.IsRegularFile()) files.push_back(entry.path.string());
      });
      return files;
    }
    for (const auto& node : state.nodes) {
      if (node.name != copy.node) continue;
      for (const std::string& dataDir : NormalDataDirs(node.dataDirs)) {
        for (const std::string& file :
             liveFilesOf(dataDir + "/" + copy.keyspace + "/" + copy.tableDir)) {
          if (everyLive || placed.count(file) != 0) files.push_back(file);
        }
      }
    }
    return files;
  });

  // The tables left as they were (an SSTable of each left out of the
  // restore) hold nothing of it: their copies are not compared.
  std::set<std::pair<std::string, std::string>> leftOut;
  for (const std::string& table : plan.leftOutTables) {
    const size_t dot = table.find('.');
    if (dot != std::string::npos) leftOut.emplace(table.substr(0, dot), table.substr(dot + 1));
  }
  const auto isLeftOut = [&leftOut](const SExpectedCopy& copy) {
    return leftOut.count({copy.keyspace, copy.table}) != 0;
  };
  int leftOutCopies = 0;
  for (const auto& entry : comparison.Expected()) {
    if (!isLeftOut(entry.second)) continue;
    comparison.Exclude(entry.second);
    ++leftOutCopies;
  }

  // A job recorded as running while a run holds the home has not ended:
  // what it has not placed yet is no fault.
  const bool running = job.status == TqRunner::kJobRunning && !harness.Interrupted(job);
  const std::string truncation = TruncationText(plan, job, running);
  CVerifyProblems problems;
  if (!job.Completed()) {
    problems.Add("", TqHarness::CJobVerifier::NotCompleted(job, harness.Interrupted(job)));
  }
  // A restore that did not complete removed on purpose what it had placed
  // and not loaded (in place from the table folders, staged or through
  // sstableloader from its staging folder): such a file is no loss, a rerun
  // restores it.
  RemovedFiles removedByStop;
  if (!job.Completed() && !running) {
    for (const auto& file : RemovedByStop(harness, jobId)) {
      const fs::path path(file.first);
      ++removedByStop[path.parent_path().string()]
                     [{SSTableComponentOf(path.filename().string()), file.second}];
    }
  }
  CLiveTableChecks liveChecks(store, format);
  int removed = 0;
  if (plan.mode == "loader" && !removedByStop.empty()) {
    // The loader never truncates: the target's own SSTables may hold the
    // bytes of a copy the stop removed from the staging folder unloaded.
    for (const auto& entry : comparison.Expected()) {
      if (TakeRemovedCopy({stagedFolder(entry.second)}, entry.second, removedByStop)) {
        ++removed;
        comparison.SetAside(entry.second);
      }
    }
  }
  std::vector<const SExpectedCopy*> missing;
  for (const SExpectedCopy* copy : comparison.Unmatched()) {
    const std::vector<std::string> folders = plan.mode == "in-place"
                                                 ? TableFolders(state, *copy)
                                                 : std::vector<std::string>{stagedFolder(*copy)};
    if (TakeRemovedCopy(folders, *copy, removedByStop)) {
      ++removed;
      continue;
    }
    missing.push_back(copy);
  }
  // In place, a job that ended having placed nothing restored none of its
  // files: said once, not file by file.
  if (plan.mode == "in-place" && placed.empty() && !job.Completed() && !running && removed == 0 &&
      !missing.empty()) {
    problems.Add("", "restored none of the " + std::to_string(missing.size()) +
                         " SSTable files it was to restore: it ended before it placed any");
    missing.clear();
  }
  for (const SExpectedCopy* copy : missing) {
    const std::vector<std::string> folders = plan.mode == "in-place"
                                                 ? TableFolders(state, *copy)
                                                 : std::vector<std::string>{stagedFolder(*copy)};
    const std::string where = copy->node + " " + copy->item.sourcePath;
    if (running) {
      problems.Add(where, "not restored yet: the job is running");
      continue;
    }
    // In place, a copy that lies in its table folder unloaded (its node's
    // refresh failed) is there, just not served.
    bool onDisk = false;
    if (plan.mode == "in-place") {
      for (const std::string& folder : folders) {
        onDisk = onDisk || liveChecks.OnDiskNotLoaded(folder, *copy);
      }
    }
    // Of a job that did not complete a file may never have been placed.
    problems.Add(where, onDisk ? "on disk, not loaded"
                        : job.Completed()
                            ? "no restored file holds its bytes"
                            : "not restored: no file holds its bytes as the job ended");
  }
  if (plan.mode == "in-place") {
    // The node and table folders whose live files were compared, with the
    // copies each was to hold.
    std::map<std::string, std::vector<const SExpectedCopy*>> looked;
    for (const auto& entry : comparison.Expected()) {
      if (isLeftOut(entry.second)) continue;
      looked[entry.second.node + "/" + entry.second.keyspace + "/" + entry.second.tableDir]
          .push_back(&entry.second);
    }
    // Truncated tables hold only what the backup held, besides what later
    // restores placed.
    const bool truncated = truncation.rfind("tables truncated", 0) == 0;
    for (const auto& where : looked) {
      for (const std::string& folder : TableFolders(state, *where.second.front())) {
        // Every table, truncated or not, serves each backed-up SSTable once
        // and each of its SSTables whole.
        liveChecks.Check(folder, liveFilesOf(folder), where.second, comparison.MatchedCopies(),
                         placedLater, problems);
        if (!truncated) continue;
        // A file compared with a stored item this process may not read has
        // no verdict.
        for (const std::string& file : liveFilesOf(folder)) {
          if (comparison.Matched().count(file) == 0 && placedLater.count(file) == 0 &&
              comparison.Unverdicted().count(file) == 0) {
            problems.Add(file, "live file not from the backup");
          }
        }
      }
    }
  }
  const bool verified = comparison.PrintVerdict(jobId, plan, "", problems);
  comparison.PrintAllChecked(job, running, problems);
  if (leftOutCopies > 0) {
    std::printf("  not compared: %s, left as %s (%d SSTable file%s of the backup not restored)\n",
                ListedNames(plan.leftOutTables, 10).c_str(),
                plan.leftOutTables.size() == 1 ? "it was" : "they were", leftOutCopies,
                leftOutCopies == 1 ? "" : "s");
  }
  if (removed > 0) {
    // Over truncated tables the removed files are missing until a rerun. A
    // file removed from a staging folder was never loaded: a rerun loads it
    // once.
    const bool emptied = plan.mode == "in-place" && truncation.rfind("tables truncated", 0) == 0;
    const char* them = removed == 1 ? "it" : "them";
    std::printf(
        "  %d file%s the job placed %s removed on purpose when it ended without loading %s%s: %s\n",
        removed, removed == 1 ? "" : "s", removed == 1 ? "was" : "were", them,
        plan.mode != "in-place" ? ""
                                : (std::string(" (a rerun would load ") + them + " twice)").c_str(),
        emptied ? "the truncated tables lack them until the restore runs again"
                : "no loss; run the restore again");
  }
  // A restore to a point in time also replayed the commit logs.
  const bool replayed = plan.toTime == 0 || VerifyReplay(harness, jobId, plan);
  return verified && replayed ? kOk : kFailed;
}

}  // namespace TqCass
