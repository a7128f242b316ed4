// The backup coordinator's side of a node's life once its controller starts:
// stream share, argument line and collect-file request; the tasks made from
// the node's collect files, their hand-out to streams, failures and
// completions; the collect file mapping file; stopping finished nodes.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <set>

#include "backup/CassandraBackupCoordinator.h"
#include "backup/CassandraMetaKeyspace.h"
#include "backup/CassandraNodeInfo.h"
#include "backup/CollectFileMapping.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXString.h"
#include "platform/framework/FrameworkArguments.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/RestartString.h"
#include "platform/framework/StreamInfo.h"
#include "platform/json/TqJson.h"
#include "platform/log/EvEvent.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/priam/PriamUtil.h"
#include "platform/suite/TQJobClient.h"
#include "platform/suite/TQJobCtrlClient.h"

namespace TQCassandra {

using DistributedQEL::CNodeInfoPtr;
using DistributedQEL::CStreamInfoPtr;
using DistributedQEL::TaskBase;
using DistributedQEL::TaskBasePtr;
using TQDC_FileSystem::CollectFileInfo;
using TQDC_FileSystem::CollectFileInfoPtr;

namespace {

// Critical event raised with the node's client name when a controller's report lacks the Cassandra
// details, or when no collect-file count and start can be found in either the report or the
// mapping file.
constexpr uint32_t EV_CONTROLLER_DETAILS_MISSING = 0x60003D2;
// The backup's stream kind.
constexpr int kBackupStreams = 1;
// Kind given to every task that createTasksForNode makes; getTask hands a task to a stream only if
// the stream asks for kind 0 or for this kind.
constexpr int kBackupTaskKind = 1;
// Every task gets the same priority, so in the sort the priority test never separates two tasks;
// ties fall through to the failed-stream count.
constexpr int kBackupTaskPriority = 50;

// A decimal number as the C library reads it (leading digits, 0 when none),
// held to the range of int.
int DecimalInt(const std::string& text) {
  // strtoll stops at the first non-digit and gives 0 when there are none, so "12abc" gives 12 and
  // "" gives 0. A value past int, such as "9999999999", is clamped to INT_MAX. ControllerStarted
  // treats anything below 1 as missing.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

// No clamp here. Text that is not a number gives 0, and ControllerDone ignores 0 as "no time".
int64_t Decimal64(const std::string& text) {
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// The client a node key belongs to.
std::string ClientPart(const std::string& nodeKey, bool dockerConfig) {
  // Without the docker configuration the node key is the client name itself. With it, the client
  // is the text before the last underscore: "db1_2" gives "db1", "a_b_c" gives "a_b", and a key
  // with no underscore is kept whole.
  if (!dockerConfig) return nodeKey;
  size_t underscore = nodeKey.rfind('_');
  return underscore == std::string::npos ? nodeKey : nodeKey.substr(0, underscore);
}

// Linear search; the selection lists are short keyspace-name lists.
bool Contains(const std::list<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Ordering for stable_sort. Unreserved tasks go before reserved ones, then the lower priority
// value goes first, then the task that fewer streams have failed. Equal tasks return false, so the
// sort keeps their list order. In getTask every candidate is reserved for the same node, so the
// first test never splits them there.
bool CassandraTaskByPriorityAndReservation(const TaskBasePtr& a, const TaskBasePtr& b) {
  bool aReserved = !a->reservedNode.empty();
  bool bReserved = !b->reservedNode.empty();
  if (aReserved != bReserved) return !aReserved;
  if (a->priority != b->priority) return a->priority < b->priority;
  size_t aFailed = a->failedStreamCount();
  size_t bFailed = b->failedStreamCount();
  if (aFailed != bFailed) return aFailed < bFailed;
  return false;
}

// Without a client configuration there is no results directory or job ID, and the bare file name
// for 0 is used instead.
std::string CassandraBackupCoordinator::mappingFilePath() const {
  const DistributedQEL::CClientConfigPtr& config = getClientConfig();
  if (!config) return CollectFileMapping::FileName(0);
  return CollectFileMapping::Path(config->getJobResultsDirectory(), config->getJobId());
}

// ---------------------------------------------------------------------------
// Node start-up.

CQiError CassandraBackupCoordinator::getStreamReservationInfoForNode(CNodeInfoPtr& node) {
  // Sets the node's share of backup streams from the job's stream count, the preallocated range
  // width, or a restored range width, with the last one that applies taking precedence.
  TQ_DEBUG_FUNCTION();
  if (!node) return CQiError::Success();
  // The node count is at least 1, so an empty node list cannot divide by zero.
  size_t nodeCount = std::max<size_t>(1, getNodes().size());
  int32_t streams = getClientConfig() ? getClientConfig()->getNumberOfStreams() : 0;
  // Rounds up so the shares cover every stream: 10 streams over 3 nodes gives ceil(3.33) = 4 per
  // node.
  int share = static_cast<int>(std::ceil(static_cast<double>(streams) / nodeCount));
  // Once the job start has sized each node's range of collect-file numbers
  // (two per stream of the node's share), the node is given that same share:
  // it passes as "-numstreams" to the controller, which splits its collect
  // files into exactly the range's numbers, so the numbered and the surplus
  // collect files are the ones the tasks expect.
  if (tasksPerNode > 0) share = static_cast<int>(tasksPerNode / 2);
  // A node restored from the mapping file keeps the range of its first run.
  CassandraNodeInfoPtr info = CassandraNodeInfo::Of(findNodeInfoByNodeName(node->getClientName()));
  // A restored width maps back to a stream count: width 8 gives (8+1)/2 = 4, and an odd width 7
  // also gives 4.
  if (info && info->rangeWidth > 0) share = (info->rangeWidth + 1) / 2;
  // The stream limit follows the node's CPU count when it reports one, and otherwise the share.
  // The streams needed and the worker limit always use the share.
  int limit = node->getCPUCount() != 0 ? node->getCPUCount() : share;
  node->setStreamLimit(kBackupStreams, limit);
  node->setMaxStreamsNeeded(kBackupStreams, share);
  node->setNodeWorkersLimit(share);
  return CQiError::Success();
}

// Builds the controller's argument line from the streams-needed value that
// getStreamReservationInfoForNode stores, plus the backup level, the media agent and the node's
// first collect-file number.
CQiError CassandraBackupCoordinator::getCommandArgumentsForNode(CNodeInfoPtr& node,
                                                                std::string& arguments) {
  TQ_DEBUG_FUNCTION();
  if (!node) return CQiError::Success();
  CassandraNodeInfoPtr info = CassandraNodeInfo::Of(findNodeInfoByNodeName(node->getClientName()));
  // A node with no Cassandra details still gets a line, with collect-file start 0; this is only
  // logged and the call succeeds.
  int collectFileStart = info ? info->collectFileStart : 0;
  if (!info) TQLOG(-1, "No Cassandra node details for node %s", node->getClientName().c_str());
  const DistributedQEL::CClientConfigPtr& config = getClientConfig();
  arguments = CFrameworkArguments::FormatNodeLine(
      node->getMaxStreamsNeeded(kBackupStreams), config ? config->getBackupLevel() : 0,
      config ? config->getMediaAgentName() : std::string(), collectFileStart);
  return CQiError::Success();
}

DistributedQEL::CassandraNodeKeyspace* CassandraBackupCoordinator::findInstanceObjByInstance(
    std::vector<DistributedQEL::CassandraNodeKeyspace>* list, const std::string& key) {
  // Returns a pointer into the caller's vector, which stays valid only while the vector is not
  // resized. Entries without a node are skipped, and the first match wins.
  if (list == nullptr) return nullptr;
  for (DistributedQEL::CassandraNodeKeyspace& entry : *list) {
    std::optional<App::CassandraNode> node = entry.getNode();
    if (node && nodeKey(*node) == key) return &entry;
  }
  return nullptr;
}

// Answers a starting node in one of two ways. Once ControllerStarted has recorded the node's
// collect-file report, it sends NodeInit. Before that, it sends a CassandraCreateCollectFiles
// request with the node's Cassandra instances, their keyspaces and tables, and the options below.
CQiError CassandraBackupCoordinator::getNodeStartAcknowledgeMessage(CNodeInfoPtr& node,
                                                                    FrameworkMessagePtr& message) {
  TQ_DEBUG_FUNCTION();
  if (!node) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No node to acknowledge");
  const std::string clientName = node->getClientName();
  CassandraNodeInfoPtr info = CassandraNodeInfo::Of(findNodeInfoByNodeName(clientName));
  if (!info) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "No Cassandra node details for node %s",
                                   clientName.c_str());
  }
  if (!clientConfig) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The coordinator has no configuration");
  }

  // Read under the coordinator lock because ControllerStarted sets this flag while holding that
  // lock.
  bool reportReceived;
  {
    auto_lock lock(getCoordinatorLock());
    reportReceived = info->collectReportReceived;
  }
  if (reportReceived) {
    TQLOG(0, "Sending NodeInit");
    FrameworkMessagePtr init(new (std::nothrow) DistributedQEL::NodeInit());
    if (!init) return CQiError(CQiError::MakeCode(CQiError::kWin32, 14)).Push(FXLOC);
    message = init;
    return CQiError::Success();
  }

  // Once a fetch or parse has failed, this flag stays false, so every later node is refused
  // without asking Priam again.
  if (!metadataAvailable) {
    TQLOG(-1, "Error while getting metadata from the Cassandra cluster. Response: %s",
          metaJson.c_str());
    return FXErrorUtil::ErrorWin32(FXLOC, 774,
                                   "Failed to get metaData from Priam. Not continuing.");
  }
  // The metadata reply is cached in metaJson and shared by all nodes; it is fetched only while the
  // cache is empty.
  if (metaJson.IsEmpty()) {
    CQiError error = priam ? priam->get(0, CQiString("getMeta"), metaJson, CQiString(""))
                           : FXErrorUtil::ErrorWin32(FXLOC, 1359, "Priam is not running");
    if (error.IsError()) {
      metadataAvailable = false;
      TQLOG(-1, "Error while getting metadata from the Cassandra cluster. Error: %s, Response: %s",
            error.AsString(2).c_str(), metaJson.c_str());
      handlePriamError(error, kEvPriamRequestFailed, "getMeta");
      return error.Push(FXLOC);
    }
    TQLOG(2, "Response: %s", metaJson.c_str());
  }

  // One entry per Cassandra node of the client, keyspaces added below.
  std::vector<DistributedQEL::CassandraNodeKeyspace> entries;
  // One entry per Cassandra instance of this client, each starting with an empty keyspace list.
  for (const App::CassandraNode& cassandraNode : info->cassandraNodes) {
    DistributedQEL::CassandraNodeKeyspace entry;
    entry.setNode(cassandraNode);
    entry.setKeyspaces({});
    entries.push_back(entry);
  }

  // A commit-log job sends the instances with no keyspaces, so the metadata reply is not parsed.
  if (!clientConfig->commitLogJob) {
    std::vector<CassandraMetaKeyspace> keyspaces;
    CQiError read = CassandraMetaKeyspace::ReadReply(metaJson.str(), keyspaces);
    if (read.IsError()) {
      // Every later node would meet the same reply.
      metadataAvailable = false;
      TQLOG(-1, "Error while getting metadata from the Cassandra cluster. Error: %s, Response: %s",
            read.AsString(2).c_str(), metaJson.c_str());
      handlePriamError(read, kEvPriamRequestFailed, "getMeta");
      return read.Push(FXLOC);
    }

    // nodeKeyspaces maps a node key to its selected keyspace names. An empty list means the whole
    // node was selected.
    for (auto& content : nodeKeyspaces) {
      const std::string& nodeKey = content.first;
      std::list<std::string>& selected = content.second;
      TQLOG(0, "Instance: %s, Content size: %lu", nodeKey.c_str(),
            static_cast<unsigned long>(selected.size()));
      // Keys that belong to other clients are handled when their own node starts.
      if (ClientPart(nodeKey, dockerConfig) != clientName) continue;
      DistributedQEL::CassandraNodeKeyspace* entry = findInstanceObjByInstance(&entries, nodeKey);
      if (entry == nullptr) {
        TQLOG(-1, "No Cassandra node %s on node %s", nodeKey.c_str(), clientName.c_str());
        continue;
      }
      // A whole-node selection that is not a full-cluster backup leaves out SimpleStrategy
      // keyspaces. A partial selection takes only the keyspaces it lists, unless the key is in
      // fullNodeKeys, in which case it takes every keyspace.
      const bool wholeNode = selected.empty();
      const bool fullNodeKey = Contains(fullNodeKeys, nodeKey);
      // Starts from the entry's current list, so keyspaces already present are kept and new ones
      // are appended.
      std::vector<DistributedQEL::CassandraKeyspace> sent = entry->getKeyspaces();
      for (const CassandraMetaKeyspace& keyspace : keyspaces) {
        bool simpleStrategy = keyspace.replicationClass.find("SimpleStrategy") != std::string::npos;
        if (wholeNode && !fullClusterBackup && simpleStrategy) continue;
        if (!wholeNode && !Contains(selected, keyspace.name) && !fullNodeKey) continue;
        DistributedQEL::CassandraKeyspace record;
        record.setKeyspaceName(keyspace.name);
        std::vector<DistributedQEL::CassandraTable> tables;
        // Each table is a name and ID pair from the metadata reply.
        for (const auto& table : keyspace.tables) {
          DistributedQEL::CassandraTable tableRecord;
          tableRecord.setTableName(table.first);
          tableRecord.setTableId(table.second);
          tables.push_back(tableRecord);
        }
        record.setTables(tables);
        sent.push_back(record);
        // Each keyspace sent is added to the key's selection by name. After this, a whole-node
        // key's list is no longer empty.
        if (!Contains(selected, keyspace.name)) selected.push_back(keyspace.name);
      }
      entry->setKeyspaces(sent);
    }
  }

  boost::shared_ptr<DistributedQEL::CassandraCreateCollectFiles> request(
      new (std::nothrow) DistributedQEL::CassandraCreateCollectFiles());
  if (!request) return CQiError(CQiError::MakeCode(CQiError::kWin32, 14)).Push(FXLOC);
  request->setNodeKeyspaces(entries);
  request->setClusterName(clientConfig->clusterName);

  std::vector<DistributedQEL::DINameValue> options;
  // "n" when the mapping file already holds a line for this client ID, which is the case for a
  // restored node, and "y" otherwise.
  options.emplace_back("CreateCollectFiles",
                       taskStatusByClient.count(node->getClientID()) ? "n" : "y");
  if (!jmxConfigXml.empty()) options.emplace_back("JMXConfig", jmxConfigXml);
  if (!authConfigXml.empty()) options.emplace_back("AuthConfig", authConfigXml);
  if (clientConfig->commitLogJob) {
    options.emplace_back("CommitLogBackupCmd", clientConfig->archiveCommand);
    options.emplace_back("CommitLogBackupDir", clientConfig->archiveDirectory);
  } else {
    std::vector<App::CassandraNodeStatus> statuses;
    // Collects the last backup status of each instance of this client and sends them together as
    // one serialized status.
    for (const auto& last : lastStatusXml) {
      TQLOG(2, "Node %s : %s", last.first.c_str(), last.second.c_str());
      if (ClientPart(last.first, dockerConfig) != clientName) continue;
      App::CassandraNodeStatus status;
      status.unserialize(last.second);
      statuses.push_back(status);
    }
    App::CassandraLastBackupStatus lastStatus;
    lastStatus.setNodeStatuses(statuses);
    std::string statusXml;
    lastStatus.serialize(statusXml);
    TQLOG(2, "Sending status to Controller: %s", statusXml.c_str());
    options.emplace_back("LastBackupStatus", statusXml);
  }
  // Extent options are sent only for extent backups, and each one only when its value is nonzero.
  // Both are written as unsigned decimals.
  if (clientConfig->extentBackup && clientConfig->extentSize != 0) {
    options.emplace_back(
        "ExtentSize",
        FXString::Format("%llu", static_cast<unsigned long long>(clientConfig->extentSize)));
  }
  if (clientConfig->extentBackup && clientConfig->largeFileThreshold != 0) {
    options.emplace_back("LargeFileThreshold",
                         FXString::Format("%llu", static_cast<unsigned long long>(
                                                      clientConfig->largeFileThreshold)));
  }
  request->setOptions(options);

  TQLOG(0, "Sending CassandraCreateCollectFiles");
  // The request is serialized only when the log level would record it.
  if (g_ptrLogWriter && g_ptrLogWriter->GetLevel() >= 2) {
    std::string xml;
    request->serialize(xml);
    TQLOG(2, "CassandraCreateCollectFiles XML :%s", xml.c_str());
  }
  message = request;
  return CQiError::Success();
}

// ---------------------------------------------------------------------------
// Start-up and done reports.

void CassandraBackupCoordinator::ControllerStarted(CNodeInfoPtr& node,
                                                   DistributedQEL::ControllerStartup* report) {
  // Handles each controller start-up report. The first report, marked CassandraStartup, only
  // records skip flags. A later report carries the collect-file count and start, from which the
  // node's tasks are made.
  TQ_DEBUG_FUNCTION();
  if (report == nullptr) {
    TQLOG(-1, "NULL ControllerStartup message");
    return;
  }
  if (!node) return;
  const std::string clientName = node->getClientName();
  // Without this field the node is marked skipped and the event is raised, but no stop is sent and
  // no tasks are made.
  if (!report->isSet(9)) {
    TQLOG(-1, "Did not receive Cassandra specific details");
    nodeSkipped = true;
    EvEvent event;
    event << clientName;
    event.CriticalEvent(EV_CONTROLLER_DETAILS_MISSING);
    return;
  }

  bool firstReport = false;
  int count = -1;
  int start = -1;
  for (const DistributedQEL::DINameValue& value : report->getValues()) {
    const std::string name = value.getName();
    if (name == "CassandraStartup") {
      firstReport = true;
    } else if (name == "FailedInstances") {
      // Failed instances only mark the job as having skipped nodes; the report is still processed.
      if (!value.getValue().empty()) nodeSkipped = true;
    } else if (name == "CollectFileCount") {
      count = DecimalInt(value.getValue());
    } else if (name == "CollectFileStart") {
      start = DecimalInt(value.getValue());
    }
  }
  // Returning here leaves collectReportReceived false, so the node's next acknowledgement is the
  // collect-file request rather than NodeInit.
  if (firstReport) return;

  auto_lock lock(getCoordinatorLock());
  CNodeInfoPtr registered = findNodeInfoByNodeName(clientName);
  // The registered node record is preferred, since it is the one that carries the Cassandra
  // details.
  CassandraNodeInfoPtr info = CassandraNodeInfo::Of(registered ? registered : node);
  if (info) {
    info->collectReportReceived = true;
  } else {
    TQLOG(-1, "No Cassandra node details for node %s", clientName.c_str());
  }

  // Falls back to this client's mapping-file line. Lines written by createTasksForNode end in "|",
  // so the count is one less than the pieces split on "|".
  if (count < 1 || start < 1) {
    TQLOG(-1, "Did not receive collect file details");
    auto known = taskStatusByClient.find(node->getClientID());
    if (known != taskStatusByClient.end()) {
      std::vector<std::string> pieces;
      FXString::Split(known->second, "|", pieces);
      start = CollectFileMapping::FirstTaskNumber(known->second);
      count = static_cast<int>(pieces.size()) - 1;
    }
  }
  // The node is marked settled so OnIdle can count it, and it is stopped. Its state becomes
  // stopping only if the stop message was sent.
  if (count < 1 || start < 1) {
    TQLOG(-1, "Could not fetch collect file details from mapping file either");
    nodeSkipped = true;
    if (info) info->tasksSettled = true;
    EvEvent event;
    event << clientName;
    event.CriticalEvent(EV_CONTROLLER_DETAILS_MISSING);
    TQLOG(0, "stopping node %s", clientName.c_str());
    CQiError error =
        sendMessageToNode(clientName, FrameworkMessagePtr(new DistributedQEL::NodeStop()));
    if (error.IsError()) {
      TQLOG(-1, "Failed to send NodeStop to node %s: %s", clientName.c_str(),
            error.AsString(2).c_str());
    } else {
      node->setState(DistributedQEL::NODE_STOPPING);
    }
    return;
  }

  TQLOG(0, "Node %s created %d collect files starting from id %d", clientName.c_str(), count,
        start);
  // Called with the coordinator lock still held; createTasksForNode takes the same lock again.
  createTasksForNode(node, count, start);
}

void CassandraBackupCoordinator::ControllerDone(CNodeInfoPtr& node,
                                                DistributedQEL::ControllerDone* report) {
  // Gathers a finished controller's keyspace statuses, the keyspaces it took in full, and its
  // backup time, all under the coordinator lock.
  TQ_DEBUG_FUNCTION();
  if (report == nullptr) {
    TQLOG(-1, "NULL ControllerDone message");
    return;
  }
  if (!report->isSet(6)) {
    TQLOG(-1, "Did not receive Cassandra specific details");
    return;
  }
  // A missing node gives an empty client name, and its values are stored under that empty key.
  const std::string clientName = node ? node->getClientName() : std::string();
  auto_lock lock(getCoordinatorLock());
  for (const DistributedQEL::DINameValue& value : report->getValues()) {
    const std::string name = value.getName();
    if (name == "CassandraKeyspaceStatus") {
      // Keyspace status documents from every node accumulate in one list.
      keyspaceStatusXmls.push_back(value.getValue());
    } else if (name == "CassandraKeyspacesTakenFull") {
      // Each report replaces this client's earlier list, keeping only its non-empty lines.
      std::vector<std::string>& taken = keyspacesTakenFull[clientName];
      taken.clear();
      std::vector<std::string> lines;
      FXString::Split(value.getValue(), "\n", lines);
      for (const std::string& line : lines) {
        if (!line.empty()) taken.push_back(line);
      }
    } else if (name == "CassandraNodeBackupTime") {
      const std::string time = value.getValue();
      TQLOG(0, "Received node %s backup time %s", clientName.c_str(), time.c_str());
      // A node that lost its state files on a restart reports 0: that is no
      // time, so the node's last time is read back from the index instead of
      // a 0 being written over it.
      const int64_t seconds = time.empty() ? 0 : Decimal64(time);
      // Negative values and values that do not parse are ignored in the same way.
      if (seconds > 0) nodeBackupTime[clientName] = seconds;
    }
  }
}

// ---------------------------------------------------------------------------
// Tasks.

void CassandraBackupCoordinator::createTasksForNode(CNodeInfoPtr& node, int count, int start) {
  // Makes count tasks for the node, all reserved to it. It numbers them from start, or from the
  // client's mapping-file line, and records new lines in the file. Tasks that a restart string or
  // the mapping line marks as finished are then set to complete.
  TQ_DEBUG_FUNCTION();
  if (!node) return;
  // Held throughout, so no stream sees the list half made or a task that the
  // restart entries below are about to mark complete.
  auto_lock lock(getCoordinatorLock());
  const std::string clientName = node->getClientName();
  const uint32_t clientId = node->getClientID();

  CNodeInfoPtr registered = findNodeInfoByNodeName(clientName);
  CassandraNodeInfoPtr nodeInfo = CassandraNodeInfo::Of(registered ? registered : node);
  // The node's range width, restored from the mapping file, takes precedence over the job's
  // preallocated tasks per node.
  const uint32_t width = nodeInfo && nodeInfo->rangeWidth > 0
                             ? static_cast<uint32_t>(nodeInfo->rangeWidth)
                             : tasksPerNode;
  // A node restored from the mapping file keeps the task numbers its line
  // recorded, surplus ones included.
  auto known = taskStatusByClient.find(clientId);
  // Empty for a client with no mapping-file line, which is always the case on a first run.
  const std::vector<int> recorded = known != taskStatusByClient.end()
                                        ? CollectFileMapping::TaskNumbers(known->second)
                                        : std::vector<int>();

  // The new line is the client ID, a space, then "<task>:0|" for each task, for example "7
  // 11:0|12:0|".
  std::string line = std::to_string(clientId) + " ";
  TQLOG(1, "Tasks preallocated per node: %u", width);
  std::vector<TaskBasePtr> made;
  for (int i = 1; i <= count; ++i) {
    TaskBasePtr task(new TaskBase());
    task->status = DistributedQEL::TASK_NEW;
    task->taskKind = kBackupTaskKind;
    task->priority = kBackupTaskPriority;
    task->reservedNode = clientName;
    CollectFileInfoPtr info(new CollectFileInfo());
    // Example with start 11 and width 4, recorded [11,12,13,14,30]. Ordinals 1 to 4 give tasks 11
    // to 14 on collect files 11 to 14. Ordinal 5 gives task 30, which is not 15, so it uses
    // collect file 5.
    if (static_cast<size_t>(i) <= recorded.size()) {
      task->taskId = recorded[i - 1];
      // A numbered collect file carries its task's number; a surplus one is
      // still under its temporary name with ordinal i, or already moved.
      info->collectFileNumber =
          task->taskId == start + i - 1 && static_cast<uint32_t>(i) <= width ? task->taskId : i;
    } else if (static_cast<uint32_t>(i) <= width) {
      // Example with start 11: ordinal 3 gives task 13 on collect file 13.
      task->taskId = start + i - 1;
      info->collectFileNumber = task->taskId;
    } else {
      // A surplus collect file, still under its temporary name with ordinal i.
      task->taskId = static_cast<int>(nextTaskId++);
      info->collectFileNumber = i;
    }
    // Stays -1 unless a restart entry or a reassignment in OnTaskChange sets an offset. getTask
    // sends it to the stream.
    info->resumeOffset = -1;
    task->customInfo = info;
    addTask(task);
    made.push_back(task);
    TQLOG(0, "Added task for ref id %d and collect file %d for node %s", task->taskId,
          info->collectFileNumber, clientName.c_str());
    line += std::to_string(task->taskId) + ":0|";
  }

  // Settled nodes are the only ones OnIdle may stop. The tasks-created flag lets OnIdle start
  // checking.
  if (nodeInfo) nodeInfo->tasksSettled = true;
  if (clientConfig) clientConfig->setTasksCreated(true);

  // Only a client without a line is appended, so a restored client's line is never written twice.
  // A write failure is logged, and the tasks are still used.
  if (known == taskStatusByClient.end()) {
    const std::string path = mappingFilePath();
    TQLOG(2, "Writing into mapping file %s", path.c_str());
    CQiError error = CollectFileMapping::AppendLine(path, line);
    if (error.IsError()) {
      TQLOG(-1, "Failed to open mapping file");
      TQLOG(-1, "%s", error.AsString(2).c_str());
    } else {
      TQLOG(2, "Writing into mapping file %s", path.c_str());
    }
  }

  // Restart entries of a resumed job: "-o <task>|<offset>", -1 = complete.
  // An entry applies only to a task of this node that its mapping-file line
  // holds: a number new to this run was never run before.
  auto recordedHere = [&recorded](int number) {
    return std::find(recorded.begin(), recorded.end(), number) != recorded.end();
  };
  // Restart entries are read only for a restored node, since only such a node has recorded
  // numbers.
  if (getJobClient() && !recorded.empty()) {
    CQiString restart;
    getJobClient()->getRestartString(restart, 0);
    if (!restart.IsEmpty()) {
      TQLOG(0, "Restart String: %s", restart.c_str());
      for (const TQDC_FileSystem::RestartInfo& entry :
           TQDC_FileSystem::CRestartString::Parse(restart.str())) {
        if (!recordedHere(entry.taskId)) continue;
        for (const TaskBasePtr& task : made) {
          if (task->taskId != entry.taskId) continue;
          CollectFileInfoPtr info = boost::dynamic_pointer_cast<CollectFileInfo>(task->customInfo);
          if (info) info->resumeOffset = entry.offset;
          // An offset of -1 marks the task complete; any other offset is where its stream resumes.
          if (entry.offset == -1) {
            task->status = DistributedQEL::TASK_COMPLETE;
            TQLOG(0, "Task %d is complete from restart string", task->taskId);
          }
        }
      }
    }
  }

  // Tasks a restarted job already completed, from this node's own line.
  if (known != taskStatusByClient.end()) {
    TQLOG(0, "Task status string for node %s: %s", clientName.c_str(), known->second.c_str());
    std::vector<int> complete;
    // The second argument receives the numbers that the line marks as completed.
    CollectFileMapping::TaskNumbers(known->second, &complete);
    for (int number : complete) {
      for (const TaskBasePtr& task : made) {
        if (task->taskId != number) continue;
        task->status = DistributedQEL::TASK_COMPLETE;
        TQLOG(0, "Task %d is complete from collect file mapping", task->taskId);
      }
    }
  }
}

// Hands the calling stream the first eligible task reserved to its node. If every stream of the
// node has failed a reassigned task, it starts a worker instead.
CQiError CassandraBackupCoordinator::getTask(CNodeInfoPtr& node, CStreamInfoPtr& stream,
                                             DistributedQEL::TaskInfoPtr& task) {
  TQ_DEBUG_FUNCTION();
  // Held for the whole selection, so two streams cannot be handed the same new task from a list
  // that is changing.
  auto_lock lock(getCoordinatorLock());
  if (!node || !stream) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No node or stream for a task");
  const std::string& clientName = node->getClientName();

  std::vector<TaskBasePtr> candidates;
  for (const TaskBasePtr& candidate : getTaskList()) {
    // Only tasks reserved to this stream's node are considered.
    if (!candidate || candidate->reservedNode != clientName) continue;
    TQLOG(2, "task %d status %d", candidate->taskId, candidate->status);
    if (candidate->status == DistributedQEL::TASK_NEW) {
      candidates.push_back(candidate);
    } else if (candidate->status == DistributedQEL::TASK_REASSIGN) {
      auto failed = candidate->failedStreams.find(clientName);
      if (failed == candidate->failedStreams.end() ||
          failed->second.count(stream->getStreamNumber()) == 0) {
        candidates.push_back(candidate);
      } else if (static_cast<int>(failed->second.size()) >=
                 node->getStreamCount(stream->getStreamKind())) {
        TQLOG(0,
              "there are no other streams running on the reserved node. will try to start new "
              "worker");
        CQiError error = addWorker(clientName, stream->getStreamKind() != 0, PropertyMap());
        if (error.IsError()) return error.Push(FXLOC);
        task.reset();
        return CQiError::Success();
      }
    }
  }

  // Sorts the candidates with CassandraTaskByPriorityAndReservation; candidates that compare equal
  // keep their list order.
  std::stable_sort(candidates.begin(), candidates.end(), CassandraTaskByPriorityAndReservation);
  TQLOG(0, "got %d tasks to be executed", static_cast<int>(candidates.size()));
  // Kind 0 takes the first candidate in sorted order; any other kind takes the first candidate of
  // that kind.
  const int wantedKind = stream->getRequestedTaskKind();
  TaskBasePtr chosen;
  for (const TaskBasePtr& candidate : candidates) {
    if (wantedKind == 0 || candidate->taskKind == wantedKind) {
      chosen = candidate;
      break;
    }
  }
  if (!chosen) return FXErrorUtil::ErrorWin32(FXLOC, 259, "no more tasks found");
  TQLOG(0, "got task %d reserved for node %s", chosen->taskId, clientName.c_str());

  CollectFileInfoPtr info = boost::dynamic_pointer_cast<CollectFileInfo>(chosen->customInfo);
  // Fills the caller's task object if one is given, and otherwise makes a new one.
  if (!task) task.reset(new DistributedQEL::TaskInfo());
  CNMessageBase* taskId = task->getObjectAccessor(2, 2, true, DistributedQEL::TaskID::kNamespaceId,
                                                  DistributedQEL::TaskID::kClassId);
  taskId->setint64(1, 1, chosen->taskId);
  // The payload is "<collect file>|<offset>": task 13 fresh gives "13|-1", and a surplus task on
  // ordinal 5 resuming at 2048 gives "5|2048".
  task->setPayload(FXString::Format("%d|%lld", info ? info->collectFileNumber : chosen->taskId,
                                    static_cast<long long>(info ? info->resumeOffset : -1)));
  return CQiError::Success();
}

CQiError CassandraBackupCoordinator::OnTaskChange(const TaskBasePtr& task,
                                                  DistributedQEL::TakeAction& action) {
  // A completed task is recorded in the mapping file. A failed task goes back to its node for
  // another stream when one is free, and is otherwise left failed.
  TQ_DEBUG_FUNCTION();
  if (!task) return CQiError::Success();
  auto_lock lock(getCoordinatorLock());
  if (task->status == DistributedQEL::TASK_COMPLETE) {
    // A mapping-file failure is only logged, and the task stays complete.
    CQiError error = markTaskCompleteInMappingFile(task->runningNode, task->taskId);
    if (error.IsError()) {
      TQLOG(-1, "Task %d of node %s is complete but is not recorded in the mapping file: %s",
            task->taskId, task->runningNode.c_str(), error.AsString(2).c_str());
    }
    return CQiError::Success();
  }
  // Once the job's quit flag is set, failures are not reassigned.
  if (getJobCtrlClient() && getJobCtrlClient()->checkQuitFlag()) return CQiError::Success();
  if (task->status != DistributedQEL::TASK_FAILED) return CQiError::Success();

  const std::string runningNode = task->runningNode;
  // Failed streams are kept per node name, as stream numbers; getTask reads this set to skip those
  // streams.
  std::set<int>& failed = task->failedStreams[runningNode];
  failed.insert(task->streamId);

  std::vector<CStreamInfoPtr> streams;
  // Asks for every stream of the job; on failure the list is emptied, so the task is treated as
  // having no other stream.
  CQiError error = getStreams(streams, CNodeInfoPtr(), DistributedQEL::STREAM_STATUS_ANY,
                              DistributedQEL::STREAM_KIND_ANY);
  if (error.IsError()) {
    TQLOG(-1, "Failed to get the streams of the job: %s", error.AsString(2).c_str());
    streams.clear();
  }
  // Another stream must be active on the same node and must not have failed this task.
  bool otherStream = std::any_of(streams.begin(), streams.end(), [&](const CStreamInfoPtr& s) {
    return s && s->getNodeName() == runningNode && s->isActive() &&
           failed.count(s->getStreamNumber()) == 0;
  });

  CollectFileInfoPtr info = boost::dynamic_pointer_cast<CollectFileInfo>(task->customInfo);
  if (info) ++info->failureCount;

  if (otherStream) {
    TQLOG(0, "task %d failed. will reassign to another stream", task->taskId);
    task->status = DistributedQEL::TASK_REASSIGN;
    task->runningNode.clear();
    // The stream resumes from the task's committed offset, and a negative offset starts it from 0.
    int64_t offset = GetTaskCommitOffset(task);
    if (offset < 0) offset = 0;
    if (info) info->resumeOffset = offset;
    TQLOG(0, "Task %d will be reassigned and resumed from offset %lld", task->taskId,
          static_cast<long long>(offset));
  } else {
    // No other stream can take the task, so it is left failed.
    action.action = 0;
    TQLOG(-1, "Task %d failed", task->taskId);
  }
  return CQiError::Success();
}

// Rewrites the mapping file with the node's task marked complete. It fails without writing when
// the client's line does not hold the task.
CQiError CassandraBackupCoordinator::markTaskCompleteInMappingFile(std::string nodeName,
                                                                   int taskNumber) {
  TQ_DEBUG_FUNCTION();
  auto_lock lock(getCoordinatorLock());
  CNodeInfoPtr node = findNodeInfoByNodeName(nodeName);
  if (!node) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Node %s of task %d is not a node of the job",
                                   nodeName.c_str(), taskNumber);
  }
  const uint32_t clientId = node->getClientID();
  const std::string path = mappingFilePath();
  TQLOG(2, "Reading from mapping file %s into temporary map", path.c_str());
  std::vector<std::string> lines;
  CQiError error = CollectFileMapping::ReadLines(path, lines);
  if (error.IsError()) return error.Push(FXLOC);

