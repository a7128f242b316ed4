// The restore coordinator's answer to a started node controller: the node
// start payload (coordinator, node mappings, destination tables with the
// connection settings of the node's Priams, the stage-free share) and the
// native sstableloader rule.

#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>

#include "backup/CassandraBackupCoordinator.h"
#include "common/CassandraRestoreClientConfig.h"
#include "common/RestoreRecords.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/framework/NodeInfo.h"
#include "platform/json/TqJson.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/priam/PriamUtil.h"
#include "platform/suite/PlatformInfo.h"
#include "platform/suite/TQPI_Focus.h"
#include "restore/CassandraRestoresCoordinator.h"

namespace TQCassandra {

namespace {

// The client of a node-map entity, or an empty one.
TqEntities::ClientEntity ClientOf(const std::optional<App::CassandraClientMapEntity>& entity) {
  // A missing entity and an entity without a client both give the empty client.
  if (entity) {
    std::optional<TqEntities::ClientEntity> client = entity->getClient();
    if (client) return *client;
  }
  return TqEntities::ClientEntity();
}

TqEntities::ClientEntity ClientOf(const App::CassandraNode& node) {
  std::optional<TqEntities::ClientEntity> client = node.getClient();
  return client ? *client : TqEntities::ClientEntity();
}

// The last node of `nodes` that stands for `entity`: a node in a container by
// its agent instance name, any other by its client id.
std::optional<App::CassandraNode> FindMappedNode(
    const std::vector<App::CassandraNode>& nodes,
    const std::optional<App::CassandraClientMapEntity>& entity, const char* clientLog,
    const char* instanceFound, const char* clientFound) {
  std::optional<App::CassandraNode> found;
  const TqEntities::ClientEntity wanted = ClientOf(entity);
  const std::string container = entity ? entity->getContainerName() : std::string();
  // Every node is checked, so when several match, the last one wins.
  for (const App::CassandraNode& node : nodes) {
    const TqEntities::ClientEntity client = ClientOf(node);
    TQLOG(3, clientLog, static_cast<unsigned long>(client.getClientId()));
    const std::string instance = node.getAgentInstanceName();
    // A node with an agent instance name matches only by container name, never by client id. An
    // entity without a container name therefore matches none of those nodes.
    if (!instance.empty()) {
      if (instance == container) {
        TQLOG(0, "%s", instanceFound);
        found = node;
      }
    } else if (client.getClientId() == wanted.getClientId()) {
      TQLOG(0, "%s", clientFound);
      found = node;
    }
  }
  return found;
}

// A node record of a map entity alone: its client and, in a container, its
// agent instance name; none without a client.
std::optional<App::CassandraNode> SourceOfEntity(
    const std::optional<App::CassandraClientMapEntity>& entity) {
  if (!entity) return std::nullopt;
  std::optional<TqEntities::ClientEntity> client = entity->getClient();
  // A client with an empty name counts as none, so the caller's source stays missing.
  if (!client || client->getClientName().empty()) return std::nullopt;
  App::CassandraNode node;
  node.setClient(*client);
  node.setClientName(client->getClientName());
  if (!entity->getContainerName().empty()) node.setAgentInstanceName(entity->getContainerName());
  return node;
}

// A registry text of section "Cassandra" that exists and is not empty.
bool RegistryText(const char* name, std::string& value) {
  value.clear();
  // A missing value and an empty text both count as unset.
  return TQPlatformInfo().getString("Cassandra", name, value) != 0 && !value.empty();
}

// A registry switch of section "Cassandra" that exists and is not 0.
bool RegistrySwitch(const char* name) {
  int64_t value = 0;
  // A missing value reads as off, the same as 0.
  return TQPlatformInfo().getNumber("Cassandra", name, value) != 0 && value != 0;
}

// The leading digits of `text` as a number (0 without any).
long LeadingNumber(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

// Names the access node an entry was registered for, which is also the started node that receives
// it. In a cross-instance restore, a target client whose id has non-zero low 32 bits gives the
// target's name; otherwise the source's name is used. Example: entry A→C with C's id 7 gives "C"
// cross-instance and "A" in any other restore. registerNodeMap, buildZelkParameters and
// getNodeStartAcknowledgeMessage all compare against this name.
std::string CCassandraRestores::registeredNodeName(
    const App::CassandraDockerClientMap& entry) const {
  const TqEntities::ClientEntity source = ClientOf(entry.getSource());
  std::optional<App::CassandraClientMapEntity> targetEntity = entry.getTarget();
  std::optional<TqEntities::ClientEntity> target;
  if (targetEntity) target = targetEntity->getClient();
  const bool byTarget =
      crossInstance && target && (static_cast<uint64_t>(target->getClientId()) & 0xFFFFFFFFu) != 0;
  return byTarget ? target->getClientName() : source.getClientName();
}

// Sets native to 1 when the loader matching the destination is to be used, deciding from the Priam
// configuration flavour, else from cassandraVersion. It always returns success and leaves native
// at 0 for a version it cannot read. A failed flavour lookup is only logged, and without Priam the
// flavour stays empty.
CQiError CCassandraRestores::checkCassVersionForNativeSSTableloader(unsigned int& native) {
  native = 0;
  std::string confFile, flavour;
  if (priamUtil) {
    CQiError e = priamUtil->getConfFileNameCassFlavor(confFile, flavour);
    if (e.IsError()) TQLOG(1, "No configuration flavour: %s", e.AsString(2).c_str());
  }
  TQLOG(0, "Nodetool version: %s Flavor: %s", cassandraVersion.c_str(), flavour.c_str());
  if (flavour == "scylla") {
    native = 1;
    return CQiError::Success();
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at every dot and keeps empty parts: "4.0.1" gives 4, 0, 1, and "4.0." gives 4, 0 and an
  // empty part.
  for (;;) {
    const size_t dot = cassandraVersion.find('.', start);
    parts.push_back(cassandraVersion.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // An empty version leaves no parts and falls to the unmatched case.
  if (cassandraVersion.empty()) parts.clear();
  if (parts.size() == 4) {
    // Only the first character of the fourth part counts, compared as a
    // character: "6" and "a" are above '5', "10" and "" are not.
    native = !parts[3].empty() && parts[3][0] > '5' ? 1 : 0;
  } else if (parts.size() == 2 || parts.size() == 3) {
    // With two or three parts, the leading number of the first part decides: "4.0.1" is native and
    // "3.11.4" is not.
    native = LeadingNumber(parts[0]) > 3 ? 1 : 0;
  } else {
    TQLOG(0, "Not able to match any existing formats. Not using native sstableloader");
  }
  TQLOG(0, "%s using native sstableloader", native ? "" : "not");
  return CQiError::Success();
}

// Builds the table metadata record for a recovery. It holds the keyspaces and tables from Priam's
// getMeta, with dash-free table ids, plus the destination's connection settings as name and value
// options. destConfig must be loaded; getNodeStartAcknowledgeMessage checks this before calling.
// Options are added in a fixed order, and unset ones are left out, except cqlhost and cqlport,
// which always go.
CQiError CCassandraRestores::buildTableMetadata(std::string& xml) {
  if (!priamUtil) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The coordinator has no Priam to read the schema");
  }
  CQiString reply;
  CQiError e = priamUtil->get(0, CQiString("getMeta"), reply, CQiString(""));
  if (e.IsError()) {
    CQiError handled = handlePriamError(e);
    return handled.Push(FXLOC);
  }
  TQLOG(3, "Response: %s", reply.c_str());

  TqJson::Array meta;
  // The reply must be a JSON array of keyspace objects. Each has KEYSPACE and a Tables array of
  // objects with COLUMNSPACE and ID. Elements that are not objects are skipped.
  if (!TqJson::Unserialize(reply.str(), meta)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Priam reply to getMeta is not a JSON array");
  }
  std::vector<DistributedQEL::CassandraKeyspace> keyspaces;
  try {
    for (const TqJson::Value& element : meta) {
      if (!element.isObject()) continue;
      const TqJson::Object& object = element.getObject();
      DistributedQEL::CassandraKeyspace keyspace;
      keyspace.setKeyspaceName(TqJson::GetStringValue(object, "KEYSPACE"));
      std::vector<DistributedQEL::CassandraTable> tables;
      TqJson::Array tableArray;
      TqJson::FindArrayValue(object, "Tables", tableArray);
      for (const TqJson::Value& t : tableArray) {
        if (!t.isObject()) continue;
        DistributedQEL::CassandraTable table;
        table.setTableName(TqJson::GetStringValue(t.getObject(), "COLUMNSPACE"));
        std::string id = TqJson::GetStringValue(t.getObject(), "ID");
        std::string compact;
        // Table ids lose their dashes: "1b2c-3d4e" becomes "1b2c3d4e".
        for (char c : id) {
          if (c != '-') compact += c;
        }
        table.setTableId(compact);
        tables.push_back(table);
      }
      keyspace.setTables(tables);
      keyspaces.push_back(keyspace);
    }
  } catch (const std::runtime_error& typeError) {
    // A field of the wrong JSON type throws runtime_error, which refuses the whole reply.
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Priam reply to getMeta is not readable: %s",
                                   typeError.what());
  }

  DistributedQEL::CassandraNodeKeyspace nodeKeyspaces;
  nodeKeyspaces.setKeyspaces(keyspaces);

  std::vector<DistributedQEL::DINameValue> properties;
  auto add = [&properties](const char* name, const std::string& value) {
    properties.emplace_back(name, value);
  };
  if (!destConfig->gatewayUser.empty()) add("cqlusername", destConfig->gatewayUser);
  if (!destConfig->gatewayPassword.empty()) add("cqlp", destConfig->gatewayPassword);
  if (destConfig->jmxPort != 0) add("jmxport", std::to_string(destConfig->jmxPort));
  if (!destConfig->jmxUser.empty()) add("jmxuser", destConfig->jmxUser);
  if (!destConfig->jmxPassword.empty()) add("jmxtoken", destConfig->jmxPassword);
  if (!priamAdditionalParameters.empty()) add("addparam", priamAdditionalParameters);
  add("cqlhost", destConfig->gatewayHost);
  add("cqlport", std::to_string(destConfig->gatewayCqlPort));
  std::string text;
  if (RegistryText("sCassSystemKeyFilePath", text)) add("configEncrypted", text);
  if (RegistryText("sCassKeystorePassword", text)) add("ksp", text);
  if (RegistryText("sCassTrustStorePassword", text)) add("tsp", text);
  // The native loader is considered only when the restore uses the loader or is stage-free. The
  // registry switch forces it even for a version that would not qualify.
  if (useSSTableLoader || stageFreeRestore) {
    unsigned int native = 0;
    checkCassVersionForNativeSSTableloader(native);
    if (native == 1 || RegistrySwitch("nCassUseNativeSSTableloader")) {
      add("nativeSSTableLoader", "true");
    }
  }
  if (RegistrySwitch("nCassIgnoreNodesInOtherDC")) add("ignoreOtherDC", "true");
  if (RegistryText("sCassSStableLoaderPath", text)) add("sstableloaderpath", text);
  if (!authConfigXml.empty()) add("authConfig", authConfigXml);
  int64_t sslDisabled = 0;
  // A failed SSL lookup is logged and leaves the option out, the same as SSL being enabled.
  if (!TQPlatformInfo().getNumber("Cassandra", "nCassandraCqlSslDisabled", sslDisabled)) {
    TQLOG(-1, "Failed to check if SSL is disabled for CQL");
  } else if (sslDisabled != 0) {
    add("CQLsslDisabled", "true");
  }
  // Reset so the JMX reading never inherits the CQL value.
  sslDisabled = 0;
  if (!TQPlatformInfo().getNumber("Cassandra", "nCassandraJmxSslDisabled", sslDisabled)) {
    TQLOG(-1, "Failed to check if SSL is disabled for JMX");
  } else if (sslDisabled != 0) {
    add("JMXsslDisabled", "true");
  }

  DistributedQEL::CassandraCreateCollectFiles record;
  record.setNodeKeyspaces({nodeKeyspaces});
  record.setOptions(properties);
  if (record.serialize(xml) != 0) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "Failed to write the table metadata");
  }
  return CQiError::Success();
}

// Writes the stage-free parameters for nodeName: the share and its server, a mount directory per
// job, the source prefixes of the entries registered for nodeName, and the table names from
// keyspaceSchemas. With job 812 the mount directory is "/TqCassandraMountDir812".
CQiError CCassandraRestores::buildZelkParameters(const std::string& nodeName, std::string& xml) {
  TQLOG(0, "Zelk Server: %s Zelk share path: %s", mediaAgentHostName.c_str(),
        zelkShareName.c_str());
  const int64_t jobId = restoreClientConfig ? restoreClientConfig->getJobId() : 0;
  DistributedQEL::CassandraZelkRestoreOptions options;
  options.setShareName(zelkShareName);
  options.setServerHost(mediaAgentHostName);
  options.setMountDirectory("/TqCassandraMountDir" + std::to_string(jobId));
  int64_t tunnelingPort = 0;
  // A non-zero tunneling port sends the share through localhost instead of the server host.
  if (TQPlatformInfo().getNumber("Cassandra", "nCassandraZelkTunnelingPort", tunnelingPort) &&
      tunnelingPort != 0) {
    options.setTunnelingPort(tunnelingPort);
    options.setServerHost("localhost");
  }

  std::vector<std::string> prefixes;
  for (const App::CassandraDockerClientMap& entry : nodeMap) {
    // Only entries registered for this node contribute prefixes.
    if (registeredNodeName(entry) != nodeName) continue;
    const std::string sourceName = ClientOf(entry.getSource()).getClientName();
    TQLOG(3, "Node map source: %s target: %s", sourceName.c_str(),
          ClientOf(entry.getTarget()).getClientName().c_str());
    // Without source cluster details the node gets no prefixes, but the call still succeeds.
    if (!sourceConfig) continue;
    for (const App::CassandraNode& node : sourceConfig->clusterNodes) {
      if (ClientOf(node).getClientName() != sourceName) continue;
      // Cluster "prod", data centre "dc1" and source "nodeA" give "prod/dc1/nodeA". Only the first
      // cluster node with that client name counts.
      const std::string prefix =
          sourceConfig->clusterName + "/" + node.getDataCenter() + "/" + sourceName;
      TQLOG(3, "Adding prefix: %s", prefix.c_str());
      prefixes.push_back(prefix);
      break;
    }
  }
  options.setSourcePrefixes(prefixes);

  std::vector<DistributedQEL::CassandraKeyspace> keyspaces;
  for (const auto& schema : keyspaceSchemas) {
    DistributedQEL::CassandraKeyspace keyspace;
    keyspace.setKeyspaceName(schema.first);
    std::vector<DistributedQEL::CassandraTable> tables;
    // Only the table names are sent; the values kept with them are not.
    for (const auto& table : schema.second.tableExists) {
      DistributedQEL::CassandraTable record;
      record.setTableName(table.first);
      tables.push_back(record);
    }
    keyspace.setTables(tables);
    keyspaces.push_back(keyspace);
  }
  options.setKeyspaces(keyspaces);
  if (options.serialize(xml) != 0) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "Failed to write the stage-free parameters");
  }
  TQLOG(3, "Zelk Restore parameters: %s", xml.c_str());
  return CQiError::Success();
}

