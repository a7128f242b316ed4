/*
 * Handles the coordinator's collect-file request for every Cassandra instance on this machine.
 * OnMessage accepts only kCreateCollectFilesTag and passes a copy to
 * handleCassandraCreateCollectFilesMsg. That handler fills the configuration's node properties and
 * keyspacesByInstance, reads the options, starts one Priam per instance and clears earlier
 * snapshots. It then chooses backup levels, and either stops early, lists archived commit logs, or
 * records the start time, flushes, snapshots and writes collect files. chooseBackupLevels fills
 * fullKeyspaces and truncationMarks from the last backup status text, using TruncatedSince and
 * RolledBackFilesLeft on the keyspace's table folders. Each method reads the framework
 * configuration through GetControllerConfig, which exists once getClientConfigObject has made it.
 */
#include "backup/CassandraBackupController.h"

#include <cstdlib>
#include <ctime>
#include <new>
#include <set>

#include "backup/CassandraControllerClientConfig.h"
#include "backup/RedundantIncrementals.h"
#include "common/CassandraPriamSetup.h"
#include "platform/app/SuiteRegistration.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/QiFile.h"
#include "platform/json/TqJson.h"
#include "platform/log/EvEvent.h"
#include "platform/log/LogWriter.h"
#include "platform/multinode/ExtentCollectFile.h"
#include "platform/priam/PriamUtil.h"