  std::vector<std::string> rewritten;
  std::set<uint32_t> seen;
  bool marked = false;
  for (const std::string& line : lines) {
    std::string trimmed = line;
    FXString::TrimWhiteSpace(trimmed);
    // Blank lines are dropped from the rewritten file.
    if (trimmed.empty()) continue;
    uint32_t id = 0;
    std::string status;
    if (!CollectFileMapping::ParseLine(trimmed, id, status)) {
      // Not ours to judge: keep it for whoever wrote it.
      TQLOG(1, "Keeping mapping file line as it is: %s", line.c_str());
      rewritten.push_back(line);
      continue;
    }
    // Later lines with an already seen client ID are dropped from the rewrite.
    if (!seen.insert(id).second) continue;  // the first line of a client wins
    if (id == clientId) {
      std::string updated;
      if (CollectFileMapping::MarkComplete(status, taskNumber, updated)) {
        TQLOG(2, "Changing status of task in temporary map");
        marked = true;
      }
      status = updated;
      TQLOG(0, "Updating status string for node %s to %s", nodeName.c_str(), status.c_str());
    }
    // Every parsed line is rebuilt as "<id> <status>".
    rewritten.push_back(std::to_string(id) + " " + status);
  }
  if (!marked) {
    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Task %d is not in the mapping file line of node %s",
                                   taskNumber, nodeName.c_str());
  }
  // The whole file is rewritten in one call from the collected lines.
  error = CollectFileMapping::Rewrite(path, rewritten);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

