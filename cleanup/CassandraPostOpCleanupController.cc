/*
 * The node side of the postop phase: processNodeInit reads the node start payload and the argument
 * line, derives the job's snapshot name and starts one Priam per payload node in priamByNode.
 * OnControllerStarted then does the whole cleanup through those utilities, so it relies on
 * processNodeInit having filled priamByNode, snapshotName, taskStatus and the job flags first. A
 * node whose Priam fails to start is only logged and skipped, so the later steps never see it.
 */
#include "cleanup/CassandraPostOpCleanupController.h"

#include <algorithm>
#include <new>

#include "common/CassandraPriamSetup.h"
#include "common/CleanupRecords.h"
#include "common/PriamQuery.h"
#include "platform/app/ApplicationId.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXFile.h"
#include "platform/base/FXPath.h"
#include "platform/framework/ClientConfig.h"
#include "platform/framework/ProgramArguments.h"
#include "platform/json/TqJson.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/priam/CassandraConfig.h"
#include "platform/priam/PriamUtil.h"
#include "platform/suite/TQPI_Focus.h"

namespace TQCassandra {

CassandraPostOpCleanupController::CassandraPostOpCleanupController() = default;

CassandraPostOpCleanupController::~CassandraPostOpCleanupController() = default;

CQiError CassandraPostOpCleanupController::processNodeInit(CNMessageBase* message) {
  TQ_DEBUG_FUNCTION();
  // The base class handles the message first; if it fails, nothing of the payload is read.
  CQiError e = DistributedQEL::CController::processNodeInit(message);
  if (e.IsError()) return e.Push(FXLOC);
  std::optional<DistributedQEL::NodeInit> init;
  // A null message leaves init empty, which gives the same error 87 as a message of another record
  // type.
  if (message != nullptr) init = RecordAs<DistributedQEL::NodeInit>(*message);
  if (!init) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The node start message is not a NodeInit record");
  }

  // The configuration is made only on the first call; a later call reuses it and parses the
  // arguments into it again.
  if (!clientConfig) {
    clientConfig.reset(new (std::nothrow) DistributedQEL::CClientConfig(1));
    if (!clientConfig) {
      return FXErrorUtil::ErrorWin32(FXLOC, 8,
                                     "Unable to get job ClientConfig object. Memory allocation "
                                     "error.");
    }
  }
  const CProgramArgumentsPtr& arguments = getProgramArguments();
  if (!arguments) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No program arguments");
  e = clientConfig->parseArguments(arguments);
  if (e.IsError()) return e.Push(FXLOC);

  int64_t level = 0;
  // "-t" is required: without it the call fails before any Priam is started.
  e = arguments->getNumberValue("t", level);
  if (e.IsError()) return e.Push(FXLOC);
  backupLevel = static_cast<TQBkpLevel>(level);

  ApplicationId application(clientConfig->getOmbrelId(), clientConfig->getApplicationId());
  if (application.getSubclient() == nullptr) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "NULL subclient object.");
  }
  // Example: subclient 12 and job 345 give "12TQsnapshot345"; IsSubclientSnapshot later matches on
  // the "12TQsnapshot" part only.
  snapshotName = std::to_string(application.getSubclient()->getSubclientId()) + "TQsnapshot" +
                 std::to_string(clientConfig->getJobId());

  std::string jmxConfig, authConfig, nodeConfig;
  // An entry that repeats a name overwrites the earlier value, and unknown names are ignored.
  // "JobKill" and "BackupCompleted" only set their flag when the value is exactly "1".
  for (const DistributedQEL::DINameValue& entry : init->getValues()) {
    const std::string name = entry.getName();
    const std::string value = entry.getValue();
    if (name == "taskStatus") {
      taskStatus = value;
      TQLOG(2, "Task Status: %s", taskStatus.c_str());
    } else if (name == "JMXConfig") {
      jmxConfig = value;
      TQLOG(2, "JMX config: %s", jmxConfig.c_str());
    } else if (name == "AuthConfig") {
      authConfig = value;
      TQLOG(2, "Auth config: %s", authConfig.c_str());
    } else if (name == "NodeConfig") {
      nodeConfig = value;
      TQLOG(2, "Node config: %s", nodeConfig.c_str());
    } else if (name == "JobKill" && value == "1") {
      TQLOG(0, "job kill");
      jobKilled = true;
    } else if (name == "BackupCompleted" && value == "1") {
      backupCompleted = true;
    }
  }

  DistributedQEL::CassandraPostOpParamsList list;
  list.unserialize(nodeConfig);
  // If the node list cannot be read, the call fails before any Priam is started.
  if (!list.isSet(1)) return FXErrorUtil::ErrorWin32(FXLOC, 13, "Failed to fetch node details");
  const std::vector<DistributedQEL::CassandraPostOpParams> params = list.getParams();
  for (size_t i = 0; i < params.size(); ++i) {
    // Positions count from 1, matching each node's place in the payload's list.
    const std::string nodeName = priamKeyFor(params[i].getNodeName(), i + 1);
    noteNodeDataDirs(params[i].getConfigDirectory());
    e = initializePriam(params[i].getJavaHome(), params[i].getConfigDirectory(), jmxConfig,
                        authConfig, nodeName, true);
    // One node's failure does not stop the others, and the call still succeeds even if no Priam
    // started at all.
    if (e.IsError()) {
      TQLOG(-1, "Failed to start Priam on %s. Skipping node.", nodeName.c_str());
    }
  }
  return CQiError::Success();
}