namespace TQCassandra {

namespace {

// The leading decimal digits of `text` as an unsigned number; none gives 0.
uint64_t LeadingNumber(const std::string& text) {
  // Stops at the first non-digit: "4096KB" gives 4096, "KB" or "" gives 0, and a leading sign or
  // space also gives 0.
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    // When no separator is left, end is npos and substr takes the rest, so "a;;b" gives "a", "",
    // "b", "a;" ends with an empty part, and "" gives one empty part.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

CassandraBackupController::CassandraBackupController() = default;

// Only logs; the Priams are not stopped here.
CassandraBackupController::~CassandraBackupController() { TQLOG(0, "--------"); }

boost::shared_ptr<CassandraControllerClientConfig> CassandraBackupController::GetControllerConfig()
    const {
  // The cast yields an empty pointer when the framework's configuration is missing or of another
  // type, which is why every caller checks it.
  return boost::dynamic_pointer_cast<CassandraControllerClientConfig>(getClientConfig());
}

CQiError CassandraBackupController::getClientConfigObject(
    TQDC_FileSystem::CFSClientConfigPtr& config) {
  // Made once and reused by later calls; with nothrow new a failed allocation leaves it empty,
  // which is reported as error 8.
  if (!clientConfig) {
    clientConfig.reset(new (std::nothrow) CassandraControllerClientConfig());
    if (!clientConfig) {
      return FXErrorUtil::ErrorWin32(
          FXLOC, 8, "Unable to get job CassandraClientConfig object. Memory alllocation error.");
    }
  }
  config = clientConfig;
  // Registered on every call, so the framework and GetControllerConfig see the same object.
  setClientConfig(clientConfig);
  return CQiError::Success();
}

void CassandraBackupController::OnAgentStarted() {
  TQ_DEBUG_FUNCTION();
  // The framework's start-up runs before the arguments are parsed; a parse failure is only logged
  // and start-up goes on.
  MultiNodeBackupOpsController::OnAgentStarted();
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) {
    TQLOG(-1, "NULL Cassandra controller client config object");
    return;
  }
  CProgramArgumentsPtr arguments = getProgramArguments();
  CQiError error = config->parseArguments(arguments);
  if (error.IsError()) {
    TQLOG(-1, "Failed to parse the controller arguments: %s", error.AsString(2).c_str());
  }
}

CQiError CassandraBackupController::OnMessage(const CNMessageBase& message) {
  TQ_DEBUG_FUNCTION();
  // A missing configuration rejects every message before its tag is looked at.
  if (!GetControllerConfig()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL CassandraControllerClientConfig");
  }
  if (message.getTagID() != kCreateCollectFilesTag) {
    const std::string name = message.getTagName();
    TQLOG(0, "Unhandled message %s", name.c_str());
    return FXErrorUtil::ErrorWin32(FXLOC, 6, "Unhandled message %s", name.c_str());
  }
  // A copy, because the handler takes a non-const pointer while the incoming message is const.
  CNMessageBase request(message);
  CQiError error = handleCassandraCreateCollectFilesMsg(&request);
  // The handler's error is logged but not returned, so OnMessage reports success either way; the
  // failure stays in collectFileCreationFailed.
  if (error.IsError()) TQLOG(0, "Failed to create collect files: %s", error.AsString().c_str());
  // The framework's start-up step once more: it sends the second start-up
  // report with the outcome.
  DistributedQEL::CController::OnAgentStarted();
  return CQiError::Success();
}

CQiError CassandraBackupController::handleCassandraCreateCollectFilesMsg(CNMessageBase* message) {
  TQ_DEBUG_FUNCTION();
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL CassandraControllerClientConfig");
  // Every failure after the configuration check goes through this lambda, so it sets
  // collectFileCreationFailed and adds this location; a missing configuration at the line above
  // does not set the flag.
  auto fail = [this](CQiError error) {
    collectFileCreationFailed = true;
    return error.Push(FXLOC);
  };
  std::optional<DistributedQEL::CassandraCreateCollectFiles> request;
  // A null message leaves request empty, as does a message that RecordAs cannot read as a
  // CassandraCreateCollectFiles; both end as error 13.
  if (message) request = RecordAs<DistributedQEL::CassandraCreateCollectFiles>(*message);
  if (!request) {
    return fail(FXErrorUtil::ErrorWin32(FXLOC, 13, "The message is not a collect file request"));
  }

  // The instances and their keyspaces.
  for (const DistributedQEL::CassandraNodeKeyspace& entry : request->getNodeKeyspaces()) {
    CassandraCtrlNodeProperties properties;
    std::optional<App::CassandraNode> node = entry.getNode();
    // Without a node record the default-constructed node is kept, and its name becomes the map
    // key.
    if (node) properties.node = *node;
    const std::string directories = properties.node.getDataDirectories();
    // "/d1;/d2" gives two directories; an empty list here makes chooseBackupLevels ask the
    // instance's Priam instead.
    if (!directories.empty()) properties.dataDirectories = SplitAt(directories, ';');
    const std::string name = GetInstanceName(properties.node);
    TQLOG(0, "Populating map for instance %s", name.c_str());
    // A second entry with the same instance name replaces the first in both maps.
    config->nodeProperties[name] = properties;
    keyspacesByInstance[name] = entry.getKeyspaces();
  }
  config->clusterName = request->getClusterName();
  TQLOG(2, "Cassandra cluster name: %s", config->clusterName.c_str());

  // The options; a later entry of a name overrides an earlier one.
  bool skipCollectFiles = false;
  std::string jmxConfig;
  std::string authConfig;
  std::string lastBackupStatus;
  // Without options, every local below keeps its empty or false value: collect files are made,
  // Priam gets no JMX or auth text, and the last backup status is empty.
  if (!request->isSet(4)) {
    TQLOG(0, "Options not set. Will continue with creating collect files");
  } else {
    for (const DistributedQEL::DINameValue& option : request->getOptions()) {
      const std::string name = option.getName();
      const std::string value = option.getValue();
      if (name == "CreateCollectFiles") {
        // Only the exact value "n" skips; "N" or "no" still make collect files.
        skipCollectFiles = value == "n";
      } else if (name == "JMXConfig") {
        jmxConfig = value;
      } else if (name == "AuthConfig") {
        authConfig = value;
      } else if (name == "LastBackupStatus") {
        lastBackupStatus = value;
      } else if (name == "CommitLogBackupDir") {
        config->commitLogBackupDir = value;
      } else if (name == "CommitLogBackupCmd") {
        config->commitLogBackupCmd = value;
      } else if (name == "ExtentSize") {
        config->extentBackup = true;
        // For example "1048576" gives an extent size of 1048576, while a value with no leading
        // digits gives 0, which the default then replaces.
        config->extentSize = LeadingNumber(value);
      } else if (name == "LargeFileThreshold") {
        config->extentBackup = true;
        config->largeFileThreshold = LeadingNumber(value);
      }
    }
  }
  // A threshold alone (the coordinator sends no extent size of 0) must not
  // leave extents of no size: the default extent size applies.
  if (config->extentBackup && config->extentSize == 0) {
    config->extentSize = MultiNodeBackupOps::CExtentCollectFile::kDefaultExtentSize;
    TQLOG(0, "No extent size given. Using %llu",
          static_cast<unsigned long long>(config->extentSize));
  }

  // Priams start here with start = true, before the snapshot clean-up, the level choice or the
  // flush need them.
  CQiError error = initializePriam(jmxConfig, authConfig, true);
  if (error.IsError()) return fail(error);

  deleteSnapshots(false);

  // Commit-log jobs skip the full or incremental choice.
  if (!config->commitLogJob) {
    error = chooseBackupLevels(lastBackupStatus);
    if (error.IsError()) return fail(error);
  }

  if (skipCollectFiles) {
    collectFilesSkipped = true;
    TQLOG(0, "Not creating collect files. Continuing");
    // A data job that skips its collect files takes the backup time of the earlier run; commit-log
    // jobs keep 0.
    if (!config->commitLogJob) recoverBackupStartTime();
    return CQiError::Success();
  }

  if (config->commitLogJob) {
    error = configureCommitLogBackup();
    if (error.IsError()) return fail(error);
    error = checkIfCassandraInDocker();
    if (error.IsError()) return fail(error);
    // Two collect files per stream: four streams give eight, numbered from the configured start.
    error = generateCollectFilesForCommitLogs(2 * config->getNumberOfStreams(),
                                              static_cast<int>(config->getCollectFileStart()));
    if (error.IsError()) return fail(error);
    TQLOG(2, "handleCassandraCreateCollectFilesMsg done");
    return CQiError::Success();
  }

  // Seconds since 1970, taken before the flush and the snapshot and written to kBackupTimeFileName
  // next.
  backupStartTime = static_cast<int64_t>(std::time(nullptr));
  {
    // Kept for a rerun, which makes no collect files and reports this time.
    const std::string path = FXPath::Join(config->getJobResultsDirectory(), kBackupTimeFileName);
    const std::string line = std::to_string(backupStartTime) + "\n";
    CQiFile file;
    CQiError written = file.Open(path.c_str(), "w");
    // Each step runs only if the one before it succeeded; a failure here is logged and the job
    // still goes on.
    if (!written.IsError()) written = file.Write(line.data(), line.size());
    if (!written.IsError()) written = file.Close();
    if (written.IsError()) {
      TQLOG(-1, "Failed to keep the backup time in %s: %s", path.c_str(),
            written.AsString(2).c_str());
    }
  }
  // The failures list starts empty for this job and keeps every line until
  // the done report has read it; a list that does not exist is no failure.
  const std::string failuresList = config->getFailuresFilePath();
  if (!failuresList.empty()) {
    // Cleared before the flush so that only this job's failures are in the list that the done
    // report reads.
    error = CQiFile::Delete(failuresList.c_str(), false);
    if (error.IsError()) {
      TQLOG(-1, "Failed to delete Failures.tqf");
      return fail(error);
    }
  }
  // Flush, then snapshot, then collect files: the snapshot then holds the data the flush has just
  // written to disk, and the collect files list that snapshot.
  error = flushCassandraTables();
  if (error.IsError()) return fail(error);
  error = takeSnapshot();
  if (error.IsError()) return fail(error);
  error = generateCollectFiles(2 * config->getNumberOfStreams(),
                               static_cast<int>(config->getCollectFileStart()),
                               static_cast<TQBkpLevel>(config->getBackupLevel()));
  if (error.IsError()) return fail(error);

  TQLOG(2, "handleCassandraCreateCollectFilesMsg done");
  return CQiError::Success();
}

CQiError CassandraBackupController::chooseBackupLevels(const std::string& lastBackupStatus) {
  TQ_DEBUG_FUNCTION();
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL CassandraControllerClientConfig");

  // Keyspace statuses of the last job, by instance name.
  std::map<std::string, std::vector<App::CassandraKeyspaceStatus>> statusByInstance;
  // The node's backup time of the last job, when it vouched for one.
  std::map<std::string, int64_t> backupTimeByInstance;
  if (!lastBackupStatus.empty()) {
    App::CassandraLastBackupStatus status;
    // A non-zero result is the parser's error code, passed on in the message.
    int result = status.unserialize(lastBackupStatus);
    if (result != 0) {
      return FXErrorUtil::ErrorWin32(
          FXLOC, 13, "Unserialize of CassandraLastBackupStatus failed with an error %d", result);
    }
    if (!status.isSet(1)) {
      return FXErrorUtil::ErrorWin32(FXLOC, 13, "Failed to fetch node last backup status");
    }
    for (const App::CassandraNodeStatus& node : status.getNodeStatuses()) {
      statusByInstance[node.getInstanceName()] = node.getKeyspaceStatuses();
      // The backup time is stored only when the node reported one; TruncatedSince treats a missing
      // one as "any truncation is newer".
      if (node.hasBackupTime()) backupTimeByInstance[node.getInstanceName()] = node.getBackupTime();
      for (const App::CassandraKeyspaceStatus& keyspace : node.getKeyspaceStatuses()) {
        if (!keyspace.hasTruncatedByRestore()) continue;
        STruncationMark& mark = truncationMarks[node.getInstanceName()][keyspace.getKeyspaceName()];
        mark.restoreJob = keyspace.getTruncatedByRestore();
        // A missing or non-positive rolled-back time is stored as 0.
        mark.rolledBackUpTo = keyspace.hasRolledBackUpTo() && keyspace.getRolledBackUpTo() > 0
                                  ? keyspace.getRolledBackUpTo()
                                  : 0;
      }
    }
  } else if (config->getBackupLevel() == TQBkpLevel_Incremental) {
    TQLOG(0, "There is no last backup status. Converting to FULL");
    // An incremental job without a last status becomes full; full and other levels are left as
    // they are.
    config->setBackupLevel(TQBkpLevel_Full);
    EvEvent().MinorEvent(kEvConvertedToFull);
  }

  // Walked in ascending instance name; the first failing instance stops the whole choice.
  for (auto& entry : config->nodeProperties) {
    const std::string& name = entry.first;
    CassandraCtrlNodeProperties& properties = entry.second;
    TQLOG(2, "Instance %s", name.c_str());
    auto priamEntry = priamByInstance.find(name);
    TqCassandra::PriamUtil* priam =
        priamEntry == priamByInstance.end() ? nullptr : priamEntry->second.get();

    // Data directories come from Priam only when the request gave none, and then a Priam for the
    // instance is required.
    if (properties.dataDirectories.empty()) {
      if (!priam) {
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "No Priam for instance %s", name.c_str());
      }
      CQiError error = priam->getCassandraDataDir(properties.dataDirectories);
      if (error.IsError()) return error.Push(FXLOC);
    }
    // A relative directory would be read against the working directory, and
    // one holding ";" would split in the lists that the cleanup and the
    // restore read: the node's collect files are not made.
    for (const std::string& directory : properties.dataDirectories) {
      CQiError error = CSuiteRegistration::CheckDataDirectory(directory, name);
      if (error.IsError()) {
        TQLOG(-1, "%s", error.AsString(2).c_str());
        return error.Push(FXLOC);
      }
    }
    // A non-incremental job checks only the data directories, and does not ask Priam whether
    // incrementals are enabled.
    if (config->getBackupLevel() != TQBkpLevel_Incremental) continue;

    // operator[] gives an instance missing from the last status an empty list, so each of its
    // keyspaces counts as new and is taken full.
    const std::vector<App::CassandraKeyspaceStatus>& statuses = statusByInstance[name];
    std::vector<std::string>& full = fullKeyspaces[name];
    for (const DistributedQEL::CassandraKeyspace& keyspace : keyspacesByInstance[name]) {
      const std::string keyspaceName = keyspace.getKeyspaceName();
      const App::CassandraKeyspaceStatus* status = nullptr;
      for (const App::CassandraKeyspaceStatus& candidate : statuses) {
        if (candidate.getKeyspaceName() == keyspaceName) {
          status = &candidate;
          break;
        }
      }
      // The reasons are tried in order and the first match wins; for example TruncatedSince is not
      // called for a keyspace whose status already failed.
      bool takeFull = false;
      if (!status) {
        TQLOG(0, "New keyspace %s, taking FULL", keyspaceName.c_str());
        takeFull = true;
      } else if (status->hasTruncatedByRestore() &&
                 (!status->hasRolledBackUpTo() || status->getRolledBackUpTo() <= 0)) {
        TQLOG(0, "keyspace %s was truncated by restore job %lld since its last backup, taking FULL",
              keyspaceName.c_str(), static_cast<long long>(status->getTruncatedByRestore()));
        takeFull = true;
      } else if (status->hasTruncatedByRestore() &&
                 RolledBackFilesLeft(properties.dataDirectories, keyspace,
                                     status->getRolledBackUpTo())) {
        // The backup that took the keyspace full after the truncation
        // completed, but its post-backup cleanup did not remove every file
        // its snapshot made redundant: an incremental would store them.
        TQLOG(0,
              "keyspace %s: incremental backup files from before restore job %lld truncated it "
              "are still in backups/, taking FULL",
              keyspaceName.c_str(), static_cast<long long>(status->getTruncatedByRestore()));
        takeFull = true;
      } else if (status->hasStatus() && status->getStatus() == 0) {
        TQLOG(0, "keyspace %s failed, taking FULL", keyspaceName.c_str());
        takeFull = true;
      } else if (TruncatedSince(name, keyspace, backupTimeByInstance)) {
        TQLOG(0, "keyspace %s was truncated since its last backup, taking FULL",
              keyspaceName.c_str());
        takeFull = true;
      }
      bool listed = false;
      // Keeps each name once in fullKeyspaces even when the request lists a keyspace twice.
      for (const std::string& known : full) listed = listed || known == keyspaceName;
      if (takeFull && !listed) full.push_back(keyspaceName);
    }

    CQiString reply;
    // A missing Priam is turned into an error here, so it ends the choice like a failed query.
    CQiError error =
        priam ? priam->get(0, CQiString("info"), reply, CQiString(""))
              : FXErrorUtil::ErrorWin32(FXLOC, 87, "No Priam for instance %s", name.c_str());
    if (error.IsError()) {
      TQLOG(-1, "Failed to fetch Cassandra info to check if Incremental is enabled");
      return FXErrorUtil::ErrorWin32(FXLOC, 87, "Failed to check if Incremental backup is enabled");
    }
    TqJson::Object info;
    TqJson::Unserialize(reply.str(), info);
    TqJson::Value enabled;
    // A missing key or a non-boolean value counts as disabled, and so fails the incremental job.
    bool incrementalEnabled = TqJson::FindValue(info, "incrementalEnabled", enabled) &&
                              enabled.isBool() && enabled.getBool();
    if (!incrementalEnabled) {
      TQLOG(-1, "Incremental backup is not enabled on Cassandra");
      EvEvent().InfoEvent(kEvIncrementalDisabled);
      return FXErrorUtil::ErrorWin32(FXLOC, 87, "Incremental backup is not enabled on Cassandra");
    }
  }