// ---------------------------------------------------------------------------
// Idle and node changes.

void CassandraBackupCoordinator::OnIdle() {
  // Stops each running node with settled tasks and no running streams, but only once every task of
  // the job is complete.
  auto_lock lock(getCoordinatorLock());
  // Nothing is stopped until createTasksForNode has run at least once.
  if (!clientConfig || !clientConfig->getTasksCreated()) return;
  for (const TaskBasePtr& task : getTaskList()) {
    // A single task of any node that is not complete keeps every node running.
    if (task && task->status != DistributedQEL::TASK_COMPLETE) return;
  }
  for (const CNodeInfoPtr& node : getNodes()) {
    if (!node || node->getState() != DistributedQEL::NODE_RUNNING) continue;
    CassandraNodeInfoPtr info = CassandraNodeInfo::Of(node);
    if (!info || !info->tasksSettled) continue;
    int running = 0;
    // Adds up the node's streams over all its stream kinds.
    for (int kind : node->getStreamTypes()) running += node->getStreamCount(kind);
    const std::string& clientName = node->getClientName();
    TQLOG(0, "node %s has %d running streams. %s", clientName.c_str(), running,
          running == 0 ? "will stop the node" : "");
    if (running != 0) continue;
    TQLOG(0, "stopping node %s", clientName.c_str());
    CQiError error =
        sendMessageToNode(clientName, FrameworkMessagePtr(new DistributedQEL::NodeStop()));
    if (error.IsError()) TQLOG(-1, "%s", error.AsString(2).c_str());
    // The node is marked stopping even when sending the stop fails, so OnIdle does not try it
    // again.
    node->setState(DistributedQEL::NODE_STOPPING);
  }
}

CQiError CassandraBackupCoordinator::OnNodeChange(const CNodeInfoPtr& node,
                                                  DistributedQEL::TakeAction& action) {
  TQ_DEBUG_FUNCTION();
  // Set before the base call, which may change it.
  action.action = 0;
  CQiError error = DistributedQEL::ICoordinator::OnNodeChange(node, action);
  if (error.IsError()) return error.Push(FXLOC);
  // A node that failed to start or aborted only marks the job as having skipped nodes.
  if (node && (node->isStartFailed() || node->isAborted())) {
    TQLOG(-1, "Node %s has failed to start or aborted", node->getClientName().c_str());
    nodeSkipped = true;
  }
  return CQiError::Success();
}

}  // namespace TQCassandra
