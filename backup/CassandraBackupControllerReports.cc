// The backup controller's start-up and done reports, its tasks, its workers
// and their parameters, and its stop.
#include <sys/stat.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "backup/CassandraBackupController.h"
#include "backup/CassandraBackupWorker.h"
#include "backup/CassandraControllerClientConfig.h"
#include "backup/RedundantIncrementals.h"
#include "common/BackupRecords.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXFile.h"
#include "platform/base/FXPath.h"
#include "platform/base/FXString.h"
#include "platform/log/EvEvent.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/multinode/MultiNodeBackupOpsWorkerParams.h"
#include "platform/multinode/UnixFileNameFactory.h"
#include "platform/suite/TQPI_Focus.h"

namespace TQCassandra {

// Builds the start-up message's name-value list. The first start-up that sees this config sends
// only CassandraStartup=y. Every later one instead sends the instances whose Priam is not running,
// and the collect-file count and start when both are nonzero.
CQiError CassandraBackupController::SetAdditionalStartupValues(
    DistributedQEL::ControllerStartup& startup) {
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL CassandraControllerClientConfig");
  std::vector<DistributedQEL::DINameValue> values;
  if (!config->startupSent) {
    TQLOG(2, "Setting CassandraStartup on startup message");
    values.push_back(DistributedQEL::DINameValue("CassandraStartup", "y"));
    // The flag lives on the shared config, not on this controller, so every later start-up message
    // takes the else branch.
    config->startupSent = true;
  } else {
    std::string failed;
    for (const auto& entry : priamByInstance) {
      if (isPriamRunning(entry.first)) continue;
      TQLOG(0, "Priam not initialized or not started on %s. Adding to failed instances list",
            entry.first.c_str());
      // Each name keeps a trailing comma: failed instances n1 and n2 give "n1,n2,".
      failed += entry.first + ",";
    }
    if (!failed.empty()) values.push_back(DistributedQEL::DINameValue("FailedInstances", failed));
    const uint32_t count = config->getCollectFileCount();
    const uint32_t start = config->getCollectFileStart();
    // Both must be nonzero: a count of 6 with a start of 0 sends neither value.
    if (count != 0 && start != 0) {
      TQLOG(2, "Setting Cassandra collect file details on startup message");
      values.push_back(DistributedQEL::DINameValue("CollectFileCount", std::to_string(count)));
      values.push_back(DistributedQEL::DINameValue("CollectFileStart", std::to_string(start)));
    }
  }
  startup.setValues(values);
  return CQiError::Success();
}

// Builds the done report from three values: the backup start time, the per-instance keyspace
// status XML and the keyspaces taken full. When any keyspace failed, it also raises one major
// event naming them all.
CQiError CassandraBackupController::SetAdditionalCtrlDoneValues(
    DistributedQEL::ControllerDone& done) {
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL CassandraControllerClientConfig");
  // Either condition returns success with no values set on `done`, so no status reaches the
  // coordinator for this node.
  if (collectFileCreationFailed || config->commitLogJob) {
    TQLOG(-1,
          "Not sending backup status. CassandraCreateCollectFileFailed: %u CommitLogBackupJob: %u",
          collectFileCreationFailed ? 1u : 0u, config->commitLogJob ? 1u : 0u);
    return CQiError::Success();
  }
  std::vector<DistributedQEL::DINameValue> values;
  // Sent even when the backup time is withheld below; only the per-node time inside the status XML
  // depends on the listing.
  values.push_back(
      DistributedQEL::DINameValue("CassandraNodeBackupTime", std::to_string(backupStartTime)));

  // The keyspaces that failed, from the failures list (written while the
  // collect files were made and by the workers).
  const CassandraHandleFailedFiles::FailedKeyspaces failed =
      CassandraHandleFailedFiles::ReadFailedKeyspaces(config->getFailuresFilePath());

  // The backup time goes into the status only when the job vouches that
  // every keyspace it snapshotted keeps no incremental backup from before
  // its snapshot that the snapshot may lack or that a truncation rolled
  // back (the listing the post-backup cleanup removes holds none such); the
  // next job reads it against Cassandra's truncation snapshots.
  bool redundantLeft = backupTimeWithheld;
  const std::string listingPath =
      FXPath::Join(config->getJobResultsDirectory(), kRedundantIncrementalsFileName);
  // The listing is read only when takeSnapshot has not already withheld the time. If no listing
  // file exists, nothing counts as left.
  struct stat pending;
  if (!redundantLeft && ::lstat(listingPath.c_str(), &pending) == 0) {
    int64_t listingJob = 0;
    bool vouched = false;
    std::vector<CRedundantIncrementals::SEntry> entries;
    CQiError read = CRedundantIncrementals::Load(listingPath, listingJob, vouched, entries);
    // Any read error, a listing of another job id, or an unvouched listing withholds the time. For
    // example, a listing saved by job 41 and read in job 42 counts as left.
    redundantLeft = read.IsError() || listingJob != config->getJobId() || !vouched;
  }
  std::vector<App::CassandraNodeStatus> nodes;
  for (const auto& instance : keyspacesByInstance) {
    // Instances without a running Priam get no node entry at all, not a failed one.
    if (!isPriamRunning(instance.first)) {
      TQLOG(0, "Priam not initialized or not started on %s. Backup was skipped",
            instance.first.c_str());
      continue;
    }
    TQLOG(0, "Status for instance: %s", instance.first.c_str());
    auto failedHere = failed.find(instance.first);
    App::CassandraNodeStatus node;
    node.setInstanceName(instance.first);
    std::vector<App::CassandraKeyspaceStatus> keyspaces;
    for (const DistributedQEL::CassandraKeyspace& keyspace : instance.second) {
      const std::string name = keyspace.getKeyspaceName();
      TQLOG(0, "For keyspace: %s", name.c_str());
      App::CassandraKeyspaceStatus status;
      status.setKeyspaceName(name);
      // A keyspace reads 0 only when the failures list names it under this instance; every other
      // keyspace, including one on an instance absent from the list, reads 1.
      status.setStatus(failedHere != failed.end() && failedHere->second.count(name) ? 0 : 1);
      keyspaces.push_back(status);
    }
    // Must run before setKeyspaceStatuses, since it edits the vector's entries in place.
    carryTruncationMarks(instance.first, keyspaces);
    node.setKeyspaceStatuses(keyspaces);
    // A start time of 0, or anything left unremoved, leaves the node's backup time unset while the
    // keyspace statuses are still sent.
    if (backupStartTime > 0 && !redundantLeft) node.setBackupTime(backupStartTime);
    nodes.push_back(node);
  }
  App::CassandraLastBackupStatus record;
  record.setNodeStatuses(nodes);
  std::string xml;
  record.serialize(xml, false);
  TQLOG(2, "Status: %s", xml.c_str());
  TQLOG(0, "Sending keyspace backup status");
  values.push_back(DistributedQEL::DINameValue("CassandraKeyspaceStatus", xml));

  // The keyspaces an incremental job took full whose every file the node
  // stored, "<instance>/<keyspace>" a line: the index starts their tables'
  // cycles at this job once it completed.
  std::string takenFull;
  // Uses the same filters as the snapshot step: running Priam, a name usable as a folder name, and
  // no recorded failure. A keyspace that fails any of them is not reported as taken full.
  for (const auto& instance : fullKeyspaces) {
    if (!isPriamRunning(instance.first)) continue;
    auto failedHere = failed.find(instance.first);
    for (const std::string& keyspace : instance.second) {
      if (!IsFolderName(keyspace)) continue;
      if (failedHere != failed.end() && failedHere->second.count(keyspace)) continue;
      takenFull += instance.first + "/" + keyspace + "\n";
    }
  }
  // Sent even when empty, so the coordinator always receives the key.
  values.push_back(DistributedQEL::DINameValue("CassandraKeyspacesTakenFull", takenFull));
  done.setValues(values);

  // The failures {n1: {ks1, ks2}} give the text " backing up keyspaces ks1 on node n1, ks2 on node
  // n1".
  if (!failed.empty()) {
    std::string text = " backing up keyspaces ";
    bool first = true;
    for (const auto& instance : failed) {
      for (const auto& keyspace : instance.second) {
        if (!first) text += ", ";
        text += keyspace + " on node " + instance.first;
        first = false;
      }
    }
    EvEvent event;
    event << text << TQPI_Focus::getFocusClientName();
    event.MajorEvent(kEvKeyspaceBackupFailed);
  }
  return CQiError::Success();
}

// A keyspace's truncation mark stays on its status only while one of its tables' backups/ entries
// is no newer than the mark's cut-off. Kept marks set truncatedByRestore and rolledBackUpTo;
// dropped marks leave the status as it was.
void CassandraBackupController::carryTruncationMarks(
    const std::string& instance, std::vector<App::CassandraKeyspaceStatus>& statuses) {
  auto marks = truncationMarks.find(instance);
  if (marks == truncationMarks.end()) return;
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return;
  for (App::CassandraKeyspaceStatus& status : statuses) {
    auto mark = marks->second.find(status.getKeyspaceName());
    if (mark == marks->second.end()) continue;
    const DistributedQEL::CassandraKeyspace* keyspace = nullptr;
    // The last keyspace of that name wins. With no match the pointer stays null, and the mark is
    // carried without any file check.
    for (const DistributedQEL::CassandraKeyspace& candidate : keyspacesByInstance[instance]) {
      if (candidate.getKeyspaceName() == status.getKeyspaceName()) keyspace = &candidate;
    }
    // The files of backups/ that may hold what the truncation rolled back:
    // for the restore's own mark, those written before this job's backup
    // time was taken, within its second (the truncation came before the job;
    // the job's snapshot holds what of them is live and its post-backup
    // cleanup, which runs after this report, removes them); for a mark a
    // backup kept, those no newer than its time.
    int64_t upTo = mark->second.rolledBackUpTo;
    // The restore's own mark (0) takes the last nanosecond of the backup's second: a
    // backupStartTime of 100 gives 100999999999. With both values 0, upTo stays 0.
    if (upTo == 0 && backupStartTime > 0) upTo = (backupStartTime + 1) * 1000000000 - 1;
    int64_t newest = 0;
    if (keyspace) {
      const std::vector<std::string> folders =
          TableFolders(config->nodeProperties[instance].dataDirectories, *keyspace);
      std::vector<CRedundantIncrementals::SEntry> entries;
      CRedundantIncrementals::List(folders, entries);
      // No entry at or below the cut-off means nothing rolled back remains, so this keyspace's
      // mark is not carried.
      if (!CRedundantIncrementals::AnyUpTo(entries, folders, upTo, newest)) continue;
    }
    // A kept backup's mark carries its own time unchanged. The restore's own mark records the
    // newest entry found, or 0 when the keyspace record was missing.
    if (mark->second.rolledBackUpTo != 0) {
      upTo = mark->second.rolledBackUpTo;
    } else {
      upTo = newest;
    }
    TQLOG(0,
          "Keyspace %s of %s: the truncation by restore job %lld stays recorded until the "
          "incremental backup files from before it are removed",
          status.getKeyspaceName().c_str(), instance.c_str(),
          static_cast<long long>(mark->second.restoreJob));
    status.setTruncatedByRestore(mark->second.restoreJob);
    status.setRolledBackUpTo(upTo);
  }
}

// The node owns the numbers [start, start + 2 × streams): a start of 11 with 4 streams owns 11 to
// 18. A start of 0, or zero streams, owns nothing.
bool CassandraBackupController::IsOwnCollectFileNumber(int number) const {
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return false;
  const int64_t start = config->getCollectFileStart();
  const int64_t width = 2 * static_cast<int64_t>(config->getNumberOfStreams());
  return start > 0 && width > 0 && number >= start && number < start + width;
}

// Turns a payload of "<collect number>|<offset>" into the task's own numbered collect file and a
// payload of task number and offset. The temporary file is moved when needed, then the base OnTask
// runs on the task.
CQiError CassandraBackupController::OnTask(DistributedQEL::TaskInfo* task, bool& flag) {
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL CassandraControllerClientConfig");
  if (!task) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No task");

  const std::string payload = task->getPayload();
  TQLOG(1, " Recived task payload : %s", payload.c_str());
  std::vector<std::string> fields;
  FXString::Split(payload, "|", fields, FXString::kKeepEmpty);
  int collectNumber = 0;
  long long offset = -1;
  if (fields.size() == 2) {
    // A payload without exactly two fields keeps collect number 0 and offset -1. strtol reads
    // non-numeric text such as "x" as 0.
    collectNumber = static_cast<int>(std::strtol(fields[0].c_str(), nullptr, 10));
    offset = std::strtoll(fields[1].c_str(), nullptr, 10);
  }
  const std::optional<DistributedQEL::TaskID> id = task->getTaskId();
  // A task without an id is treated as number 0.
  const int taskNumber = id ? static_cast<int>(id->getTaskId()) : 0;

  CUnixFileNameFactory names(config->getBackupLevel(), config->getJobResultsDirectory());
  const std::string temporary = names.GetTempCollectFilePath(collectNumber);
  const std::string numbered = names.GetCollectFilePath(taskNumber);
  const bool temporaryExists = FXPath::DoesPathExist(temporary.c_str());

  // Same number inside the node's range: the file is already where it belongs, and neither the
  // file nor the payload is touched.
  if (taskNumber == collectNumber && IsOwnCollectFileNumber(taskNumber)) {
    // One of the node's own numbered collect files, in place since the
    // split. A temporary file of the same number is a surplus file of its
    // own task and stays for it.
    if (temporaryExists) {
      TQLOG(1, "Task %d uses %s; %s stays for its own task", taskNumber, numbered.c_str(),
            temporary.c_str());
    }
  } else if (taskNumber != collectNumber || temporaryExists) {
    // With no temporary file and a foreign numbered file already present, an earlier hand-out did
    // the move, so only the payload is rewritten.
    if (!temporaryExists && taskNumber != collectNumber &&
        FXPath::DoesPathExist(numbered.c_str()) && !IsOwnCollectFileNumber(taskNumber)) {
      // Moved by an earlier hand-out of this task (a task reassigned to
      // another stream, or a resumed job).
      TQLOG(1, "Collect file %s of task %d is already in place", numbered.c_str(), taskNumber);
    } else {
      // A numbered file of the node's own range belongs to its own task and is never overwritten.
      // The hand-out fails instead.
      if (IsOwnCollectFileNumber(taskNumber) && FXPath::DoesPathExist(numbered.c_str())) {
        CQiError error = FXErrorUtil::ErrorWin32(
            FXLOC, 183, "Collect file %s of the node's own range is not replaced by %s",
            numbered.c_str(), temporary.c_str());
        TQLOG(-1, "Failed to rename collect file %s: %s", temporary.c_str(),
              error.AsString(2).c_str());
        return error;
      }
      // Outside the node's range, an existing numbered file is replaced. A missing temporary file
      // makes the move fail and returns its error.
      CQiError error =
          FXFile::TQMoveFileEx(temporary.c_str(), numbered.c_str(), FXFile::kMoveReplaceExisting);
      if (error.IsError()) {
        TQLOG(-1, "Failed to rename collect file %s: %s", temporary.c_str(),
              error.AsString(2).c_str());
        return error.Push(FXLOC);
      }
      TQLOG(1, "Moved %s to %s", temporary.c_str(), numbered.c_str());
    }
    // Rewritten on both paths, so the base sees the task number in place of the collect number.
    const std::string rewritten = MultiNodeBackupOps::BackupTaskParams::FormatPayload(
        taskNumber, static_cast<int64_t>(offset));
    task->setPayload(rewritten);
    TQLOG(1, "New task payload: %s", rewritten.c_str());
  }
  CQiError error = MultiNodeBackupOps::MultiNodeBackupOpsController::OnTask(task, flag);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CassandraBackupController::GetBackupWorker(MultiNodeBackupOps::IBackupWorkerPtr& worker,
                                                    DistributedQEL::StreamInfo* stream) {
  // Without stream info, the worker gets stream number 0.
  const int streamNumber = stream ? static_cast<int>(stream->getStreamNumber()) : 0;
  boost::shared_ptr<CassandraBackupWorker> made(new (std::nothrow)
                                                    CassandraBackupWorker(streamNumber));
  if (!made) {
    return FXErrorUtil::ErrorWin32(
        FXLOC, 8, "Unable to get job CassandraBackupWorker object. Memory allocation error.");
  }
  // The worker is handed out before the config check, so a missing config returns an error while
  // `worker` is already set.
  worker = made;
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL CassandraControllerClientConfig");
  // The extent size reaches the worker only for extent backups; otherwise the worker keeps its own
  // default.
  if (config->extentBackup) made->setExtentSize(config->extentSize);
  return CQiError::Success();
}

CQiError CassandraBackupController::GetBackupWorkerParams(
    MultiNodeBackupOps::CBackupWorkerParamsPtr& params) {
  boost::shared_ptr<CassandraBackupWorkerParams> made(new (std::nothrow)
                                                          CassandraBackupWorkerParams());
  if (!made) {
    return FXErrorUtil::ErrorWin32(
        FXLOC, 8, "Unable to get job CassandraBackupWorkerParams object. Memort allocation error.");
  }
  params = made;
  return CQiError::Success();
}

// Base initialization runs first. The same object must then be a CassandraBackupWorkerParams, as
// GetBackupWorkerParams makes it, or an error is returned. instanceParams is rebuilt with one
// entry per node property, in the map's iteration order.
CQiError CassandraBackupController::InitializeBackupWorkerParams(
    MultiNodeBackupOps::CBackupWorkerParamsPtr& params) {
  MultiNodeBackupOps::MultiNodeBackupOpsController::InitializeBackupWorkerParams(params);
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359,
                                   "Unable to get CassandraControllerClientConfig object.");
  }
  CassandraBackupWorkerParamsPtr own =
      boost::dynamic_pointer_cast<CassandraBackupWorkerParams>(params);
  if (!own) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid backup worker parameters");
  own->commitLogJob = config->commitLogJob ? 1 : 0;
  own->clusterName = config->clusterName;
  own->instanceParams.clear();
  for (const auto& entry : config->nodeProperties) {
    TQLOG(0, "Setting up params for instance %s", entry.first.c_str());
    const CassandraCtrlNodeProperties& properties = entry.second;
    own->instanceParams.push_back(CassandraNodeInstanceParams(
        properties.node.getDataCenter(), properties.node.getRack(), entry.first,
        properties.dataDirectories,
        properties.commitLogArchiveHostPath.empty() ? config->commitLogBackupDir
                                                    : properties.commitLogArchiveHostPath));
  }
  return CQiError::Success();
}

// Priam is stopped before the base's stop. A failure is only logged, so the base handler always
// runs.
void CassandraBackupController::OnAgentStopped() {
  CQiError error = uninitializePriam();
  if (error.IsError()) TQLOG(-1, "Error stopping Priam");
  MultiNodeBackupOps::MultiNodeBackupOpsController::OnAgentStopped();
}

}  // namespace TQCassandra
