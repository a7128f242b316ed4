/*
 * Supplies fake coordinators and controllers that a test runner drives through a distributed
 * backup job, each logging its calls into the shared World singleton so tests can check the order
 * and client context of calls. CreateCoordinator and CreateController choose a fake by kind
 * string. The backup coordinator registers World::nodes and gives each node a block of
 * collect-file numbers. It creates tasks when a node reports its collect files, hands them out
 * through getTask and decides whether to reassign a failed task. The backup controller writes
 * collect files from World::collectFiles when a create request arrives, and its workers read each
 * listed path and store the bytes in a FakeStream. World fields inject failures, blocks, throws,
 * quits and over-deep messages at fixed points.
 */
#include "RunnerFakes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/base/FXErrorUtil.h"
#include "platform/framework/FrameworkArguments.h"
#include "platform/framework/FrameworkServices.h"
#include "platform/framework/MultiNodeBackupOpsControllerClientConfig.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/ProgramArguments.h"
#include "platform/framework/RestartString.h"
#include "platform/framework/StreamInfo.h"
#include "platform/framework/TaskBase.h"
#include "platform/framework/UnixFSClientConfig.h"
#include "platform/log/EvEvent.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/msg/MessageCatalog.h"
#include "platform/multinode/CollectFileEntry.h"
#include "platform/multinode/MultiNodeBackupOpsWorker.h"
#include "platform/multinode/MultiNodeBackupOpsWorkerParams.h"
#include "platform/multinode/UnixFileNameFactory.h"
#include "platform/suite/ClientContext.h"
#include "platform/suite/TQBkpJobClient.h"
#include "platform/suite/TQJobClient.h"
#include "platform/suite/TQJobCtrlClient.h"
#include "platform/suite/TQPI_CommClient.h"
#include "platform/suite/TQPI_Focus.h"

namespace runner_test {

using namespace DistributedQEL;

namespace {

// Static initialization registers the two test record types in the message catalog under these tag
// names.
const CMessageCatalogRegistration kTestRecords{
    CMessageCatalog::EntryOf<CreateRequest>("RunnerTestCreateRequest"),
    CMessageCatalog::EntryOf<Notice>("RunnerTestNotice"),
};

// Renders pairs as comma-separated name=value text with no leading comma; for example {a=1, b=2}
// gives "a=1,b=2", and an empty vector gives "".
std::string Join(const std::vector<DINameValue>& values) {
  std::string text;
  for (const auto& v : values) text += (text.empty() ? "" : ",") + v.getName() + "=" + v.getValue();
  return text;
}

}  // namespace

// Wraps a message in kMaxNesting + 2 further layers, each stored in slot (3, 3) of the next, and
// attaches the chain to record, so record nests deeper than kMaxNesting; the ack and startup paths
// use it for nodes listed in deepAckNodes or deepStartupNodes.
void MakeTooDeep(CNMessageBase& record) {
  CNMessageBase inner(CreateRequest::kNamespaceId, CreateRequest::kClassId);
  for (int depth = 0; depth < CNMessageBase::kMaxNesting + 2; ++depth) {
    CNMessageBase outer(CreateRequest::kNamespaceId, CreateRequest::kClassId);
    outer.setObjectAccessor(3, 3, inner);
    inner = outer;
  }
  record.setObjectAccessor(3, 3, inner);
}

namespace {

// The fake coordinator's node record.
class FakeNodeInfo : public FVBase {
 public:
  // First task and collect-file number reserved for this node by loadNodeConfiguration.
  int collectFileStart = 0;
  // Set by the node's second ControllerStarted; from then on getNodeStartAcknowledgeMessage
  // answers with NodeInit instead of a create request.
  bool collectReported = false;
  // Set once the node's tasks exist or it has been told to stop; OnIdle stops only nodes with this
  // set.
  bool tasksSettled = false;
};

// Logs the argument line before the base class parses it.
class FakeCoordinatorConfig : public TQDC_FileSystem::CUnixFSClientConfig {
 public:
  CQiError parseArguments(CProgramArgumentsPtr arguments) override {
    World::Get().Coordinator("parseArguments " + arguments->getArgumentLine());
    return CUnixFSClientConfig::parseArguments(arguments);
  }
};

// Reports a backup job whose phase is always skipped, logging the skip and config lookup.
class FakeScan : public ICoordinator {
 public:
  bool isBackupJob() const override { return true; }
  bool shouldSkipThisPhase() const override { return true; }
  CQiError OnSkipPhase(TQJobClientPtr) override {
    World::Get().Coordinator("scan OnSkipPhase");
    return CQiError::Success();
  }
  CQiError getClientConfigObject(CClientConfigPtr& config) override {
    World::Get().Coordinator("scan getClientConfigObject");
    return ICoordinator::getClientConfigObject(config);
  }
};

// Starts all nodes at once; the destructor counts itself in World so tests can wait with
// WaitCoordinatorsDestroyed.
class FakeBackupCoordinator : public TQDC_FileSystem::CBackup {
 public:
  FakeBackupCoordinator() { setStartAllNodesAtOnce(true); }
  ~FakeBackupCoordinator() override { World::Get().CoordinatorDestroyed(); }

