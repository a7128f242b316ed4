/*
 * Drives one phase on the coordinating thread. Run puts the engine in a shared pointer so that the
 * services and the controller and stream threads can keep it alive. Execute makes the coordinator,
 * starts it, plans one slot per node, launches the controllers and loops until the phase ends,
 * then stops, joins and collects. The slots, the inbox and the streams are shared with the
 * controller and stream threads under mutex_. Every coordinator call is made under a
 * CoordinatorScope. Controllers hand messages in through inbox_, which only this thread drains.
 */
#include "platform/runner/PhaseEngine.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/app/AutoStreamHandler.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXMutex.h"
#include "platform/framework/Backup.h"
#include "platform/framework/ClientConfig.h"
#include "platform/framework/Controller.h"
#include "platform/framework/Coordinator.h"
#include "platform/framework/FrameworkArguments.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/ProgramArguments.h"
#include "platform/framework/Restore.h"
#include "platform/framework/StreamInfo.h"
#include "platform/framework/TaskBase.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/msg/MessageCatalog.h"
#include "platform/runner/Guarded.h"
#include "platform/runner/MessageCarrier.h"
#include "platform/runner/RunnerServices.h"
#include "platform/runner/ThreadStart.h"
#include "platform/suite/ClientContextScope.h"
#include "platform/suite/TQJobCtrlClient.h"

namespace TqRunner {

using DistributedQEL::CNodeInfo;
using DistributedQEL::CNodeInfoPtr;
using DistributedQEL::TaskBasePtr;

// Members are built in declaration order, so the coordinator's context is entered before the lock
// is taken. On destruction the lock is released first and the context restored after. coordinator_
// must already be set.
CPhaseEngine::CoordinatorScope::CoordinatorScope(CPhaseEngine& engine)
    : context_(engine.coordinatorIdentity_), lock_(engine.coordinator_->getCoordinatorLock()) {}

CPhaseEngine::CPhaseEngine(const Setup& setup)
    : setup_(setup), spec_(*setup.spec), commitOffsets_(setup.commitOffsets) {}

CPhaseEngine::~CPhaseEngine() = default;

PhaseResult CPhaseEngine::Run(const Setup& setup) {
  // The engine must be owned by a shared_ptr before Execute runs, because Execute and
  // LaunchControllers call shared_from_this, which would throw on an unowned object. Threads that
  // copy that pointer keep the engine alive after Run returns.
  std::shared_ptr<CPhaseEngine> engine(new CPhaseEngine(setup));
  return engine->Execute();
}

namespace {

// The job's stream count is what the stream handler answers for the
// subclient while the phase runs, so the coordinator's share of the
// subclient's streams and its share of "-numstreams" are one figure.
class JobStreamsScope {
 public:
  // Sets the handler's job stream figure for the subclient for the scope's lifetime and sets it
  // back to 0 when the scope ends. Copying is deleted so that reset happens once.
  JobStreamsScope(uint64_t subclientId, int streams) : subclientId_(subclientId) {
    AutoStreamHandler::SetJobStreams(subclientId_, streams);
  }
  ~JobStreamsScope() { AutoStreamHandler::SetJobStreams(subclientId_, 0); }
  JobStreamsScope(const JobStreamsScope&) = delete;
  JobStreamsScope& operator=(const JobStreamsScope&) = delete;