// Answers a started node with its NodeInit payload. In order it holds the coordinator's name, the
// state file, and the mapping list of every entry registered for that node. Then come the table
// metadata for a recovery and the stage-free parameters for a stage-free restore. Each entry's
// source and target are looked up in the cluster lists, with fallbacks when one is missing. A node
// left with no mapping gets an error instead of a message, and message is set only on success.
CQiError CCassandraRestores::getNodeStartAcknowledgeMessage(DistributedQEL::CNodeInfoPtr& node,
                                                            FrameworkMessagePtr& message) {
  TQ_DEBUG_FUNCTION();
  if (!node) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No node to answer");
  if (!sourceConfig || !destConfig) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The cluster details were not loaded");
  }
  std::vector<DistributedQEL::DINameValue> payload;
  payload.emplace_back("MasterNodeName", TQPI_Focus::getFocusClientName(true).str());
  payload.emplace_back("DistributedQELStateFile", getStateFile());

  std::vector<DistributedQEL::CassandraSourceTargetMapping> mappings;
  for (const App::CassandraDockerClientMap& entry : nodeMap) {
    TQLOG(3, "Source Client [%s]", ClientOf(entry.getSource()).getClientName().c_str());
    // An entry belongs to the node it was registered for.
    if (registeredNodeName(entry) != node->getClientName()) continue;
    std::optional<App::CassandraNode> source =
        FindMappedNode(sourceConfig->clusterNodes, entry.getSource(), " Source Client [%lu] ",
                       " Source instance found ", "Source client found ");
    std::optional<App::CassandraNode> target =
        FindMappedNode(destConfig->clusterNodes, entry.getTarget(), "Dest Client [%lu] ",
                       " Dest Instance found", "Dest Client found ");
    if (!source && target && (useSSTableLoader || !recover)) {
      // A source node the instance no longer lists (a replacement took it
      // out of the ring) is still restored where its tokens play no part:
      // the loader streams each row to the node that owns it now, and a
      // staged restore only writes files. Its record is its client.
      source = SourceOfEntity(entry.getSource());
      if (source) {
        TQLOG(0, "Source node %s is not in the cluster details; restored through %s",
              ClientOf(*source).getClientName().c_str(), ClientOf(*target).getClientName().c_str());
      }
    }
    if (source && !target) {
      TQLOG(0, "Target not set. Setting source into target for inplace restore");
      target = source;
    }
    // An entry whose source can be neither found nor rebuilt is left out.
    if (!source || !target) continue;
    // The tokens handed to the target are those the source node was backed
    // up with: the instance lists the ring of the last backup, which a
    // replacement or a move since the restored one may have changed. One
    // client's entry of nodes in containers joins theirs, so those keep the
    // instance's.
    auto backedUp = backedUpTokens.find(ClientOf(*source).getClientName());
    // Applied only to nodes outside containers, and only when the backed-up tokens differ. The
    // second member of the map value holds the token text.
    if (backedUp != backedUpTokens.end() && source->getAgentInstanceName().empty() &&
        backedUp->second.second != source->getTokens()) {
      TQLOG(0, "Source node %s was backed up with the tokens %s; the instance lists %s",
            ClientOf(*source).getClientName().c_str(), backedUp->second.second.c_str(),
            source->getTokens().c_str());
      source->setTokens(backedUp->second.second);
    }
    DistributedQEL::CassandraSourceTargetMapping mapping;
    mapping.setSource(*source);
    mapping.setTarget(*target);
    mappings.push_back(mapping);
  }
  // Reached when every entry was skipped or none was registered for this node.
  if (mappings.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 13, "Failed to create access node map for cassandra");
  }
  DistributedQEL::CassandraSourceTargetMappingList list;
  list.setMappings(mappings);
  std::string xml;
  if (list.serialize(xml) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 13, "failed to create mapping list");
  }
  TQLOG(0, "SourceTargetMappingList :%s", xml.c_str());
  payload.emplace_back("SourceTargetMappingList", xml);

  if (recover) {
    std::string metadata;
    CQiError e = buildTableMetadata(metadata);
    if (e.IsError()) return e.Push(FXLOC);
    payload.emplace_back("TableMetadata", metadata);
  }
  if (stageFreeRestore) {
    std::string zelk;
    CQiError e = buildZelkParameters(node->getClientName(), zelk);
    if (e.IsError()) return e.Push(FXLOC);
    payload.emplace_back("ZelkRestoreParameters", zelk);
  }

  TQLOG(3, " Sending details ");
  // After the payload is built, a failed allocation is the only thing that stops the message.
  boost::shared_ptr<DistributedQEL::NodeInit> init(new (std::nothrow) DistributedQEL::NodeInit());
  if (!init) return FXErrorUtil::ErrorWin32(FXLOC, 8, "Failed to allocate the node start message");
  init->setValues(payload);
  message = init;
  return CQiError::Success();
}

}  // namespace TQCassandra