  using TQDC_FileSystem::CBackup::getTask;

  // Creates the config once and returns the same object on every later call, registering it with
  // setClientConfig each time.
  CQiError getClientConfigObject(CClientConfigPtr& out) override {
    World::Get().Coordinator("getClientConfigObject");
    if (!config_) config_.reset(new FakeCoordinatorConfig());
    setClientConfig(config_);
    out = config_;
    return CQiError::Success();
  }

  CQiError initialize(CClientConfigPtr& config, CProgramArgumentsPtr& arguments,
                      TQJobClientPtr jobClient, TQJobCtrlClientPtr jobCtrlClient) override {
    World::Get().Coordinator("initialize");
    return ICoordinator::initialize(config, arguments, jobClient, jobCtrlClient);
  }

  // Each node gets a block of 2 * streamsPerNode numbers; with nodes {a, b} and two streams, a
  // starts at 1 and b at 5, tasksPerNode_ is 4 and nextTaskId_ is 9. failLoad fails before any
  // node is added, and an addNode failure returns at once, leaving earlier nodes added.
  CQiError loadNodeConfiguration() override {
    World& world = World::Get();
    world.Coordinator("loadNodeConfiguration");
    if (world.failLoad) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Injected load failure");
    int next = 1;
    for (const std::string& name : world.nodes) {
      CQiError error = addNode(name);
      if (error.IsError()) return error.Push(FXLOC);
      CNodeInfoPtr node = findNodeInfoByNodeName(name);
      boost::shared_ptr<FakeNodeInfo> info(new FakeNodeInfo());
      info->collectFileStart = next;
      node->setCustomInfo(info);
      next += 2 * world.streamsPerNode;
    }
    tasksPerNode_ = 2 * world.streamsPerNode;
    nextTaskId_ = next;
    return CQiError::Success();
  }

  CQiError getStreamReservationInfoForNode(CNodeInfoPtr& node) override {
    World& world = World::Get();
    world.Coordinator("reserve " + node->getClientName());
    // Stream limit follows the CPU count when positive, else streamsPerNode; needed streams and
    // the worker limit are always streamsPerNode.
    node->setStreamLimit(1, node->getCPUCount() > 0 ? node->getCPUCount() : world.streamsPerNode);
    node->setMaxStreamsNeeded(1, world.streamsPerNode);
    node->setNodeWorkersLimit(world.streamsPerNode);
    return CQiError::Success();
  }

  CQiError getCommandArgumentsForNode(CNodeInfoPtr& node, std::string& arguments) override {
    World::Get().Coordinator("arguments " + node->getClientName());
    // Passes the node's reserved collectFileStart from its FakeNodeInfo along with the needed
    // stream count, backup level and media agent name.
    arguments = CFrameworkArguments::FormatNodeLine(
        node->getMaxStreamsNeeded(1), getClientConfig()->getBackupLevel(),
        getClientConfig()->getMediaAgentName(), Info(node)->collectFileStart);
    return CQiError::Success();
  }

