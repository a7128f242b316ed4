// The restore coordinator's ring check: before anything of the destination
// changes (schemas, tokens, data, truncation), each restored source node's
// tokens as it was backed up must be those its target node holds once the
// restore is done, else the node's rows would be restored nowhere or onto a
// node that does not own them.

#include <optional>
#include <set>
#include <string>

#include "backup/CassandraBackupCoordinator.h"
#include "common/CassandraNodeRecords.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXString.h"
#include "platform/log/LogWriter.h"
#include "restore/CassandraRestoresCoordinator.h"

namespace TQCassandra {

namespace {

// The tokens of a "," joined list, blanks around each left out.
std::set<std::string> TokenSet(const std::string& text) {
  std::vector<std::string> parts;
  FXString::Split(text, ",", parts);
  std::set<std::string> tokens;
  for (std::string& token : parts) {
    FXString::TrimLeft(token, " ");
    FXString::TrimRight(token, " ");
    if (!token.empty()) tokens.insert(token);
  }
  return tokens;
}

TqEntities::ClientEntity ClientOf(const std::optional<App::CassandraClientMapEntity>& entity) {
  if (entity) {
    std::optional<TqEntities::ClientEntity> client = entity->getClient();
    if (client) return *client;
  }
  return TqEntities::ClientEntity();
}

// The node of `nodes` outside a container whose client is `client`.
const App::CassandraNode* NodeOfClient(const std::vector<App::CassandraNode>& nodes,
                                       const TqEntities::ClientEntity& client) {
  const App::CassandraNode* found = nullptr;
  for (const App::CassandraNode& node : nodes) {
    std::optional<TqEntities::ClientEntity> own = node.getClient();
    if (!node.getAgentInstanceName().empty() || !own) continue;
    if (own->getClientId() == client.getClientId()) found = &node;
  }
  return found;
}

}  // namespace

CQiError CCassandraRestores::checkRestoredRing() const {
  // The loader streams each row to the node that owns it now, and a staged
  // restore places no data into Cassandra: the ring plays no part.
  if (!recover || useSSTableLoader || !sourceConfig || !destConfig) return CQiError::Success();
  for (const App::CassandraDockerClientMap& entry : nodeMap) {
    // Nodes in containers share one client's index entry: their tokens
    // cannot be told apart, and stay the instance's.
    std::optional<App::CassandraClientMapEntity> sourceEntity = entry.getSource();
    if (!sourceEntity || !sourceEntity->getContainerName().empty()) continue;
    const TqEntities::ClientEntity sourceClient = ClientOf(sourceEntity);
    const std::string sourceName = sourceClient.getClientName();
    auto backedUp = backedUpTokens.find(sourceName);
    if (backedUp == backedUpTokens.end()) continue;
    const std::set<std::string> tokens = TokenSet(backedUp->second.second);
    if (tokens.empty()) continue;

    const App::CassandraNode* source = NodeOfClient(sourceConfig->clusterNodes, sourceClient);
    if (source == nullptr) {
      TQLOG(-1, "Source node %s is not in the cluster's node list; it was backed up with %s",
            sourceName.c_str(), backedUp->second.second.c_str());
      return FXErrorUtil::ErrorWin32(
          FXLOC, 87,
          "Source node %s is no longer in the cluster's node list: no target node would hold the "
          "tokens it was backed up with (%s), so its data would be restored nowhere; restore it "
          "with sstableloader, which streams each row to the node that owns it now",
          sourceName.c_str(), backedUp->second.second.c_str());
    }
    const TqEntities::ClientEntity targetClient = ClientOf(entry.getTarget());
    const App::CassandraNode* target = targetClient.getClientId() == 0
                                           ? nullptr
                                           : NodeOfClient(destConfig->clusterNodes, targetClient);
    if (target == nullptr) target = source;
    const std::string targetName =
        target->getClient() ? target->getClient()->getClientName() : std::string();

    // A target of another name takes over the backed-up tokens (see the
    // node controller's token rule); a dead node's replacement takes the
    // tokens the dead node holds; any other target keeps its own.
    if (crossInstance && !replaceDeadNode && targetName != sourceName) continue;
    const App::CassandraNode& holder = replaceDeadNode ? *source : *target;
    // A node the list keeps without a data centre or tokens (one a backup
    // no longer found in the ring) says nothing of them.
    if (replaceDeadNode && !source->getDataCenter().empty() && !target->getDataCenter().empty() &&
        source->getDataCenter() != target->getDataCenter()) {
      TQLOG(-1, "Node %s of %s would replace %s of %s", targetName.c_str(),
            target->getDataCenter().c_str(), sourceName.c_str(), source->getDataCenter().c_str());
      return FXErrorUtil::ErrorWin32(
          FXLOC, 87,
          "Node %s of data centre %s cannot take the place of the dead node %s of data centre %s: "
          "a replacement joins the data centre of the node it replaces",
          targetName.c_str(), target->getDataCenter().c_str(), sourceName.c_str(),
          source->getDataCenter().c_str());
    }
    const std::set<std::string> held = TokenSet(holder.getTokens());
    if (held.empty() || held == tokens) continue;
    const std::string holds =
        replaceDeadNode ? "would take the place of " + sourceName + ", which holds" : "holds";
    TQLOG(-1, "Source node %s was backed up with %s; %s %s %s", sourceName.c_str(),
          backedUp->second.second.c_str(), targetName.c_str(), holds.c_str(),
          holder.getTokens().c_str());
    return FXErrorUtil::ErrorWin32(
        FXLOC, 87,
        "Source node %s was backed up with the tokens %s, but %s %s the tokens %s: its data would "
        "be restored onto a node that does not own it; restore it with sstableloader, or from a "
        "backup taken with the tokens of today",
        sourceName.c_str(), backedUp->second.second.c_str(), targetName.c_str(), holds.c_str(),
        holder.getTokens().c_str());
  }
  return CQiError::Success();
}

}  // namespace TQCassandra