  // Checked once, after every instance has been handled.
  if (config->snapshotName.empty()) {
    TQLOG(-1, "Snapshot name is empty. Not proceeding.");
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Failed to generate snapshot name.");
  }
  return CQiError::Success();
}

bool CassandraBackupController::TruncatedSince(const std::string& instance,
                                               const DistributedQEL::CassandraKeyspace& keyspace,
                                               const std::map<std::string, int64_t>& backupTimes) {
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return false;
  const int64_t truncated = CRedundantIncrementals::NewestTruncation(
      TableFolders(config->nodeProperties[instance].dataDirectories, keyspace));
  // 0 means no truncation snapshot was found in the keyspace's table folders.
  if (truncated == 0) return false;
  // Both times are the node's clock's. Without a time the node vouched for,
  // any truncation may be newer.
  auto last = backupTimes.find(instance);
  // The backup time is in seconds and the truncation in milliseconds: a backup time of 50 gives
  // 50000, so a truncation at 50000 or later counts as newer.
  return last == backupTimes.end() || truncated >= last->second * 1000;
}

bool CassandraBackupController::RolledBackFilesLeft(
    const std::vector<std::string>& dataDirectories,
    const DistributedQEL::CassandraKeyspace& keyspace, int64_t upTo) {
  const std::vector<std::string> folders = TableFolders(dataDirectories, keyspace);
  std::vector<CRedundantIncrementals::SEntry> entries;
  CRedundantIncrementals::List(folders, entries);
  int64_t newest = 0;
  // newest is an output of AnyUpTo that is not used here.
  return CRedundantIncrementals::AnyUpTo(entries, folders, upTo, newest);
}

std::vector<std::string> CassandraBackupController::TableFolders(
    const std::vector<std::string>& dataDirectories,
    const DistributedQEL::CassandraKeyspace& keyspace) {
  std::set<std::string> names;
  for (const DistributedQEL::CassandraTable& table : keyspace.getTables()) {
    // Names that cannot be a folder are skipped; the set drops duplicate folder names and sorts
    // them.
    if (!IsFolderName(table.getTableName())) continue;
    names.insert(CRedundantIncrementals::TableFolderName(table.getTableName(), table.getTableId()));
  }
  return CRedundantIncrementals::TableFolders(dataDirectories, keyspace.getKeyspaceName(), names);
}

void CassandraBackupController::recoverBackupStartTime() {
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return;
  // The state file names the job whose collect files were made last; only
  // then is the snapshot time beside it this job's.
  const std::string stateFile = FXPath::Join(config->getJobResultsDirectory(), kJRStateFileName);
  std::string jobId;
  CQiFile::ReadWholeFile(stateFile.c_str(), jobId);
  // An earlier run's time is only trusted when the state file's whole text equals this job's id;
  // otherwise backupStartTime stays as it was.
  if (jobId != std::to_string(config->GetSCStateFileJobId())) {
    TQLOG(-1, "Collect files of job %lld not found in %s; no backup time of an earlier run",
          static_cast<long long>(config->GetSCStateFileJobId()), stateFile.c_str());
    return;
  }
  // The time the first run took before its flush; the snapshot time, taken
  // after it, would claim data written during the flush.
  const std::string path = FXPath::Join(config->getJobResultsDirectory(), kBackupTimeFileName);
  std::string content;
  CQiError error = CQiFile::ReadWholeFile(path.c_str(), content);
  // Only the first line counts: "1234\n" gives "1234".
  const std::string firstLine = content.substr(0, content.find('\n'));
  char* end = nullptr;
  // end is set only when the line is non-empty; the check below tests emptiness first, so *end is
  // never read for an empty line.
  long long time = firstLine.empty() ? 0 : std::strtoll(firstLine.c_str(), &end, 10);
  // "12x" leaves end on "x" and is rejected, as are 0, negative values and a failed read.
  if (error.IsError() || firstLine.empty() || *end != '\0' || time <= 0) {
    TQLOG(-1, "No backup time of an earlier run in %s", path.c_str());
    return;
  }
  backupStartTime = time;
  TQLOG(0, "Backup time %lld of the earlier run taken from %s", time, path.c_str());
}

CQiError CassandraBackupController::initializePriam(const std::string& jmxConfig,
                                                    const std::string& authConfig, bool start) {
  TQ_DEBUG_FUNCTION();
  boost::shared_ptr<CassandraControllerClientConfig> config = GetControllerConfig();
  if (!config) return FXErrorUtil::ErrorWin32(FXLOC, 87, "NULL CassandraControllerClientConfig");
  // Built again from the configuration on every call, one entry per instance name.
  std::map<std::string, NodePriamInstance> instances;
  for (const auto& entry : config->nodeProperties) {
    instances[entry.first] = NodePriamInstance::FromNode(entry.second.node);
  }
  // The Priams it makes are placed in priamByInstance, which flushCassandraTables,
  // chooseBackupLevels and isPriamRunning look up by instance name.
  CQiError error = CassandraPriamSetup::InitializeNodePriams(
      instances, config->getJobResultsDirectory(), jmxConfig, authConfig, start, priamByInstance);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

bool CassandraBackupController::isPriamRunning(const std::string& instance) const {
  auto entry = priamByInstance.find(instance);
  // False for an unknown instance, an empty pointer or a Priam that is not connected.
  return entry != priamByInstance.end() && entry->second && entry->second->getIsConnected();
}

CQiError CassandraBackupController::uninitializePriam() {
  TQ_DEBUG_FUNCTION();
  // The Priams stay in the map after they are stopped; isPriamRunning then depends on their
  // connection state.
  CQiError error = CassandraPriamSetup::UninitializeNodePriams(priamByInstance);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

}  // namespace TQCassandra