  // A node's first report carries the startup marker and is only logged. A later report must carry
  // CollectFileCount and CollectFileStart. If either is missing or below 1, the node is settled
  // and sent NodeStop, and it becomes NODE_STOPPING only if the send succeeds. Otherwise one task
  // is created per collect file.
  void ControllerStarted(CNodeInfoPtr& node, ControllerStartup* report) override {
    World& world = World::Get();
    int count = -1, start = -1;
    bool first = false;
    for (const DINameValue& value : report->getValues()) {
      if (value.getName() == "CassandraStartup") first = true;
      // std::stoi throws if a value is not numeric.
      if (value.getName() == "CollectFileCount") count = std::stoi(value.getValue());
      if (value.getName() == "CollectFileStart") start = std::stoi(value.getValue());
    }
    world.Coordinator("ControllerStarted " + node->getClientName() + " " +
                      Join(report->getValues()));
    if (first) return;
    boost::shared_ptr<FakeNodeInfo> info = Info(node);
    info->collectReported = true;
    if (count < 1 || start < 1) {
      info->tasksSettled = true;
      world.Coordinator("NodeStop " + node->getClientName());
      FrameworkMessagePtr stop(new NodeStop());
      if (!sendMessageToNode(node->getClientName(), stop).IsError()) node->setState(NODE_STOPPING);
      return;
    }
    // Held while adding tasks so getTask, which takes the same lock, never sees a half-built list.
    auto_lock lock(getCoordinatorLock());
    for (int i = 1; i <= count; ++i) {
      TaskBasePtr task(new TaskBase());
      TQDC_FileSystem::CollectFileInfoPtr file(new TQDC_FileSystem::CollectFileInfo());
      // Counts up to tasksPerNode_ reuse the node's reserved block, and extra files draw fresh
      // ids. With start 5, tasksPerNode_ 4, count 6 and nextTaskId_ 9, files 1–4 become tasks 5–8
      // with file numbers 5–8, and files 5 and 6 become tasks 9 and 10 with file numbers 5 and 6.
      if (i <= tasksPerNode_) {
        task->taskId = start + i - 1;
        file->collectFileNumber = task->taskId;
      } else {
        task->taskId = nextTaskId_++;
        file->collectFileNumber = i;
      }
      file->resumeOffset = -1;
      task->status = TASK_NEW;
      task->reservedNode = node->getClientName();
      task->customInfo = file;
      addTask(task);
    }
    info->tasksSettled = true;
    // Sets the tasks-created flag on the shared config, which OnIdle waits for before doing
    // anything.
    boost::dynamic_pointer_cast<TQDC_FileSystem::CUnixFSClientConfig>(getClientConfig())
        ->setTasksCreated(true);
    CQiString restart;
    if (getJobClient()) getJobClient()->getRestartString(restart);
    // Each parsed entry sets the resume offset of the task with the same id; an offset of -1 marks
    // that task complete, so getTask never hands it out.
    if (!restart.str().empty()) {
      world.Coordinator("restart " + restart.str());
      for (const auto& entry : TQDC_FileSystem::CRestartString::Parse(restart.str())) {
        for (const TaskBasePtr& task : getTaskList()) {
          if (task->taskId != entry.taskId) continue;
          File(task)->resumeOffset = entry.offset;
          if (entry.offset == -1) task->status = TASK_COMPLETE;
        }
      }
    }
  }

  // Nodes in failAckNodes get an error. Nodes that have already reported collect files get
  // NodeInit. Any other node gets a create request naming it, optionally nested too deep, so each
  // node sees a request first and NodeInit after reporting.
  CQiError getNodeStartAcknowledgeMessage(CNodeInfoPtr& node,
                                          FrameworkMessagePtr& message) override {
    World& world = World::Get();
    const std::string name = node->getClientName();
    world.Coordinator("ack " + name);
    if (world.failAckNodes.count(name)) {
      return FXErrorUtil::ErrorWin32(FXLOC, 774,
                                     "Failed to get metaData from Priam. Not continuing.");
    }
    if (Info(node)->collectReported) {
      message.reset(new NodeInit());
      return CQiError::Success();
    }
    boost::shared_ptr<CreateRequestObject> request(new CreateRequestObject());
    request->setNodeName(name);
    if (world.deepAckNodes.count(name)) MakeTooDeep(*request);
    message = request;
    return CQiError::Success();
  }

