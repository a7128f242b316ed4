// The point-in-time coordinator at the end of the phase: after the restore
// coordinator's completion the reported nodes are restarted one at a time so
// that Cassandra replays the restored commit logs.

#include <cstdio>
#include <optional>
#include <set>

#include "backup/CassandraBackupCoordinator.h"
#include "common/CassandraNodeRecords.h"
#include "common/CassandraRestoreClientConfig.h"
#include "logrestore/CassandraDockerInfo.h"
#include "logrestore/CassandraLogReplay.h"
#include "logrestore/CassandraLogRestoresCoordinator.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/TaskBase.h"
#include "platform/log/EvEvent.h"
#include "platform/log/LogWriter.h"
#include "platform/suite/TQJobClient.h"
#include "platform/suite/TQJobCtrlClient.h"

namespace TQCassandra {

namespace {

// The client name of a node: the name on its attached client entity when there is one and it is
// non-empty, else the client name stored on the node itself, which may also be empty.
std::string ClientNameOf(const App::CassandraNode& node) {
  std::optional<TqEntities::ClientEntity> client = node.getClient();
  const std::string name = client ? client->getClientName() : std::string();
  return name.empty() ? node.getClientName() : name;
}

}  // namespace

// Marks the job as failed with status 3 and sets the status flag, so later checks treat the status
// as decided; a pending cause carrying kEvCommitLogReplayFailed is set only when a job client
// exists.
void CCassandraLogRestores::markReplayFailed(const CQiError& error) {
  setJobStatus(3);
  setStatusSetFlag(1);
  TQLOG(-1, "Failed to replay the Commit logs on atleast node: Error [%s]",
        error.AsString(2).c_str());
  if (getJobClient()) {
    getJobClient()->setPendingCauseAndEvent(kEvCommitLogReplayFailed, 6, 0, false, 300, 0, 0, 0, 0,
                                            0);
  }
}

// Matches the destination's cluster nodes against nodesToRestart by client name. `unrestartable`
// counts each asked client that has no node record or runs no destination node, and each such
// client raises kEvNodeNotRestarted. Asked names go into a set, so a duplicate request counts
// once, but a client running two nodes gives two entries. Example: asked {a, b}, nodes a (with
// record) and c: the list holds a, c is skipped, and b counts 1.
CassandraNodeInfoList CCassandraLogRestores::buildRestartList(uint32_t& unrestartable) {
  unrestartable = 0;
  const std::set<std::string> asked(nodesToRestart.begin(), nodesToRestart.end());
  std::set<std::string> found;
  CassandraNodeInfoList list;
  const std::vector<App::CassandraNode> nodes =
      destConfig ? destConfig->clusterNodes : std::vector<App::CassandraNode>();
  for (const App::CassandraNode& node : nodes) {
    const std::string client = ClientNameOf(node);
    const std::string agentName = node.getAgentInstanceName();
    // Docker settings are keyed by the agent instance name when the node has one, else by the
    // client name.
    const std::string key = agentName.empty() ? client : agentName;
    TQLOG(3, " Client [%s] ", client.c_str());
    // Nodes with no client name, or whose client was not asked for, are skipped and are not
    // counted as unrestartable.
    if (client.empty() || asked.count(client) == 0) continue;
    // Marked as found before the record lookup, so a client without a record counts once here and
    // not again in the second pass.
    found.insert(client);
    DistributedQEL::CNodeInfoPtr record = findNodeInfoByNodeName(client);
    if (!record) {
      // The utility is started through the framework's record of the
      // client; without one the node cannot be restarted.
      TQLOG(-1, "No node record for client %s: node %s is not restarted", client.c_str(),
            node.getAddress().c_str());
      EvEvent event;
      event << (node.getAddress().empty() ? client : node.getAddress());
      event.MajorEvent(kEvNodeNotRestarted);
      ++unrestartable;
      continue;
    }
    boost::shared_ptr<CCassandraNodeInfo> info(new CCassandraNodeInfo());
    info->nodeInfo = record;
    info->confDir = node.getConfigDirectory();
    info->ip = node.getAddress();
    info->hostId = node.getHostId();
    if (!key.empty()) {
      auto docker = dockerInfoByNode.find(key);
      if (docker != dockerInfoByNode.end()) info->dockerInfo = docker->second;
    }
    TQLOG(0, "Adding node %s ip %s to restart list", client.c_str(), info->ip.c_str());
    list.push_back(info);
  }
  // Second pass: each asked client that matched no destination node counts as unrestartable.
  for (const std::string& client : asked) {
    if (found.count(client)) continue;
    TQLOG(-1, "Client %s asked for a restart but runs no node of the destination", client.c_str());
    EvEvent event;
    event << client;
    event.MajorEvent(kEvNodeNotRestarted);
    ++unrestartable;
  }
  return list;
}

CQiError CCassandraLogRestores::OnComplete() {
  TQ_DEBUG_FUNCTION();
  // The base restore completion runs first; any error it returns ends the phase before the ref
  // time file is deleted or any node is restarted.
  CQiError e = CCassandraRestores::OnComplete();
  if (e.IsError()) return e.Push(FXLOC);

  const TQJobCtrlClientPtr& jobCtrl = getJobCtrlClient();
  // A missing job control client or a set quit flag reports success and skips the file deletion
  // and every restart.
  if (!jobCtrl || jobCtrl->checkQuitFlag()) return CQiError::Success();

  const std::string refTimeFile = backupRefTimeFile();
  // The backup ref time file is removed whether or not nodes are restarted; a failed removal is
  // only logged.
  if (std::remove(refTimeFile.c_str()) != 0) {
    TQLOG(-1, "Failed to delete the backupRefTime file %s", refTimeFile.c_str());
  }

  // Nodes are restarted only for a restore with recover or with the SSTable loader.
  if (!recover && !useSSTableLoader) return CQiError::Success();

  TQLOG(0, "Restarting Cassandra nodes");
  uint32_t unrestartable = 0;
  const CassandraNodeInfoList restartList = buildRestartList(unrestartable);

  // Nothing was asked for, or only clients that were skipped as unnamed or not asked. The status
  // is set to success only when no earlier decision or failed task says otherwise.
  if (restartList.empty() && unrestartable == 0) {
    // Nothing to restart changes only a status that nothing decided yet,
    // and not one the tasks decide as failed.
    const int status = getJobStatus();
    bool taskFailed = false;
    if (getStatusSetFlag() == 0) {
      auto_lock lock(getCoordinatorLock(), true);
      for (const DistributedQEL::TaskBasePtr& task : getTaskList()) {
        if (task && task->status == DistributedQEL::TASK_FAILED) taskFailed = true;
      }
    }
    // Example: flag set and status 3 keeps 3; flag set and status 1 sets 1 again; flag 0 with a
    // failed task keeps the status and logs 2.
    if ((getStatusSetFlag() != 0 && status != 1) || taskFailed) {
      TQLOG(0, "No nodes to be restarted. The job status %d of the restore stays.",
            taskFailed ? 2 : status);
      return CQiError::Success();
    }
    TQLOG(0, "No nodes to be restarted. Marking job success.");
    setJobStatus(1);
    setStatusSetFlag(1);
    return CQiError::Success();
  }

  CQiError replayError;
  // With an empty list but unrestartable > 0, replayError stays success and becomes error 774
  // below.
  if (!restartList.empty()) {
    if (!priamUtil) {
      // Only a restore with recover starts the coordinator's Priam, which
      // gives the seed list and the nodes' status.
      replayError = FXErrorUtil::ErrorWin32(
          FXLOC, 87,
          "The nodes cannot be restarted to replay the commit logs: the coordinator's Priam runs "
          "only in a restore with the recover option");
    } else {
      // Job id 0 when there is no restore client config.
      const int64_t jobId = restoreClientConfig ? restoreClientConfig->getJobId() : 0;
      CassandraLogReplay replay(restartList, priamUtil, stagePath, jobId, jobCtrl.get());
      // Each node is recorded in the job's results before its restart stops
      // it, so that a job stopped or killed while it is down starts it.
      replay.setStoppedRecordsFolder(
          restoreClientConfig ? restoreClientConfig->getJobResultsDirectory() : std::string());
      replayError = replay.Run();
    }
  }
  if (!replayError.IsError() && unrestartable == 0) return CQiError::Success();
  if (!replayError.IsError()) {
    replayError = FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to restart some Cassandra nodes.");
  }
  // A quit seen after the replay marks the phase with status 2 and sets no pending cause, unlike
  // markReplayFailed.
  if (jobCtrl->checkQuitFlag()) {
    TQLOG(0, "Phase will be marked Failed since QuitFlag detected");
    setJobStatus(2);
    setStatusSetFlag(1);
    return replayError.Push(FXLOC);
  }
  markReplayFailed(replayError);
  return replayError.Push(FXLOC);
}

}  // namespace TQCassandra
