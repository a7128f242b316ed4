/*
 * Works out which simulated nodes hold a keyspace from its replication map, and brings SSTable
 * files Cassandra did not write into its table directories. Load takes the keyspace and table from
 * the folder's path. For each running holder it loads the node's data folders, picks a generation
 * above every one in use, imports into the first folder and, with incremental backups on, links
 * the added SSTables into backups/. MakeLive makes placed SSTables live for a refresh or a start.
 */
#include "sim/lib/SimTableLoader.h"

#include <algorithm>
#include <cstdlib>

#include "sim/lib/SimFiles.h"
#include "sim/lib/SimNodeData.h"

namespace TqSim {

std::vector<const SimNode*> SimTableLoader::Holders(const SimCluster& cluster,
                                                    const SimKeyspace& keyspace,
                                                    const std::string& localDataCentre) {
  const std::string strategy = keyspace.replication.value("class", std::string());
  // A substring match, so both a short and a fully qualified class name count as per data centre.
  const bool perDataCentre = strategy.find("NetworkTopologyStrategy") != std::string::npos;
  std::vector<const SimNode*> out;
  for (const auto& node : cluster.nodes) {
    if (!localDataCentre.empty() && node.dataCenter != localDataCentre) continue;
    if (perDataCentre) {
      auto factor = keyspace.replication.find(node.dataCenter);
      // The factor must be a JSON string that atoi reads as above 0: a missing entry, a numeric
      // JSON value, "0" or text that is not a number leaves the data centre out.
      if (factor == keyspace.replication.end() || !factor->is_string() ||
          std::atoi(factor->get<std::string>().c_str()) <= 0) {
        continue;
      }
    }
    out.push_back(&node);
  }
  return out;
}

SimReply SimTableLoader::Load(SimContext& c, const std::string& directory, bool localOnly) {
  if (!IsDir(directory)) return SimReply::Fail("Directory " + directory + " does not exist");
  std::string tableName = BaseName(directory);
  const std::string keyspaceName = BaseName(ParentPath(directory));
  size_t dash = tableName.rfind('-');
  // The suffix is cut only when exactly 32 characters follow the last dash, so a table named
  // "my-table" keeps its name.
  if (dash != std::string::npos && tableName.size() - dash - 1 == 32) tableName.erase(dash);
  const SimKeyspace* keyspace = c.cluster.FindKeyspace(keyspaceName);
  const SimTable* table = c.cluster.FindTable(keyspaceName, tableName);
  if (!keyspace || !table) {
    return SimReply::Fail("Table " + keyspaceName + "." + tableName + " does not exist");
  }
  std::string error;
  int loaded = 0, nodes = 0;
  for (const SimNode* n : Holders(c.cluster, *keyspace, localOnly ? c.self.dataCenter : "")) {
    // A holder that is down is skipped rather than failing the load.
    if (!n->running) continue;
    SimNodeData data(c.cluster, *n);
    std::vector<SimTableDir> dirs;
    if (!data.Load(error) || !data.MakeTableDirs(keyspaceName, *table, dirs, error)) {
      return SimReply::Fail(error);
    }
    if (dirs.empty()) return SimReply::Fail("Node " + n->address + " has no data directory");
    int next = 1;
    // The maximum is taken over every folder. With highest generations 4 and 7, next is 8, so no
    // imported generation repeats one in any of the node's folders.
    for (const auto& d : dirs) next = std::max(next, d.HighestGeneration() + 1);
    int imported = 0;
    std::vector<SimSSTable> added;
    if (!dirs.front().Import(directory, next, imported, error, &added)) {
      return SimReply::Fail(error);
    }
    // Streamed SSTables go into backups/ as flushed ones do.
    if (data.settings().incrementalBackups && !dirs.front().LinkAddedIntoBackups(added, error)) {
      return SimReply::Fail(error);
    }
    // Sums over nodes: 3 SSTables into 2 nodes reports 6.
    loaded += imported;
    ++nodes;
  }
  return SimReply::Ok("Loaded " + std::to_string(loaded) + " SSTables from " + directory +
                      " into " + std::to_string(nodes) + " nodes");
}

bool SimTableLoader::MakeLive(const SimCluster& cluster, const SimNode& node,
                              const std::vector<std::string>& keyspaces, bool refresh,
                              std::string& error) {
  SimNodeData data(cluster, node);
  if (!data.Load(error)) return false;
  std::vector<SimTableDir> dirs;
  if (keyspaces.empty()) {
    dirs = data.AllTableDirs();
  } else {
    for (const auto& ks : keyspaces) {
      for (auto& d : data.KeyspaceTableDirs(ks)) dirs.push_back(std::move(d));
    }
  }
  // A refresh adds what it loads to backups/ as a flush does; a start loads
  // what the node held and adds nothing.
  const bool link = refresh && data.settings().incrementalBackups;
  for (const auto& d : dirs) {
    std::vector<SimSSTable> added;
    // The first failure returns at once, and directories already handled stay live.
    if (!d.MakeAllLive(error, link ? &added : nullptr)) return false;
    if (link && !d.LinkAddedIntoBackups(added, error)) return false;
  }
  return true;
}

}  // namespace TqSim