  // Candidates are this node's TASK_NEW tasks and its TASK_REASSIGN tasks that have not failed on
  // this stream number. If a reassigned task has failed on at least as many of the node's streams
  // as the node has of this kind, a worker is added and success is returned with out cleared, so
  // no task is handed out. The stable sort prefers tasks with the fewest failed streams and keeps
  // list order on ties. The payload is "collectFileNumber|resumeOffset", for example "5|-1".
  CQiError getTask(CNodeInfoPtr& node, CStreamInfoPtr& stream, TaskInfoPtr& out) override {
    auto_lock lock(getCoordinatorLock());
    World::Get().SeeGetTaskContext(CClientContext::ClientName());
    std::vector<TaskBasePtr> candidates;
    for (const TaskBasePtr& task : getTaskList()) {
      if (task->reservedNode != node->getClientName()) continue;
      if (task->status == TASK_NEW) {
        candidates.push_back(task);
      } else if (task->status == TASK_REASSIGN) {
        const std::set<int>& failed = task->failedStreams[node->getClientName()];
        if (!failed.count(stream->getStreamNumber())) {
          candidates.push_back(task);
        } else if (static_cast<int>(failed.size()) >=
                   node->getStreamCount(stream->getStreamKind())) {
          CQiError error = addWorker(node->getClientName(), true, PropertyMap());
          if (error.IsError()) return error.Push(FXLOC);
          out.reset();
          return CQiError::Success();
        }
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TaskBasePtr& a, const TaskBasePtr& b) {
                       return a->failedStreamCount() < b->failedStreamCount();
                     });
    // No candidate yields an error with the text "no more tasks found".
    if (candidates.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 259, "no more tasks found");
    const TaskBasePtr& task = candidates.front();
    // Reuses the caller's TaskInfo when one is supplied.
    if (!out) out.reset(new TaskInfo());
    TaskID id;
    id.setTaskId(task->taskId);
    out->setTaskId(id);
    out->setPayload(std::to_string(File(task)->collectFileNumber) + "|" +
                    std::to_string(File(task)->resumeOffset));
    return CQiError::Success();
  }

  // Completed tasks and quitting jobs are ignored. For a failed task, the failing stream is
  // recorded against the node it ran on and the failure count rises. If another active stream on
  // that node has not failed this task, or reassignAlways is set, the task becomes TASK_REASSIGN
  // with its resume offset taken from the commit offset. Otherwise action.action is set to 0. An
  // entry in actionFor overrides the action in every failed case.
  CQiError OnTaskChange(const TaskBasePtr& task, TakeAction& action) override {
    World& world = World::Get();
    world.Coordinator("OnTaskChange " + std::to_string(task->taskId) + " " +
                      std::to_string(task->status));
    if (task->status == TASK_COMPLETE) return CQiError::Success();
    if (getJobCtrlClient() && getJobCtrlClient()->checkQuitFlag()) return CQiError::Success();
    if (task->status != TASK_FAILED) return CQiError::Success();
    // Read before runningNode is cleared below, since the failure set is keyed by that node.
    std::set<int>& failed = task->failedStreams[task->runningNode];
    failed.insert(task->streamId);
    std::vector<CStreamInfoPtr> streams;
    getStreams(streams, CNodeInfoPtr(), STREAM_STATUS_ANY, STREAM_KIND_ANY);
    bool other = false;
    for (const auto& s : streams) {
      if (s->getNodeName() == task->runningNode && s->isActive() &&
          !failed.count(s->getStreamNumber())) {
        other = true;
      }
    }
    ++File(task)->failureCount;
    if (other || world.reassignAlways) {
      task->status = TASK_REASSIGN;
      task->runningNode.clear();
      int64_t offset = GetTaskCommitOffset(task);
      // A negative commit offset resumes from 0; for example -1 becomes 0.
      File(task)->resumeOffset = offset < 0 ? 0 : offset;
    } else {
      action.action = 0;
    }
    auto forced = world.actionFor.find(task->taskId);
    if (forced != world.actionFor.end()) action.action = forced->second;
    return CQiError::Success();
  }

