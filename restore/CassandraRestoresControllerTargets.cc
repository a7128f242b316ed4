// The target nodes of a restore controller: per mapping the target's work
// folder, Priam (properties, and with recover its start with the data
// directories), the staging path as the host sees it (also for a node in a
// Docker container), and the token rule.

#include <new>
#include <optional>
#include <vector>

#include "backup/CassandraDockerHelper.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/QiDirectory.h"
#include "platform/datamover/RestoreJournal.h"
#include "platform/log/EvEvent.h"
#include "platform/log/LogWriter.h"
#include "platform/priam/PriamUtil.h"
#include "restore/CassandraRestoresController.h"

namespace TQCassandra {

namespace {

constexpr uint32_t kEvPriamStartFailed = 0x60003D4;
constexpr uint32_t kEvPriamAccessDenied = 0x6000485;

// Splits on every `separator`, keeping empty parts: "a:b" gives "a" and "b", "a::b" gives "a", ""
// and "b", and "" gives one empty part; a text without the separator comes back as its only part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// A target key names the target's work folder: it must be one path
// component, so that no name leads outside the restore results folder.
bool IsFolderName(const std::string& name) {
  // Backslashes and other non-control bytes pass; only '/', bytes below 0x20 and the names "", "."
  // and ".." are refused.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// "/etc/cassandra/cassandra.yaml" gives "cassandra.yaml"; a path without '/' comes back whole, and
// one ending in '/' gives "".
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CQiError CCassandraRestoreController::checkIfCassandraInDocker(const std::string& targetKey,
                                                               const std::string& configDirectory,
                                                               bool& inDocker) {
  // A helper that cannot be initialised, or that names no container, falls back to the plain host
  // layout and still succeeds; only a staging path the helper cannot map is returned as an error.
  inDocker = CassandraDockerHelper::checkIfCassandraInDocker();
  if (!inDocker) return CQiError::Success();
  CassandraDockerHelper helper(configDirectory);
  CQiError e = helper.initialize();
  if (e.IsError()) {
    TQLOG(0, "Failed to initialize docker helper: %s. Continuing with non docker config",
          e.AsString(2).c_str());
    inDocker = false;
    return CQiError::Success();
  }
  std::string container;
  if (helper.getContainerName(container).IsError()) {
    inDocker = false;
    return CQiError::Success();
  }
  // The container is recorded before the staging path is mapped, so the entry stays even when that
  // mapping fails.
  containerByTarget[targetKey] = container;
  inDocker = true;
  std::string hostPath;
  e = helper.getSourcePath(stagePath, hostPath);
  if (e.IsError()) return e.Push(FXLOC);
  hostStagingPath[targetKey] = hostPath;
  TQLOG(0, "Commit log restore location %s on container maps to %s on host", stagePath.c_str(),
        hostPath.c_str());
  return CQiError::Success();
}

CQiError CCassandraRestoreController::setUpMapping(
    const DistributedQEL::CassandraSourceTargetMapping& mapping,
    const std::string& resultsDirectory, const std::string& baseDirectory,
    TargetPriamSettings& settings) {
  const std::optional<App::CassandraNode> source = mapping.getSource();
  const std::optional<App::CassandraNode> target = mapping.getTarget();
  if (!source || !target) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "A source and target mapping lacks its %s node",
                                   source ? "target" : "source");
  }
  const std::string sourceName = NodeNameOf(*source);
  const std::string targetKey = TargetKeyOf(*target);
  TQLOG(1, "Source node %s restores to %s", sourceName.c_str(), targetKey.c_str());

  // A second mapping onto a target set up by an earlier one gets that target's first data
  // directory for its source too, since the per-target block below is skipped.
  auto known = dataDirsByTarget.find(targetKey);
  if (known != dataDirsByTarget.end() && !known->second.empty()) {
    dataDirBySource[sourceName] = known->second.front();
  }

  // "<configuration directory>:<the same as the host sees it>", or one path.
  const std::string configField = target->getConfigDirectory();
  // Exactly two parts split the field; "a:b:c" (three parts) or a single path leaves both names as
  // the whole field.
  std::vector<std::string> configParts = Split(configField, ':');
  std::string configDirectory = configField, hostConfigDirectory = configField;
  if (configParts.size() == 2) {
    configDirectory = configParts[0];
    hostConfigDirectory = configParts[1];
  }

