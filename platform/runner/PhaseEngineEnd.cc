// The end of a phase: the remaining streams and controllers are stopped and
// waited for, OnComplete is called, and the phase's status and records are
// gathered.
#include <algorithm>
#include <sstream>

#include "platform/base/FXMutex.h"
#include "platform/datamover/RestoreGenerations.h"
#include "platform/framework/Backup.h"
#include "platform/framework/Coordinator.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/StreamInfo.h"
#include "platform/framework/TaskBase.h"
#include "platform/log/LogWriter.h"
#include "platform/runner/Guarded.h"
#include "platform/runner/PhaseEngine.h"
#include "platform/suite/TQJobCtrlClient.h"

namespace TqRunner {

using DistributedQEL::CNodeInfoPtr;
using DistributedQEL::TaskBasePtr;

namespace {

// Counts COMPLETE, FAILED and FINAL as final statuses; DescribeStall skips complete tasks first,
// so here a final status means the task failed, and any other status means it is still waiting.
bool IsFinalTaskStatus(int status) {
  return status == DistributedQEL::TASK_COMPLETE || status == DistributedQEL::TASK_FAILED ||
         status == DistributedQEL::TASK_FINAL;
}

}  // namespace

// Ends the phase in two stages, each bounded by stopGrace: first it waits for every stream thread
// to finish, then it asks each unfinished controller to stop and waits for all nodes to finish and
// every launched controller thread to return. The whole call can therefore take up to twice
// stopGrace.
void CPhaseEngine::EndPhase(const std::string& reason) {
  TQLOG(0, "Phase %s ends: %s", setup_.phase.c_str(), reason.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    streamWake_.notify_all();
  }
  // Only the "timeout" reason raises the job control quit flag; any other reason leaves it as it
  // is.
  if (reason == "timeout" && setup_.jobCtrlClient) setup_.jobCtrlClient->setQuitFlag(true);
  const auto grace = spec_.limits.stopGrace;
  // The result of this wait is ignored: the controllers are asked to stop whether or not the
  // streams ended in time.
  WaitUntil(
      [this] {
        for (const auto& stream : streams_) {
          if (!stream->threadDone) return false;
        }
        return true;
      },
      grace);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& slot : slots_) {
      // Each flag is set under mutex_, so the wait predicate in ControllerLoop sees stopRequested
      // as soon as it wakes.
      if (slot->threadDone) continue;
      slot->stopRequested = true;
      slot->wake.notify_all();
    }
  }
  WaitUntil(
      [this] {
        // WaitUntil calls this predicate with mutex_ held, which is why the Locked variant is
        // used. A slot that was never launched does not hold up the wait.
        if (!AllNodesFinishedLocked()) return false;
        for (const auto& slot : slots_) {
          if (slot->launched && !slot->threadDone) return false;
        }
        return true;
      },
      grace);
  // Drains the items posted after the last pass of WaitUntil. One example is a kFinished item
  // whose thread set threadDone after that pass had already processed the inbox.
  ProcessInbox();
}

// Each pass joins finished threads, drains the inbox and passes on progress, then checks done
// under mutex_. It returns true as soon as done holds, and false once the deadline has passed.
// Because done is checked before the deadline, a zero limit still checks once. Between passes it
// sleeps for at most min(pollInterval, untilProgress), and it wakes early when mainNotified_ is
// set or the inbox is not empty.
bool CPhaseEngine::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    JoinEndedThreads();
    ProcessInbox();
    // Streams still busy with a task keep showing their progress.
    const std::chrono::milliseconds untilProgress = PassProgressWhenDue();
    std::unique_lock<std::mutex> lock(mutex_);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    mainWake_.wait_for(lock, std::min(spec_.limits.pollInterval, untilProgress),
                       [&] { return mainNotified_ || !inbox_.empty(); });
    // Cleared after each wake, so only a new notification can cut the next sleep short.
    mainNotified_ = false;
  }
}

