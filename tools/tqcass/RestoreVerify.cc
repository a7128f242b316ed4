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
#include "tools/tqcass/RestoreHolders.h"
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

// "job 3" or "jobs 3, 4".
std::string JobsText(const std::vector<int64_t>& jobs) {
  std::string text = jobs.size() == 1 ? "job " : "jobs ";
  for (size_t i = 0; i < jobs.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(jobs[i]);
  return text;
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
  // took as restored) that are still the files it placed, and the files
  // later restores placed that hold the same bytes (its data, live under
  // other names), whatever else later restores added to the same tables. A
  // completed job whose result files list nothing (an earlier run kept
  // none), and a completed loader restore, are checked against every live
  // file; one that did not complete placed nothing, and the tables' own
  // SSTables are not its.
  const bool inPlace = plan.mode == "in-place";
  // A job whose only shortfall is the tables it left as they were placed
  // and loaded the rest as one that completed: what its staging folder
  // lacks was loaded and removed as planned, not removed by a stop.
  const bool loaded = job.Completed() || LoadedAllButLeftOut(plan, job);
  CRestoreHolders holders;
  holders.Read(harness, jobId, inPlace);
  const bool everyLive = (!inPlace || !holders.AnyListed()) && loaded;
  // Files later restores placed: they are no fault of this one.
  const std::set<std::string>& placedLater = holders.ListedLater();
  // A node whose records this process may not read: in place no file there
  // can be told to be the job's, and of a job that did not complete no
  // file to be one its end removed on purpose.
  const auto unreadOn = [&](const std::string& node) -> const std::string* {
    if (!inPlace && loaded) return nullptr;
    auto unread = holders.Unread().find(node);
    return unread == holders.Unread().end() ? nullptr : &unread->second;
  };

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
          if (everyLive || (inPlace && unreadOn(copy.node) != nullptr) || holders.Own(file) ||
              holders.LaterHolder(file) != 0) {
            files.push_back(file);
          }
        }
      }
    }
    return files;
  });

  // The tables left as they were (an SSTable of each left out of the
  // restore) hold nothing of it: their copies are not compared.
  comparison.ExcludeLeftOut(plan);

  // A job recorded as running while a run holds the home has not ended:
  // what it has not placed yet is no fault.
  const bool running = job.status == TqRunner::kJobRunning && !harness.Interrupted(job);
  const std::string truncation = TruncationText(plan, job, running);
  CVerifyProblems problems;
  if (!job.Completed()) {
    problems.AddJobState(TqHarness::CJobVerifier::NotCompleted(job, harness.Interrupted(job)));
  }
  // What could not be read gets no verdict.
  {
    const std::set<const SExpectedCopy*> unmatched(comparison.Unmatched().begin(),
                                                   comparison.Unmatched().end());
    for (const auto& entry : comparison.Expected()) {
      const std::string* unread = unreadOn(entry.second.node);
      if (unread == nullptr) continue;
      comparison.AddUnreadRecords(entry.second.node, *unread);
      if (inPlace || unmatched.count(&entry.second) != 0) comparison.SetUnread(entry.second);
    }
  }
  // A restore that did not complete removed on purpose what it had placed
  // and not loaded (in place from the table folders, staged or through
  // sstableloader from its staging folder): such a file is no loss, a rerun
  // restores it.
  RemovedFiles removedByStop;
  std::map<std::string, uint64_t> removedPaths;
  if (!loaded && !running) removedPaths = holders.RemovedByStop();
  for (const auto& file : removedPaths) {
    const fs::path path(file.first);
    ++removedByStop[path.parent_path().string()]
                   [{SSTableComponentOf(path.filename().string()), file.second}];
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
  // In place, the files the job placed that are live no more (a later
  // restore truncated them, or another file took the name), by folder:
  // the copies whose bytes a later restore's file holds, or that no file
  // holds, were these.
  RemovedFiles gone;
  // The later restores that hold the copies the job placed, and those the
  // job's end removed.
  std::map<int64_t, int> heldLater;
  std::set<int64_t> placedAgainBy;
  int removedPlacedAgain = 0;
  if (inPlace && !everyLive) {
    std::map<std::string, std::set<std::string>> liveIn;
    for (const auto& file : holders.Listed()) {
      const fs::path path(file.first);
      const std::string component = SSTableComponentOf(path.filename().string());
      if (component.empty() || removedPaths.count(file.first) != 0) continue;
      const std::string folder = path.parent_path().string();
      if (holders.Own(file.first)) {
        auto live = liveIn.find(folder);
        if (live == liveIn.end()) {
          const std::vector<std::string>& files = liveFilesOf(folder);
          live = liveIn.emplace(folder, std::set<std::string>(files.begin(), files.end())).first;
        }
        if (live->second.count(file.first) != 0) continue;
      }
      ++gone[folder][{component, file.second}];
    }
    // A copy held by a file a later restore placed: the job's data, live
    // under another name, when the job had placed it; else not the job's.
    for (const auto& match : comparison.MatchedCopies()) {
      const SExpectedCopy& copy = *match.second;
      if (unreadOn(copy.node) != nullptr || holders.Own(match.first)) continue;
      const int64_t later = holders.LaterHolder(match.first);
      if (later == 0) continue;
      const std::vector<std::string> folders = TableFolders(state, copy);
      if (TakeRemovedCopy(folders, copy, removedByStop)) {
        ++removed;
        ++removedPlacedAgain;
        placedAgainBy.insert(later);
        comparison.SetAside(copy);
      } else if (TakeRemovedCopy(folders, copy, gone)) {
        ++heldLater[later];
      } else {
        comparison.SetAside(copy);
        problems.Add(copy.node + " " + copy.item.sourcePath,
                     "not placed by the job, live as a file restore job " + std::to_string(later) +
                         " placed");
      }
    }
  }
  if (!heldLater.empty()) {
    int count = 0;
    std::vector<int64_t> jobs;
    for (const auto& later : heldLater) {
      count += later.second;
      jobs.push_back(later.first);
    }
    comparison.AddNote(std::to_string(count) + (count == 1 ? " of them is" : " of them are") +
                       " live as the files of a later restore of the same SSTables, " +
                       JobsText(jobs));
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
  if (inPlace && !holders.AnyListed() && holders.Unread().empty() && !loaded && !running &&
      removed == 0 && !missing.empty()) {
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
    if (inPlace) {
      for (const std::string& folder : folders) {
        onDisk = onDisk || liveChecks.OnDiskNotLoaded(folder, *copy);
      }
    }
    // One the job placed whose table a later restore restored since: gone
    // with it.
    if (!onDisk && inPlace && TakeRemovedCopy(folders, *copy, gone)) {
      std::set<int64_t> later;
      for (const std::string& folder : folders) {
        for (int64_t id : holders.LaterJobsIn(folder)) later.insert(id);
      }
      if (!later.empty()) {
        problems.Add(where, "no longer live: its table was restored again since, by " +
                                JobsText(std::vector<int64_t>(later.begin(), later.end())));
        continue;
      }
    }
    // Of a job that did not complete a file may never have been placed.
    problems.Add(where, onDisk   ? "on disk, not loaded"
                        : loaded ? "no restored file holds its bytes"
                                 : "not restored: no file holds its bytes as the job ended");
  }
  if (inPlace) {
    // The node and table folders whose live files were compared, with the
    // copies each was to hold.
    std::map<std::string, std::vector<const SExpectedCopy*>> looked;
    for (const auto& entry : comparison.Expected()) {
      if (comparison.IsLeftOut(entry.second)) continue;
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
        // Which files are restores' this process could not read.
        if (!truncated || unreadOn(where.second.front()->node) != nullptr) continue;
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
  comparison.PrintLeftOut(plan);
  if (removed > 0) {
    // Over truncated tables the removed files are missing until a rerun. A
    // file removed from a staging folder was never loaded: a rerun loads it
    // once.
    const bool emptied = plan.mode == "in-place" && truncation.rfind("tables truncated", 0) == 0;
    const char* them = removed == 1 ? "it" : "them";
    // Once a later restore placed them all again, that is said instead.
    const std::string after =
        removedPlacedAgain == removed
            ? "no loss; " +
                  JobsText(std::vector<int64_t>(placedAgainBy.begin(), placedAgainBy.end())) +
                  " placed " + them + " again"
        : emptied ? "the truncated tables lack them until the restore runs again"
                  : "no loss; run the restore again";
    std::printf(
        "  %d file%s the job placed %s removed on purpose when it ended without loading %s%s: %s\n",
        removed, removed == 1 ? "" : "s", removed == 1 ? "was" : "were", them,
        !inPlace ? "" : (std::string(" (a rerun would load ") + them + " twice)").c_str(),
        after.c_str());
  }
  // A restore to a point in time also replayed the commit logs.
  const bool replayed = plan.toTime == 0 || VerifyReplay(harness, jobId, plan);
  return verified && replayed ? kOk : kFailed;
}

}  // namespace TqCass