  // Per-target setup runs once: later mappings onto the same target reuse its work folder, Priam,
  // data directories and staging path, and go straight to the token rule.
  if (priamByTarget.find(targetKey) == priamByTarget.end()) {
    if (!IsFolderName(targetKey)) {
      return FXErrorUtil::ErrorWin32(FXLOC, 87, "Target node name [%s] cannot name a folder",
                                     targetKey.c_str());
    }
    const std::string workDirectory = FXPath::Join(resultsDirectory, targetKey);
    CQiError e = CQiDirectory::Create(workDirectory.c_str(), true);
    if (e.IsError()) return e.Push(FXLOC);
    workDirByTarget[targetKey] = workDirectory;

    std::string javaPath;
    // Without a Java home the path stays empty and is handed to Priam as such.
    const std::string javaHome = targetNode ? targetNode->getJavaHome() : std::string();
    if (!javaHome.empty()) javaPath = FXPath::Join(javaHome, "java");
    boost::shared_ptr<TqCassandra::PriamUtil> priam(new (std::nothrow) TqCassandra::PriamUtil(
        0, CQiString(javaPath.c_str()), baseDirectory, workDirectory, configDirectory,
        replaceDeadNode || runDR));
    // The allocation uses nothrow new, so a failure shows as a null pointer rather than an
    // exception.
    if (!priam) {
      return FXErrorUtil::ErrorWin32(FXLOC, 8, "Memory allocation failed for Priam object");
    }

    std::map<std::string, std::string>& properties = settings.properties;
    properties["priam.jmx.port"] = priam->getJMXport();
    std::string cqlHost = priam->getCQLhost(), cqlPort = priam->getCQLport();
    // If either the host or the port is missing, both come from the fallback settings, so the pair
    // never mixes sources.
    if (cqlHost.empty() || cqlPort.empty()) {
      cqlHost = settings.cqlHostFallback;
      cqlPort = settings.cqlPortFallback;
    }
    properties["priam.cqlhost"] = cqlHost;
    properties["priam.cqlport"] = cqlPort;
    e = priam->writePriamProperties(properties);
    // A failed properties write is only logged; the setup goes on with the Priam object as made.
    if (e.IsError()) {
      TQLOG(1, "Failed to write the Priam properties of %s: %s", targetKey.c_str(),
            e.AsString(2).c_str());
    }
    priamByTarget[targetKey] = priam;

    if (recover) {
      TQLOG(2,
            "Using cassandra conf directory: %s and conf directory with host relative "
            "keystore/truststore paths: %s",
            configDirectory.c_str(), hostConfigDirectory.c_str());
      std::string configFileName;
      e = priam->getConfFileNameCassFlavor(configFileName, cassandraFlavor);
      if (e.IsError()) return e.Push(FXLOC);
      // The file name comes from Priam's configuration lookup, but its folder is the host's view
      // of the configuration directory.
      const std::string configFile = FXPath::Join(hostConfigDirectory, BaseName(configFileName));

      std::vector<std::string> dataDirectories;
      const std::string dataField = target->getDataDirectories();
      // An empty field asks Priam for the directories from Cassandra's configuration; otherwise
      // the field is split on ';'.
      if (dataField.empty()) {
        TQLOG(0, "Using data directory from Cassandra config files");
        e = priam->getCassandraDataDir(dataDirectories);
        if (e.IsError()) return e.Push(FXLOC);
      } else {
        dataDirectories = Split(dataField, ';');
      }
      // In their plain form ("/d/data1/" and "/d//data1" are "/d/data1"),
      // as the journals compare them; one that has none (relative, "..")
      // stays as given, and a repair then removes nothing below it.
      std::list<std::string> directories;
      for (const std::string& directory : dataDirectories) {
        // Empty entries, as from "a;;b" or a trailing ';', are dropped.
        if (directory.empty()) continue;
        const std::string normal = FXPath::Normal(directory);
        directories.push_back(normal.empty() ? directory : normal);
      }
      if (directories.empty()) {
        return FXErrorUtil::ErrorWin32(FXLOC, 13, "No data directory for target node %s",
                                       targetKey.c_str());
      }
      // This replaces whatever an earlier call stored for the target, and the first directory
      // becomes the source's destination.
      dataDirsByTarget[targetKey] = directories;
      dataDirBySource[sourceName] = directories.front();
      // Before anything is placed: a repair removes only what lies below
      // the data directories a job noted.
      for (const std::string& directory : directories) {
        e = TqDataMover::CRestoreJournal::NoteDataDirectory(resultsDirectory, directory);
        // A failed note is only logged, so the setup continues even though a later repair will
        // then leave that directory's placed files alone.
        if (e.IsError()) {
          TQLOG(-1,
                "Failed to note the data directory %s in %s (a repair keeps what is placed "
                "there): %s",
                directory.c_str(), resultsDirectory.c_str(), e.AsString(2).c_str());
        }
      }

      // snprintf cuts the options at the buffer size instead of overflowing; the storage directory
      // is always the first data directory.
      char options[8192];
      snprintf(options, sizeof options,
               "%s  -Dcassandra.storagedir=%s "
               "-Dcassandra-rackdc.properties=file://%s/cassandra-rackdc.properties "
               "-Dcassandra.config=file://%s ",
               settings.jvmOptions.c_str(), directories.front().c_str(), configDirectory.c_str(),
               configFile.c_str());
      priam->priamAdditionalParameters = options;
      TQLOG(2, "Priam additional parameters: %s", options);

      e = priam->startPriam();
      if (e.IsError()) {
        EvEvent event;
        // An access-denied error raises its own event without an argument; every other failure
        // raises the start event with the error text.
        if (FXErrorUtil::IsWin32(e, 5)) {
          event.MajorEvent(kEvPriamAccessDenied);
        } else {
          event << e.AsString(2);
          event.MajorEvent(kEvPriamStartFailed);
        }
        return e.Push(FXLOC);
      }
    }

    bool inDocker = false;
    e = checkIfCassandraInDocker(targetKey, configDirectory, inDocker);
    if (e.IsError()) {
      // Without a staging path the host can reach, the node's files would
      // have nowhere to go.
      TQLOG(0, "Failed to check if it is a docker configuration: %s", e.AsString(2).c_str());
      return e.Push(FXLOC);
    }
    // A node outside a container stages at the path as given, which the host then sees unchanged.
    if (!inDocker) hostStagingPath[targetKey] = stagePath;
  }

  if (tokenRuleApplies(sourceName, NodeNameOf(*target))) {
    // The configuration directory parsed in this call is used even when the target's setup was
    // skipped as already done.
    CQiError e = CompareAndReplaceTokens(targetKey, configDirectory, source->getTokens());
    if (e.IsError()) return e.Push(FXLOC);
  }
  // The run the placed files meet: after a takeover's stop, none.
  if (recover) noteGeneration(targetKey, resultsDirectory);
  // Every source mapped onto the same target shares that target's host staging path.
  stagingBySource[sourceName] = hostStagingPath[targetKey];
  return CQiError::Success();
}

}  // namespace TQCassandra
