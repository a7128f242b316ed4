#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/QiError.h"
#include "sim/lib/SimCluster.h"
#include "tools/lib/HarnessState.h"
#include "tools/lib/HarnessTypes.h"
#include "tools/lib/TokenRecovery.h"

namespace TqHarness {

// What a job killed outright leaves outside the archive store, put right
// by the next run that holds the home's lock (no job of the home runs
// then):
//
// - nodes whose Cassandra a restore stopped for a token takeover (the
//   restore's record "CassandraStopped" in a target's work folder, holding
//   the node's configuration directory): each is started again through its
//   Priam, whatever data it holds, unless it would start on a token another
//   node runs with (CStartRingCheck): then it stays stopped, its record kept;
// - the commit-log restore settings a point-in-time restore left live on
//   its nodes, put back from their ".bkp" copies, and the segments its
//   replay had copied into their commit-log folders (PointInTimeRecovery.h);
//   nodes its rolling restart had stopped are started like the others;
// - Priam properties files ("priam.properties", with passwords) in the
//   job's result folders of every client;
// - a stage-free restore's network share (the share the job asked for) and
//   the share's links in its mount folder "/TqCassandraMountDir<job>",
//   with the folder when nothing else is in it;
// - a staged or loader restore's staging folder "<staging location>/<job>"
//   (of nodes in containers, each node's, where the host sees it through
//   its container's mounts);
// - a restore's hidden temporaries and the files it placed in table folders
//   but never loaded (CRestoreRecovery), before any node starts again;
//   files below a data folder whose node's Cassandra has started since they
//   were placed and runs now (its gossip generation, as its Priam's "info"
//   reports it, differs from the one the journal noted) stay, as that start
//   may have loaded them, and are named (`placedFilesKept`), but for parts
//   of SSTables without their Data.db, which no start loads;
// - a token takeover cut short (CTokenRecovery): the removal of the data
//   folders finished once it had begun (only while the node is stopped),
//   else the node's own tokens back.
class CLeftoverRecovery {
 public:
  CLeftoverRecovery(std::string suiteHome, const CHarnessState& state);

  // Puts right what job `job.jobId` left and counts it into `job`. Only an
  // unreadable job description is an error; every other step goes on past
  // what it cannot remove (it stays for the user to see).
  CQiError Recover(InterruptedJob& job) const;
  // Recover in two parts, so that a run putting right several jobs repairs
  // every job before it starts any node: what must come first (placed
  // files, restore settings and segments, token takeovers), then the
  // starts and the rest.
  void RecoverBeforeStarts(InterruptedJob& job) const;
  CQiError RecoverStartsAndRest(InterruptedJob& job) const;
  // Removes the hidden temporaries and the placed but never loaded files of
  // restore job `job.jobId` (CRestoreRecovery) and counts them into `job`;
  // what is settled already is not looked at again. Run by the job's own end
  // and for every job that ended failed.
  void RecoverPlacedFiles(InterruptedJob& job) const;
  // The same for a restore that ended (stopped, failed, with errors), only
  // when it restored in place: a staged or loader restore's staged files are
  // not live, and stay for the user. Then, in every mode, the restore
  // settings and restored commit-log segments it left
  // (CPointInTimeRecovery), and the nodes it left stopped, started.
  void RecoverEndedRestore(InterruptedJob& job) const;
  // Removes the staging folder "<staging location>/<job>" of a staged or
  // loader restore, as for a killed one: run by the end of such a restore
  // that was stopped, whose staged files are a part only.
  void RemoveStagingOf(InterruptedJob& job) const;
  // Its two parts, as above: all but the starts, then the starts.
  void RecoverEndedBeforeStarts(InterruptedJob& job) const;
  void StartStoppedNodes(InterruptedJob& job) const;
  // `notRemoved` placed files of any job could not be removed: the starts
  // of this object leave every stopped node stopped (its record stays), as
  // they do when the job's own repair left any.
  void KeepNodesStopped(int notRemoved) { notRemoved_ = notRemoved; }

  // The target nodes whose token takeover job `jobId` left neither finished
  // nor undone (CTokenRecovery::NodesLeft).
  std::vector<CTokenRecovery::NodeLeft> TakeoversLeft(int64_t jobId) const;

  // The file a restore leaves in a target's work folder while the node's
  // Cassandra is stopped.
  static constexpr const char* kStoppedRecordName = "CassandraStopped";
  // Where the nodes of a stage-free restore mount its share.
  static std::string MountFolderOf(int64_t jobId);

 private:
  // The result folders of the job on every client of the suite home.
  std::vector<std::string> JobFolders(int64_t jobId) const;
  int notRemoved_ = 0;
  void StartStoppedNodes(const std::vector<std::string>& folders, InterruptedJob& job) const;
  // "" when Cassandra on the node of `dataDirectory` is still in the run of
  // gossip generation `generation` (0: not running) or is stopped now, read
  // from its Priam ("info"); else "<node>: <why>" (started since and
  // running, or it cannot be told).
  std::string RunSince(const std::string& dataDirectory, uint64_t generation) const;
  // The node of `dataDirectory` when its Cassandra runs now in the run of
  // gossip generation `generation` (no start since), else "".
  std::string RunsIn(const std::string& dataDirectory, uint64_t generation) const;
  // The home's node with the data directory `dataDirectory`, and its
  // cluster file; null when none.
  const HarnessNode* OwnerOf(const std::string& dataDirectory, std::string& clusterFile) const;
  // The node a stopped-node record names by its configuration directory:
  // "" when found (its name then in `node`, its cluster file in
  // `clusterFile`), else why not.
  std::string RecordedNode(const std::filesystem::path& record, TqSim::SimNode& node,
                           std::string& clusterFile) const;
  void RemovePropertiesFiles(const std::vector<std::string>& folders, InterruptedJob& job) const;
  void RemoveShare(InterruptedJob& job) const;
  void RemoveStaging(const std::string& stagingLocation, InterruptedJob& job) const;

  std::string suiteHome_;
  const CHarnessState& state_;
};

}  // namespace TqHarness
