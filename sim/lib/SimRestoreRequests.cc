/*
 * Answers a restore's requests against the in-memory cluster model (c.cluster, with the serving
 * node as c.self) and the nodes' files on disk. Each handler reads a query parameter or a JSON
 * body, checks the model, then changes it and sets c.changed when it alters the model. Schema
 * requests make table directories on every node through SimNodeData, while data requests go
 * through SimTableDir and SimTableLoader. Replacing a dead node and changing tokens take two
 * steps: ReplaceDeadNode and ReplaceTokens only write the node's configuration and record pending
 * state in c.self, and Start later applies it. Failures come back as SimReply::Fail, with 400 for
 * malformed requests.
 */
#include "sim/lib/SimRestoreRequests.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "sim/lib/CqlStatement.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimNodeConfig.h"
#include "sim/lib/SimNodeData.h"
#include "sim/lib/SimSystemKeyCopy.h"
#include "sim/lib/SimTableLoader.h"

namespace TqSim {

using nlohmann::json;

namespace {

// Parses the whole body. A parse error, or any JSON value other than an object (an array, a
// string, null), becomes a 400 reply in `failure`, which the caller returns unchanged.
bool ParseBody(const SimRequest& request, json& body, SimReply& failure) {
  try {
    body = json::parse(request.body);
  } catch (const json::exception& e) {
    failure = SimReply::Fail(std::string("The request body is not JSON: ") + e.what(), 400);
    return false;
  }
  if (!body.is_object()) {
    failure = SimReply::Fail("The request body is not a JSON object", 400);
    return false;
  }
  return true;
}

// Only a string value is accepted. A missing key, a number or a null all give the same 400 "no
// text" reply, so numeric fields must be sent quoted.
bool BodyText(const json& body, const char* key, std::string& out, SimReply& failure) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) {
    failure = SimReply::Fail(std::string("The request body has no text \"") + key + "\"", 400);
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// A configuration path names the directory or its cassandra.yaml.
std::string ConfDirOf(const std::string& path) {
  std::string p = path;
  // When the path holds exactly one colon, everything from the colon on is dropped, so "/conf:x"
  // becomes "/conf". A path with two or more colons is kept whole.
  size_t colon = p.find(':');
  if (colon != std::string::npos && p.find(':', colon + 1) == std::string::npos) p.erase(colon);
  // An existing directory is taken as the configuration directory. Anything else, such as
  // ".../cassandra.yaml" or a path that does not exist, yields its parent.
  return IsDir(p) ? p : ParentPath(p);
}

std::string NameHash(const std::string& text) {
  // Folds each byte of the text into a 64-bit value by xor then multiply and seeds SimRandom with
  // the result, so the seed depends only on the cluster, keyspace and table names.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ull;
  return SimRandom(h).Uuid();
}

std::string ReplicationCql(const json& replication) {
  // Renders a parsed replication map as CQL: {"class": "SimpleStrategy", "replication_factor":
  // "3"} becomes "{'class': 'SimpleStrategy', 'replication_factor': '3'}". The class comes first,
  // the other keys follow in the JSON object's iteration order, and each value is read as a
  // string.
  std::string out = "{'class': '" + replication.value("class", std::string()) + "'";
  for (auto it = replication.begin(); it != replication.end(); ++it) {
    if (it.key() != "class") out += ", '" + it.key() + "': '" + it->get<std::string>() + "'";
  }
  return out + "}";
}

// Makes the table's directories on every node.
bool MakeDirsOnNodes(SimContext& c, const std::string& keyspace, const SimTable& table,
                     std::string& error) {
  // Stops at the first node whose data fails to load or whose directories cannot be made.
  // Directories already made on earlier nodes stay.
  for (const auto& n : c.cluster.nodes) {
    SimNodeData data(c.cluster, n);
    std::vector<SimTableDir> dirs;
    if (!data.Load(error) || !data.MakeTableDirs(keyspace, table, dirs, error)) return false;
  }
  return true;
}

// DSE creates a table whose compression encrypts with a system key only
// when the key is there: the key file in the serving node's system key
// folder and its row among the encrypted keys. `keyFile` gets the key
// file's name ("" for a table without encryption).
SimReply CheckEncryptionKey(SimContext& c, const CqlStatement& st, std::string& keyFile) {
  // Takes the quoted value of 'system_key_file' from the statement text, so ... 'system_key_file':
  // 'k1' ... gives "k1". Only the first occurrence counts.
  static const std::regex kKeyFile(R"('system_key_file'\s*:\s*'([^']*)')");
  std::smatch match;
  keyFile.clear();
  // Any flavour other than "dse", or a statement without the option, needs no key and leaves
  // keyFile empty, which the caller reads as an unencrypted table.
  if (c.cluster.flavour != "dse" || !std::regex_search(st.text, match, kKeyFile)) {
    return SimReply::Ok("");
  }
  keyFile = match[1].str();
  // The row must match on key_file; InsertKey adds such rows.
  const bool rowThere =
      std::any_of(c.cluster.encryptedEntries.begin(), c.cluster.encryptedEntries.end(),
                  [&](const json& row) { return row.value("key_file", "") == keyFile; });
  std::string folder, error;
  // A key file name containing a slash counts as missing, and so does a key folder that cannot be
  // found.
  const bool fileThere = SimSystemKeyCopy::KeyFolder(c.self.confDir, folder, error) &&
                         keyFile.find('/') == std::string::npos &&
                         IsFile(JoinPath(folder, keyFile));
  // The message names the missing half. When the file is present, only the row can be absent, so
  // it names the encrypted keys. Otherwise it names the serving node, even when the row is missing
  // too.
  if (!rowThere || !fileThere) {
    return SimReply::Fail("ConfigurationException: cannot create the encrypted table " +
                          st.keyspace + "." + st.name + ": no system key " + keyFile +
                          (fileThere ? " among the encrypted keys" : " on node " + c.self.address));
  }
  return SimReply::Ok("");
}

SimReply ApplyStatement(SimContext& c, const CqlStatement& st, const json& body) {
  std::string error;
  switch (st.kind) {
    case CqlStatement::kCreateKeyspace: {
      // An existing keyspace is a success with IF NOT EXISTS and a failure without it. Either way
      // the model is left untouched.
      if (c.cluster.FindKeyspace(st.keyspace)) {
        if (st.ifNotExists) return SimReply::Ok("Success");
        return SimReply::Fail("Keyspace " + st.keyspace + " already exists");
      }
      SimKeyspace ks;
      ks.name = st.keyspace;
      ks.replication = st.replication;
      ks.cql = st.text + ";";
      auto replication = body.find("ReplicationString");
      // ReplicationString overrides the statement's replication unless Maintainreplication is the
      // number 1. The CQL is then rebuilt from the new map with durable_writes = true, so other
      // options of the original statement are not kept.
      bool keep = body.value("Maintainreplication", 0) == 1;
      if (!keep && replication != body.end() && replication->is_string()) {
        json map;
        if (!CqlStatement::ParseMap(replication->get<std::string>(), map, error) ||
            !map.contains("class")) {
          return SimReply::Fail("Invalid ReplicationString: " + replication->get<std::string>(),
                                400);
        }
        ks.replication = map;
        ks.cql = "CREATE KEYSPACE " + ks.name + " WITH replication = " + ReplicationCql(map) +
                 "  AND durable_writes = true;";
      }
      c.cluster.keyspaces.push_back(ks);
      c.changed = true;
      return SimReply::Ok("Success");
    }
    case CqlStatement::kCreateTable:
    case CqlStatement::kCreateView: {
      // Tables and views are stored alike, as tables of their keyspace, once the keyspace check,
      // the duplicate check and the encryption-key check pass.
      SimKeyspace* ks = c.cluster.FindKeyspace(st.keyspace);
      if (!ks) return SimReply::Fail("Keyspace " + st.keyspace + " does not exist");
      if (c.cluster.FindTable(st.keyspace, st.name)) {
        if (st.ifNotExists) return SimReply::Ok("Success");
        return SimReply::Fail("Table " + st.keyspace + "." + st.name + " already exists");
      }
      std::string keyFile;
      SimReply keyCheck = CheckEncryptionKey(c, st, keyFile);
      if (keyCheck.status != 200) return keyCheck;
      SimTable table;
      table.name = st.name;
      // A statement that carries its own id keeps it. Otherwise the id is derived from
      // "<cluster>/<keyspace>/<table>".
      table.id =
          st.id.empty() ? NameHash(c.cluster.name + "/" + st.keyspace + "/" + st.name) : st.id;
      table.cql = st.text + ";";
      table.encrypted = !keyFile.empty();
      table.encryption.keyFile = keyFile;
      // The table enters the model and c.changed is set before any directory is made, so when
      // making a directory fails, the error reply comes back with the table already in the model.
      ks->tables.push_back(table);
      c.changed = true;
      if (!MakeDirsOnNodes(c, st.keyspace, table, error)) return SimReply::Fail(error);
      return SimReply::Ok("Success");
    }
    // Other CREATE statements are accepted without changing anything. Only statements of no known
    // kind reach the syntax error below.
    case CqlStatement::kCreateOther:
      return SimReply::Ok("Success");
    case CqlStatement::kOther:
      break;
  }
  return SimReply::Fail("SyntaxException: unsupported statement: " + st.text);
}

// The name of the snapshot a truncation makes on one node,
// "truncated-<milliseconds since 1970>-<table>", a millisecond later while
// one of the node's folders holds it already.
std::string TruncationSnapshotName(const std::vector<SimTableDir>& dirs, const std::string& table) {
  // If the clock reads 5000 ms and a folder already holds "truncated-5000-users", the loop tries
  // 5001 next and returns "truncated-5001-users" once no folder has that name.
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  for (;; ++ms) {
    const std::string name = "truncated-" + std::to_string(ms) + "-" + table;
    bool taken = false;
    for (const SimTableDir& dir : dirs) taken = taken || dir.HasSnapshot(name);
    if (!taken) return name;
  }
}

}  // namespace

SimReply SimRestoreRequests::CheckExistance(SimContext& c, const SimRequest& request) {
  const std::string keyspace = request.Param("keyspace");
  if (keyspace.empty()) return SimReply::Fail("checkExistance needs a keyspace", 400);
  // When a table parameter is present, only the table is looked up. The keyspace alone is checked
  // only when no table is named.
  bool exists = request.Has("table")
                    ? c.cluster.FindTable(keyspace, request.Param("table")) != nullptr
                    : c.cluster.FindKeyspace(keyspace) != nullptr;
  return SimReply::Ok(exists ? "0" : "1");
}

SimReply SimRestoreRequests::ExecuteCql(SimContext& c, const SimRequest& request) {
  json body;
  SimReply failure;
  std::string schema;
  if (!ParseBody(request, body, failure) || !BodyText(body, "Schema", schema, failure)) {
    return failure;
  }
  std::vector<std::string> statements = CqlStatement::Split(schema);
  if (statements.empty()) return SimReply::Fail("No statement to execute", 400);
  // Statements run in order, and the first failing one ends the request. Those before it stay
  // applied, since each change is made in the model as it goes.
  for (const auto& text : statements) {
    CqlStatement st;
    std::string error;
    if (!CqlStatement::Parse(text, st, error)) return SimReply::Fail("SyntaxException: " + error);
    SimReply r = ApplyStatement(c, st, body);
    if (r.status != 200) return r;
  }
  return SimReply::Ok("Success");
}

SimReply SimRestoreRequests::InsertKey(SimContext& c, const SimRequest& request) {
  json body;
  SimReply failure;
  if (!ParseBody(request, body, failure)) return failure;
  json row = json::object();
  // All five fields are required as strings. The first missing one fails the request before any
  // row changes.
  for (const char* key : {"key_file", "key", "cipher", "strength", "key_id"}) {
    std::string value;
    if (!BodyText(body, key, value, failure)) return failure;
    row[key] = value;
  }
  auto& rows = c.cluster.encryptedEntries;
  // Every row with the same key_id is dropped before the new one is appended, so a repeated insert
  // replaces its row instead of duplicating it. Rows are matched on key_id only.
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const json& r) { return r.value("key_id", "") == row["key_id"]; }),
             rows.end());
  rows.push_back(row);
  c.changed = true;
  return SimReply::Ok("Success");
}