  // Does nothing until tasks exist. When quitOnIdleAfterFailure is set and the job is not already
  // quitting, it counts idle calls in which every task has ended and at least one failed, and sets
  // the quit flag once the count reaches the threshold. Then, only if every task is complete, it
  // stops each running, settled node that has no streams left.
  void OnIdle() override {
    auto config =
        boost::dynamic_pointer_cast<TQDC_FileSystem::CUnixFSClientConfig>(getClientConfig());
    if (!config || !config->getTasksCreated()) return;
    World& world = World::Get();
    if (world.quitOnIdleAfterFailure && world.quitClient && !world.quitClient->checkQuitFlag()) {
      bool ended = true, failed = false;
      for (const TaskBasePtr& task : getTaskList()) {
        ended = ended && (task->status == TASK_COMPLETE || task->status == TASK_FAILED);
        failed = failed || task->status == TASK_FAILED;
      }
      if (ended && failed && ++world.idleAfterFailure >= world.quitOnIdleAfterFailure) {
        world.Coordinator("quit");
        world.quitClient->setQuitFlag(true);
      }
    }
    for (const TaskBasePtr& task : getTaskList()) {
      if (task->status != TASK_COMPLETE) return;
    }
    for (const CNodeInfoPtr& node : getNodeList()) {
      if (node->getState() != NODE_RUNNING || !Info(node)->tasksSettled) continue;
      int running = 0;
      for (int kind : node->getStreamTypes()) running += node->getStreamCount(kind);
      if (running != 0) continue;
      World::Get().Coordinator("NodeStop " + node->getClientName());
      FrameworkMessagePtr stop(new NodeStop());
      sendMessageToNode(node->getClientName(), stop);
      // Unlike ControllerStarted, the node is marked stopping whether or not the send succeeded.
      node->setState(NODE_STOPPING);
    }
  }

  void ControllerDone(CNodeInfoPtr& node, DistributedQEL::ControllerDone* done) override {
    World::Get().Coordinator("ControllerDone " + node->getClientName() + " " +
                             std::to_string(done->getResult()) + " " + Join(done->getValues()));
  }

  CQiError OnNodeChange(const CNodeInfoPtr& node, TakeAction& action) override {
    World::Get().Coordinator("OnNodeChange " + node->getClientName() + " " +
                             std::to_string(node->getState()) +
                             (node->isStartFailed() ? " failed" : ""));
    // A start failure or abort sets nodeSkipped_, which keeps OnComplete from reporting full
    // completion.
    CQiError error = ICoordinator::OnNodeChange(node, action);
    if (node->isStartFailed() || node->isAborted()) nodeSkipped_ = true;
    return error;
  }

  CQiError processMessage(const CNMessageBase& message) override {
    // Logs the tag and the string in slot (1, 1), such as the text of a Notice sent by a stopping
    // controller.
    std::string text = message.getstring(1, 1);
    World::Get().Coordinator("processMessage " + message.getTagName() + " " + text);
    return CQiError::Success();
  }

