/*
 * Coordinator base of a file-system restore phase. It supplies defaults for the framework's hooks:
 * no action on stream or node changes, the default task policies, and task state changes that are
 * always allowed. It also derives the phase's state-file path once the framework's initialize
 * succeeds. Workers' final figures are merged under the coordinator lock into the report totals,
 * the set of left-out table folders and the client configuration's skipped count. Completion means
 * that every listed task has reached a final status.
 */
#include "platform/framework/Restore.h"

#include "platform/base/FXMutex.h"
#include "platform/framework/RestoreClientConfig.h"
#include "platform/framework/StartClientRestore.h"
#include "platform/framework/TaskBase.h"

namespace TQDC_FileSystem {

namespace {

// The statuses after which a task no longer changes: complete, failed or final.
bool IsFinal(int status) {
  return status == DistributedQEL::TASK_COMPLETE || status == DistributedQEL::TASK_FAILED ||
         status == DistributedQEL::TASK_FINAL;
}

}  // namespace

CQiError CRestore::getClientConfigObject(DistributedQEL::CClientConfigPtr& config) {
  // A configuration is made only when none is set, so one already given to the base is kept.
  if (!getClientConfig()) {
    setClientConfig(DistributedQEL::CClientConfigPtr(new CRestoreClientConfig(2)));
  }
  config = getClientConfig();
  return CQiError::Success();
}

CQiError CRestore::initialize(DistributedQEL::CClientConfigPtr& config,
                              CProgramArgumentsPtr& arguments, TQJobClientPtr jobClient,
                              TQJobCtrlClientPtr jobCtrlClient) {
  CQiError error = ICoordinator::initialize(config, arguments, jobClient, jobCtrlClient);
  if (error.IsError()) return error.Push(FXLOC);
  const DistributedQEL::CClientConfigPtr& own = getClientConfig();
  // Only fills the path when none is set and the job results directory is known. For example,
  // directory "/r" and job 42 give "/r/DistributedQELState_42.tqf".
  if (stateFile_.empty() && own && !own->getJobResultsDirectory().empty()) {
    stateFile_ = own->getJobResultsDirectory() + "/DistributedQELState_" +
                 std::to_string(own->getJobId()) + ".tqf";
  }
  return CQiError::Success();
}

CQiError CRestore::GetReportsObject(DistributedQEL::CCoordinatorReportsPtr& reports) {
  reports = reports_;
  return CQiError::Success();
}

void CRestore::AddRestoreStatistics(const DistributedQEL::CRestoreStatistics& statistics) {
  // Workers report concurrently, and the get-add-set of the totals below must not interleave or an
  // addition would be lost.
  auto_lock lock(getCoordinatorLock(), true);
  DistributedQEL::ReportData totals;
  reports_->getTotalData(totals);
  totals.counters[DistributedQEL::ReportData::kBytesRestored] += statistics.bytesRestored;
  totals.counters[DistributedQEL::ReportData::kItemsFailed] += statistics.itemsFailed;
  totals.counters[DistributedQEL::ReportData::kItemsRestored] += statistics.itemsRestored;
  reports_->setTotalData(totals);
  // The set keeps each folder once, however many tasks name it.
  leftOutTableFolders_.insert(statistics.leftOutTableFolders.begin(),
                              statistics.leftOutTableFolders.end());
  // Skipped items are counted only when the configuration is a CRestoreClientConfig; with any
  // other configuration they are dropped.
  auto config = boost::dynamic_pointer_cast<CRestoreClientConfig>(getClientConfig());
  if (config && statistics.skippedFilesCount > 0) {
    config->addSkippedItems(static_cast<uint64_t>(statistics.skippedFilesCount));
  }
}

uint64_t CRestore::getSkippedItemCount() const {
  auto config = boost::dynamic_pointer_cast<CRestoreClientConfig>(getClientConfig());
  // Without a restore client configuration no skipped items are known, hence 0.
  return config ? config->getSkippedItemCount() : 0;
}

CQiError CRestore::onStreamChange(const DistributedQEL::CStreamInfoPtr&,
                                  DistributedQEL::TakeAction& action) {
  action.action = 0;
  return CQiError::Success();
}

CQiError CRestore::onNodeChange(const DistributedQEL::CNodeInfoPtr&,
                                DistributedQEL::TakeAction& action) {
  action.action = 0;
  return CQiError::Success();
}

CQiError CRestore::PrepareRestoreParameters(DistributedQEL::CClientConfigPtr&,
                                            CProgramArgumentsPtr&, TQJobClientPtr,
                                            TQJobCtrlClientPtr) {
  return CQiError::Success();
}

CQiError CRestore::CreateTaskCreatePolicy(CTaskCreatePolicyPtr& policy) {
  policy.reset(new CTaskCreatePolicy());
  return CQiError::Success();
}

CQiError CRestore::CreateTaskAssignPolicy(CTaskAssignPolicyPtr& policy) {
  policy.reset(new CTaskAssignPolicy());
  return CQiError::Success();
}

CQiError CRestore::ProcessRestartString(std::list<RestartInfo>& restartInfo) {
  auto_lock lock(getCoordinatorLock(), true);
  // Replaces any entries kept before, under the same lock that guards the statistics.
  restartInfo_ = restartInfo;
  return CQiError::Success();
}

bool CRestore::IsAllTaskCompletedForCurrentPhase() { return IsAllTaskDone(); }

bool CRestore::CanChangeTaskState(DistributedQEL::TaskBasePtr&, DistributedQEL::RestorePhase) {
  return true;
}

bool CRestore::IsAllTaskDone() const {
  for (const auto& task : getTasks()) {
    // Null task pointers are passed over, and an empty task list gives true.
    if (task && !IsFinal(task->status)) return false;
  }
  return true;
}

bool CRestore::IsRegularFileRestoreTaskType(const RestoreTaskInfoWrapperPtr& task) const {
  // A null task matches no type.
  return TypeIs(task, RestoreTaskInfoWrapper::kRegularFileRestore);
}

bool CRestore::IsFileExtentTaskType(const RestoreTaskInfoWrapperPtr& task) const {
  return TypeIs(task, RestoreTaskInfoWrapper::kFileExtent);
}

bool CRestore::IsDeletedFileProcessingTaskType(const RestoreTaskInfoWrapperPtr& task) const {
  return TypeIs(task, RestoreTaskInfoWrapper::kDeletedFileProcessing);
}

bool CRestore::IsFailedFileRestoreTaskType(const RestoreTaskInfoWrapperPtr& task) const {
  return TypeIs(task, RestoreTaskInfoWrapper::kFailedFileRestore);
}

}  // namespace TQDC_FileSystem