// Picks, under mutex_, only threads that are still joinable and flagged threadDone. It joins them
// after releasing the lock, because a finishing thread takes mutex_ to set its flag and then still
// has to return.
void CPhaseEngine::JoinEndedThreads() {
  std::vector<std::thread*> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& stream : streams_) {
      if (stream->thread.joinable() && stream->threadDone) done.push_back(&stream->thread);
    }
    for (const auto& slot : slots_) {
      if (slot->thread.joinable() && slot->threadDone) done.push_back(&slot->thread);
    }
  }
  // A thread marks itself done as its last step; joining it waits for little.
  // Only this thread starts, joins or detaches them, so the pointers hold.
  for (std::thread* thread : done) thread->join();
}

// Joins whatever has ended, then detaches and logs every thread that is still joinable. It returns
// true only if no thread had to be left running.
bool CPhaseEngine::ReleaseThreads() {
  JoinEndedThreads();
  bool all = true;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& stream : streams_) {
    if (!stream->thread.joinable()) continue;
    TQLOG(-1, "Stream %d did not return; it is left running", stream->info->getStreamNumber());
    stream->thread.detach();
    all = false;
  }
  for (const auto& slot : slots_) {
    if (!slot->thread.joinable()) continue;
    TQLOG(-1, "The controller of node %s did not return; it is left running",
          slot->clientName.c_str());
    slot->thread.detach();
    all = false;
  }
  return all;
}