  // Maps the completed share to a phase status: 0% fails, 100% with no skipped node completes, and
  // anything else completes with warnings. A failed phase sets completion code 4 and a pending
  // cause. Otherwise a backup job client gets a reference time and matching phase parameter.
  // Backup job clients always get the bypass parameters appended.
  CQiError OnComplete() override {
    World::Get().Coordinator("OnComplete");
    size_t complete = 0, all = 0;
    for (const TaskBasePtr& task : getTasks()) {
      ++all;
      if (task->status == TASK_COMPLETE) ++complete;
    }
    // Integer division truncates, so 199 of 200 gives 99 and a warning status; an empty task list
    // gives 0 and fails.
    const size_t percent = all ? complete * 100 / all : 0;
    EvEvent event;
    event << std::to_string(complete) + " of " + std::to_string(all);
    event.InfoEvent(0x7001);
    if (percent == 0) {
      setPhaseStatus(PHASE_FAILED);
    } else if (percent == 100 && !nodeSkipped_) {
      setPhaseStatus(PHASE_COMPLETE);
    } else {
      setPhaseStatus(PHASE_COMPLETE_WITH_WARNINGS);
    }
    setStatusWord(1);
    // Checked after the percentage so that a quitting job fails even when every task completed.
    if (getJobCtrlClient() && getJobCtrlClient()->checkQuitFlag()) setPhaseStatus(PHASE_FAILED);
    auto jobClient = boost::dynamic_pointer_cast<TQBkpJobClient>(getJobClient());
    if (getPhaseStatus() == PHASE_FAILED) {
      setCompletionCode(4);
      if (getJobClient()) getJobClient()->setPendingCauseAndEvent(0x6000469);
    } else if (jobClient) {
      jobClient->setReferenceTime(1700000000);
      jobClient->concatPhaseParams(" -r 1700000000 ", TQBkpJobClient::kPhaseParamsAppend);
      jobClient->updateInfo(false, nullptr);
    }
    if (jobClient) {
      jobClient->concatPhaseParams(" -bypass -cassandra", TQBkpJobClient::kPhaseParamsAppend);
      jobClient->updateInfo(false, nullptr);
    }
    return CQiError::Success();
  }

 private:
  // Both helpers return null when the stored custom info is of another type.
  static boost::shared_ptr<FakeNodeInfo> Info(const CNodeInfoPtr& node) {
    return boost::dynamic_pointer_cast<FakeNodeInfo>(node->getCustomInfo());
  }
  static TQDC_FileSystem::CollectFileInfoPtr File(const TaskBasePtr& task) {
    return boost::dynamic_pointer_cast<TQDC_FileSystem::CollectFileInfo>(task->customInfo);
  }

  CClientConfigPtr config_;
  // Size of each node's reserved number block; tasks beyond it take ids from nextTaskId_.
  int tasksPerNode_ = 0;
  int nextTaskId_ = 0;
  bool nodeSkipped_ = false;
};

// Injections run in a fixed order. A path equal to quitAt, with a quit client set, sets the quit
// flag and fails. A path equal to blockAt waits in World::Block. A listed failure path fails.
// Otherwise the file is read whole and stored through the FakeStream, with errors for an
// unreadable path or a stream of another type.
class FakeWorker : public MultiNodeBackupOps::MultiNodeBackupOpsWorker {
 public:
  explicit FakeWorker(int stream) : MultiNodeBackupOpsWorker(stream) {}

