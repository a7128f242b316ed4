// A restore whose backup holds one damaged stored SSTable piece (a flipped
// byte in node2's Data.db of ks1.t1), in each mode a user can pick: the
// table of that SSTable is left as it was on every node (not truncated,
// nothing of the restore loaded into it) and named with what to do, while
// every other table is restored as the mode restores it, no SSTable live
// twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "DataFilesSupport.h"
#include "SSTableContents.h"
#include "TqcassTestSupport.h"
#include "platform/index/ArchiveStore.h"
#include "support/StoredPieceDamage.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::DataFiles;
using tqcasstest::Outcome;

const std::string kDamagedTable = "ks1.t1";

// What a mode makes of the tables it restores but the damaged one.
enum class Others {
  kAsBackedUp,  // truncated, then each node holds the backup's SSTables exactly
  kBesideOwn,   // not truncated: what each node held, and every backed-up SSTable it lacked
  kLoaded,      // sstableloader: what each node held, and every node's backed-up SSTables
  kStaged,      // the live tables as they were; the staging folder holds the backup's
};

struct DamagedCase {
  const char* name;
  const char* restore;
  const char* keyspace;  // what it restores ("" everything)
  const char* mode;      // as the summary names it
  // The cluster restored onto ("" the backed-up one), made alike: its nodes
  // hold the backed-up nodes' tokens in order.
  const char* target;
  Others others;
  // The options the advice repeats to restore the damaged table alone.
  const char* restoredAs;
  // Why the restore is refused before any change, when it cannot leave the
  // damaged table as it was ("" it runs).
  const char* refusal = "";
};

