/*
 * Finds the snapshot folders that a restore's truncation left, by walking each node's data
 * directories. The walk goes keyspace folder, then table folder, then its "snapshots" folder. A
 * folder is kept when its name parses as truncated-<ms>-<table>, when "<keyspace>.<table>" is
 * among the truncated tables, and when its time falls within the [from, to] seconds. Kept folders
 * are totalled per table in a sorted map, and the lines are built from that map: a summary, one
 * line per table, and advice. When nothing matches, a single line says so instead.
 */
#include "tools/tqcass/TruncationSnapshots.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/RestoreChecks.h"

namespace TqCass {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "truncated-";

// The time (milliseconds) and table of a truncation snapshot's name; false
// for any other name.
bool ParseName(const std::string& name, int64_t& ms, std::string& table) {
  // The name must begin with "truncated-".
  if (name.rfind(kPrefix, 0) != 0) return false;
  const size_t at = std::string(kPrefix).size();
  const size_t dash = name.find('-', at);
  // The digits must be nonempty and at most 18 long, so stoll cannot overflow int64, and a table
  // part must follow. For example, "truncated-1234-users" gives ms=1234 and table "users". The
  // table is everything after the first dash, dashes included.
  if (dash == std::string::npos || dash == at || dash - at > 18 || dash + 1 >= name.size()) {
    return false;
  }
  const std::string digits = name.substr(at, dash - at);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  ms = std::stoll(digits);
  table = name.substr(dash + 1);
  return true;
}

// The bytes of the regular files of a snapshot folder (no link followed).
uint64_t BytesOf(const fs::path& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  // Any iteration error ends the walk and returns the bytes counted so far. lstat does not follow
  // links, so symlinks are not counted, and subfolders are not entered.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  return bytes;
}

// Totals per "ks.table". `folders` counts every folder found, even a name repeated on several
// nodes, while `names` keeps each name once.
struct Left {
  std::set<std::string> names;
  std::set<std::string> nodes;
  size_t folders = 0;
  uint64_t bytes = 0;
};

}  // namespace

std::vector<std::string> TruncationSnapshotLines(const std::vector<TqHarness::HarnessNode>& nodes,
                                                 const std::vector<std::string>& truncatedTables,
                                                 int64_t from, int64_t to) {
  std::vector<std::string> lines;
  // With no truncated tables the result is empty, without even the "no snapshot" line.
  if (truncatedTables.empty()) return lines;
  const std::set<std::string> truncated(truncatedTables.begin(), truncatedTables.end());
  std::map<std::string, Left> byTable;
  for (const TqHarness::HarnessNode& node : nodes) {
    for (const std::string& dataDir : node.dataDirs) {
      std::error_code ec;
      // A missing or unreadable folder at any level is skipped quietly.
      for (auto ks = fs::directory_iterator(dataDir, ec); !ec && ks != fs::directory_iterator();
           ks.increment(ec)) {
        std::error_code e;
        if (!ks->is_directory(e)) continue;
        for (auto table = fs::directory_iterator(ks->path(), e);
             !e && table != fs::directory_iterator(); table.increment(e)) {
          std::error_code s;
          const fs::path snapshots = table->path() / "snapshots";
          for (auto snapshot = fs::directory_iterator(snapshots, s);
               !s && snapshot != fs::directory_iterator(); snapshot.increment(s)) {
            int64_t ms = 0;
            std::string name;
            const std::string folder = snapshot->path().filename().string();
            // The key joins the keyspace folder's name with the table named in the snapshot, not
            // with the table folder's name.
            const std::string key = ks->path().filename().string() + ".";
            // The kept range is ms in [from*1000, (to+1)*1000), so the whole second `to` counts:
            // from=10 and to=12 keep 10000 through 12999.
            if (!ParseName(folder, ms, name) || !truncated.count(key + name) || ms < from * 1000 ||
                ms >= (to + 1) * 1000) {
              continue;
            }
            Left& left = byTable[key + name];
            left.names.insert(folder);
            left.nodes.insert(node.name);
            ++left.folders;
            left.bytes += BytesOf(snapshot->path());
          }
        }
      }
    }
  }
  auto bytes = [](uint64_t n) {
    return TqHarness::CProgressReporter::FormatBytes(static_cast<double>(n));
  };
  if (byTable.empty()) {
    lines.push_back(
        "the truncation left no snapshot of the tables (Cassandra's auto_snapshot is off): what "
        "they held just before this restore is gone but for what backups stored");
    return lines;
  }
  size_t folders = 0;
  uint64_t total = 0;
  // The union counts a node once even when it holds snapshots of several tables.
  std::set<std::string> nodesWith;
  for (const auto& table : byTable) {
    folders += table.second.folders;
    total += table.second.bytes;
    nodesWith.insert(table.second.nodes.begin(), table.second.nodes.end());
  }
  lines.push_back("the truncation left Cassandra's snapshots of the truncated tables: " +
                  std::to_string(folders) + " folder" + (folders == 1 ? "" : "s") + " on " +
                  std::to_string(nodesWith.size()) + " node" + (nodesWith.size() == 1 ? "" : "s") +
                  " holding " + bytes(total));
  // Tables come out in the map's sorted order, and each table's names and nodes come out sorted
  // from their sets.
  for (const auto& table : byTable) {
    const std::vector<std::string> names(table.second.names.begin(), table.second.names.end());
    const std::vector<std::string> on(table.second.nodes.begin(), table.second.nodes.end());
    lines.push_back("  " + table.first + ": " + ListedNames(names, 3) + " on " +
                    ListedNames(on, 10) + ", " + bytes(table.second.bytes));
  }
  lines.push_back(
      "they hold the tables as they were just before this restore, on each node the only copy "
      "of what no backup stored; no backup or restore needs them: clear them (nodetool "
      "clearsnapshot -t <name>) once that is not wanted back");
  return lines;
}

}  // namespace TqCass
