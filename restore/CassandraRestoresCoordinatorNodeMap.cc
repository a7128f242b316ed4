// The restore coordinator's options and node map: which source node is
// restored by which target node, and the registration of the target nodes.

#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "backup/CassandraBackupCoordinator.h"
#include "common/CassandraRestoreClientConfig.h"
#include "platform/app/ApplicationId.h"
#include "platform/app/CassandraSubclient.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/framework/FrameworkArguments.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/ProgramArguments.h"
#include "platform/framework/Subclient.h"
#include "platform/log/LogWriter.h"
#include "platform/suite/EvRstTask.h"
#include "restore/CassandraRestoresCoordinator.h"
#include "restore/JobRestoreOptions.h"

namespace TQCassandra {

namespace {

// The map entity of a node of a cluster node list: its client and, for a
// node in a container, the agent instance name as container name.
App::CassandraClientMapEntity EntityOf(const App::CassandraNode& node) {
  App::CassandraClientMapEntity entity;
  // Fields the node lacks stay unset: no client when the node has none, and no container name when
  // its agent instance name is empty.
  std::optional<TqEntities::ClientEntity> client = node.getClient();
  if (client) entity.setClient(*client);
  const std::string container = node.getAgentInstanceName();
  if (!container.empty()) entity.setContainerName(container);
  return entity;
}

// Gives an empty name when the node has no client. Used only in log and error text.
std::string ClientNameOf(const App::CassandraNode& node) {
  std::optional<TqEntities::ClientEntity> client = node.getClient();
  return client ? client->getClientName() : std::string();
}

App::CassandraDockerClientMap Entry(const App::CassandraClientMapEntity& source,
                                    const App::CassandraClientMapEntity& target) {
  App::CassandraDockerClientMap entry;
  entry.setSource(source);
  entry.setTarget(target);
  return entry;
}

}  // namespace

CQiError CCassandraRestores::readRestoreOptions(App::CassandraRestoreOptions& options) {
  // Job id 0 is used when there is no client configuration.
  const int64_t jobId = restoreClientConfig ? restoreClientConfig->getJobId() : 0;
  CQiError e = ReadJobRestoreOptions(jobId, options);
  if (e.IsError()) return e.Push(FXLOC);
  return CQiError::Success();
}

CQiError CCassandraRestores::makeRestoreTask() {
  const int64_t jobId = restoreClientConfig ? restoreClientConfig->getJobId() : 0;
  // Replaces any restore task record held before. A failed allocation is the only error.
  restoreTask.reset(new (std::nothrow) EvRstTask(jobId, 0, nullptr, false, false));
  if (!restoreTask) {
    return FXErrorUtil::ErrorWin32(FXLOC, 8, "Failed to allocate the restore task record");
  }
  return CQiError::Success();
}

// Builds and registers the node map. The steps run in a fixed order: the restore options set
// crossInstance, then the restore task is made, then the map is filled from the subclient's
// cluster lists, else the options' container map, else the options' plain map. The order matters
// because buildSubclientNodeMap reads restoreTask and crossInstance, and registerNodeMap reads
// crossInstance. When no map source applies, the map stays empty and no node is registered.
CQiError CCassandraRestores::loadNodeConfiguration() {
  TQ_DEBUG_FUNCTION();
  if (!getNodes().empty()) {
    // A rerun of a phase whose nodes exist: initialize still reads the
    // restore task record.
    if (!restoreTask) return makeRestoreTask();
    return CQiError::Success();
  }

  App::CassandraRestoreOptions options;
  CQiError e = readRestoreOptions(options);
  if (e.IsError()) return e.Push(FXLOC);
  crossInstance = options.getCrossInstance() != 0;

  e = makeRestoreTask();
  if (e.IsError()) return e.Push(FXLOC);

  // Cleared so a rebuilt map never keeps entries from an earlier one.
  nodeMap.clear();
  if (subclientRestore) {
    e = buildSubclientNodeMap();
    if (e.IsError()) return e.Push(FXLOC);
  } else if (options.hasDockerNodeMap()) {
    TQLOG(0, "Docker Node map set");
    nodeMap = options.getDockerNodeMap();
  } else if (options.hasNodeMap()) {
    TQLOG(0, "Node map set");
    // A plain map entry carries clients only, so its entities get no container name.
    for (const App::CassandraClientMap& map : options.getNodeMap()) {
      App::CassandraClientMapEntity source, target;
      std::optional<TqEntities::ClientEntity> sourceClient = map.getSource();
      std::optional<TqEntities::ClientEntity> targetClient = map.getTarget();
      if (sourceClient) source.setClient(*sourceClient);
      if (targetClient) target.setClient(*targetClient);
      TQLOG(0, "Source: %s", sourceClient ? sourceClient->getClientName().c_str() : "");
      nodeMap.push_back(Entry(source, target));
    }
  }

  // A replay needs one source node per target node; refused before any
  // node is registered, so before anything is placed.
  if (replaysCommitLogs()) {
    e = refuseSharedTargets();
    if (e.IsError()) return e.Push(FXLOC);
  }
  // An empty map registers nothing and leaves the node map flag as it was.
  if (!nodeMap.empty()) registerNodeMap();
  return CQiError::Success();
}

// True for a log restore, or when the program arguments carry the replay-follows flag. Without a
// client configuration only the first case applies.
bool CCassandraRestores::replaysCommitLogs() const {
  if (isLogRestore) return true;
  const CProgramArgumentsPtr arguments =
      restoreClientConfig ? restoreClientConfig->getProgramArguments() : CProgramArgumentsPtr();
  return arguments && arguments->isFlagSet(CFrameworkArguments::kReplayFollowsFlag);
}

// Refuses a map in which two different source nodes share one target node. A node is keyed by its
// client id and its name, with "/container" appended for a node in a container. An entry with no
// target client id restores in place, onto its source. Example: A→C then B→C puts A on C first, so
// B is refused. A→C twice, or A with no target, passes.
CQiError CCassandraRestores::refuseSharedTargets() const {
  // A node of the map by its client and, in a container, its container.
  auto nameOf = [](const std::optional<App::CassandraClientMapEntity>& side, uint32_t& id) {
    std::optional<TqEntities::ClientEntity> client;
    if (side) client = side->getClient();
    id = client ? client->getClientId() : 0;
    std::string name = client ? client->getClientName() : std::string();
    const std::string container = side ? side->getContainerName() : std::string();
    if (!container.empty()) name += "/" + container;
    return name;
  };
  // Maps each target key to the first source placed on it, so map order decides which source the
  // error names first.
  std::map<std::pair<uint32_t, std::string>, std::string> sourceByTarget;
  for (const App::CassandraDockerClientMap& entry : nodeMap) {
    uint32_t sourceId = 0, targetId = 0;
    const std::string source = nameOf(entry.getSource(), sourceId);
    std::string target = nameOf(entry.getTarget(), targetId);
    if (targetId == 0) {
      target = source;
      targetId = sourceId;
    }
    auto placed = sourceByTarget.emplace(std::make_pair(targetId, target), source);
    // A new target, or the same source again, is allowed.
    if (placed.second || placed.first->second == source) continue;
    TQLOG(-1, "Source nodes %s and %s are both restored onto node %s", placed.first->second.c_str(),
          source.c_str(), target.c_str());
    return FXErrorUtil::ErrorWin32(
        FXLOC, 87,
        "Source nodes %s and %s cannot both be restored to a point in time onto node %s: a node "
        "replays the commit logs of one source node only. Restore each onto a node of its own",
        placed.first->second.c_str(), source.c_str(), target.c_str());
  }
  return CQiError::Success();
}

// Fills nodeMap from the cluster node lists. restoreTask must already exist, because its subclient
// id decides the data centre filter. A subclient id of -1, or the default subclient, keeps every
// node. In a cross-instance restore, the passing source nodes are dealt to the destination nodes
// in turn. Otherwise each passing destination node is mapped onto itself.
CQiError CCassandraRestores::buildSubclientNodeMap() {
  if (!sourceConfig || !destConfig) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The cluster node lists were not loaded");
  }
  int64_t subclientId = restoreTask->getSubclientId();
  TQLOG(0, "Subclient id received: %ld", static_cast<long>(subclientId));