SimReply SimRestoreRequests::TruncateTable(SimContext& c, const SimRequest& request) {
  json body;
  SimReply failure;
  std::string keyspace, tableName;
  if (!ParseBody(request, body, failure) || !BodyText(body, "keyspace", keyspace, failure) ||
      !BodyText(body, "table", tableName, failure)) {
    return failure;
  }
  SimTable* table = c.cluster.FindTable(keyspace, tableName);
  if (!table) return SimReply::Fail("Table " + keyspace + "." + tableName + " does not exist");
  // Every node must be running. This check comes before any snapshot or removal, so a down node
  // leaves all nodes untouched.
  for (const auto& n : c.cluster.nodes) {
    if (!n.running) {
      return SimReply::Fail("Cannot truncate " + keyspace + "." + tableName + ": node " +
                            n.address + " is down");
    }
  }
  std::string error;
  std::vector<SimTableDir> dirs;
  const std::string unflushed = keyspace + "." + tableName;
  for (auto& n : c.cluster.nodes) {
    SimNodeData data(c.cluster, n);
    if (!data.Load(error)) return SimReply::Fail(error);
    std::vector<SimTableDir> nodeDirs = data.TableDirs(keyspace, *table);
    // Cassandra's auto_snapshot (on by default, "auto_snapshot: false" in
    // the node's cassandra.yaml turns it off): each node first links the
    // table's live SSTables into snapshots/truncated-<ms>-<table>/, its
    // clock's time of the truncation, which stays until cleared by hand.
    SimNodeSettings settings;
    std::string unread;
    // A node without a configuration directory, or whose cassandra.yaml cannot be read, is treated
    // as having auto_snapshot on.
    const bool autoSnapshot = n.confDir.empty() ||
                              !SimNodeConfig(n.confDir).Read(settings, unread) ||
                              settings.autoSnapshot;
    if (autoSnapshot &&
        !SimTableDir::SnapshotTable(nodeDirs, TruncationSnapshotName(nodeDirs, tableName),
                                    table->cql, error)) {
      return SimReply::Fail(error);
    }
    // The rows in the node's memtables go with the truncation: no later
    // flush writes them.
    const auto kept = std::remove(n.unflushed.begin(), n.unflushed.end(), unflushed);
    // std::remove moved every entry naming this table to the tail. c.changed is set only when at
    // least one entry was found.
    if (kept != n.unflushed.end()) {
      n.unflushed.erase(kept, n.unflushed.end());
      c.changed = true;
    }
    // Directories of all nodes are gathered first, so removal starts only after every node's
    // snapshot has succeeded.
    for (auto& dir : nodeDirs) dirs.push_back(std::move(dir));
  }
  // The nodes remove their SSTables each on its own, as Cassandra's do.
  if (!SimTableDir::RemoveLiveEach(dirs, error)) return SimReply::Fail(error);
  return SimReply::Ok("Success");
}

