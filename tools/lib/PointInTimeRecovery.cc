/*
 * Undoes what an unfinished point-in-time restore left on nodes. Recover first removes the
 * commit-log segments a replay copied in, then puts the restore settings back.
 * RemoveRestoredSegments collects configuration directories from the job's records and resolves
 * each one to a node and its cluster file. It then edits that cluster under the file's lock and
 * adds the removed count and any error to the InterruptedJob.
 */
#include "tools/lib/PointInTimeRecovery.h"

#include <filesystem>
#include <set>

#include "platform/log/LogWriter.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimLogReplay.h"
#include "tools/lib/JobResultRecords.h"
#include "tools/lib/LeftoverRecovery.h"
#include "tools/lib/RestoreSettingsRecovery.h"

namespace TqHarness {

namespace fs = std::filesystem;

void CPointInTimeRecovery::Recover(const std::vector<std::string>& folders,
                                   const CHarnessState& state, InterruptedJob& job) {
  // Segments first: with its settings put back a node would keep them.
  RemoveRestoredSegments(folders, state, job);
  CRestoreSettingsRecovery::PutBack(folders, state, job);
}

void CPointInTimeRecovery::RemoveRestoredSegments(const std::vector<std::string>& folders,
                                                  const CHarnessState& state, InterruptedJob& job) {
  // Each record's first line names a node's configuration directory; it only
  // chooses among the home's own nodes.
  std::set<std::string> confDirs;
  for (const char* name :
       {CRestoreSettingsRecovery::kRecordName, CLeftoverRecovery::kStoppedRecordName}) {
    for (const fs::path& record : CJobResultRecords::Find(folders, name)) {
      const std::string confDir = CJobResultRecords::FirstLine(record);
      // A node named by both a settings record and a stopped record enters the set once, so its
      // segments are handled in a single pass.
      if (!confDir.empty()) confDirs.insert(confDir);
    }
  }
  for (const std::string& confDir : confDirs) {
    TqSim::SimNode node;
    std::string clusterFile;
    // A directory that matches none of the state's nodes is skipped without any note in the job.
    if (!CJobResultRecords::FindNode(state, confDir, node, clusterFile)) continue;
    TqSim::SimCluster cluster;
    std::string error;
    int removed = 0;
    {
      // The inner braces release the lock before the job is updated and anything is logged.
      TqSim::SimClusterFile file(clusterFile);
      TqSim::SimClusterFile::Lock lock(file);
      if (lock.ok() && file.Load(cluster, error)) {
        TqSim::SimLogReplay::RemoveRestoredSegments(cluster, node, removed, error);
      } else if (error.empty()) {
        error = "cannot lock " + clusterFile;
      }
    }
    // The count is added even when an error is set, so whatever the replay counted before failing
    // is kept.
    job.restoredSegmentsRemoved += removed;
    if (!error.empty()) {
      TQLOG(-1, "The restored commit-log segments of %s could not be removed: %s",
            node.name.c_str(), error.c_str());
      job.segmentsNotRemoved.push_back(node.name + ": " + error);
    }
  }
}

}  // namespace TqHarness