  CQiError BackupFile() override {
    World& world = World::Get();
    const std::string path = GetCurrentFilePath();
    if (path == world.quitAt && world.quitClient) {
      world.quitClient->setQuitFlag(true);
      return FXErrorUtil::ErrorWin32(FXLOC, 5, "Injected failure with quit at %s", path.c_str());
    }
    if (path == world.blockAt) world.Block();
    if (world.TakeFailure(path)) {
      return FXErrorUtil::ErrorWin32(FXLOC, 5, "Injected failure of %s", path.c_str());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return FXErrorUtil::ErrorWin32(FXLOC, 2, "Cannot read %s", path.c_str());
    std::stringstream content;
    content << in.rdbuf();
    auto* stream = dynamic_cast<FakeStream*>(GetStreamHandler().get());
    if (stream == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Not a fake stream");
    stream->Store(path, content.str());
    return CQiError::Success();
  }
};

class FakeController : public MultiNodeBackupOps::MultiNodeBackupOpsController {
 public:
  // Records the client context, names, directories, arguments and the barrier result before the
  // base start-up runs.
  void OnAgentStarted() override {
    World& world = World::Get();
    world.Node("OnAgentStarted");
    StartSeen seen;
    seen.context = CClientContext::ClientName();
    seen.controller = getClientName();
    seen.jobResultsDirectory =
        TQPI_CommClient::getJobResultsDirectory(TQPI_Focus::getFocusClientName().c_str()).str();
    seen.configDirectory = getClientConfig()->getJobResultsDirectory();
    seen.arguments = getProgramArguments()->getArgumentLine();
    // False when the barrier timed out before enough controllers arrived.
    seen.metOthers = world.MeetBarrier();
    world.SeeStart(seen);
    MultiNodeBackupOpsController::OnAgentStarted();
  }

  // The first call sends only the startup marker. Later calls send count and start only when both
  // are nonzero; otherwise the values are empty, which makes the coordinator stop the node.
  CQiError SetAdditionalStartupValues(ControllerStartup& startup) override {
    World& world = World::Get();
    auto config = Config();
    std::vector<DINameValue> values;
    if (!startupSent_) {
      startupSent_ = true;
      values.emplace_back("CassandraStartup", "y");
    } else if (config->getCollectFileStart() != 0 && config->getCollectFileCount() != 0) {
      values.emplace_back("CollectFileCount", std::to_string(config->getCollectFileCount()));
      values.emplace_back("CollectFileStart", std::to_string(config->getCollectFileStart()));
    }
    startup.setValues(values);
    if (world.deepStartupNodes.count(getClientName())) MakeTooDeep(startup);
    return CQiError::Success();
  }

  // Accepts only CreateRequest and records whether it arrived as a CreateRequestObject. Nodes in
  // silentNodes then do nothing more. Otherwise one collect file is written per list in
  // World::collectFiles for this node, numbered from the config's start. For example, start 5 with
  // two lists writes files 5 and 6 and sets the count to 2.
  CQiError OnMessage(const CNMessageBase& message) override {
    World& world = World::Get();
    if (message.getNamespaceId() != CreateRequest::kNamespaceId ||
        message.getClassId() != CreateRequest::kClassId) {
      return FXErrorUtil::ErrorWin32(FXLOC, 6, "Unhandled message %s",
                                     message.getTagName().c_str());
    }
    world.SeeRequest(dynamic_cast<const CreateRequestObject*>(&message) != nullptr,
                     message.getstring(1, 1));
    world.Node("request " + message.getstring(1, 1));
    if (world.silentNodes.count(getClientName())) return CQiError::Success();
    auto config = Config();
    const std::vector<std::vector<std::string>> files = world.collectFiles[getClientName()];
    CUnixFileNameFactory names(config->getBackupLevel(), config->getJobResultsDirectory());
    for (size_t i = 0; i < files.size(); ++i) {
      std::ofstream out(names.GetCollectFilePath(config->getCollectFileStart() + i),
                        std::ios::binary | std::ios::trunc);
      for (const std::string& path : files[i]) {
        out << MultiNodeBackupOps::CCollectFileEntry(path, 0).FormatNumberedLine() << "\n";
      }
    }
    config->setCollectFileCount(static_cast<uint32_t>(files.size()));
    // A qualified call that skips this class's override, so the barrier and start record are not
    // repeated.
    CController::OnAgentStarted();
    return CQiError::Success();
  }

  CQiError OnTask(TaskInfo* task, bool& flag) override {
    TaskSeen seen;
    seen.context = CClientContext::ClientName();
    seen.controller = getClientName();
    // A task with no id is recorded as -1; an id in throwOnce throws once, before the base handles
    // the task.
    seen.taskId = task->getTaskId() ? static_cast<int>(task->getTaskId()->getTaskId()) : -1;
    seen.payload = task->getPayload();
    World& world = World::Get();
    world.SeeTask(seen);
    if (world.TakeThrow(seen.taskId)) throw std::runtime_error("Value is not a string");
    return MultiNodeBackupOpsController::OnTask(task, flag);
  }

  CQiError GetBackupWorkerParams(MultiNodeBackupOps::CBackupWorkerParamsPtr& params) override {
    params.reset(new MultiNodeBackupOps::MultiNodeBackupOpsWorkerParams());
    return CQiError::Success();
  }

  CQiError GetBackupWorker(MultiNodeBackupOps::IBackupWorkerPtr& worker,
                           StreamInfo* stream) override {
    worker.reset(new FakeWorker(static_cast<int>(stream->getStreamNumber())));
    return CQiError::Success();
  }

  CQiError SetAdditionalCtrlDoneValues(DistributedQEL::ControllerDone& done) override {
    done.setValues({DINameValue("CassandraNodeBackupTime", "1700000000")});
    return CQiError::Success();
  }

  CQiError processNodeInit(CNMessageBase* message) override {
    World::Get().Node("processNodeInit");
    return MultiNodeBackupOpsController::processNodeInit(message);
  }

  CQiError OnControllerStarted() override {
    World::Get().Node("OnControllerStarted");
    return MultiNodeBackupOpsController::OnControllerStarted();
  }

  void OnAgentStopped() override {
    World& world = World::Get();
    world.Node("OnAgentStopped");
    // When set, the stopping controller sends a Notice "stopped <name>", which the coordinator's
    // processMessage logs.
    if (world.noticeOnStop) {
      boost::shared_ptr<Notice> notice(new Notice());
      notice->setText("stopped " + getClientName());
      SendMsgToServer(notice);
    }
  }

 private:
  MultiNodeBackupOps::MultiNodeBackupOpsControllerClientConfigPtr Config() {
    return boost::dynamic_pointer_cast<
        MultiNodeBackupOps::MultiNodeBackupOpsControllerClientConfig>(getClientConfig());
  }

  bool startupSent_ = false;
};

// The post-operations phase: the coordinator registers the world's nodes and
// answers each start-up with a NodeInit; the controller does its work in
// OnControllerStarted and is done from then on, as the cleanup controller is.
class FakePostOpCoordinator : public ICoordinator {
 public:
  CQiError loadNodeConfiguration() override {
    World& world = World::Get();
    world.Coordinator("postop loadNodeConfiguration");
    for (const std::string& name : world.nodes) {
      CQiError error = addNode(name);
      if (error.IsError()) return error.Push(FXLOC);
    }
    return CQiError::Success();
  }

  CQiError getNodeStartAcknowledgeMessage(CNodeInfoPtr& node,
                                          FrameworkMessagePtr& message) override {
    World::Get().Coordinator("postop ack " + node->getClientName());
    message.reset(new NodeInit());
    return CQiError::Success();
  }

  void ControllerDone(CNodeInfoPtr& node, DistributedQEL::ControllerDone* done) override {
    World::Get().Coordinator("postop ControllerDone " + node->getClientName() + " " +
                             std::to_string(done->getResult()));
  }
};

// Records its start, reads the "t" argument as a level, and reports itself done after
// OnControllerStarted.
class FakePostOpController : public CController {
 public:
  void OnAgentStarted() override {
    StartSeen seen;
    seen.context = CClientContext::ClientName();
    seen.controller = getClientName();
    seen.arguments = getProgramArguments()->getArgumentLine();
    World::Get().SeeStart(seen);
    CController::OnAgentStarted();
  }

  CQiError processNodeInit(CNMessageBase* message) override {
    World& world = World::Get();
    world.Node("postop processNodeInit");
    std::string level;
    // Read before the injected failure check, so a missing argument fails first and level_ is set
    // even for nodes in failPostOpStart.
    CQiError error = getProgramArguments()->getStringValue("t", level);
    if (error.IsError()) return error.Push(FXLOC);
    level_ = level;
    if (world.failPostOpStart.count(getClientName())) {
      return FXErrorUtil::ErrorWin32(FXLOC, 13, "Injected processNodeInit failure");
    }
    return CController::processNodeInit(message);
  }

  CQiError OnControllerStarted() override {
    World::Get().Node("postop OnControllerStarted level " + level_);
    done_ = true;
    return CQiError::Success();
  }

  bool isControllerDone() override { return done_; }

  void OnAgentStopped() override { World::Get().Node("postop OnAgentStopped"); }

 private:
  std::string level_;
  bool done_ = false;
};

}  // namespace

// A null or unknown kind returns nullptr; each known kind returns a newly created fake.
ICoordinator* CreateCoordinator(const char* kind) {
  std::string k = kind ? kind : "";
  if (k == "scan") return new FakeScan();
  if (k == "backup") return new FakeBackupCoordinator();
  if (k == "postop") return new FakePostOpCoordinator();
  return nullptr;
}

CController* CreateController(const char* kind) {
  std::string k = kind ? kind : "";
  if (k == "backup") return new FakeController();
  if (k == "postop") return new FakePostOpController();
  return nullptr;
}

}  // namespace runner_test