 private:
  uint64_t subclientId_;
};

}  // namespace

int CPhaseEngine::JobStreams() const {
  // A count of zero or less passes through uncapped, so 0 stays 0. A positive count such as 8 is
  // capped by the subclient's maximum.
  if (spec_.numberOfStreams <= 0) return spec_.numberOfStreams;
  return AutoStreamHandler::CapToSubclient(spec_.applicationId, spec_.numberOfStreams);
}

PhaseResult CPhaseEngine::Execute() {
  // Declared first in Execute, so it is destroyed last: the stream figure stays set until the
  // controllers and coordinator below have been released.
  JobStreamsScope jobStreams(spec_.applicationId, JobStreams());
  PhaseResult result;
  result.name = setup_.phase;
  result.startTime = std::time(nullptr);
  // startTime is wall-clock time for the result. started_ is steady-clock time, which MainLoop
  // adds phaseTimeout to for its deadline.
  started_ = std::chrono::steady_clock::now();
  // Remembers whether the flag was already up at the start, so that QuitRaised reports only a flag
  // raised later. With no job control client this is false.
  quitAtStart_ = setup_.jobCtrlClient && setup_.jobCtrlClient->checkQuitFlag();
  services_.reset(new CRunnerServices(shared_from_this()));

  SClientIdentity coordinatorClient;
  // When the spec names no coordinating client, the name of the client in the current context is
  // used.
  coordinatorClient.clientName = spec_.coordinatorClient.clientName.empty()
                                     ? CClientContext::ClientName()
                                     : spec_.coordinatorClient.clientName;
  coordinatorClient.clientId = spec_.coordinatorClient.clientId;
  coordinatorClient.hostName = spec_.coordinatorClient.hostName;
  coordinatorClient.jobResultsDirectory = JobResultsDirectoryOf(coordinatorClient.clientName);
  coordinatorIdentity_ = std::make_shared<const SClientIdentity>(coordinatorClient);
  // Stays active until Execute returns, so the final coordinator_.reset below also runs in the
  // coordinator's context.
  CClientContextScope context(coordinatorIdentity_);

  RunnerEvent start;
  start.kind = RunnerEvent::kPhase;
  start.text = "start";
  Emit(start);

  bool threadsReturned = true;
  DistributedQEL::ICoordinator* made = nullptr;
  // A throwing factory becomes madeError and leaves made null. A factory that returns null without
  // error takes the same failure path.
  CQiError madeError = Guarded("The coordinator factory", [&] {
    if (setup_.coordinatorFactory) made = setup_.coordinatorFactory(setup_.phase.c_str());
    return CQiError::Success();
  });
  if (madeError.IsError()) TQLOG(-1, "%s", madeError.AsString().c_str());
  if (made == nullptr) {
    result.endReason = "no coordinator";
    result.message = "The plug-in has no coordinator for job kind " + setup_.phase;
    result.status = PHASE_FAILED;
    TQLOG(-1, "%s", result.message.c_str());
  } else {
    coordinator_.reset(made);
    bool skip = false;
    // OnSkipPhase runs only when the coordinator asks to skip, and its error is only logged. If
    // shouldSkipThisPhase itself fails, skip stays false and that error reaches the start path
    // below, which then ends with "start failed" without starting the coordinator.
    CQiError skipError = Guarded("shouldSkipThisPhase", [&] {
      skip = coordinator_->shouldSkipThisPhase();
      if (skip) return coordinator_->OnSkipPhase(setup_.jobClient);
      return CQiError::Success();
    });
    if (skip) {
      TQLOG(0, "Phase %s is skipped", setup_.phase.c_str());
      if (skipError.IsError()) TQLOG(-1, "OnSkipPhase failed: %s", skipError.AsString().c_str());
      result.skipped = true;
      result.endReason = "skipped";
    } else {
      coordinator_->setFrameworkServices(services_);
      // restore_ is non-null only when the coordinator is a CRestore. From here on that decides
      // IsRestorePhase, and with it the start path, the argument flags and the start
      // acknowledgement.
      restore_ = dynamic_cast<TQDC_FileSystem::CRestore*>(coordinator_.get());
      CQiError error = skipError;
      if (!error.IsError()) {
        error = Guarded("The coordinator", [this] {
          return IsRestorePhase() ? StartRestoreCoordinator() : StartCoordinator();
        });
      }
      std::string reason;
      if (error.IsError()) {
        reason = "start failed";
        result.message = "The coordinator did not start: " + error.AsString();
        TQLOG(-1, "%s", result.message.c_str());
      } else {
        PlanNodes();
        // A restore's first idle pass (where a restore without tasks
        // truncates its tables) comes before any controller starts loading.
        if (IsRestorePhase()) Idle();
        LaunchControllers();
        reason = MainLoop();
        // Each end reason gets its own message. A thread that could not be started replaces any of
        // them, since it is why the phase fails. It is read under mutex_ because stream threads
        // set it.
        if (reason == "no progress") result.message = DescribeStall();
        if (reason == "timeout") {
          result.message = "The phase did not end within its time limit";
        }
        if (reason == "quit") result.message = "The job was asked to stop";
        std::lock_guard<std::mutex> lock(mutex_);
        if (!threadStartError_.empty()) result.message = threadStartError_;
      }
      result.endReason = reason;
      // EndPhase must stop the remaining streams and controllers before ReleaseThreads joins them.
      // ReleaseThreads detaches any that do not return in time.
      EndPhase(reason);
      threadsReturned = ReleaseThreads();
      if (!threadsReturned) {
        if (!result.message.empty()) result.message += "; ";
        result.message += "some workers or controllers did not return and were left running";
      }
      // Complete returns false when a thread left running holds the coordinator; Collect is then
      // skipped.
      if (Complete(result, threadsReturned)) Collect(result);
    }
  }
  result.endTime = std::time(nullptr);

  RunnerEvent end;
  end.kind = RunnerEvent::kPhase;
  end.status = result.status;
  end.text = result.endReason;
  Emit(end);
  {
    // A thread left running tells the caller nothing more.
    std::lock_guard<std::mutex> lock(observerMutex_);
    // Once closed, events from threads still running past the phase go nowhere.
    observerClosed_ = true;
  }

  // The objects go in their own clients' contexts, unless a thread that did
  // not return may still use them.
  if (threadsReturned) {
    // The slots are copied under mutex_ so that no lock is held while controllers are destroyed.
    // Each controller is swapped out under the lock, then reset in its own node's client context.
    // The coordinator goes last, in the coordinator context entered at the top.
    std::vector<NodeSlotPtr> slots;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots = slots_;
    }
    for (const auto& slot : slots) {
      CClientContextScope nodeContext(slot->identity);
      std::shared_ptr<DistributedQEL::CController> controller;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        controller.swap(slot->controller);
      }
      controller.reset();
    }
    coordinator_.reset();
  }
  return result;
}

