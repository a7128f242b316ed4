// The framework services of a phase, as its coordinator and controllers see
// them, and the helpers the engine's threads share.
#include "platform/base/FXErrorUtil.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/StreamInfo.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/MessageCatalog.h"
#include "platform/runner/MessageCarrier.h"
#include "platform/runner/PhaseEngine.h"
#include "platform/suite/ClientDirectory.h"
#include "platform/suite/TQJobCtrlClient.h"

namespace TqRunner {

using DistributedQEL::CNodeInfo;
using DistributedQEL::CNodeInfoPtr;

// Framework services.

CQiError CPhaseEngine::AddNode(const uint32_t* clientId, const std::string* clientName,
                               CNodeInfoPtr& node) {
  // Looks for the client first among the spec's node clients and its coordinator client, then in
  // the suite's client directory. Only the given key is compared, and when both an id and a name
  // are given, both must match.
  std::vector<NodeClient> clients = spec_.nodeClients;
  clients.push_back(spec_.coordinatorClient);
  for (const NodeClient& client : clients) {
    // A client with an empty name never matches.
    if (client.clientName.empty()) continue;
    if (clientId != nullptr && client.clientId != *clientId) continue;
    if (clientName != nullptr && client.clientName != *clientName) continue;
    node.reset(new CNodeInfo(client.clientName, client.clientId, client.hostName));
    // Only clients from the spec get a CPU count; nodes built from the directory keep the
    // CNodeInfo default.
    node->setCPUCount(client.cpuCount);
    return CQiError::Success();
  }
  // Then the clients the suite knows (registered, or added in this process).
  SClientRecord known;
  // The id is used for the directory lookup whenever it is given; the name is used only when no id
  // is given.
  bool found = clientId != nullptr ? CClientDirectory::Instance().FindById(*clientId, known)
                                   : CClientDirectory::Instance().FindByName(*clientName, known);
  // A directory record with an empty name counts as not found.
  if (found && !known.name.empty()) {
    node.reset(new CNodeInfo(known.name, static_cast<uint32_t>(known.id), known.hostName));
    return CQiError::Success();
  }
  if (clientId != nullptr) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Unknown client id %u", *clientId);
  }
  return FXErrorUtil::ErrorWin32(FXLOC, 87, "Unknown client %s",
                                 clientName ? clientName->c_str() : "");
}

// Grants one more worker to a node that has started and has not failed, been asked to stop or
// finished its thread. Each grant counts against maxAddedWorkersPerNode through addedWorkers, the
// same counter RetryRestoreTask uses. The grant only bumps the counter and wakes the main loop.
// The bool argument is not used.
CQiError CPhaseEngine::AddWorker(const std::string& clientName, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  NodeSlotPtr slot = FindSlotLocked(clientName);
  if (!slot || !slot->started || slot->failed || slot->stopRequested || slot->threadDone) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "Node %s is not running", clientName.c_str());
  }
  if (slot->addedWorkers >= spec_.limits.maxAddedWorkersPerNode) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "No more workers can be added to node %s",
                                   clientName.c_str());
  }
  ++slot->addedWorkers;
  TQLOG(0, "Adding a worker to node %s", clientName.c_str());
  progress_.fetch_add(1);
  mainNotified_ = true;
  mainWake_.notify_all();
  return CQiError::Success();
}

// Collects, under mutex_, the infos of the streams that pass every filter. A null node matches
// every node, and the ANY values turn off the state and kind filters. The output is cleared first.
CQiError CPhaseEngine::GetStreams(std::vector<DistributedQEL::CStreamInfoPtr>& streams,
                                  const CNodeInfoPtr& node, int status, int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams.clear();
  for (const auto& stream : streams_) {
    const auto& info = stream->info;
    if (node && info->getNodeName() != node->getClientName()) continue;
    if (status != DistributedQEL::STREAM_STATUS_ANY && info->getState() != status) continue;
    if (kind != DistributedQEL::STREAM_KIND_ANY && info->getStreamKind() != kind) continue;
    streams.push_back(info);
  }
  return CQiError::Success();
}

// Serializes the message outside the lock and queues its XML in the node's inbox, unless
// HoldNodeStopLocked keeps it back until the controller start returns. The observer sees the
// message in both cases, and Progress wakes the main loop.
CQiError CPhaseEngine::SendMessageToNode(const std::string& clientName,
                                         const FrameworkMessagePtr& message) {
  if (!message) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "No message to send to node %s", clientName.c_str());
  }
  std::string text;
  CQiError error = CMessageCarrier::Serialize(*message, text);
  if (error.IsError()) return error.Push(FXLOC);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    NodeSlotPtr slot = FindSlotLocked(clientName);
    // A restore's node may be asked to stop before its controller runs.
    if (!slot || (!slot->launched && !IsRestorePhase()) || slot->threadDone) {
      return FXErrorUtil::ErrorWin32(FXLOC, 1359, "Node %s has no running controller",
                                     clientName.c_str());
    }
    if (!HoldNodeStopLocked(*slot, text, message->getNamespaceId(), message->getClassId())) {
      slot->inbox.push_back(text);
      slot->wake.notify_all();
    }
  }
  // Emitted after mutex_ is released, so the observer is called while only observerMutex_ is held.
  EmitMessage(kCoordinatorEndpoint, clientName, text);
  Progress();
  return CQiError::Success();
}