SimReply SimRestoreRequests::ReplaceTokens(SimContext& c, const SimRequest& request) {
  json body;
  SimReply failure;
  std::string confPath, tokens, replace;
  if (!ParseBody(request, body, failure) || !BodyText(body, "ConfPath", confPath, failure) ||
      !BodyText(body, "Tokens", tokens, failure) || !BodyText(body, "Replace", replace, failure)) {
    return failure;
  }
  std::vector<std::string> wanted = SplitList(tokens, ',');
  if (wanted.empty()) return SimReply::Fail("No tokens given", 400);
  std::set<std::string> have(c.self.tokens.begin(), c.self.tokens.end());
  std::string error;
  // Tokens are compared as sets, so order and repeats do not matter: "3,1,1" matches a node
  // holding tokens 1 and 3.
  if (std::set<std::string>(wanted.begin(), wanted.end()) == have) {
    // The node's own tokens: a change asked before and not taken yet (no
    // start since) is put back, in the configuration too.
    if (!c.self.pendingTokens.empty()) {
      if (!SimNodeConfig(ConfDirOf(confPath)).SetInitialTokens(wanted, error)) {
        return SimReply::Fail(error);
      }
      c.self.pendingTokens.clear();
      c.changed = true;
    }
    return SimReply::Ok("NotRequired");
  }
  // Otherwise initial_token is rewritten in the configuration named by ConfPath. pendingTokens is
  // recorded only if that write succeeds, and Start later moves it into tokens.
  if (!SimNodeConfig(ConfDirOf(confPath)).SetInitialTokens(wanted, error)) {
    return SimReply::Fail(error);
  }
  c.self.pendingTokens = wanted;
  c.changed = true;
  return SimReply::Ok("Tokens replaced");
}

