// The controller threads of a phase: one per node, in the node's client
// context; each handles its controller's start-up, its messages one at a
// time, and its stop.
#include <algorithm>

#include "platform/base/FXErrorUtil.h"
#include "platform/framework/ClientConfig.h"
#include "platform/framework/Controller.h"
#include "platform/framework/MultiNodeBackupOpsController.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/ProgramArguments.h"
#include "platform/framework/RestoreController.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/runner/Guarded.h"
#include "platform/runner/MessageCarrier.h"
#include "platform/runner/PhaseEngine.h"

namespace TqRunner {

// Runs one node's controller in that node's client context. If the start fails, a kStartFailed
// item is posted, startAborted is set and the message loop is skipped. Either way StopController
// runs before the context closes. kFinished is posted before threadDone is set, so the inbox
// already holds it by the time a waiter sees the thread as done. Setting threadDone is the
// thread's last locked step, and JoinEndedThreads relies on that.
void CPhaseEngine::ControllerMain(NodeSlotPtr slot) {
  {
    CClientContextScope context(slot->identity);
    CQiError error = Guarded("The controller", [&] { return StartController(*slot); });
    if (error.IsError()) {
      InboxItem failed;
      failed.kind = InboxItem::kStartFailed;
      failed.slot = slot;
      failed.text =
          "The controller of node " + slot->clientName + " did not start: " + error.AsString();
      PostToCoordinator(failed);
      std::lock_guard<std::mutex> lock(mutex_);
      // StopController reads startAborted and reports its done message with the init-failed
      // result.
      slot->startAborted = true;
    } else {
      ControllerLoop(slot);
    }
    StopController(slot);
  }
  InboxItem finished;
  finished.kind = InboxItem::kFinished;
  finished.slot = slot;
  PostToCoordinator(finished);
  std::lock_guard<std::mutex> lock(mutex_);
  slot->busy = false;
  slot->threadDone = true;
  mainNotified_ = true;
  mainWake_.notify_all();
}

// Makes the controller through the factory, keyed by the phase name, and stores it in the slot
// before configuring it. That way StopController still reaches a controller whose configuration
// failed; only a factory failure leaves the slot without one. Next it parses the arguments into
// the controller and its client configuration, hands the job control client to backup and restore
// controllers, and finally calls OnAgentStarted. The first error returned ends the start, with its
// location pushed.
CQiError CPhaseEngine::StartController(NodeSlot& slot) {
  DistributedQEL::CController* made =
      setup_.controllerFactory ? setup_.controllerFactory(setup_.phase.c_str()) : nullptr;
  if (made == nullptr) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "The plug-in has no controller for job kind %s",
                                   setup_.phase.c_str());
  }
  // From here the shared pointer owns the controller the factory returned, including when a later
  // step fails.
  std::shared_ptr<DistributedQEL::CController> controller(made);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.controller = controller;
  }
  controller->setClientName(slot.clientName);
  controller->setFrameworkServices(services_);
  CProgramArgumentsPtr arguments;
  CQiError error = CProgramArguments::Parse(slot.arguments, arguments);
  if (error.IsError()) return error.Push(FXLOC);
  controller->setProgramArguments(arguments);
  DistributedQEL::CClientConfigPtr config;
  error = controller->getClientConfigObject(config);
  if (error.IsError()) return error.Push(FXLOC);
  if (!config) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "The controller made no client configuration");
  }
  error = config->parseArguments(arguments);
  if (error.IsError()) return error.Push(FXLOC);
  auto* backupController =
      dynamic_cast<MultiNodeBackupOps::MultiNodeBackupOpsController*>(controller.get());
  if (backupController != nullptr) backupController->setJobCtrlClient(setup_.jobCtrlClient);
  auto* restoreController = dynamic_cast<DistributedQEL::CRestoreController*>(controller.get());
  if (restoreController != nullptr) {
    restoreController->setJobCtrlClient(setup_.jobCtrlClient);
    restoreController->setMultiNode(true);
  }
  controller->OnAgentStarted();
  return CQiError::Success();
}