std::string CPhaseEngine::JobResultsDirectoryOf(const std::string& clientName) const {
  // Without a context, the client's own folder under the suite home.
  CClientContextScope none{CClientContext::Ptr()};
  // The context is cleared first so that JobResultsDirectory resolves the client's own folder; the
  // job id is then appended. For example, folder "/r" and job 42 give "/r/42". A failure to create
  // the directory is ignored and the path is still returned.
  std::string directory =
      CClientContext::JobResultsDirectory(clientName) + "/" + std::to_string(spec_.jobId);
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  return directory;
}

std::string CPhaseEngine::CoordinatorArguments() const {
  CFrameworkArguments arguments;
  arguments.ombrelId = spec_.ombrelId;
  arguments.applicationId = spec_.applicationId;
  arguments.instanceId = spec_.instanceId;
  arguments.jobId = spec_.jobId;
  arguments.jobToken = spec_.jobToken;
  // A restore has no backup level.
  if (!IsRestorePhase()) arguments.backupLevel = spec_.backupLevel;
  arguments.numberOfStreams = JobStreams();
  arguments.mediaAgent = spec_.mediaAgent;
  arguments.jobResultsDirectory = coordinatorIdentity_->jobResultsDirectory;
  if (spec_.commitLogJob) arguments.flags.push_back(CFrameworkArguments::kCommitLogFlag);
  // A restore phase other than log replay gets kReplayFollowsFlag when log replay comes at or
  // after it in the job's phases. With phases {restore, logReplay}, restore gets the flag; with
  // {logReplay, restore}, it does not.
  if (IsRestorePhase() && setup_.phase != kLogReplayPhase) {
    const auto here = std::find(spec_.phases.begin(), spec_.phases.end(), setup_.phase);
    if (here != spec_.phases.end() &&
        std::find(here, spec_.phases.end(), kLogReplayPhase) != spec_.phases.end()) {
      arguments.flags.push_back(CFrameworkArguments::kReplayFollowsFlag);
    }
  }
  // The phase parameters are appended straight after Format()'s output, with nothing inserted
  // between them.
  return arguments.Format() + setup_.phaseParams;
}

std::string CPhaseEngine::ControllerArguments(const std::string& jobResultsDirectory) const {
  CFrameworkArguments arguments;
  arguments.ombrelId = spec_.ombrelId;
  arguments.applicationId = spec_.applicationId;
  arguments.instanceId = spec_.instanceId;
  arguments.jobId = spec_.jobId;
  arguments.jobToken = spec_.jobToken;
  arguments.jobResultsDirectory = jobResultsDirectory;
  // A controller gets no stream count or media agent, and a backup level only in the
  // post-operations phase.
  if (setup_.phase == kPostOperationsPhase) arguments.backupLevel = spec_.backupLevel;
  if (spec_.commitLogJob) arguments.flags.push_back(CFrameworkArguments::kCommitLogFlag);
  return arguments.Format();
}