  // A subclient other than the default one restores the data centre of its
  // first content row only.
  bool filterByDataCenter = false;
  std::string dataCenter;
  if (subclientId != -1) {
    bool isDefault = false;
    if (Subclient::isDefaultSubclient(static_cast<uint64_t>(subclientId), isDefault).IsError()) {
      return FXErrorUtil::ErrorWin32(FXLOC, 1627,
                                     "Failed to check if the restore is from default subclient");
    }
    if (!isDefault) {
      ApplicationId application(restoreClientConfig->getOmbrelId(),
                                static_cast<uint64_t>(subclientId));
      CassandraSubclient* subclient = dynamic_cast<CassandraSubclient*>(application.getSubclient());
      if (!subclient) {
        return FXErrorUtil::ErrorWin32(FXLOC, 1359, "Subclient is not a Cassandra client");
      }
      std::string contentXml;
      subclient->getCassandraContent(contentXml);
      App::CassandraSubclientProps props;
      // Content that cannot be read is only logged; the rows are then taken from props as it
      // stands.
      if (!contentXml.empty() && props.unserialize(contentXml) != 0) {
        TQLOG(1, "Subclient content not readable: %s", contentXml.c_str());
      }
      std::vector<App::CassandraContent> rows = props.getContents();
      if (rows.empty()) {
        // Nothing names a data centre: the subclient's whole cluster.
        TQLOG(1, "Subclient %ld has no content rows; no data centre filter",
              static_cast<long>(subclientId));
      } else {
        filterByDataCenter = true;
        // Only the first row's data centre is used, whatever later rows name.
        dataCenter = rows.front().getDataCenter();
      }
    }
  }
  auto passes = [&](const App::CassandraNode& node) {
    return !filterByDataCenter || node.getDataCenter() == dataCenter;
  };