SimReply SimRestoreRequests::ReplaceDeadNode(SimContext& c, const SimRequest& request) {
  const std::string confPath = request.Param("confpath");
  const std::string dead = request.Param("nodename");
  if (dead.empty()) return SimReply::Fail("replaceDeadNode needs a nodename", 400);
  SimNode* node = c.cluster.FindNode(dead);
  if (!node) return SimReply::Fail("Node " + dead + " is not in the ring");
  // Only a node the model marks "Down" may be replaced. A running node or an unknown address fails
  // before any file changes.
  if (node->status != "Down") return SimReply::Fail("Node " + dead + " is not down");
  std::string error;
  // Without confpath, the serving node's own configuration directory is used.
  if (!SimNodeConfig(ConfDirOf(confPath.empty() ? c.self.confDir : confPath))
           .SetReplaceAddress(dead, error)) {
    return SimReply::Fail(error);
  }
  // Start reads `replacing` to take over the dead node's place.
  c.self.replacing = dead;
  c.changed = true;
  return SimReply::Ok("Success");
}

namespace {

// Cassandra's gossip generation for a run that starts now: the current
// second, or one more than the run before when that is not later (a start
// loads what its data folders hold, whether or not the node ran already).
int64_t NextGeneration(int64_t previous) {
  // With previous 100 and a current second of 90, the result is 101; with a current second of 150,
  // it is 150. The generation therefore rises on each start even when the clock goes back.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  return now > previous ? now : previous + 1;
}

}  // namespace