CQiError CPhaseEngine::ConfigureCoordinator(DistributedQEL::CClientConfigPtr& config,
                                            CProgramArgumentsPtr& arguments) {
  CQiError error = CProgramArguments::Parse(CoordinatorArguments(), arguments);
  if (error.IsError()) return error.Push(FXLOC);
  // The coordinator's configuration comes from getClientConfigObject, else from getClientConfig.
  // With neither, the start fails with the error below.
  error = coordinator_->getClientConfigObject(config);
  if (error.IsError()) return error.Push(FXLOC);
  // A coordinator may hand its configuration out only once; the base has it.
  if (!config) config = coordinator_->getClientConfig();
  if (!config) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "The coordinator made no client configuration");
  }
  error = config->parseArguments(arguments);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

// Holds the coordinator lock and context across configure, initialize and loadNodeConfiguration.
// The first failing step ends the start with its error.
CQiError CPhaseEngine::StartCoordinator() {
  DistributedQEL::CClientConfigPtr config;
  CProgramArgumentsPtr arguments;
  CoordinatorScope scope(*this);
  CQiError error = ConfigureCoordinator(config, arguments);
  if (error.IsError()) return error.Push(FXLOC);
  error = coordinator_->initialize(config, arguments, setup_.jobClient, setup_.jobCtrlClient);
  if (error.IsError()) return error.Push(FXLOC);
  error = coordinator_->loadNodeConfiguration();
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

void CPhaseEngine::PlanNodes() {
  std::vector<CNodeInfoPtr> nodes = coordinator_->getNodes();
  for (CNodeInfoPtr node : nodes) {
    if (!node) continue;
    // The slot joins slots_ before its start-up values are asked for, so a failure still leaves a
    // slot for the node. Null nodes get no slot.
    auto slot = std::make_shared<NodeSlot>();
    slot->node = node;
    slot->clientName = node->getClientName();
    SClientIdentity identity;
    identity.clientName = node->getClientName();
    identity.clientId = node->getClientID();
    identity.hostName = node->getHostName();
    identity.jobResultsDirectory = JobResultsDirectoryOf(identity.clientName);
    slot->identity = std::make_shared<const SClientIdentity>(identity);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_.push_back(slot);
    }
    std::string nodeArguments;
    CQiError error;
    {
      CoordinatorScope scope(*this);
      // getCommandArgumentsForNode is asked only when the stream reservation succeeded. The scope
      // closes before NodeStartFailed, which takes the coordinator scope itself through
      // NodeChanged.
      error = Guarded("The coordinator", [&] {
        CQiError result = coordinator_->getStreamReservationInfoForNode(node);
        if (result.IsError()) return result;
        return coordinator_->getCommandArgumentsForNode(node, nodeArguments);
      });
    }
    slot->arguments = ControllerArguments(identity.jobResultsDirectory);
    // The coordinator's node arguments follow the controller's own line, separated by one space.
    if (!nodeArguments.empty()) slot->arguments += " " + nodeArguments;
    if (error.IsError()) {
      NodeStartFailed(slot,
                      "No start-up values for node " + slot->clientName + ": " + error.AsString());
      std::lock_guard<std::mutex> lock(mutex_);
      // A node whose start-up values failed is marked finished with no thread. LaunchControllers
      // then skips it, and it counts toward AllNodesFinishedLocked.
      slot->busy = false;
      slot->threadDone = true;
      slot->finished = true;
      continue;
    }
    TQLOG(1, "Node %s arguments: %s", slot->clientName.c_str(), slot->arguments.c_str());
  }
}

void CPhaseEngine::LaunchControllers() {
  // mutex_ is held across every launch, so a new controller thread blocks on it until all slots
  // are launched.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& slot : slots_) {
    if (slot->finished) continue;
    slot->launched = true;
    // A node the coordinator has already asked to stop keeps that state.
    if (slot->node->getState() < DistributedQEL::NODE_STOPPING) {
      slot->node->setState(DistributedQEL::NODE_STARTING);
    }
    const std::string what = "the controller of node " + slot->clientName;
    try {
      auto self = shared_from_this();
      // The thread captures the engine, which therefore outlives Run while any controller thread
      // runs.
      slot->thread = CThreadStart::Start(what, [self, slot] { self->ControllerMain(slot); });
    } catch (const std::system_error& error) {
      // When no thread can be had, the node is finished and stopped at once.
      // ThreadStartFailedLocked records why and asks the job to stop.
      slot->launched = false;
      slot->threadDone = true;
      slot->finished = true;
      slot->failure = "its controller could not be started";
      slot->node->setState(DistributedQEL::NODE_STOPPED);
      ThreadStartFailedLocked(what, error);
    }
  }
}