void CassandraPostOpCleanupController::noteNodeDataDirs(const std::string& confLocation) {
  TqCassandra::CassandraConfig config;
  CQiError e = config.Load(confLocation);
  if (e.IsError()) {
    TQLOG(1, "No data directories of %s: %s", confLocation.c_str(), e.AsString(2).c_str());
    return;
  }
  // Directories accumulate across all payload nodes, with empty and duplicate entries skipped;
  // isTableBackupsFolder accepts a backups folder placed in any of them.
  for (const std::string& directory : config.dataDirs) {
    if (directory.empty()) continue;
    if (std::find(nodeDataDirs.begin(), nodeDataDirs.end(), directory) != nodeDataDirs.end())
      continue;
    nodeDataDirs.push_back(directory);
  }
}

std::string CassandraPostOpCleanupController::priamKeyFor(const std::string& nodeName,
                                                          size_t position) const {
  // Nodes without a name of their own (agent instance name set but empty), or
  // with a name that an earlier node already holds, each keep their own
  // Priam under their position in the payload.
  if (!nodeName.empty() && priamByNode.count(nodeName) == 0) return nodeName;
  // Only names already stored count as taken, and a node is stored only when its Priam started.
  // Example: nodes "a", "a" and "" give "a", "a#2" and "#3"; if "a#2" were already held, the
  // second node would become "a#2#".
  std::string key = nodeName + "#" + std::to_string(position);
  while (priamByNode.count(key) != 0) key += "#";
  return key;
}

CQiError CassandraPostOpCleanupController::initializePriam(
    const std::string& javaHome, const std::string& confDir, const std::string& jmxConfig,
    const std::string& authConfig, const std::string& nodeName, bool start) {
  TQ_DEBUG_FUNCTION();
  if (!clientConfig) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL ClientConfig");
  PriamUtilPtr priam;
  CQiError e = CassandraPriamSetup::MakeNodePriam(javaHome, clientConfig->getJobResultsDirectory(),
                                                  TQPI_Focus::getFocusClientName(true).str(),
                                                  nodeName, confDir, priam);
  if (e.IsError()) return e.Push(FXLOC);
  // With start false, the utility is made and stored without being configured or started.
  if (start) {
    e = CassandraPriamSetup::ConfigureNodePriam(CassandraPriamOptionsBuilder::kServiceStyle,
                                                jmxConfig, authConfig, *priam);
    if (e.IsError()) return e.Push(FXLOC);
    e = priam->startPriam();
    if (e.IsError()) {
      // The node keeps no utility, so none of its snapshots counts as
      // cleared; the event marks the phase.
      CassandraPriamSetup::RaiseNodeStartFailure(e);
      return e.Push(FXLOC);
    }
  }
  // An existing entry under the same name is replaced, but priamKeyFor hands each payload node a
  // name that is still free.
  priamByNode[nodeName] = priam;
  return CQiError::Success();
}