// Each pass serves work in a fixed order: cross-thread controller calls, then start-up reports,
// then inbox messages, and only then a stop request. Each item runs with mutex_ released and busy
// set. When nothing is queued it asks isControllerDone; only if the controller is not done does it
// clear busy, tell the main thread, and sleep.
void CPhaseEngine::ControllerLoop(const NodeSlotPtr& slot) {
  std::shared_ptr<DistributedQEL::CController> controller;
  std::unique_lock<std::mutex> lock(mutex_);
  controller = slot->controller;
  while (true) {
    if (RunControllerCallLocked(lock, *slot)) continue;
    if (slot->startupRequests > 0) {
      --slot->startupRequests;
      slot->busy = true;
      lock.unlock();
      SendStartupReport(slot);
      lock.lock();
      continue;
    }
    if (!slot->inbox.empty()) {
      std::string text = std::move(slot->inbox.front());
      slot->inbox.pop_front();
      slot->busy = true;
      lock.unlock();
      DeliverToController(*slot, text);
      lock.lock();
      continue;
    }
    if (slot->stopRequested) break;
    lock.unlock();
    // Starting at true means that if isControllerDone fails before it assigns a value, the
    // controller is stopped instead of polled again.
    bool done = true;
    CQiError error = Guarded("isControllerDone", [&] {
      done = controller->isControllerDone();
      return CQiError::Success();
    });
    if (error.IsError()) TQLOG(-1, "%s", error.AsString().c_str());
    lock.lock();
    if (done) {
      slot->stopRequested = true;
      break;
    }
    // mutex_ was released while isControllerDone ran, so work queued in that window is handled now
    // instead of waiting out the idle sleep.
    if (slot->startupRequests > 0 || !slot->inbox.empty() || !slot->calls.empty()) continue;
    slot->busy = false;
    mainNotified_ = true;
    mainWake_.notify_all();
    // Asked again after idleControllerInterval: everything else it waits
    // for wakes it at once.
    slot->wake.wait_for(
        lock, std::max(spec_.limits.pollInterval, spec_.limits.idleControllerInterval), [&] {
          return slot->startupRequests > 0 || !slot->inbox.empty() || !slot->calls.empty() ||
                 slot->stopRequested;
        });
  }
  // busy is left true once the loop has ended, and streams are woken so they notice the stop.
  slot->busy = true;
  streamWake_.notify_all();
}

// Fetches the controller's start-up values and serialises them. On success the same text is both
// emitted toward the coordinator endpoint and posted to the coordinator's inbox. On failure it
// reports a start failure and sets stopRequested, which ends ControllerLoop on its next pass.
void CPhaseEngine::SendStartupReport(const NodeSlotPtr& slot) {
  std::shared_ptr<DistributedQEL::CController> controller;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    controller = slot->controller;
  }
  DistributedQEL::ControllerStartup startup;
  CQiError error = Guarded("SetAdditionalStartupValues",
                           [&] { return controller->SetAdditionalStartupValues(startup); });
  std::string text;
  if (!error.IsError()) error = CMessageCarrier::Serialize(startup, text);
  if (error.IsError()) {
    InboxItem failed;
    failed.kind = InboxItem::kStartFailed;
    failed.slot = slot;
    failed.text = "Start-up report of node " + slot->clientName + " not sent: " + error.AsString();
    PostToCoordinator(failed);
    std::lock_guard<std::mutex> lock(mutex_);
    slot->startAborted = true;
    slot->stopRequested = true;
    return;
  }
  EmitMessage(slot->clientName, kCoordinatorEndpoint, text);
  InboxItem report;
  report.kind = InboxItem::kMessage;
  report.slot = slot;
  report.text = std::move(text);
  PostToCoordinator(report);
}