// A case as the test's name and output show it.
void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class TqcassDamagedSSTable : public tqcasstest::TqcassTest,
                             public ::testing::WithParamInterface<DamagedCase> {
 protected:
  void MakeBackup() {
    ASSERT_EQ(Run("cluster --nodes 3 --size 256").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }

  void MakeTarget(const std::string& name) {
    ASSERT_EQ(Run("cluster --name " + name + " --nodes 3 --size 256").status, 0);
    ASSERT_EQ(Run("register --cluster " + name).status, 0);
    std::ofstream registry(Home() + "/registry", std::ios::app);
    registry << "[Cassandra]\nnCassandraSleepTime=0\n";
  }

  // Flips a byte of the stored copy of node2's first Data.db of ks1.t1,
  // whose bytes `content` gets; false when there is none.
  bool DamageData(std::string& content) {
    CArchiveStore store(Home() + "/suite");
    if (store.Open().IsError()) return false;
    std::vector<SStoredItem> items;
    if (store.ListItems(1, items).IsError()) return false;
    for (const SStoredItem& item : items) {
      std::vector<std::string> parts;
      for (const auto& part : fs::path(item.headerPath)) parts.push_back(part.string());
      // "/", cluster, dc, node, keyspace, table folder, file
      if (item.isDirectory || item.size == 0 || parts.size() != 7 || parts[3] != "node2" ||
          parts[4] != "ks1" || tqcasstest::TableOfFolder(parts[5]) != "t1" ||
          !Contains(parts[6], "-Data.db")) {
        continue;
      }
      if (store.ReadItem(1, item.headerPath, content).IsError()) return false;
      return storetest::FlipStoredByte(CArchiveStore::RootUnder(Home() + "/suite"),
                                       item.pieces.front());
    }
    return false;
  }

  // The Data.db files of every table of a keyspace "ks*" below `root`
  // (<root>/<node>/.../<keyspace>/<table folder>/<file>), keyed as
  // LiveData keys them, the node's name without `prefix`.
  static DataFiles DataUnder(const std::string& root, const std::string& prefix) {
    DataFiles out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      if (!it->is_regular_file() || !Contains(path.filename().string(), "-Data.db")) continue;
      const fs::path table = path.parent_path();
      const std::string keyspace = table.parent_path().filename().string();
      if (keyspace.rfind("ks", 0) != 0) continue;  // a snapshot's or backups folder's copy
      std::string node = fs::relative(path, root).begin()->string();
      if (node.rfind(prefix, 0) == 0) node.erase(0, prefix.size());
      out[node + " " + keyspace + "." + tqcasstest::TableOfFolder(table.filename().string())]
          .insert(simtest::ReadFile(path.string()));
    }
    return out;
  }

  // The live Data.db files of the cluster `cluster` ("" the backed-up one).
  DataFiles Live(const std::string& cluster) const {
    return cluster.empty() ? DataUnder(Home() + "/cluster/nodes", "")
                           : DataUnder(Home() + "/clusters/" + cluster + "/nodes", cluster + "-");
  }

  // The entries of `files` of `keyspace` ("" every one), without those of
  // the table `table` ("ks.t") or with only those (`only`).
  static DataFiles Select(const DataFiles& files, const std::string& keyspace,
                          const std::string& table, bool only) {
    DataFiles out;
    for (const auto& entry : files) {
      if (!keyspace.empty() && !Contains(entry.first, " " + keyspace + ".")) continue;
      const bool ofTable = entry.first.size() > table.size() &&
                           entry.first.compare(entry.first.size() - table.size() - 1,
                                               std::string::npos, " " + table) == 0;
      if (ofTable == only) out.insert(entry);
    }
    return out;
  }

  // What the tables of `backedUp` hold after a restore of them that leaves
  // them as `others` says, from what they held `before`.
  static DataFiles Restored(Others others, const DataFiles& before, const DataFiles& backedUp) {
    DataFiles out;
    switch (others) {
      case Others::kAsBackedUp:
        return backedUp;
      case Others::kStaged:
        return before;
      case Others::kBesideOwn:
        // An SSTable the node holds already is taken as restored.
        out = before;
        for (const auto& entry : backedUp) {
          for (const std::string& content : entry.second) {
            if (out[entry.first].count(content) == 0) out[entry.first].insert(content);
          }
        }
        return out;
      case Others::kLoaded: {
        // Each staged SSTable streams to every node of the keyspace.
        std::set<std::string> nodes;
        std::map<std::string, std::multiset<std::string>> byTable;
        for (const auto& entry : backedUp) {
          const size_t blank = entry.first.find(' ');
          nodes.insert(entry.first.substr(0, blank));
          byTable[entry.first.substr(blank + 1)].insert(entry.second.begin(), entry.second.end());
        }
        for (const auto& table : byTable) {
          for (const std::string& node : nodes) {
            const std::string key = node + " " + table.first;
            auto held = before.find(key);
            if (held != before.end()) out[key] = held->second;
            out[key].insert(table.second.begin(), table.second.end());
          }
        }
        for (const auto& entry : before) {
          if (out.count(entry.first) == 0) out.insert(entry);
        }
        return out;
      }
    }
    return out;
  }

  // `files` with each content as its short fingerprint, so that a failed
  // comparison prints readably.
  static std::map<std::string, std::multiset<std::string>> Digests(const DataFiles& files) {
    std::map<std::string, std::multiset<std::string>> out;
    for (const auto& entry : files) {
      for (const std::string& content : entry.second) {
        out[entry.first].insert(e2e::Digest(content));
      }
    }
    return out;
  }

  // "<node> <ks.table>" of every SSTable content live more than once there.
  static std::vector<std::string> LiveTwice(const DataFiles& live) {
    std::vector<std::string> twice;
    for (const auto& entry : live) {
      for (const std::string& content :
           std::set<std::string>(entry.second.begin(), entry.second.end())) {
        if (entry.second.count(content) > 1) twice.push_back(entry.first);
      }
    }
    return twice;
  }
};