CQiError CassandraPostOpCleanupController::uninitializePriam() {
  for (auto& entry : priamByNode) {
    // Null or disconnected utilities are skipped. A stop failure is only logged, which is why the
    // method always returns success.
    if (!entry.second || !entry.second->getIsConnected()) continue;
    if (entry.second->stopPriam().IsError()) {
      TQLOG(-1, "Failed to stop priam for instance %s", entry.first.c_str());
    }
  }
  return CQiError::Success();
}

bool CassandraPostOpCleanupController::IsSubclientSnapshot(const std::string& name,
                                                           const std::string& snapshotName) {
  const size_t marker = snapshotName.find("TQsnapshot");
  if (marker == std::string::npos) return false;
  // Example: with "12TQsnapshot345" the marker is at 2, so "12TQsnapshot200" matches.
  // "123TQsnapshot9" does not, because its first "TQsnapshot" starts at 3.
  return name.compare(0, marker, snapshotName, 0, marker) == 0 && name.find("TQsnapshot") == marker;
}

void CassandraPostOpCleanupController::deleteSnapshots() {
  TQ_DEBUG_FUNCTION();
  // Each node is listed and cleared on its own, so a failure on one node never stops the next.
  for (auto& entry : priamByNode) {
    if (!entry.second) continue;
    TqCassandra::PriamUtil& priam = *entry.second;
    TQLOG(0, "Request: %s", "ListSnaps");
    CQiString reply;
    CQiError e = priam.get(0, CQiString("ListSnaps"), reply, CQiString(""));
    TQLOG(0, "ListSnaps response. Error: %s, Response: %s", e.AsString(2).c_str(), reply.c_str());
    std::vector<std::string> names;
    TqJson::Object snapshots;
    if (e.IsError()) {
      // Without the list, at least this job's own snapshot goes; the next
      // node is still visited.
      TQLOG(-1, "Not listing snapshots");
      names.push_back(snapshotName);
    } else if (!TqJson::Unserialize(reply.str(), snapshots)) {
      TQLOG(-1, "Snapshot list not readable; clearing only %s", snapshotName.c_str());
      names.push_back(snapshotName);
    } else {
      // The reply's JSON object keys are taken as snapshot names; the values are not read.
      for (const auto& snapshot : snapshots) {
        if (IsSubclientSnapshot(snapshot.first, snapshotName)) names.push_back(snapshot.first);
      }
    }
    for (const std::string& name : names) {
      CQiString cleared;
      // The name is escaped with PriamQueryValue before it goes into the query string.
      e = priam.get(0, CQiString(("clearsnapshot?SnapID=" + PriamQueryValue(name)).c_str()),
                    cleared, CQiString(""));
      if (e.IsError()) {
        TQLOG(-1, "Error while deleting snapshot. Error: %s, Response: %s", e.AsString(2).c_str(),
              cleared.c_str());
      } else {
        TQLOG(0, "Cleared snapshot %s on %s", name.c_str(), entry.first.c_str());
      }
    }
  }
}

CQiError CassandraPostOpCleanupController::OnControllerStarted() {
  TQ_DEBUG_FUNCTION();
  CQiError e = DistributedQEL::CController::OnControllerStarted();
  if (e.IsError()) return e.Push(FXLOC);
  // Snapshots are cleared even for a killed job, while the incremental file cleanup runs only when
  // the job was not killed.
  deleteSnapshots();
  if (!jobKilled) {
    cleanupIncrFiles(backupLevel);
    removeRedundantIncrementals();
  }
  // The Priams are stopped only after every step that queries them.
  e = uninitializePriam();
  if (e.IsError()) return e.Push(FXLOC);
  // isControllerDone reports this flag, so the controller counts as done only after its Priams
  // were stopped.
  controllerDone = true;
  if (clientConfig) {
    // The file is removed last because cleanupIncrFiles reads the snapshot time and data
    // directories from it. The result of the removal is ignored.
    FXFile::RemoveFile(
        FXPath::Join(clientConfig->getJobResultsDirectory(), kCleanupInfoFileName).c_str());
  }
  return CQiError::Success();
}

}  // namespace TQCassandra
