// "tqcass damage": simulates lost data by removing the live SSTables of a
// keyspace or table, or every keyspace, on chosen nodes (snapshots and
// incremental backup folders stay).

#include <cstdio>
#include <filesystem>

#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimTableDir.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/CommandTable.h"

namespace TqCass {

namespace fs = std::filesystem;

namespace {

// Removes the live SSTables of chosen table folders on chosen nodes and reports how many files
// went. DamageData loads the cluster file, turns the selection into table folders relative to a
// data folder, and asks each matching folder's SimTableDir to remove its live files. It counts
// removed files as the drop in regular files directly in each folder, so files in subfolders are
// never counted. CDamageCommand checks its options, calls DamageData, and with --down then marks
// the named node stopped and Down in the cluster. The factory at the end hands the command out.
size_t FilesIn(const std::string& folder) {
  size_t files = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto& entry = *it;
    std::error_code e;
    if (entry.is_regular_file(e)) ++files;
  }
  return files;
}

}  // namespace

// An empty selection matches every keyspace and an empty nodeName every node. Returns kUsage when
// nothing matches and kFailed when there is no cluster or a removal fails.
int DamageData(TqHarness::CJobHarness& harness, const std::string& selection,
               const std::string& nodeName) {
  const TqHarness::CHarnessState& state = harness.State();
  if (!state.HasCluster()) {
    CCommandContext::Fail("no cluster in " + harness.Home() + ": run tqcass cluster first");
    return kFailed;
  }
  TqSim::SimClusterFile file(state.clusterFile);
  TqSim::SimCluster cluster;
  std::string text;
  if (!file.Load(cluster, text)) {
    CCommandContext::Fail(text);
    return kFailed;
  }
  // Splitting at the first dot: "ks1.t2" gives keyspace "ks1" and table "t2". "ks1" has no dot, so
  // substr(0, npos) keeps all of it and the table is "", meaning every table of ks1.
  const size_t dot = selection.find('.');
  const std::string keyspaceName = selection.substr(0, dot);
  const std::string tableName = dot == std::string::npos ? "" : selection.substr(dot + 1);
  // The table folders that lose their SSTables, relative to a data folder.
  std::vector<std::string> tableDirs;
  for (const TqSim::SimKeyspace& keyspace : cluster.keyspaces) {
    if (!keyspaceName.empty() && keyspace.name != keyspaceName) continue;
    for (const TqSim::SimTable& table : keyspace.tables) {
      if (!tableName.empty() && table.name != tableName) continue;
      tableDirs.push_back(keyspace.name + "/" + TqSim::TableDirName(table));
    }
  }
  // An empty list means the selection named no keyspace or table of the cluster. This is reported
  // before any node is touched, so nothing is removed.
  if (tableDirs.empty()) {
    CCommandContext::Fail(std::string("the cluster has no ") +
                          (tableName.empty() ? "keyspace " : "table ") + selection);
    return kUsage;
  }
  // A node counts as soon as its name matches, even when none of its data folders holds a selected
  // table.
  int nodes = 0;
  size_t files = 0;
  for (const TqHarness::HarnessNode& node : state.nodes) {
    if (!nodeName.empty() && node.name != nodeName) continue;
    ++nodes;
    for (const std::string& dataDir : node.dataDirs) {
      for (const std::string& tableDir : tableDirs) {
        const TqSim::SimTableDir dir((fs::path(dataDir) / tableDir).string(),
                                     TqSim::SimTableDir::FormatForVersion(cluster.version));
        std::error_code ec;
        // A table folder that is absent from one data folder is skipped rather than failed,
        // because a node's tables may sit in any of its data folders.
        if (!fs::is_directory(dir.path(), ec)) continue;
        // The count before removal minus the count after gives what RemoveLive deleted. For
        // example, 6 files before and 2 after adds 4 to files.
        files += FilesIn(dir.path());
        // A failure stops the walk at once. Files already removed in earlier folders stay removed,
        // and the partial count is not printed.
        if (!dir.RemoveLive(text)) {
          CCommandContext::Fail(text);
          return kFailed;
        }
        files -= FilesIn(dir.path());
      }
    }
  }
  // This check comes after the walk. An unknown node made every iteration skip, so nothing was
  // removed before this usage error.
  if (nodes == 0) {
    CCommandContext::Fail("the cluster has no node " + nodeName);
    return kUsage;
  }
  std::printf("removed %zu files of %zu tables on %d nodes\n", files, tableDirs.size(), nodes);
  return kOk;
}

namespace {

class CDamageCommand : public CTqcassCommand {
 public:
  const char* Name() const override { return "damage"; }
  const char* Summary() const override {
    return "Simulate lost data: remove a keyspace's or table's SSTables, or all of a node's data";
  }
  void Define(CLI::App& command) override {
    command.add_option("--keyspace", keyspace_,
                       "The keyspace or keyspace.table that loses data (default every keyspace "
                       "of --node; one of the two is needed)");
    command.add_option("--node", node_, "The node that loses data (default every node)");
    command.add_flag("--down", down_,
                     "The node is dead as well: its Cassandra stops and the ring reports it Down");
  }
  // An empty string means the options are acceptable. Table names are checked only when --keyspace
  // is given.
  std::string CheckOptions() const override {
    if (keyspace_.empty() && node_.empty()) return "name a --keyspace, a --node or both";
    if (down_ && node_.empty()) return "--down: name the --node that died";
    if (!keyspace_.empty()) {
      const std::string problem = CheckTableName(keyspace_);
      if (!problem.empty()) return "--keyspace: " + problem;
    }
    return std::string();
  }
  // The node is marked down only after its data was damaged successfully. CheckOptions guarantees
  // that --down comes with --node, and a kOk status means some node matched, so the loop finds an
  // address.
  int Run(CCommandContext& context) override {
    const int status = DamageData(context.Harness(), keyspace_, node_);
    if (status != kOk || !down_) return status;
    std::string address;
    for (const auto& node : context.Harness().State().nodes) {
      if (node.name == node_) address = node.address;
    }
    // The edit goes through the harness so the stopped state is stored in the cluster file that
    // later commands load.
    const CQiError error = context.Harness().EditCluster([&address](TqSim::SimCluster& cluster) {
      TqSim::SimNode* node = cluster.FindNode(address);
      if (node == nullptr) return;
      node->running = false;
      node->status = "Down";
    });
    if (!CCommandContext::Check(error)) return kFailed;
    std::printf("node %s (%s) is down\n", node_.c_str(), address.c_str());
    return kOk;
  }

 private:
  std::string keyspace_;
  std::string node_;
  bool down_ = false;
};

}  // namespace

std::unique_ptr<CTqcassCommand> MakeDamageCommand() {
  return std::unique_ptr<CTqcassCommand>(new CDamageCommand());
}

}  // namespace TqCass
