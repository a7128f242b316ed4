/*
 * Implements the backup-side Priam requests of one node: cluster and node descriptions, ring
 * status, schema metadata, flushing memtables into new SSTables, and taking, listing and clearing
 * snapshots. Each handler reads or changes the context's loaded cluster and sets context.changed
 * when the cluster must be saved. Handlers that touch disk first load the node's on-disk state
 * through SimNodeData and work on its SimTableDir folders. Each success reply is a dumped JSON
 * document, and each failure returns SimReply::Fail with the error text.
 */
#include "sim/lib/SimBackupRequests.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/lib/SimFiles.h"
#include "sim/lib/SimNodeData.h"

namespace TqSim {

using nlohmann::json;

namespace {

// Size of the Data.db that a flush writes.
constexpr uint64_t kFlushedDataSize = 2048;

// Joined with commas and no spaces: {"1","2"} gives "1,2", and an empty list gives "".
std::string JoinTokens(const std::vector<std::string>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) out += (i ? "," : "") + tokens[i];
  return out;
}

// A 64-bit hash that xors in each byte and then multiplies, so the same node, table and generation
// always give the same flush seed.
uint64_t Hash(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

SimReply SimBackupRequests::ClusterDetails(SimContext& c) {
  json reply = {{"ClusterName", c.cluster.name}, {"Version", c.cluster.version}};
  return SimReply::Ok(reply.dump());
}

SimReply SimBackupRequests::Status(SimContext& c) {
  json reply = json::array();
  for (auto& n : c.cluster.nodes) {
    // A node still joining is Down for this request; after its last one it
    // is Up.
    std::string status = n.status;
    // Each status request counts a joining node down by one and marks the cluster for saving; at
    // zero only a running node is set Up. With upAfterChecks 2, the first two replies say Down and
    // the third gives the stored status, Up.
    if (n.upAfterChecks > 0) {
      status = "Down";
      if (--n.upAfterChecks == 0 && n.running) n.status = "Up";
      c.changed = true;
    }
    // Every node of the cluster is listed, not only this one, in file order.
    reply.push_back({{"node", n.address},
                     {"state", n.state},
                     {"nodestatus", status},
                     {"data_center", n.dataCenter},
                     {"rack", n.rack},
                     {"token", JoinTokens(n.tokens)},
                     {"hostid", n.hostId}});
  }
  return SimReply::Ok(reply.dump());
}

SimReply SimBackupRequests::GetMeta(SimContext& c) {
  json reply = json::array();
  for (const auto& ks : c.cluster.keyspaces) {
    json tables = json::array();
    for (const auto& t : ks.tables) {
      json table = {
          {"COLUMNSPACE", t.name}, {"ID", t.id}, {"SCHEMA", t.cql}, {"ENCRYPTED", t.encrypted}};
      // Encryption options are added only for encrypted tables.
      if (t.encrypted) {
        table["EncyptionOptions"] = {{"key_file", t.encryption.keyFile},
                                     {"cipher", t.encryption.cipher},
                                     {"strength", t.encryption.strength},
                                     {"key", t.encryption.key},
                                     {"key_id", t.encryption.keyId}};
      }
      tables.push_back(table);
    }
    reply.push_back({{"KEYSPACE", ks.name},
                     {"SCHEMA", ks.cql},
                     {"REPLICATION", ks.replication},
                     {"Tables", tables}});
  }
  return SimReply::Ok(reply.dump());
}

SimReply SimBackupRequests::Info(SimContext& c) {
  SimNodeData data(c.cluster, c.self);
  std::string error;
  // Loaded for the node's settings, such as whether incremental backups are on.
  if (!data.Load(error)) return SimReply::Fail(error);
  json reply = {{"incrementalEnabled", data.settings().incrementalBackups},
                {"ClusterName", c.cluster.name},
                {"Version", c.cluster.version},
                {"HostId", c.self.hostId},
                {"DataCenter", c.self.dataCenter},
                {"Rack", c.self.rack},
                {"Address", c.self.address},
                // nodetool info's "Generation No", under the name Priam's
                // own info reply gives it: what tells this run of the
                // node's Cassandra from its earlier and later ones.
                {"generation_no", c.self.generation}};
  return SimReply::Ok(reply.dump());
}

SimReply SimBackupRequests::Flush(SimContext& c) {
  SimNodeData data(c.cluster, c.self);
  std::string error;
  if (!data.Load(error)) return SimReply::Fail(error);
  int flushed = 0;
  // Each entry is "keyspace.table", split at the first dot. An entry with no dot, or one naming a
  // table no longer in the cluster, is skipped and not counted.
  for (const auto& entry : c.self.unflushed) {
    size_t dot = entry.find('.');
    SimTable* table = dot == std::string::npos
                          ? nullptr
                          : c.cluster.FindTable(entry.substr(0, dot), entry.substr(dot + 1));
    if (!table) continue;  // dropped since
    std::vector<SimTableDir> dirs;
    if (!data.MakeTableDirs(entry.substr(0, dot), *table, dirs, error))
      return SimReply::Fail(error);
    // A flush killed before left nothing the new generation must pass.
    int generation = 0;
    // FinishFlush runs on every data folder of the table before its highest generation is read.
    for (const auto& d : dirs) {
      if (!d.FinishFlush(error)) return SimReply::Fail(error);
      generation = std::max(generation, d.HighestGeneration());
    }
    // The new generation is one past the highest found in any of the table's folders on this node.
    ++generation;
    // Folders take turns by generation: with two data folders, generation 1 goes to the first, 2
    // to the second and 3 back to the first.
    const SimTableDir& dir = dirs[(generation - 1) % dirs.size()];
    SimSSTable written;
    uint64_t seed = Hash(c.self.address + "/" + entry + "/" + std::to_string(generation));
    if (!dir.WriteSSTable(generation, kFlushedDataSize, seed, written, error)) {
      return SimReply::Fail(error);
    }
    // With incremental backups on, the new SSTable is also linked into the table's backups folder.
    if (data.settings().incrementalBackups && !dir.LinkIntoBackups(written, error)) {
      return SimReply::Fail(error);
    }
    ++flushed;
  }
  // Reached only when every entry succeeded; an earlier failure returns with the list intact. The
  // list is cleared even when some entries were skipped, and the cluster is marked changed only
  // when there was something to clear.
  if (!c.self.unflushed.empty()) {
    c.self.unflushed.clear();
    c.changed = true;
  }
  return SimReply::Ok(json{{"flushed", flushed}}.dump());
}

SimReply SimBackupRequests::Snapshot(SimContext& c, const SimRequest& request) {
  const std::string name = request.Param("SnapID");
  // The snapshot name becomes a folder name, so a name containing "/" or equal to "." or ".." is
  // refused with 400, as an empty one is.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return SimReply::Fail("A snapshot needs a valid SnapID", 400);
  }
  std::vector<SimKeyspace*> keyspaces;
  std::vector<std::string> wanted = request.Params("keyspace");
  // No keyspace parameter means every keyspace. Named keyspaces are taken in the given order, and
  // the first unknown one fails the request before anything is written.
  if (wanted.empty()) {
    for (auto& ks : c.cluster.keyspaces) keyspaces.push_back(&ks);
  }
  for (const auto& k : wanted) {
    SimKeyspace* ks = c.cluster.FindKeyspace(k);
    if (!ks) return SimReply::Fail("Keyspace " + k + " does not exist");
    keyspaces.push_back(ks);
  }
  SimNodeData data(c.cluster, c.self);
  std::string error;
  if (!data.Load(error)) return SimReply::Fail(error);
  for (const SimKeyspace* ks : keyspaces) {
    // Every chosen table is checked for the name before any link is made, so an existing snapshot
    // fails the request without leaving part of a new one.
    for (const auto& dir : data.KeyspaceTableDirs(ks->name)) {
      if (dir.HasSnapshot(name)) return SimReply::Fail("Snapshot " + name + " already exists.");
    }
  }
  std::vector<std::pair<const SimKeyspace*, const SimTable*>> tables;
  for (const SimKeyspace* ks : keyspaces) {
    for (const auto& t : ks->tables) tables.emplace_back(ks, &t);
  }
  // Each table's snapshot is its own set of folders: several are linked at
  // once.
  if (!ForEachAtOnce(
          tables.size(),
          [&](size_t i, std::string& failure) {
            const SimTable& t = *tables[i].second;
            // Each table snapshots all of its folders on this node and is given its CREATE TABLE
            // statement.
            return SimTableDir::SnapshotTable(data.TableDirs(tables[i].first->name, t), name, t.cql,
                                              failure);
          },
          error)) {
    return SimReply::Fail(error);
  }
  // "tables" counts the tables snapshotted over all chosen keyspaces.
  return SimReply::Ok(json{{"snapshot", name}, {"tables", tables.size()}}.dump());
}

SimReply SimBackupRequests::ListSnaps(SimContext& c) {
  SimNodeData data(c.cluster, c.self);
  std::string error;
  if (!data.Load(error)) return SimReply::Fail(error);
  std::map<std::string, std::set<std::string>> snapshots;
  for (const auto& dir : data.AllTableDirs()) {
    // A table is named by its folder: "t1-<id>" cut at its last dash gives "t1", and the parent
    // folder names the keyspace. A folder name without a dash is kept whole.
    std::string table = BaseName(dir.path());
    std::string keyspace = BaseName(ParentPath(dir.path()));
    size_t dash = table.rfind('-');
    if (dash != std::string::npos) table.erase(dash);
    // Sets drop repeats, so a table found in several folders is listed once per snapshot, and the
    // names come out sorted.
    for (const auto& s : dir.Snapshots()) snapshots[s].insert(keyspace + "." + table);
  }
  json reply = json::object();
  // An empty object when no folder holds a snapshot.
  for (const auto& s : snapshots) reply[s.first] = s.second;
  return SimReply::Ok(reply.dump());
}

SimReply SimBackupRequests::ClearSnapshot(SimContext& c, const SimRequest& request) {
  const std::string name = request.Param("SnapID");
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return SimReply::Fail("clearsnapshot needs a valid SnapID", 400);
  }
  SimNodeData data(c.cluster, c.self);
  std::string error;
  if (!data.Load(error)) return SimReply::Fail(error);
  std::vector<SimTableDir> dirs;
  // Only folders that hold the snapshot are kept; a name no folder holds clears nothing and still
  // succeeds with tables 0.
  for (auto& dir : data.AllTableDirs()) {
    if (dir.HasSnapshot(name)) dirs.push_back(std::move(dir));
  }
  // The tables' snapshot folders are removed several at once.
  if (!ForEachAtOnce(
          dirs.size(),
          [&](size_t i, std::string& failure) { return dirs[i].ClearSnapshot(name, failure); },
          error)) {
    return SimReply::Fail(error);
  }
  // "tables" counts the folders that held the snapshot.
  return SimReply::Ok(json{{"cleared", name}, {"tables", dirs.size()}}.dump());
}

}  // namespace TqSim