  // The filter applies to the source nodes only; any destination node may receive them.
  if (crossInstance) {
    const std::vector<App::CassandraNode>& sources = sourceConfig->clusterNodes;
    const std::vector<App::CassandraNode>& targets = destConfig->clusterNodes;
    size_t cursor = 0;
    for (const App::CassandraNode& node : sources) {
      if (!passes(node)) continue;
      // Checked per passing source, so an empty destination list is refused only when some source
      // passes the filter.
      if (targets.empty()) {
        TQLOG(-1, "The destination instance lists no node to restore the source nodes to");
        return FXErrorUtil::ErrorWin32(FXLOC, 1359,
                                       "The destination instance lists no node to restore source "
                                       "node %s to",
                                       ClientNameOf(node).c_str());
      }
      nodeMap.push_back(Entry(EntityOf(node), EntityOf(targets[cursor])));
      // Round robin: five passing sources onto two destination nodes go to targets 0, 1, 0, 1, 0.
      cursor = (cursor + 1) % targets.size();
    }
  } else {
    for (const App::CassandraNode& node : destConfig->clusterNodes) {
      TQLOG(0, "subclient restore: %d Node %s", filterByDataCenter ? 1 : 0,
            ClientNameOf(node).c_str());
      if (!passes(node)) continue;
      App::CassandraClientMapEntity entity = EntityOf(node);
      nodeMap.push_back(Entry(entity, entity));
    }
  }
  return CQiError::Success();
}

// Registers one access node per distinct registered name among the map entries, records every
// source client name, and then sets the node map flag. A name already known is not added again, so
// several entries onto one target register it once. A failed addNode is logged and the remaining
// entries still go on.
void CCassandraRestores::registerNodeMap() {
  TQLOG(0, " found node map ");
  for (const App::CassandraDockerClientMap& entry : nodeMap) {
    std::optional<App::CassandraClientMapEntity> source = entry.getSource();
    std::optional<App::CassandraClientMapEntity> target = entry.getTarget();
    std::optional<TqEntities::ClientEntity> sourceClient;
    std::optional<TqEntities::ClientEntity> targetClient;
    if (source) sourceClient = source->getClient();
    if (target) targetClient = target->getClient();
    const std::string sourceName = sourceClient ? sourceClient->getClientName() : std::string();
    TQLOG(1, "adding access node [%s]", sourceName.c_str());
    sourceClientNames.insert(sourceName);

    const std::string name = registeredNodeName(entry);
    // Same rule as registeredNodeName, used here only to pick the log lines.
    const bool byTarget = crossInstance && targetClient &&
                          (static_cast<uint64_t>(targetClient->getClientId()) & 0xFFFFFFFFu) != 0;
    if (!byTarget) {
      TQLOG(0, "Source: %s Source instance: %s", sourceName.c_str(),
            source ? source->getContainerName().c_str() : "");
    }
    if (!findNodeInfoByNodeName(name)) {
      if (byTarget) TQLOG(1, "adding access node from mapping  [%s]", name.c_str());
      CQiError e = addNode(name);
      if (e.IsError()) TQLOG(1, "addNode %s: %s", name.c_str(), e.AsString(2).c_str());
    }
  }
  TQLOG(0, "added [%lu] access nodes for [%lu] client maps",
        static_cast<unsigned long>(getNodes().size()), static_cast<unsigned long>(nodeMap.size()));
  setNodeMapFlag(true);
}

}  // namespace TQCassandra
