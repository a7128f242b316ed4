// The restore phase: the restore coordinator's start in the framework's
// order, the tasks the runner makes from its restore records, the restore
// workers and data movers of the streams, and the phase status of the
// restore coordinator base.
#include <algorithm>
#include <set>

#include "platform/base/FXErrorUtil.h"
#include "platform/datamover/RestoreTargets.h"
#include "platform/framework/Controller.h"
#include "platform/framework/FSRestoreWorker.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/ProgramArguments.h"
#include "platform/framework/RestartString.h"
#include "platform/framework/Restore.h"
#include "platform/framework/RestoreClientConfig.h"
#include "platform/framework/RestoreController.h"
#include "platform/framework/StreamInfo.h"
#include "platform/framework/TaskBase.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/runner/Guarded.h"
#include "platform/runner/PhaseEngine.h"
#include "platform/suite/ClientContext.h"
#include "platform/suite/EvRstTask.h"
#include "platform/suite/TQJobCtrlClient.h"

namespace TqRunner {

using DistributedQEL::TaskBasePtr;

namespace {

// Restore tasks hand out the XML of their RestoreTaskInfo as payload.
TQDC_FileSystem::RestoreTaskInfoWrapperPtr WrapperOf(const TaskBasePtr& task) {
  // The cast yields an empty pointer when the task carries no custom info or info of another type,
  // so each caller checks the result before using it.
  return boost::dynamic_pointer_cast<TQDC_FileSystem::RestoreTaskInfoWrapper>(task->customInfo);
}

// A task may be handed out again after a failure at most this many times.
constexpr int kMaxRestoreAttempts = 4;

}  // namespace

// Runs the coordinator's start in a fixed order: configuration, node maps, initialize, restore
// parameters, per-node stream limits, task policies, the restart string and then the tasks. The
// first step that fails ends the start, and its error is returned with this location pushed onto
// it.
CQiError CPhaseEngine::StartRestoreCoordinator() {
  DistributedQEL::CClientConfigPtr config;
  CProgramArgumentsPtr arguments;
  // The scope lives until the method returns, so every coordinator and restore call below runs
  // inside it.
  CoordinatorScope scope(*this);
  CQiError error = ConfigureCoordinator(config, arguments);
  if (error.IsError()) return error.Push(FXLOC);
  // A restore reads its node maps before initialize; a subclient restore
  // registers its nodes only once initialize has run.
  error = coordinator_->loadNodeConfiguration();
  if (error.IsError()) return error.Push(FXLOC);
  error = coordinator_->initialize(config, arguments, setup_.jobClient, setup_.jobCtrlClient);
  if (error.IsError()) return error.Push(FXLOC);
  // The second load runs only when initialize left the coordinator with no nodes. A node list that
  // initialize filled is kept as it is.
  if (coordinator_->getNodes().empty()) {
    error = coordinator_->loadNodeConfiguration();
    if (error.IsError()) return error.Push(FXLOC);
  }
  error =
      restore_->PrepareRestoreParameters(config, arguments, setup_.jobClient, setup_.jobCtrlClient);
  if (error.IsError()) return error.Push(FXLOC);
  const std::vector<DistributedQEL::CNodeInfoPtr> nodes = coordinator_->getNodes();
  auto restoreConfig = boost::dynamic_pointer_cast<TQDC_FileSystem::CRestoreClientConfig>(config);
  // The job's stream count is the default. A restore configuration replaces it with the restore
  // stream count that it works out from the number of nodes.
  int streams = config->getNumberOfStreams();
  if (restoreConfig) {
    error = restoreConfig->CalculateStreams(nodes.size());
    if (error.IsError()) return error.Push(FXLOC);
    streams = restoreConfig->getNumberOfRestoreStreams();
  }
  // Each node gets its share of the restore streams, unless the coordinator
  // reserved streams itself.
  const int share =
      nodes.empty() ? 1
                    : std::max<int>(1, (std::max(streams, 1) + nodes.size() - 1) / nodes.size());
  for (const auto& node : nodes) {
    if (!node) continue;
    // Only a node without a positive stream count takes the share, so a count the node already had
    // is kept.
    if (node->getMaxStreamsNeeded(1) <= 0) node->setMaxStreamsNeeded(1, share);
    // The workers a node hands on when it stops.
    if (node->getNodeWorkersLimit() <= 0) node->setNodeWorkersLimit(node->getMaxStreamsNeeded(1));
  }
  TQDC_FileSystem::CTaskCreatePolicyPtr createPolicy;
  TQDC_FileSystem::CTaskAssignPolicyPtr assignPolicy;
  error = restore_->CreateTaskCreatePolicy(createPolicy);
  if (error.IsError()) return error.Push(FXLOC);
  error = restore_->CreateTaskAssignPolicy(assignPolicy);
  if (error.IsError()) return error.Push(FXLOC);
  // The restart string is applied before the tasks are made, so MakeRestoreTasks can see through
  // getRestartInfo which tasks have already finished.
  if (!spec_.restartString.empty()) {
    std::list<TQDC_FileSystem::RestartInfo> restart =
        TQDC_FileSystem::CRestartString::Parse(spec_.restartString);
    error = restore_->ProcessRestartString(restart);
    if (error.IsError()) return error.Push(FXLOC);
  }
  // Without policies (a stage-free restore) there are no tasks.
  if (createPolicy && assignPolicy) {
    error = MakeRestoreTasks();
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CQiError::Success();
}

// Builds one source for each restore record, in record order. Every source gets the same source
// paths, filter paths and destination, and differs only in node, archive file, archive group and
// time range. The output vector is cleared first, so a job with no records leaves it empty.
CQiError CPhaseEngine::RestoreSources(std::vector<SRestoreSource>& sources) {
  sources.clear();
  // The selection's filter paths are the restore task's second path list.
  EvRstTask restoreTask(spec_.jobId, 0, nullptr, false, false);
  // The filters are read before the coordinator lock is taken, so reading them does not need that
  // lock.
  const std::vector<std::string> filters = restoreTask.getPaths(EvRstTask::kFilterPaths);
  auto_lock lock(coordinator_->getCoordinatorLock());
  const FSRFIRInitData& init = restore_->getRestoreInitData();
  std::vector<std::string> paths;
  for (const FSRSrcPath& path : restore_->getSourcePaths()) {
    // Source paths with an empty path are dropped.
    if (!path.path.empty()) paths.push_back(path.path);
  }
  for (const RestoreRecord& record : restore_->getRestoreRecords()) {
    SRestoreSource source;
    source.nodeName = record.strNodeName;
    source.archiveFileId = record.archiveFileId;
    source.archiveGroup = record.archiveGroupId;
    // A record time of zero stands for the job-wide time. For example, a record with fromTime 0
    // under init data with fromTime 1000 gets 1000, while a record with fromTime 1500 keeps 1500.
    source.fromTime = record.fromTime ? record.fromTime : init.fromTime;
    source.toTime = record.toTime ? record.toTime : init.toTime;
    source.sourcePaths = paths;
    source.filterPaths = filters;
    source.destination = spec_.restoreDestination;
    sources.push_back(source);
  }
  return CQiError::Success();
}

// Makes one TaskBase for each restore source and gives them consecutive ids starting at
// setup_.firstTaskId. Restart entries are matched by task id, so a restart only finds the right
// tasks if the records come in the same order as in the run that wrote the restart string.
CQiError CPhaseEngine::MakeRestoreTasks() {
  std::vector<SRestoreSource> sources;
  CQiError error = RestoreSources(sources);
  if (error.IsError()) return error.Push(FXLOC);
  std::map<int, int64_t> complete;
  for (const auto& entry : restore_->getRestartInfo()) {
    // Only an offset of -1 marks a task as finished; any other offset in the restart info is
    // ignored here.
    if (entry.offset == -1) complete[entry.taskId] = entry.offset;
  }
  // Taken only after RestoreSources has returned, because RestoreSources takes the same
  // coordinator lock itself.
  auto_lock lock(coordinator_->getCoordinatorLock());
  int id = setup_.firstTaskId;
  for (const SRestoreSource& source : sources) {
    DistributedQEL::RestoreTaskInfoPtr info(new DistributedQEL::RestoreTaskInfo());
    info->setSourcePaths(source.sourcePaths);
    if (!source.filterPaths.empty()) info->setFilterPaths(source.filterPaths);
    info->setArchiveFileId(source.archiveFileId);
    info->setArchiveGroup(source.archiveGroup);
    info->setFromTime(source.fromTime);
    info->setToTime(source.toTime);
    info->setDestinationPath(source.destination);
    DistributedQEL::RestoreTaskStats stats;
    stats.setSourcePathCount(static_cast<int64_t>(source.sourcePaths.size()));
    info->setStats(stats);
    TQDC_FileSystem::RestoreTaskInfoWrapperPtr wrapper(
        new TQDC_FileSystem::RestoreTaskInfoWrapper());
    wrapper->restoreTaskInfo = info;
    TaskBasePtr task(new DistributedQEL::TaskBase());
    // For example, with firstTaskId 10 and three records the tasks get ids 10, 11 and 12. A
    // restart entry {11, -1} then makes task 11 start as TASK_COMPLETE, so it is never handed out.
    task->taskId = id++;
    task->status =
        complete.count(task->taskId) ? DistributedQEL::TASK_COMPLETE : DistributedQEL::TASK_NEW;
    // The task is tied to its record's node. TakeRestoreTask and NodeHasWork skip it for every
    // other node.
    task->reservedNode = source.nodeName;
    task->customInfo = wrapper;
    task->description = "restore of archive file " + std::to_string(source.archiveFileId) +
                        " for node " + source.nodeName;
    coordinator_->addTask(task);
    TQLOG(1, "Task %d: %s", task->taskId, task->description.c_str());
  }
  // The restore is marked ready only when at least one task was made.
  if (!sources.empty()) restore_->setReady(true);
  return CQiError::Success();
}

// Hands a stream the first task in list order that it may take. The task must be NEW or REASSIGN,
// unreserved or reserved to this node, not yet failed on this stream number of this node, carry a
// restore wrapper, be allowed by CanChangeTaskState and serialize without error. On success it
// fills info with the task id and the XML payload. The task's status is left unchanged, because
// StreamMain marks it running. The result is empty when no task fits.
TaskBasePtr CPhaseEngine::TakeRestoreTask(NodeSlot& slot, StreamSlot& stream,
                                          DistributedQEL::TaskInfoPtr& info) {
  const int number = stream.info->getStreamNumber();
  for (const TaskBasePtr& task : coordinator_->getTaskList()) {
    if (!task) continue;
    if (task->status != DistributedQEL::TASK_NEW && task->status != DistributedQEL::TASK_REASSIGN)
      continue;
    if (!task->reservedNode.empty() && task->reservedNode != slot.clientName) continue;
    auto failed = task->failedStreams.find(slot.clientName);
    // Failures are kept per node and stream number. For example, after a failure on stream 3 of
    // node A, failedStreams["A"] holds {3}, so stream 3 skips the task while stream 4 of node A
    // may still take it.
    if (failed != task->failedStreams.end() && failed->second.count(number)) continue;
    TQDC_FileSystem::RestoreTaskInfoWrapperPtr wrapper = WrapperOf(task);
    if (!wrapper || !wrapper->restoreTaskInfo) continue;
    TaskBasePtr candidate = task;
    if (!restore_->CanChangeTaskState(candidate, DistributedQEL::RESTORE_PHASE_REGULAR)) continue;
    std::string payload;
    // A nonzero result means the task could not be written. The task is skipped but stays NEW, so
    // it is tried again each time a stream asks.
    if (wrapper->restoreTaskInfo->serialize(payload) != 0) {
      TQLOG(-1, "Task %d carries a restore task that cannot be written", task->taskId);
      continue;
    }
    DistributedQEL::TaskID id;
    id.setTaskId(task->taskId);
    info->setTaskId(id);
    info->setPayload(payload);
    return task;
  }
  return TaskBasePtr();
}

// Called by ChangeTask when a restore task failed and the coordinator asked for no fail action.
// The failed stream is recorded first in every case. The task then stays FAILED if quit was raised
// or attemptCount, which is counted at each handout, has reached 4. For example, after its fourth
// run the task is not retried.
void CPhaseEngine::RetryRestoreTask(const TaskBasePtr& task) {
  task->failedStreams[task->runningNode].insert(task->streamId);
  if (QuitRaised() || task->attemptCount >= kMaxRestoreAttempts) return;
  // Another stream of the node that has not failed it yet takes it; a node
  // with no such stream gets one more.
  std::lock_guard<std::mutex> lock(mutex_);
  NodeSlotPtr slot = FindSlotLocked(task->runningNode);
  // A node that is gone, stopping or failed leaves the task FAILED.
  if (!slot || slot->stopRequested || slot->failed) return;
  const std::set<int>& failed = task->failedStreams[task->runningNode];
  bool other = false;
  // Looks for a live stream of the task's node whose number is not in the node's failed set.
  for (const auto& stream : streams_) {
    if (stream->info->getNodeName() != slot->clientName || stream->phase == StreamSlot::kExited)
      continue;
    if (!failed.count(stream->info->getStreamNumber())) other = true;
  }
  // With no such stream the retry needs one more added worker. The retry is dropped once the node
  // has used up maxAddedWorkersPerNode, which is the same counter AddWorker uses.
  if (!other) {
    if (slot->addedWorkers >= spec_.limits.maxAddedWorkersPerNode) return;
    ++slot->addedWorkers;
  }
  TQLOG(0, "Task %d goes to another stream of node %s", task->taskId, slot->clientName.c_str());
  // REASSIGN makes the task one that TakeRestoreTask can hand out again.
  task->status = DistributedQEL::TASK_REASSIGN;
}

// Runs one restore task on the stream's data mover. The mover is made on the stream's first task
// and reused for its later tasks until FinishRestoreStream ends it. RunTask has already checked
// that the controller is a CRestoreController, which is why restoreController is used without a
// null check.
CQiError CPhaseEngine::RunRestoreWorker(NodeSlot& slot, StreamSlot& stream,
                                        DistributedQEL::TaskInfo& task) {
  std::shared_ptr<DistributedQEL::CController> controller;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under mutex_, because slot.controller is read here on the stream thread.
    controller = slot.controller;
  }
  auto* restoreController = dynamic_cast<DistributedQEL::CRestoreController*>(controller.get());
  const int number = stream.info->getStreamNumber();
  if (!stream.mover) {
    DistributedQEL::IRestoreWorkerPtr worker;
    CQiError error = restoreController->GetRestoreWorker(worker);
    if (error.IsError()) return error.Push(FXLOC);
    auto fsWorker = boost::dynamic_pointer_cast<TQDC_FileSystem::CFSRestoreWorker>(worker);
    // The mover needs a file-system worker, so any other kind of worker fails the task.
    if (!fsWorker) {
      return FXErrorUtil::ErrorWin32(FXLOC, 1359,
                                     "The controller of node %s made no file-system restore worker",
                                     slot.clientName.c_str());
    }
    TqDataMover::SDataMoverSetup setup;
    setup.jobId = spec_.jobId;
    setup.streamNumber = number;
    setup.jobResultsDirectory = slot.identity->jobResultsDirectory;
    setup.jobCtrlClient = setup_.jobCtrlClient;
    const std::string client = slot.clientName;
    if (spec_.restoreWriteHook) {
      auto hook = spec_.restoreWriteHook;
      // The wrapper binds the node name and stream number, so the hook can tell which stream is
      // about to write.
      setup.beforeWrite = [hook, client, number](const std::string& header, uint64_t offset) {
        return hook(client, number, header, offset);
      };
    }
    // The mover reports after every item; the figures are only kept here,
    // and the main loop or the task's end passes them on.
    std::shared_ptr<CStreamProgress> progress = stream.progress;
    // The lambda holds its own shared pointer to the progress object, so the object stays alive
    // for as long as the mover keeps the callback.
    setup.progress = [progress](const TqDataMover::SRestoreProgress& figures) {
      progress->Record(figures);
    };
    stream.mover.reset(new TqDataMover::CRestoreDataMover(setup, fsWorker));
  }
  CQiError error = stream.mover->RunTask(task);
  // The task's figures, as its worker reported them, reach the coordinator
  // base before the task is reported ended, so that an idle pass never
  // compares counters a finished task has not added to yet.
  restore_->AddRestoreStatistics(stream.mover->TaskStatistics());
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

// Does nothing when the stream never ran a restore task. A Finish error is only logged, and the
// mover is reset either way, so calling this again is harmless.
void CPhaseEngine::FinishRestoreStream(NodeSlot& slot, StreamSlot& stream) {
  if (!stream.mover) return;
  CQiError error = stream.mover->Finish();
  if (error.IsError()) {
    TQLOG(-1, "The result file of stream %d of node %s was not ended: %s",
          stream.info->getStreamNumber(), slot.clientName.c_str(), error.AsString().c_str());
  }
  stream.mover.reset();
}

// Called with mutex_ held. During the restore phase, before the node's controller start has
// returned, a NodeStop message is kept back. The method returns true when it keeps a message, and
// the caller then skips delivering it. Any other message, or any message after the start has
// returned, returns false.
bool CPhaseEngine::HoldNodeStopLocked(NodeSlot& slot, const std::string& xml, uint32_t ns,
                                      uint32_t cls) {
  if (!IsRestorePhase() || slot.controllerStartReturned) return false;
  if (ns != DistributedQEL::NodeStop::kNamespaceId || cls != DistributedQEL::NodeStop::kClassId) {
    return false;
  }
  TQLOG(1, "Node %s is asked to stop once its controller has started", slot.clientName.c_str());
  slot.heldMessages.push_back(xml);
  return true;
}

void CPhaseEngine::ControllerStartReturned(NodeSlot& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag is set under the same lock that HoldNodeStopLocked runs under, so no message can be
  // held after the flush below.
  slot.controllerStartReturned = true;
  while (!slot.heldMessages.empty()) {
    // Held messages reach the inbox in the order they arrived.
    slot.inbox.push_back(std::move(slot.heldMessages.front()));
    slot.heldMessages.pop_front();
  }
  slot.wake.notify_all();
  // Its streams may start now.
  mainNotified_ = true;
  mainWake_.notify_all();
}

// Fills in the item counts from the restore's totals and logs them. The phase status is changed
// only when the restore has set its status flag: job status 1 gives complete, 3 gives complete
// with warnings and 2 gives failed. Any other value leaves result.status as the caller set it.
void CPhaseEngine::RestoreStatus(PhaseResult& result) const {
  // With the coordinator lock held (Complete).
  DistributedQEL::ReportData totals;
  restore_->getTotalData(totals);
  result.itemsToRestore = restore_->getItemCount();
  result.itemsRestored = totals.counters[DistributedQEL::ReportData::kItemsRestored];
  result.itemsSkipped = restore_->getSkippedItemCount();
  result.itemsFailed = totals.counters[DistributedQEL::ReportData::kItemsFailed];
  TQLOG(0, "Restore phase %s: %lld items restored, %llu skipped, %lld failed of %llu",
        setup_.phase.c_str(), static_cast<long long>(result.itemsRestored),
        static_cast<unsigned long long>(result.itemsSkipped),
        static_cast<long long>(result.itemsFailed),
        static_cast<unsigned long long>(result.itemsToRestore));
  if (restore_->getStatusSetFlag() == 0) return;
  switch (restore_->getJobStatus()) {
    case 1:
      result.status = PHASE_COMPLETE;
      break;
    case 3:
      result.status = PHASE_COMPLETE_WITH_WARNINGS;
      break;
    case 2:
      result.status = PHASE_FAILED;
      break;
    default:
      break;
  }
}

}  // namespace TqRunner