std::string CPhaseEngine::MainLoop() {
  // The deadline is checked once per round, so the phase can run past it by up to one wait.
  const auto deadline = started_ + spec_.limits.phaseTimeout;
  // Starting one above the current count makes the first round see a change, which wakes the
  // streams.
  uint64_t lastProgress = progress_.load() + 1;
  int quietRounds = 0;
  nextProgress_ = std::chrono::steady_clock::now() + spec_.limits.progressInterval;
  while (true) {
    JoinEndedThreads();
    ProcessInbox();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Completion is tested before the quit flag, so a phase whose nodes have all finished ends
      // "complete" even with the flag raised.
      if (AllNodesFinishedLocked()) return "complete";
    }
    if (QuitRaised()) return "quit";
    if (std::chrono::steady_clock::now() >= deadline) return "timeout";
    MaintainStreams();
    Idle();
    // The streams' figures wake nobody; they go out on this timer.
    const std::chrono::milliseconds untilProgress = PassProgressWhenDue();
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t now = progress_.load();
    if (now != lastProgress) {
      lastProgress = now;
      quietRounds = 0;
      WakeStreamsLocked();
    } else if (QuietLocked()) {
      // Only consecutive quiet rounds count. With stallRounds 3, three quiet rounds in a row end
      // the phase; any progress or busy round resets the count to 0.
      if (++quietRounds >= spec_.limits.stallRounds) {
        // The flag may have been raised since the top of this round (while
        // the coordinator was idle, say): a job asked to stop ends as such.
        return QuitRaised() ? "quit" : "no progress";
      }
      // Every stream asks once more before the next round counts.
      WakeStreamsLocked();
    } else {
      quietRounds = 0;
    }
    // Waits at most the poll interval, or less when the next progress pass is due sooner. It wakes
    // early on a notification, an inbox item or new progress.
    mainWake_.wait_for(lock, std::min(spec_.limits.pollInterval, untilProgress), [&] {
      return mainNotified_ || !inbox_.empty() || progress_.load() != lastProgress;
    });
    mainNotified_ = false;
  }
}

void CPhaseEngine::Idle() {
  CoordinatorScope scope(*this);
  CQiError error = Guarded("OnIdle", [this] {
    coordinator_->OnIdle();
    return CQiError::Success();
  });
  if (error.IsError()) TQLOG(-1, "%s", error.AsString().c_str());
}

// True only when the inbox is empty and every launched controller thread that has not ended is
// idle, with no messages and no start-up requests. Every stream that has not exited must also be
// idle and have seen the current wake generation, that is, asked for a task since the last wake.
bool CPhaseEngine::QuietLocked() const {
  if (!inbox_.empty()) return false;
  for (const auto& slot : slots_) {
    if (!slot->launched || slot->threadDone) continue;
    if (slot->busy || !slot->inbox.empty() || slot->startupRequests > 0) return false;
  }
  for (const auto& stream : streams_) {
    if (stream->phase == StreamSlot::kExited) continue;
    if (stream->phase != StreamSlot::kIdle || stream->seenGeneration != wakeGeneration_) {
      return false;
    }
  }
  return true;
}

// With no slots this is true, so a phase without nodes ends "complete" on its first round.
bool CPhaseEngine::AllNodesFinishedLocked() const {
  for (const auto& slot : slots_) {
    if (!slot->finished) return false;
  }
  return true;
}

// Items are taken one at a time under mutex_ and handled without it, so controllers can keep
// posting. Items posted meanwhile are handled in the same call. Each item counts as progress even
// when handling it failed.
void CPhaseEngine::ProcessInbox() {
  while (true) {
    InboxItem item;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (inbox_.empty()) return;
      item = std::move(inbox_.front());
      inbox_.pop_front();
    }
    CQiError error = Guarded("The coordinator", [&] {
      HandleItem(item);
      return CQiError::Success();
    });
    if (error.IsError()) TQLOG(-1, "%s", error.AsString().c_str());
    Progress();
  }
}