TEST_P(TqcassDamagedSSTable, TheDamagedTableIsLeftAsItWasAndEveryOtherIsRestoredExactly) {
  const DamagedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  if (*c.target != '\0') {
    ASSERT_NO_FATAL_FAILURE(MakeTarget(c.target));
  }
  // Read before the damage: the store refuses a damaged piece.
  const DataFiles backedUp = tqcasstest::BackedUpData(Home(), 1);
  std::string damaged;
  ASSERT_TRUE(DamageData(damaged));
  // Rows written since the backup, which a truncation takes away; data lost
  // since, which the restore brings back; and the damaged table's SSTables
  // lost on node1, which a restore of that table would bring back.
  ASSERT_EQ(Run("change").status, 0);
  ASSERT_EQ(Run("damage --keyspace ks2 --node node3").status, 0);
  ASSERT_EQ(Run("damage --keyspace ks1.t1 --node node1").status, 0);
  const DataFiles source = Live("");
  const DataFiles before = Live(c.target);
  const DataFiles others = Select(backedUp, c.keyspace, kDamagedTable, false);
  ASSERT_FALSE(others.empty());
  const DataFiles expected =
      Restored(c.others, Select(before, c.keyspace, kDamagedTable, false), others);
  ASSERT_NE(Digests(Select(before, c.keyspace, kDamagedTable, false)), Digests(others));
  ASSERT_FALSE(Select(before, "", kDamagedTable, true).empty());

  if (*c.refusal != '\0') {
    const std::string jobs = Run("jobs").output;
    Outcome o = Run(c.restore);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_TRUE(Contains(o.output, c.refusal)) << o.output;
    EXPECT_FALSE(Contains(o.output, "restore job 2")) << o.output;
    // Nothing changed: no job, every node of both clusters as it was.
    EXPECT_EQ(Run("jobs").output, jobs);
    EXPECT_EQ(Digests(Live(c.target)), Digests(before));
    EXPECT_EQ(Digests(Live("")), Digests(source));
    return;
  }

  Outcome o = Run(c.restore);
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(
      o.output, std::string("job 2 (restore ") + c.mode + "): Completed w/ one or more errors\n"))
      << o.output;
  // The damaged SSTable and its table are named, with what to do.
  EXPECT_TRUE(Contains(o.output, "An SSTable was left out of the restore")) << o.output;
  if (c.others == Others::kAsBackedUp) {
    EXPECT_TRUE(Contains(o.output,
                         "\n  tables truncated but ks1.t1, left as it was: an SSTable "
                         "of it was left out of the restore\n"))
        << o.output;
  } else {
    EXPECT_FALSE(Contains(o.output, "tables truncated")) << o.output;
  }
  EXPECT_TRUE(Contains(
      o.output,
      "\n  damaged: backup job 1 holds a damaged stored piece (tqcass verify 1 names it) of "
      "ks1.t1, which holds what it held before this restore: nothing was truncated or loaded "
      "there; restore it from a backup that verifies (tqcass restore N" +
          std::string(c.restoredAs) + " --keyspace ks1.t1)\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "mixed:")) << o.output;
  // Staged or through the loader, where the staged files lie, and the
  // damaged table's copies, which lack the SSTable left out.
  const std::string stage = Home() + "/stage/2";
  if (c.others == Others::kStaged) {
    EXPECT_TRUE(Contains(
        o.output, "\n  staged: the restored files in " + stage + "/<node>/<keyspace>/<table>\n"))
        << o.output;
    EXPECT_TRUE(Contains(o.output, "\n  short: the staged copies of ks1.t1 in " + stage +
                                       " lack the SSTable left out of the restore, so loading "
                                       "them would not restore it whole\n"))
        << o.output;
  } else if (c.others == Others::kLoaded) {
    EXPECT_TRUE(Contains(o.output, "\n  removed: the SSTable copies staged for sstableloader in " +
                                       stage + ", each table's once loaded"))
        << o.output;
    EXPECT_TRUE(Contains(o.output, "\n  kept: the staged copies of ks1.t1, left as it was, in " +
                                       stage + ": never loaded, so they may be removed\n"))
        << o.output;
  }
  // The job's record says the same.
  o = Run("show 2");
  EXPECT_TRUE(Contains(o.output, c.others == Others::kAsBackedUp
                                     ? "tables truncated but ks1.t1, left as it was"
                                     : "\n  left as it was: ks1.t1 (an SSTable of it was left out "
                                       "of the restore)\n"))
      << o.output;
  // Every other table holds the backup's bytes; the one left as it was is
  // not compared.
  o = Run("verify 2");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(
      Contains(o.output, "\n  every file the job was to restore holds the backup's bytes ("))
      << o.output;
  EXPECT_TRUE(Contains(o.output, "\n  not compared: ks1.t1, left as it was (")) << o.output;
  // Staged copies the loader loaded and removed as planned are no files a
  // stop removed, which a rerun would load again.
  EXPECT_FALSE(Contains(o.output, "removed on purpose")) << o.output;
  EXPECT_FALSE(Contains(o.output, "live twice")) << o.output;
  EXPECT_FALSE(Contains(o.output, "no restored file holds its bytes")) << o.output;

  const DataFiles after = Live(c.target);
  // Every other table as the mode restores it, on every node.
  EXPECT_EQ(Digests(Select(after, c.keyspace, kDamagedTable, false)), Digests(expected));
  // The damaged table as it was: neither truncated nor loaded into.
  EXPECT_EQ(Digests(Select(after, "", kDamagedTable, true)),
            Digests(Select(before, "", kDamagedTable, true)));
  // The loader's rows join the target's own: a node that held an SSTable
  // gets it streamed again.
  if (c.others != Others::kLoaded) {
    EXPECT_EQ(LiveTwice(after), std::vector<std::string>());
  }
  // A keyspace the restore did not select keeps what it held.
  if (*c.keyspace != '\0') {
    EXPECT_EQ(Digests(Select(after, "ks2", "", false)), Digests(Select(before, "ks2", "", false)));
  }
  // Onto another cluster, the backed-up one keeps what it held.
  if (*c.target != '\0') {
    EXPECT_EQ(Digests(Live("")), Digests(source));
  }
  const DataFiles staged = DataUnder(stage, "");
  if (c.others == Others::kStaged) {
    // The staging folder holds every other table as the backup holds it,
    // and of the damaged table what the backup holds but the SSTable left
    // out.
    EXPECT_EQ(Digests(Select(staged, c.keyspace, kDamagedTable, false)), Digests(others));
    DataFiles kept = Select(backedUp, "", kDamagedTable, true);
    auto& node2 = kept["node2 " + kDamagedTable];
    ASSERT_EQ(node2.count(damaged), 1u);
    node2.erase(node2.find(damaged));
    if (node2.empty()) kept.erase("node2 " + kDamagedTable);
    EXPECT_EQ(Digests(Select(staged, "", kDamagedTable, true)), Digests(kept));
  } else if (c.others == Others::kLoaded) {
    // Each loaded table's copies went once loaded; the damaged table's stay.
    EXPECT_EQ(Digests(Select(staged, "", kDamagedTable, false)), Digests(DataFiles()));
    EXPECT_FALSE(Select(staged, "", kDamagedTable, true).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TqcassDamagedSSTable,
    ::testing::Values(
        DamagedCase{"InPlace", "restore 1 --quiet", "", "in-place", "", Others::kAsBackedUp, ""},
        DamagedCase{"InPlaceKeyspace", "restore 1 --keyspace ks1 --quiet", "ks1", "in-place", "",
                    Others::kAsBackedUp, ""},
        DamagedCase{"NoTruncate", "restore 1 --no-truncate --quiet", "", "in-place", "",
                    Others::kBesideOwn, " --no-truncate"},
        DamagedCase{"Staged", "restore 1 --mode staged --quiet", "", "staged", "", Others::kStaged,
                    " --mode staged"},
        DamagedCase{"Loader", "restore 1 --mode loader --quiet", "", "loader", "", Others::kLoaded,
                    " --mode loader"},
        DamagedCase{"OtherCluster",
                    "restore 1 --target-cluster target --map node1=target-node1 "
                    "--map node2=target-node2 --map node3=target-node3 --quiet",
                    "", "in-place", "target", Others::kAsBackedUp,
                    " --target-cluster target --map node1=target-node1 --map node2=target-node2 "
                    "--map node3=target-node3"},
        // Target nodes that take over tokens are emptied first, the damaged
        // table with the rest: refused, with the restore of the rest.
        DamagedCase{"OtherClusterTakeover",
                    "restore 1 --target-cluster target --map node1=target-node2 "
                    "--map node2=target-node1 --quiet",
                    "", "in-place", "target", Others::kAsBackedUp, "",
                    "tqcass: restore refused: backup job 1 holds a damaged stored piece (tqcass "
                    "verify 1 names it) of ks1.t1, which a restore leaves as it was, but "
                    "target-node2 takes over the tokens of node1 and its data folders are "
                    "emptied first, so that table could not be left as it was; nothing was "
                    "changed. Restore the rest of the selection (tqcass restore 1 "
                    "--target-cluster target --map node1=target-node2 --map node2=target-node1 "
                    "--keyspace ks1.t2 --keyspace ks2"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

}  // namespace