// Both offset calls go straight to commitOffsets_.
int64_t CPhaseEngine::GetTaskCommitOffset(int taskId) { return commitOffsets_.Get(taskId); }

CQiError CPhaseEngine::CommitTaskOffset(int taskId, int64_t offset) {
  return commitOffsets_.Commit(taskId, offset);
}

// Carries a node's message toward the coordinator by queueing it on the engine's inbox_ for the
// main loop. Returns false and queues nothing when there is no message, when serialization fails
// (which is logged) or when the node is unknown. The observer sees only messages that were queued.
bool CPhaseEngine::SendMsgToServer(const std::string& clientName,
                                   const FrameworkMessagePtr& message) {
  if (!message) return false;
  std::string text;
  CQiError error = CMessageCarrier::Serialize(*message, text);
  if (error.IsError()) {
    TQLOG(-1, "Message of node %s not sent: %s", clientName.c_str(), error.AsString().c_str());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    NodeSlotPtr slot = FindSlotLocked(clientName);
    if (!slot) return false;
    InboxItem item;
    item.kind = InboxItem::kMessage;
    item.slot = slot;
    item.text = text;
    inbox_.push_back(std::move(item));
    mainWake_.notify_all();
  }
  EmitMessage(clientName, kCoordinatorEndpoint, text);
  return true;
}

void CPhaseEngine::RequestStartupReport(const std::string& clientName) {
  std::lock_guard<std::mutex> lock(mutex_);
  NodeSlotPtr slot = FindSlotLocked(clientName);
  if (!slot) return;
  // A counter rather than a flag, so requests made before the node thread looks at it add up
  // instead of being lost.
  ++slot->startupRequests;
  slot->wake.notify_all();
}

// Shared helpers.

bool CPhaseEngine::QuitRaised() const {
  // Always false when quitAtStart_ is set or there is no job control client; otherwise it reports
  // the job's quit flag.
  return !quitAtStart_ && setup_.jobCtrlClient && setup_.jobCtrlClient->checkQuitFlag();
}

void CPhaseEngine::Progress() {
  // The counter is atomic and is bumped outside the lock. mainNotified_ is set under mutex_, which
  // the main loop's wait also uses.
  progress_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  mainNotified_ = true;
  mainWake_.notify_all();
}

// Each set of figures that Pass hands to the callback becomes one progress event stamped with the
// node and stream number. A stream without a progress object sends nothing.
void CPhaseEngine::PassProgress(const std::string& clientName, StreamSlot& stream) {
  if (!stream.progress) return;
  const int number = stream.info->getStreamNumber();
  stream.progress->Pass([&](const TqDataMover::SRestoreProgress& progress) {
    RunnerEvent event;
    event.kind = RunnerEvent::kProgress;
    event.clientName = clientName;
    event.streamNumber = number;
    event.items = progress.files;
    event.bytes = progress.bytes;
    event.skipped = progress.skipped;
    Emit(event);
  });
}

// Rate-limits the progress passes. Before the due time it returns the time left plus 1 ms, so a
// wait of that length ends after the deadline. For example, with nextProgress_ at t+250 ms and now
// at t+100 ms it returns 151 ms. When the time is due, it sets the next deadline, copies the
// streams under mutex_, passes their figures outside the lock and returns the full interval.
std::chrono::milliseconds CPhaseEngine::PassProgressWhenDue() {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextProgress_) {
    return std::chrono::duration_cast<milliseconds>(nextProgress_ - now) + milliseconds(1);
  }
  nextProgress_ = now + spec_.limits.progressInterval;
  std::vector<std::pair<std::string, std::shared_ptr<StreamSlot>>> streams;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& stream : streams_) {
      if (stream->progress) streams.emplace_back(stream->info->getNodeName(), stream);
    }
  }
  for (const auto& each : streams) PassProgress(each.first, *each.second);
  return spec_.limits.progressInterval;
}

void CPhaseEngine::WakeStreamsLocked() {
  // StreamMain compares each stream's seenGeneration with this counter, so an increase tells every
  // idle stream that it may ask for a task again.
  ++wakeGeneration_;
  streamWake_.notify_all();
}

void CPhaseEngine::Emit(const RunnerEvent& event) {
  if (!spec_.observer) return;
  // The copy lets the phase name be stamped without changing the caller's event.
  RunnerEvent copy = event;
  copy.phase = setup_.phase;
  // Observer calls from all threads run one at a time under observerMutex_, and none are made once
  // observerClosed_ is set.
  std::lock_guard<std::mutex> lock(observerMutex_);
  if (!observerClosed_) spec_.observer(copy);
}

void CPhaseEngine::EmitMessage(const std::string& from, const std::string& to,
                               const std::string& xml) {
  if (!spec_.observer) return;
  RunnerEvent event;
  event.kind = RunnerEvent::kMessage;
  event.from = from;
  event.to = to;
  event.xml = xml;
  uint32_t ns = 0, cls = 0;
  // recordName is filled in only when the message's class can be read from the XML.
  if (CMessageCarrier::PeekClass(xml, ns, cls)) event.recordName = CMessageCatalog::NameOf(ns, cls);
  Emit(event);
}

}  // namespace TqRunner