void CPhaseEngine::HandleItem(const InboxItem& item) {
  const NodeSlotPtr& slot = item.slot;
  switch (item.kind) {
    case InboxItem::kStartFailed:
      NodeStartFailed(slot, item.text);
      return;
    case InboxItem::kFinished: {
      // A finished node is stopped, marked finished under the lock, then reported to the
      // coordinator through OnNodeChange.
      slot->node->setState(DistributedQEL::NODE_STOPPED);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->finished = true;
      }
      NodeChanged(slot);
      return;
    }
    case InboxItem::kMessage:
      break;
  }
  uint32_t ns = 0, cls = 0;
  // Only the message's class is read first. Start-up and done reports get their own handling, and
  // every other message is parsed generically for processMessage.
  CMessageCarrier::PeekClass(item.text, ns, cls);
  if (ns == DistributedQEL::ControllerStartup::kNamespaceId &&
      cls == DistributedQEL::ControllerStartup::kClassId) {
    HandleStartup(slot, item.text);
    return;
  }
  if (ns == DistributedQEL::ControllerDone::kNamespaceId &&
      cls == DistributedQEL::ControllerDone::kClassId) {
    DistributedQEL::ControllerDone done;
    CQiError error = CMessageCarrier::ReceiveInto(item.text, done);
    if (error.IsError()) {
      // An unreadable done report is only logged; the node still finishes through its kFinished
      // item.
      TQLOG(-1, "Done report of node %s not read: %s", slot->clientName.c_str(),
            error.AsString().c_str());
      return;
    }
    CoordinatorScope scope(*this);
    CNodeInfoPtr node = slot->node;
    coordinator_->ControllerDone(node, &done);
    return;
  }
  FrameworkMessagePtr message;
  CQiError error = CMessageCarrier::Receive(item.text, message);
  if (error.IsError()) {
    TQLOG(-1, "Message from node %s not read: %s", slot->clientName.c_str(),
          error.AsString().c_str());
    return;
  }
  CoordinatorScope scope(*this);
  error = coordinator_->processMessage(*message);
  if (error.IsError()) {
    TQLOG(-1, "The coordinator failed on a message from node %s: %s", slot->clientName.c_str(),
          error.AsString().c_str());
  }
}

void CPhaseEngine::HandleStartup(const NodeSlotPtr& slot, const std::string& xml) {
  DistributedQEL::ControllerStartup startup;
  CQiError error = CMessageCarrier::ReceiveInto(xml, startup);
  if (error.IsError()) {
    NodeStartFailed(
        slot, "Start-up report of node " + slot->clientName + " not read: " + error.AsString());
    return;
  }
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports from a node that failed or was asked to stop are dropped. Only the first report
    // moves the node to running, while later ones still reach ControllerStarted and get an
    // acknowledgement.
    if (slot->failed || slot->stopRequested) return;
    first = !slot->started;
    slot->started = true;
  }
  CNodeInfoPtr node = slot->node;
  if (first && node->getState() < DistributedQEL::NODE_STOPPING) {
    node->setState(DistributedQEL::NODE_RUNNING);
    NodeChanged(slot);
  }
  FrameworkMessagePtr answer;
  {
    CoordinatorScope scope(*this);
    error = Guarded("The coordinator", [&] {
      coordinator_->ControllerStarted(node, &startup);
      return coordinator_->getNodeStartAcknowledgeMessage(node, answer);
    });
  }
  if (error.IsError()) {
    NodeStartFailed(
        slot, "No start acknowledgement for node " + slot->clientName + ": " + error.AsString());
    return;
  }
  // A restore controller is always handed its node start message, empty
  // when the coordinator has nothing to say (the framework's own restore).
  if (!answer && IsRestorePhase()) answer.reset(new DistributedQEL::NodeInit());
  if (!answer) return;
  std::string text;
  error = CMessageCarrier::Serialize(*answer, text);
  if (error.IsError()) {
    NodeStartFailed(slot, "Start acknowledgement for node " + slot->clientName +
                              " not sent: " + error.AsString());
    return;
  }
  // The acknowledgement goes out as an event, then to the node's inbox, and its controller thread
  // is woken to deliver it.
  EmitMessage(kCoordinatorEndpoint, slot->clientName, text);
  std::lock_guard<std::mutex> lock(mutex_);
  slot->inbox.push_back(std::move(text));
  slot->wake.notify_all();
}