// Takes the coordinator lock before calling OnComplete. When coordinatorFree is true it blocks;
// otherwise it retries TryLock every pollInterval until stopGrace runs out. Each failure text is
// appended to result.message, separated by "; ". The return value tells whether the lock was taken
// and OnComplete was called.
bool CPhaseEngine::Complete(PhaseResult& result, bool coordinatorFree) {
  FXMutex& lock = coordinator_->getCoordinatorLock();
  bool locked = false;
  if (coordinatorFree) {
    locked = lock.Lock();
  } else {
    // A thread left running may hold the coordinator; do not wait for it
    // longer than the grace period.
    const auto deadline = std::chrono::steady_clock::now() + spec_.limits.stopGrace;
    while (!(locked = lock.TryLock()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(spec_.limits.pollInterval);
    }
  }
  if (locked) {
    CClientContextScope context(coordinatorIdentity_);
    CQiError error = Guarded("OnComplete", [this] { return coordinator_->OnComplete(); });
    if (error.IsError()) {
      TQLOG(-1, "OnComplete failed: %s", error.AsString().c_str());
      if (!result.message.empty()) result.message += "; ";
      result.message += "OnComplete failed: " + error.AsString();
    }
    lock.Unlock();
  } else {
    if (!result.message.empty()) result.message += "; ";
    result.message +=
        "OnComplete was not called: the coordinator is held by a thread that did "
        "not return";
  }

  // Only a CBackup coordinator provides a status, status word and completion code; with any other
  // coordinator these fields keep the values they came in with.
  auto* backup = dynamic_cast<TQDC_FileSystem::CBackup*>(coordinator_.get());
  if (backup != nullptr) {
    result.status = backup->getPhaseStatus();
    result.statusWord = backup->getStatusWord();
    result.completionCode = backup->getCompletionCode();
  }
  if (IsRestorePhase() && locked) RestoreStatus(result);
  // Example: 3 of 4 tasks complete gives COMPLETE_WITH_WARNINGS, 4 of 4 gives COMPLETE, and 0 of 4
  // gives FAILED. With no tasks at all, 0 equals 0, so the phase counts as COMPLETE. Without the
  // lock no tasks are read, and the phase fails.
  if (result.status == 0) {
    // The coordinator left no status: decide from the tasks.
    std::vector<TaskBasePtr> tasks;
    if (locked) tasks = coordinator_->getTasks();
    size_t complete = 0;
    for (const auto& task : tasks) {
      if (task && task->status == DistributedQEL::TASK_COMPLETE) ++complete;
    }
    if (result.endReason == "start failed" || !locked) {
      result.status = PHASE_FAILED;
    } else if (complete == tasks.size()) {
      result.status = PHASE_COMPLETE;
    } else if (complete > 0) {
      result.status = PHASE_COMPLETE_WITH_WARNINGS;
    } else {
      result.status = PHASE_FAILED;
    }
  }
  // A phase that was stopped, or whose coordinator never started (it did
  // nothing, whatever status the coordinator left), never counts as a
  // success, and one that ended with work left over never as a clean one.
  if (result.endReason == "quit" || result.endReason == "timeout" ||
      result.endReason == "start failed" || !locked) {
    result.status = PHASE_FAILED;
  } else if (result.endReason == "no progress" && result.status == PHASE_COMPLETE) {
    result.status = PHASE_COMPLETE_WITH_WARNINGS;
  } else if (IsRestorePhase() && result.status == PHASE_COMPLETE &&
             TqDataMover::CRestoreGenerations::Instance().LeftOut(spec_.jobId) > 0) {
    // An SSTable left out of the restore (its event says which and why).
    result.status = PHASE_COMPLETE_WITH_WARNINGS;
  }
  return locked;
}

// Builds one NodeRecord per coordinator node and one TaskRecord per task, skipping null entries.
// Nodes are matched to slots by client name; if two slots share a name, the later one wins. A node
// with no slot keeps the record's default arguments, streams and failure.
void CPhaseEngine::Collect(PhaseResult& result) {
  std::map<std::string, NodeSlotPtr> byName;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& slot : slots_) byName[slot->clientName] = slot;
  }
  for (const CNodeInfoPtr& node : coordinator_->getNodes()) {
    if (!node) continue;
    NodeRecord record;
    record.clientName = node->getClientName();
    record.clientId = node->getClientID();
    record.state = node->getState();
    record.startFailed = node->isStartFailed();
    record.aborted = node->isAborted();
    auto it = byName.find(record.clientName);
    if (it != byName.end()) {
      // Taken for each node because controller threads write these slot fields under mutex_, and a
      // thread left running may still be writing them.
      std::lock_guard<std::mutex> lock(mutex_);
      record.arguments = it->second->arguments;
      record.streams = it->second->streamsRun;
      record.failure = it->second->failure;
    }
    result.nodes.push_back(record);
  }
  for (const TaskBasePtr& task : coordinator_->getTasks()) {
    if (!task) continue;
    TaskRecord record;
    record.taskId = task->taskId;
    record.status = task->status;
    record.reservedNode = task->reservedNode;
    record.runningNode = task->runningNode;
    record.streamId = task->streamId;
    record.attempts = task->attemptCount;
    record.failedStreams = static_cast<int>(task->failedStreamCount());
    record.commitOffset = GetTaskCommitOffset(task->taskId);
    result.tasks.push_back(record);
  }
}

// Builds text such as "No progress: task A waiting (...); node B still running". Entries are
// separated by ";". The text lists each task that is not complete and each slot that has not
// finished; when neither exists it ends with "nothing left to run".
std::string CPhaseEngine::DescribeStall() {
  std::ostringstream text;
  text << "No progress:";
  bool any = false;
  {
    // The coordinator scope ends before mutex_ is taken, so this method never holds both locks at
    // once.
    CoordinatorScope scope(*this);
    for (const TaskBasePtr& task : coordinator_->getTaskList()) {
      if (!task || task->status == DistributedQEL::TASK_COMPLETE) continue;
      text << (any ? ";" : "") << " task " << task->taskId
           << (IsFinalTaskStatus(task->status) ? " failed" : " waiting") << " (status "
           << task->status << ", node " << task->reservedNode << ")";
      any = true;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& slot : slots_) {
    if (slot->finished) continue;
    text << (any ? ";" : "") << " node " << slot->clientName
         << (slot->started ? " still running" : " never reported its start");
    any = true;
  }
  if (!any) text << " nothing left to run";
  return text.str();
}

}  // namespace TqRunner