// An unreadable message is logged and dropped, but Progress is still called. NodeStop stops the
// controller. NodeInit runs processNodeInit and, on the first success only, OnControllerStarted; a
// failure of either stops the node as failing to initialise. Every other message goes to
// OnMsgReceived.
void CPhaseEngine::DeliverToController(NodeSlot& slot, const std::string& xml) {
  std::shared_ptr<DistributedQEL::CController> controller;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    controller = slot.controller;
  }
  FrameworkMessagePtr message;
  CQiError error = CMessageCarrier::Receive(xml, message);
  if (error.IsError()) {
    TQLOG(-1, "Node %s could not read a message: %s", slot.clientName.c_str(),
          error.AsString().c_str());
    Progress();
    return;
  }
  const uint32_t ns = message->getNamespaceId();
  const uint32_t cls = message->getClassId();
  if (ns == DistributedQEL::NodeStop::kNamespaceId && cls == DistributedQEL::NodeStop::kClassId) {
    TQLOG(1, "Node %s asked to stop", slot.clientName.c_str());
    // What the coordinator added for its controller is read before it stops.
    if (!DistributedQEL::NodeStop::ValuesOf(*message).empty()) {
      error = Guarded("OnMsgReceived", [&] { return controller->OnMsgReceived(message); });
    }
    controller->setStopRequested(true);
    std::lock_guard<std::mutex> lock(mutex_);
    slot.stopRequested = true;
    streamWake_.notify_all();
  } else if (ns == DistributedQEL::NodeInit::kNamespaceId &&
             cls == DistributedQEL::NodeInit::kClassId) {
    error = Guarded("processNodeInit", [&] { return controller->processNodeInit(message.get()); });
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // controllerStarted is checked and set in one locked step. A second NodeInit after a
      // successful one therefore runs processNodeInit again but not OnControllerStarted.
      start = !error.IsError() && !slot.controllerStarted;
      if (start) slot.controllerStarted = true;
    }
    if (start) {
      error = Guarded("OnControllerStarted", [&] { return controller->OnControllerStarted(); });
      ControllerStartReturned(slot);
    }
    if (error.IsError()) {
      // The controller cannot work without its start: it stops and reports
      // that it failed to initialise.
      std::lock_guard<std::mutex> lock(mutex_);
      slot.initFailed = true;
      slot.stopRequested = true;
      // Only the first failure text is kept; later failures are logged below but do not overwrite
      // it.
      if (slot.failure.empty()) {
        slot.failure = "The controller of node " + slot.clientName +
                       " failed to initialise: " + error.AsString();
      }
      streamWake_.notify_all();
    }
  } else {
    error = Guarded("OnMsgReceived", [&] { return controller->OnMsgReceived(message); });
  }
  if (error.IsError()) {
    TQLOG(-1, "Node %s failed on message %s: %s", slot.clientName.c_str(),
          message->getTagName().c_str(), error.AsString().c_str());
  }
  Progress();
}

// Sets stopRequested, then gives the node's stream threads up to stopGrace to end, serving the
// controller calls they make meanwhile. It then closes the call queue. The done report carries the
// init-failed result if the slot failed, aborted its start or failed to initialise, and 0
// otherwise. In a restore phase OnAgentStopped runs before that report; in other phases it runs
// after it.
void CPhaseEngine::StopController(const NodeSlotPtr& slot) {
  std::shared_ptr<DistributedQEL::CController> controller;
  bool failed = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    slot->stopRequested = true;
    controller = slot->controller;
    failed = slot->failed || slot->startAborted || slot->initFailed;
    // The node's streams end first (they see the stop); a stream still busy
    // gets the grace period, and the calls it hands over are still served.
    streamWake_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + spec_.limits.stopGrace;
    while (slot->streamThreads > 0 && std::chrono::steady_clock::now() < deadline) {
      // A served call skips the wait, so queued calls run back to back until the stream count
      // reaches zero or the deadline passes.
      if (RunControllerCallLocked(lock, *slot)) continue;
      slot->wake.wait_for(lock, spec_.limits.pollInterval);
    }
    if (slot->streamThreads > 0) {
      TQLOG(-1, "Node %s stops with %d streams still running", slot->clientName.c_str(),
            slot->streamThreads);
    }
    // OnAgentStopped comes after the controller's last task.
    CloseControllerCallsLocked(*slot);
  }
  if (!controller) return;
  // A restore controller finishes its nodes when its data agent stops, and
  // what it reports then reaches the coordinator before its done report.
  const bool restore = IsRestorePhase();
  if (restore) AgentStopped(*slot, *controller);
  DistributedQEL::ControllerDone done;
  done.setResult(failed ? DistributedQEL::ControllerDone::kResultInitFailed : 0);
  CQiError error = Guarded("SetAdditionalCtrlDoneValues",
                           [&] { return controller->SetAdditionalCtrlDoneValues(done); });
  if (error.IsError()) {
    TQLOG(-1, "Done values of node %s: %s", slot->clientName.c_str(), error.AsString().c_str());
  }
  std::string text;
  error = CMessageCarrier::Serialize(done, text);
  if (error.IsError()) {
    TQLOG(-1, "Done report of node %s not sent: %s", slot->clientName.c_str(),
          error.AsString().c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot->failure.empty()) {
      slot->failure = "Done report of node " + slot->clientName + " not sent: " + error.AsString();
    }
  } else {
    EmitMessage(slot->clientName, kCoordinatorEndpoint, text);
    InboxItem report;
    report.kind = InboxItem::kMessage;
    report.slot = slot;
    report.text = std::move(text);
    PostToCoordinator(report);
  }
  // Outside a restore phase the coordinator receives the done report before the controller's agent
  // is stopped.
  if (!restore) AgentStopped(*slot, *controller);
}