void CPhaseEngine::NodeStartFailed(const NodeSlotPtr& slot, const std::string& reason) {
  TQLOG(-1, "%s", reason.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second failure for the same node is only logged; the coordinator hears of the first one
    // only.
    if (slot->failed) return;
    slot->failed = true;
    slot->failure = reason;
    // stopRequested plus the wake makes the node's controller thread stop.
    slot->stopRequested = true;
    slot->wake.notify_all();
  }
  slot->node->setStartFailed(true);
  NodeChanged(slot);
}

void CPhaseEngine::NodeChanged(const NodeSlotPtr& slot) {
  CNodeInfoPtr node = slot->node;
  DistributedQEL::TakeAction action;
  CQiError error;
  {
    CoordinatorScope scope(*this);
    error = Guarded("OnNodeChange", [&] { return coordinator_->OnNodeChange(node, action); });
  }
  if (error.IsError()) {
    TQLOG(-1, "OnNodeChange of node %s failed: %s", slot->clientName.c_str(),
          error.AsString().c_str());
  }
  RunnerEvent event;
  event.kind = RunnerEvent::kNode;
  event.clientName = slot->clientName;
  event.status = node->getState();
  // The event carries the node's state after OnNodeChange, and "start failed" when the node is
  // marked so.
  event.text = node->isStartFailed() ? "start failed" : "";
  Emit(event);
}

void CPhaseEngine::MaintainStreams() {
  // Which nodes have tasks waiting for a stream (TASK_NEW or TASK_REASSIGN,
  // reserved for the node or for none).
  // The coordinator lock is held throughout: a stream decides to end under
  // it, so the tasks seen here and the streams counted below agree.
  std::set<std::string> waiting;
  bool unreserved = false;
  CoordinatorScope scope(*this);
  {
    // Status 0 is treated like TASK_NEW and TASK_REASSIGN. One waiting task with no reservation
    // makes every running node eligible for streams; otherwise only the nodes named by waiting
    // tasks are.
    for (const TaskBasePtr& task : coordinator_->getTaskList()) {
      if (!task) continue;
      int status = task->status;
      if (status != 0 && status != DistributedQEL::TASK_NEW &&
          status != DistributedQEL::TASK_REASSIGN) {
        continue;
      }
      if (task->reservedNode.empty()) {
        unreserved = true;
      } else {
        waiting.insert(task->reservedNode);
      }
    }
  }
  // mutex_ is taken while the coordinator lock is still held, so that order of locking applies
  // here. Once ending_ is set, no stream is started.
  std::lock_guard<std::mutex> lock(mutex_);
  if (ending_) return;
  for (const auto& slot : slots_) {
    if (!slot->started || slot->failed || slot->stopRequested || slot->threadDone) continue;
    if (slot->node->getState() != DistributedQEL::NODE_RUNNING) continue;
    // A restore controller hands out workers only once processNodeInit and
    // OnControllerStarted have set it up.
    if (IsRestorePhase() && !slot->controllerStartReturned) continue;
    if (!unreserved && waiting.count(slot->clientName) == 0) continue;
    // Needed streams, at least 1, are capped by the stream limit and the workers limit when they
    // are positive, and the added workers are then added. For example, needed 4, limit 2, workers
    // 0 and added 1 give 3.
    int target = slot->node->getMaxStreamsNeeded(1);
    if (target <= 0) target = 1;
    int limit = slot->node->getStreamLimit(1);
    if (limit > 0 && limit < target) target = limit;
    int workers = slot->node->getNodeWorkersLimit();
    if (workers > 0 && workers < target) target = workers;
    target += slot->addedWorkers;
    // Streams start until the node has its target live, or until a thread cannot be had.
    while (slot->liveStreams < target && StartStreamLocked(slot)) {
    }
  }
}

// The caller holds mutex_. Returns the first slot with that client name, or an empty pointer when
// none has it.
CPhaseEngine::NodeSlotPtr CPhaseEngine::FindSlotLocked(const std::string& clientName) const {
  for (const auto& slot : slots_) {
    if (slot->clientName == clientName) return slot;
  }
  return NodeSlotPtr();
}

}  // namespace TqRunner