SimReply SimRestoreRequests::Stop(SimContext& c) {
  // A node that is already stopped and marked "Down" is left as it is, without setting c.changed.
  if (c.self.running || c.self.status != "Down") {
    c.self.running = false;
    c.self.status = "Down";
    c.changed = true;
  }
  return SimReply::Ok("Success");
}

SimReply SimRestoreRequests::Start(SimContext& c) {
  std::string error;
  if (!c.self.replacing.empty()) {
    const std::string dead = c.self.replacing;
    auto it = std::find_if(c.cluster.nodes.begin(), c.cluster.nodes.end(),
                           [&](const SimNode& n) { return n.address == dead; });
    std::vector<std::string> deadTokens;
    // The replacement goes ahead only when the dead node is still in the ring and is a different
    // entry from this node. Otherwise the replace_address option is cleared below and a plain
    // start follows.
    if (it != c.cluster.nodes.end() && &*it != &c.self) {
      deadTokens = it->tokens;
      // Erasing may move this node in the vector; find it again by address.
      const std::string self = c.self.address;
      // Erasing shifts the later entries of the vector, so c.self may no longer refer to this
      // node; from here on `me` is used.
      c.cluster.nodes.erase(it);
      SimNode* me = c.cluster.FindNode(self);
      if (!me) return SimReply::Fail("Node " + self + " left the ring");
      // replace_address is taken out of cassandra-env.sh so that a later start does not replace
      // the node again.
      if (!SimNodeConfig(me->confDir).SetReplaceAddress("", error)) return SimReply::Fail(error);
      me->replacing.clear();
      // The node takes the dead node's tokens; if the dead node had none, the node keeps its own.
      if (!deadTokens.empty()) me->tokens = deadTokens;
      me->running = true;
      me->generation = NextGeneration(me->generation);
      me->status = "Up";
      me->state = "Normal";
      c.changed = true;
      // Cassandra loads every SSTable of its data directories at start.
      if (!SimTableLoader::MakeLive(c.cluster, *me, {}, false, error)) return SimReply::Fail(error);
      return SimReply::Ok("Success");
    }
    if (!SimNodeConfig(c.self.confDir).SetReplaceAddress("", error)) return SimReply::Fail(error);
    c.self.replacing.clear();
  }
  // A token change asked through ReplaceTokens takes effect only here, at start.
  if (!c.self.pendingTokens.empty()) {
    c.self.tokens = c.self.pendingTokens;
    c.self.pendingTokens.clear();
  }
  c.self.running = true;
  c.self.generation = NextGeneration(c.self.generation);
  c.self.status = "Up";
  c.self.state = "Normal";
  c.changed = true;
  if (!SimTableLoader::MakeLive(c.cluster, c.self, {}, false, error)) return SimReply::Fail(error);
  return SimReply::Ok("Success");
}

SimReply SimRestoreRequests::Refresh(SimContext& c, const SimRequest& request) {
  // Each named keyspace must exist. An unknown one fails the request before any file is made live.
  std::vector<std::string> keyspaces = SplitList(request.Param("keyspaces"), ',');
  for (const auto& k : keyspaces) {
    if (!c.cluster.FindKeyspace(k)) return SimReply::Fail("Keyspace " + k + " does not exist");
  }
  // The files placed in the node's table directories become live.
  std::string error;
  if (!SimTableLoader::MakeLive(c.cluster, c.self, keyspaces, true, error))
    return SimReply::Fail(error);
  return SimReply::Ok("Success");
}

SimReply SimRestoreRequests::ExecuteBatch(SimContext& c, const SimRequest& request) {
  json body;
  SimReply failure;
  std::string directory;
  if (!ParseBody(request, body, failure) || !BodyText(body, "directory", directory, failure)) {
    return failure;
  }
  // Only the exact property value "true" narrows the load to this node's data centre.
  return SimTableLoader::Load(c, directory, c.Property("priam.ignore.nodes") == "true");
}

}  // namespace TqSim