void CPhaseEngine::AgentStopped(NodeSlot& slot, DistributedQEL::CController& controller) {
  CQiError error = Guarded("OnAgentStopped", [&] {
    controller.OnAgentStopped();
    return CQiError::Success();
  });
  if (error.IsError()) {
    TQLOG(-1, "OnAgentStopped of node %s: %s", slot.clientName.c_str(), error.AsString().c_str());
  }
}

// Outside a restore phase OnTask runs on the calling thread. In a restore phase it is handed to
// the node's controller thread, and the caller blocks until that thread has run it. The flag
// passed to OnTask is not read afterwards.
CQiError CPhaseEngine::ControllerOnTask(NodeSlot& slot, DistributedQEL::CController& controller,
                                        DistributedQEL::TaskInfo& task) {
  auto onTask = [&controller, &task] {
    bool flag = false;
    return Guarded("OnTask", [&] { return controller.OnTask(&task, flag); });
  };
  if (!IsRestorePhase()) return onTask();
  return CallOnControllerThread(slot, onTask);
}

// Queues the call, then blocks on the slot's wake condition until the controller thread, or
// CloseControllerCallsLocked, marks it done. Once the queue is closed it returns an error without
// queuing. Called from the same node's controller thread, it would wait for a call that only that
// thread can run.
CQiError CPhaseEngine::CallOnControllerThread(NodeSlot& slot, std::function<CQiError()> call) {
  auto pending = std::make_shared<ControllerCall>();
  pending->run = std::move(call);
  std::unique_lock<std::mutex> lock(mutex_);
  if (slot.callsClosed) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "The controller of node %s has stopped",
                                   slot.clientName.c_str());
  }
  slot.calls.push_back(pending);
  slot.wake.notify_all();
  slot.wake.wait(lock, [&] { return pending->done; });
  return pending->result;
}

// Precondition: lock holds mutex_. Runs the oldest queued call with the lock released, then stores
// its result and done flag under the lock and wakes its waiter. Returns false only when the queue
// was empty.
bool CPhaseEngine::RunControllerCallLocked(std::unique_lock<std::mutex>& lock, NodeSlot& slot) {
  if (slot.calls.empty()) return false;
  ControllerCallPtr call = slot.calls.front();
  slot.calls.pop_front();
  slot.busy = true;
  lock.unlock();
  CQiError result = Guarded("The controller call", [&] { return call->run(); });
  lock.lock();
  call->result = result;
  call->done = true;
  slot.wake.notify_all();
  return true;
}

// Every call still queued gets an error result and is marked done, so no caller blocked in
// CallOnControllerThread is left waiting. Any call made later fails at once.
void CPhaseEngine::CloseControllerCallsLocked(NodeSlot& slot) {
  slot.callsClosed = true;
  for (const ControllerCallPtr& call : slot.calls) {
    call->result = FXErrorUtil::ErrorWin32(FXLOC, 1359, "The controller of node %s has stopped",
                                           slot.clientName.c_str());
    call->done = true;
  }
  slot.calls.clear();
  slot.wake.notify_all();
}

// Setting mainNotified_ as well as adding to the inbox makes WaitUntil run another pass
// immediately instead of finishing its sleep.
void CPhaseEngine::PostToCoordinator(InboxItem item) {
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.push_back(std::move(item));
  mainNotified_ = true;
  mainWake_.notify_all();
}

}  // namespace TqRunner
