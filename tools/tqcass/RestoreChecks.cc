/*
 * Holds the checks a restore command makes before it starts a job, and the texts it prints while
 * the job runs and once it ends. BackedUpTables reads which keyspace and table pairs the data
 * backups of a restore would read, and SelectionProblem checks a --keyspace selection against that
 * set. KeptStoppedCoordinator checks whether the target cluster's first node was left stopped.
 * Each check returns an empty string when nothing stops the restore, else the message to show.
 * Lists of names are cut short by ListedNames, which counts the names it does not show.
 */
#include "tools/tqcass/RestoreChecks.h"

#include <algorithm>
#include <map>

#include "platform/index/ArchiveStore.h"
#include "tools/tqcass/CommandSupport.h"

namespace TqCass {

namespace {

// Names listed before the rest is only counted.
constexpr size_t kNamesShown = 20;

// Shows up to kNamesShown names, so a message names at most 20 and counts the rest.
std::string Listed(const std::vector<std::string>& names) {
  return ListedNames(names, kNamesShown);
}

}  // namespace

// For names a, b, c and shown 2 it gives "a, b and 1 more"; no names give "", and a shown of 0
// gives only " and N more".
std::string ListedNames(const std::vector<std::string>& names, size_t shown) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < shown; ++i) {
    text += (i ? ", " : "") + names[i];
  }
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

// An archive store that cannot be opened gives an empty set, just as a backup holding no table
// does.
std::set<std::pair<std::string, std::string>> BackedUpTables(const std::string& suiteHome,
                                                             int64_t backupJob, int64_t toTime) {
  std::set<std::pair<std::string, std::string>> tables;
  CArchiveStore store(suiteHome);
  if (store.Open().IsError()) return tables;
  const RestoreScope scope = RestoreScopeOf(store.Catalog(), backupJob, toTime);
  store.ForEachItem(scope.jobs, [&](const SStoredItem& item) {
    // Folder items are skipped; only files place a table in the set.
    if (item.isDirectory) return CQiError::Success();
    // "/cluster/dc/node/ks/table/file": the keyspace and table are the 4th
    // and 5th components, a file below them.
    std::vector<std::string> parts;
    // Starts past the leading slash and keeps at most six components: "/c/d/n/ks/t/f" gives c, d,
    // n, ks, t, f, so parts[3] is "ks" and parts[4] is "t". A trailing slash leaves an empty last
    // component.
    size_t at = 1;
    while (at <= item.headerPath.size() && parts.size() < 6) {
      const size_t slash = std::min(item.headerPath.find('/', at), item.headerPath.size());
      parts.push_back(item.headerPath.substr(at, slash - at));
      at = slash + 1;
    }
    // Fewer than six components means the file lies above a table folder, so it names no table; an
    // empty keyspace or table name, from a doubled slash, is skipped too.
    if (parts.size() >= 6 && !parts[3].empty() && !parts[4].empty()) {
      tables.insert({parts[3], parts[4]});
    }
    return CQiError::Success();
  });
  return tables;
}

std::string SelectionProblem(const std::vector<std::string>& selection, int64_t backupJob,
                             const std::set<std::pair<std::string, std::string>>& tables) {
  // The map keeps the keyspaces sorted, and each keyspace's tables come out sorted because the set
  // is ordered by its pairs. The messages list them in that order.
  std::map<std::string, std::vector<std::string>> byKeyspace;
  for (const auto& table : tables) byKeyspace[table.first].push_back(table.second);
  const std::string job = "backup job " + std::to_string(backupJob);
  // Returns at the first name that fails, so the names after it are not checked.
  for (const std::string& name : selection) {
    // Everything after the first dot is the table, so "ks.a.b" looks for table "a.b" in keyspace
    // "ks". A name without a dot only needs its keyspace to exist.
    const size_t dot = name.find('.');
    const std::string keyspace = name.substr(0, dot);
    auto found = byKeyspace.find(keyspace);
    if (found == byKeyspace.end()) {
      std::vector<std::string> keyspaces;
      for (const auto& entry : byKeyspace) keyspaces.push_back(entry.first);
      return "--keyspace " + name + ": " + job + " holds no keyspace " + keyspace +
             (keyspaces.empty() ? "; it holds no table at all"
                                : "; it holds the keyspaces " + Listed(keyspaces));
    }
    if (dot == std::string::npos) continue;
    const std::string table = name.substr(dot + 1);
    if (std::find(found->second.begin(), found->second.end(), table) == found->second.end()) {
      return "--keyspace " + name + ": " + job + " holds no table " + table + " of keyspace " +
             keyspace + "; it holds its tables " + Listed(found->second);
    }
  }
  return std::string();
}

std::string KeptStoppedCoordinator(
    const TqHarness::CHarnessState& state, const std::string& targetCluster,
    const std::vector<std::pair<int64_t, std::string>>& keptStopped) {
  // Starts from the harness's own cluster. A targetCluster that FindCluster does not find falls
  // back to it as well.
  std::vector<TqHarness::HarnessNode> nodes = state.nodes;
  std::string cluster = state.clusterName;
  TqHarness::HarnessCluster further;
  if (!targetCluster.empty() && state.FindCluster(targetCluster, further)) {
    nodes = further.nodes;
    cluster = further.name;
  }
  // A cluster without nodes has no coordinator node to check, so no problem is reported.
  if (nodes.empty()) return std::string();
  const std::string& first = nodes.front().name;
  // Only the first node matters, and the message names the first job in keptStopped that left it
  // stopped.
  for (const auto& [job, node] : keptStopped) {
    if (node != first) continue;
    return "Cassandra stays stopped on " + first + ", the first node of " + cluster +
           ", whose Priam runs the restore's coordinator: its start would load files job " +
           std::to_string(job) +
           " placed that could not be removed (tqcass.log names them), so no restore onto " +
           cluster +
           " can run; once they can be removed, the next command that takes the "
           "home's lock removes them and starts the node, and the restore can run again";
  }
  return std::string();
}

std::vector<std::string> StagingLines(const RestorePlan& plan, int64_t jobId, bool inContainers,
                                      bool keepsLoaderCopies) {
  std::vector<std::string> lines;
  // Every line below names the same folder, the staging path followed by the job id.
  const std::string folder = plan.stage + "/" + std::to_string(jobId);
  const std::string where = inContainers ? " inside each node's container" : "";
  if (plan.mode == "staged") {
    lines.push_back("staged: the restored files in " + folder + "/<node>/<keyspace>/<table>" +
                    where);
  }
  // A loader restore gets exactly one of the two lines, kept or removed, depending on
  // keepsLoaderCopies.
  if (plan.mode == "loader" && keepsLoaderCopies) {
    lines.push_back("kept: the SSTable copies staged for sstableloader in " + folder + where +
                    " (registry value Cassandra/nKeepCassandraStagingPath); they are loaded and "
                    "never read again, so they may be removed");
  } else if (plan.mode == "loader") {
    // Each table's folder goes once sstableloader has loaded it; the
    // folders of the nodes and keyspaces above stay, empty.
    lines.push_back("removed: the SSTable copies staged for sstableloader in " + folder + where +
                    ", each table's once loaded; the emptied node and keyspace folders stay");
  }
  // Only staged and loader restores have staged copies of the left-out tables. Here at most 10
  // names are shown, not kNamesShown.
  if (!plan.leftOutTables.empty() && (plan.mode == "staged" || plan.mode == "loader")) {
    // Their staged copies miss the SSTable left out: never loaded, and not
    // to be loaded by hand.
    const bool one = plan.leftOutTables.size() == 1;
    const std::string tables = ListedNames(plan.leftOutTables, 10);
    lines.push_back(plan.mode == "staged"
                        ? "short: the staged copies of " + tables + " in " + folder + where +
                              " lack the SSTable left out of the restore, so loading them would "
                              "not restore " +
                              (one ? "it" : "them") + " whole"
                        : "kept: the staged copies of " + tables + ", left as " +
                              (one ? "it was" : "they were") + ", in " + folder + where +
                              ": never loaded, so they may be removed");
  }
  // Any point-in-time restore adds this line, whatever its mode.
  if (plan.toTime != 0) {
    lines.push_back("kept: the commit logs staged for the replay in " + folder + where +
                    "; the nodes have replayed them, so they may be removed");
  }
  return lines;
}

// Staged and loader are tested before CrossInstance, so a cross-instance restore in either of
// those modes gets that mode's text.
std::string RestoreWaitText(const RestorePlan& plan) {
  if (plan.mode == "staged") {
    return "waiting for the nodes to hand the staged files to the Cassandra user (an owner "
           "change and a pause on each node)";
  }
  if (plan.mode == "loader") {
    return "waiting for the nodes to hand the staged files to the Cassandra user (an owner "
           "change and a pause on each node) and load them with sstableloader";
  }
  if (plan.CrossInstance()) {
    return "waiting for the target nodes to take the files over: an owner change and a pause "
           "on each node, a node that takes over tokens or a dead node's place restarted with "
           "them (pauses around its stop and start), then Cassandra loads the files";
  }
  return "waiting for the nodes to take the files over: an owner change and a pause on each "
         "node, then Cassandra loads the files";
}

}  // namespace TqCass
