// The stand-in's "TruncateTable": what it removes and keeps on every node and
// data directory, and the live records a stand-in killed part-way leaves.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sim/lib/ClusterFixture.h"
#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimTableDir.h"
#include "support/SimTestSupport.h"

namespace {

using nlohmann::json;
using TqSim::PriamRequestHandler;
using TqSim::SimCluster;
using TqSim::SimReply;

// Components the fixture writes for every SSTable.
constexpr size_t kComponents = 8;

class SimTruncationTest : public ::testing::Test {
 protected:
  // Three nodes with two data directories each; generation g of a table is
  // in data directory (g - 1) % 2.
  void Generate(const std::string& name) {
    TqSim::FixtureOptions options;
    options.nodes = 3;
    options.keyspaces = 1;
    options.dataDirsPerNode = 2;
    options.sstablesPerTable = 4;
    options.sstableSize = 64;
    std::string error;
    ASSERT_TRUE(TqSim::ClusterFixture::Generate(dir_.Sub(name), options, cluster_, error)) << error;
  }

  SimReply Request(const std::string& target, int node = 0) {
    return PriamRequestHandler(cluster_.clusterFile, cluster_.nodes[node].address)
        .Handle(0, target, "");
  }
  SimReply Truncate(const std::string& table) {
    return PriamRequestHandler(cluster_.clusterFile, cluster_.nodes[0].address)
        .Handle(1, "/TruncateTable", json{{"keyspace", "ks1"}, {"table", table}}.dump());
  }
  SimCluster Cluster() {
    SimCluster c;
    std::string error;
    EXPECT_TRUE(TqSim::SimClusterFile(cluster_.clusterFile).Load(c, error)) << error;
    return c;
  }
  void Save(const SimCluster& c) {
    std::string error;
    ASSERT_TRUE(TqSim::SimClusterFile(cluster_.clusterFile).Save(c, error)) << error;
  }
  // The table's folders on every node (or on `node`), data directory by
  // data directory.
  std::vector<std::string> Folders(const std::string& table, int node = -1) {
    SimCluster c = Cluster();
    std::vector<std::string> out;
    for (size_t n = 0; n < cluster_.nodes.size(); ++n) {
      if (node >= 0 && static_cast<int>(n) != node) continue;
      for (const auto& d : cluster_.nodes[n].dataDirs) {
        out.push_back(d + "/ks1/" + TqSim::TableDirName(*c.FindTable("ks1", table)));
      }
    }
    return out;
  }
  static std::vector<int> LiveGenerations(const std::string& folder) {
    std::vector<int> out;
    for (const auto& t : TqSim::SimTableDir(folder, "mc").LiveSSTables()) {
      out.push_back(t.generation);
    }
    return out;
  }
  // Names in the folder that belong to an SSTable.
  static std::vector<std::string> SSTableFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& name : TqSim::ListDir(folder)) {
      if (name.rfind("mc-", 0) == 0) out.push_back(name);
    }
    return out;
  }
  // Every live SSTable of the folder with each component on disk: what
  // Cassandra serves must be whole.
  static void ExpectLiveSSTablesWhole(const std::string& folder) {
    for (const auto& t : TqSim::SimTableDir(folder, "mc").LiveSSTables()) {
      EXPECT_EQ(t.components.size(), kComponents) << folder << " " << t.prefix;
    }
  }

  // Truncates ks1.t1 in a child process that the fault switch kills after
  // `files` unlinks.
  void TruncateKilledAfter(int files) {
    SimCluster c = Cluster();
    TqSim::SimFault fault;
    fault.when = "request";
    fault.request = "TruncateTable";
    fault.action = "kill_after_removals";
    fault.status = files;
    c.faults.push_back(fault);
    ASSERT_NO_FATAL_FAILURE(Save(c));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Truncate("t1");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the truncation ended without the kill";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(Cluster().faults.empty()) << "the switch fires once";
  }

  simtest::TempDir dir_;
  TqSim::FixtureResult cluster_;
};

// Truncation removes every component of each live SSTable of the table, in
// every data directory of every node, and nothing else: placed SSTables,
// hidden files, snapshots, backups and the other tables stay.
TEST_F(SimTruncationTest, RemovesTheLiveSSTablesOfTheTableOnEveryNodeAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(Generate("c"));
  for (int n = 0; n < 3; ++n) ASSERT_EQ(Request("/snapshot?SnapID=keep", n).status, 200);
  std::string error;
  for (const std::string& folder : Folders("t1")) {
    for (const char* name : {".mc-1-big-Data.db.tqrestore-Ab3dE9", ".tqsim-mutations",
                             "mc-9-big-Data.db", "backups/mc-1-big-Data.db", "notes.txt"}) {
      ASSERT_TRUE(TqSim::WriteTextFile(folder + "/" + name, "kept\n", error)) << error;
    }
  }
  const std::vector<std::string> t2 = Folders("t2");
  std::vector<std::vector<int>> t2Live;
  for (const auto& folder : t2) t2Live.push_back(LiveGenerations(folder));

  SimReply r = Truncate("t1");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.text, "Success");

  struct Case {
    const char* name;
    bool kept;
  } cases[] = {
      {"mc-1-big-Data.db", false},
      {"mc-1-big-TOC.txt", false},
      {"mc-2-big-Index.db", false},
      {"mc-3-big-Digest.crc32", false},
      {"mc-4-big-Statistics.db", false},
      {"mc-9-big-Data.db", true},  // placed, never loaded
      {".mc-1-big-Data.db.tqrestore-Ab3dE9", true},
      {".tqsim-mutations", true},
      {"notes.txt", true},
      {"backups/mc-1-big-Data.db", true},
      {".tqsim-removing", false},
  };
  for (const std::string& folder : Folders("t1")) {
    SCOPED_TRACE(folder);
    for (const Case& c : cases) {
      EXPECT_EQ(TqSim::IsFile(folder + "/" + c.name), c.kept) << c.name;
    }
    EXPECT_TRUE(LiveGenerations(folder).empty());
    EXPECT_FALSE(SSTableFiles(folder + "/snapshots/keep").empty()) << "the snapshot stays";
  }
  for (size_t i = 0; i < t2.size(); ++i) {
    EXPECT_EQ(LiveGenerations(t2[i]), t2Live[i]) << t2[i];
    EXPECT_EQ(SSTableFiles(t2[i]).size(), t2Live[i].size() * kComponents) << t2[i];
  }
}

// Cassandra's auto_snapshot: before it removes them, each node links the
// table's live SSTables, and only those, into
// snapshots/truncated-<ms>-<table>/ of each of its data directories, one name
// a node, with the manifest and schema in its first directory. Another
// truncation makes another snapshot.
TEST_F(SimTruncationTest, EachNodeFirstSnapshotsTheLiveSSTablesUnderTheTruncationTime) {
  ASSERT_NO_FATAL_FAILURE(Generate("c"));
  std::string error;
  for (const std::string& folder : Folders("t1")) {
    ASSERT_TRUE(TqSim::WriteTextFile(folder + "/mc-9-big-Data.db", "placed\n", error)) << error;
  }
  auto nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The truncation snapshots of a folder.
  auto truncations = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& name : TqSim::ListDir(folder + "/snapshots")) {
      if (name.rfind("truncated-", 0) == 0) names.push_back(name);
    }
    return names;
  };
  std::vector<std::set<std::string>> live;
  for (const std::string& folder : Folders("t1")) {
    std::set<std::string> files;
    for (const auto& name : SSTableFiles(folder)) {
      if (name.rfind("mc-9-", 0) != 0) files.insert(name);
    }
    live.push_back(files);
  }
  const int64_t before = nowMs();
  ASSERT_EQ(Truncate("t1").status, 200);
  const int64_t after = nowMs();

  const std::vector<std::string> folders = Folders("t1");
  for (size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    const std::vector<std::string> names = truncations(folders[i]);
    ASSERT_EQ(names.size(), 1u);
    const std::string& name = names[0];
    ASSERT_GT(name.size(), 13u);
    EXPECT_EQ(name.substr(name.size() - 3), "-t1");
    const int64_t ms = std::stoll(name.substr(10, name.size() - 13));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    // Both data directories of a node hold one snapshot name.
    EXPECT_EQ(name, truncations(folders[i - i % 2])[0]);
    const std::string snapshot = folders[i] + "/snapshots/" + name;
    const std::vector<std::string> linked = SSTableFiles(snapshot);
    EXPECT_EQ(std::set<std::string>(linked.begin(), linked.end()), live[i]);
    EXPECT_EQ(TqSim::IsFile(snapshot + "/manifest.json"), i % 2 == 0);
    EXPECT_EQ(TqSim::IsFile(snapshot + "/schema.cql"), i % 2 == 0);
    EXPECT_TRUE(SSTableFiles(folders[i]) == std::vector<std::string>{"mc-9-big-Data.db"});
    // Generations never go back: the next flush or load takes one above
    // what the truncation removed (generations 1 and 3 in the first data
    // directory, 2 and 4 in the second).
    ASSERT_EQ(std::remove((folders[i] + "/mc-9-big-Data.db").c_str()), 0);
    EXPECT_EQ(TqSim::SimTableDir(folders[i], "mc").HighestGeneration(), i % 2 == 0 ? 3 : 4);
  }
  for (const std::string& folder : Folders("t2")) EXPECT_TRUE(truncations(folder).empty());

  std::vector<std::string> first;
  for (const std::string& folder : folders) first.push_back(truncations(folder)[0]);
  ASSERT_EQ(Truncate("t1").status, 200);
  for (size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    std::vector<std::string> names = truncations(folders[i]);
    ASSERT_EQ(names.size(), 2u);
    names.erase(std::find(names.begin(), names.end(), first[i]));
    EXPECT_TRUE(SSTableFiles(folders[i] + "/snapshots/" + names[0]).empty())
        << "nothing was live at the second truncation";
    EXPECT_EQ(SSTableFiles(folders[i] + "/snapshots/" + first[i]).size(), live[i].size());
  }
}

TEST_F(SimTruncationTest, IsRefusedForADownNodeOrAnUnknownTableAndThenRemovesNothing) {
  ASSERT_NO_FATAL_FAILURE(Generate("c"));
  struct Case {
    const char* name;
    const char* table;
    int downNode;  // -1: every node runs
    const char* text;
  } cases[] = {
      {"unknown table", "gone", -1, "Table ks1.gone does not exist"},
      {"a down node", "t1", 2, "node 10.0.1.3 is down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimCluster cluster = Cluster();
    for (size_t n = 0; n < cluster.nodes.size(); ++n) {
      cluster.nodes[n].running = static_cast<int>(n) != c.downNode;
    }
    ASSERT_NO_FATAL_FAILURE(Save(cluster));
    SimReply r = Truncate(c.table);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
    for (const std::string& folder : Folders("t1")) {
      EXPECT_EQ(LiveGenerations(folder).size(), 2u) << folder;
      EXPECT_EQ(SSTableFiles(folder).size(), 2 * kComponents) << folder;
      EXPECT_FALSE(TqSim::IsDir(folder + "/snapshots")) << folder << ": no truncation snapshot";
    }
  }
}

// A stand-in killed part-way through a truncation never leaves a live record
// naming an SSTable it removed files of. What follows (the plug-in's next
// truncation, a refresh, a start) takes out what the kill left instead of
// loading it again, so each folder ends either as it was or empty.
TEST_F(SimTruncationTest, AKillPartWayLeavesWholeLiveSSTablesAndWhatFollowsFinishesTheRemoval) {
  struct Case {
    const char* name;
    int killAfter;
    const char* then;  // "truncate", "refresh" or "start"
  } cases[] = {
      {"first file, truncate again", 1, "truncate"},
      {"fifth file, refresh", 5, "refresh"},
      {"fortieth file, start", 40, "start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Generate(c.name));
    ASSERT_NO_FATAL_FAILURE(TruncateKilledAfter(c.killAfter));
    size_t files = 0;
    for (const std::string& folder : Folders("t1")) {
      ExpectLiveSSTablesWhole(folder);
      files += SSTableFiles(folder).size();
    }
    EXPECT_LE(files, 3 * 4 * kComponents - c.killAfter) << "the kill came too early";

    const std::string then = c.then;
    int node = -1;
    if (then == "truncate") {
      SimReply r = Truncate("t1");
      ASSERT_EQ(r.status, 200) << r.text;
    } else if (then == "refresh") {
      for (int n = 0; n < 3; ++n) ASSERT_EQ(Request("/refresh?keyspaces=ks1", n).status, 200);
    } else {
      node = 0;
      ASSERT_EQ(Request("/stop").status, 200);
      ASSERT_EQ(Request("/start").status, 200);
    }
    for (const std::string& folder : Folders("t1", node)) {
      SCOPED_TRACE(folder);
      EXPECT_FALSE(TqSim::IsFile(folder + "/.tqsim-removing"));
      ExpectLiveSSTablesWhole(folder);
      const size_t live = LiveGenerations(folder).size();
      if (then == "truncate") {
        EXPECT_TRUE(SSTableFiles(folder).empty());
      } else {
        EXPECT_TRUE(live == 0 || live == 2) << live << " live SSTables";
        EXPECT_EQ(SSTableFiles(folder).size(), live * kComponents);
      }
    }
  }
}

// What the kill left is removed only while it is that very file: one placed
// under the same name since (a restore's copy) stays.
TEST_F(SimTruncationTest, FinishingAKilledRemovalKeepsAFilePlacedUnderAListedNameSince) {
  ASSERT_NO_FATAL_FAILURE(Generate("c"));
  ASSERT_NO_FATAL_FAILURE(TruncateKilledAfter(1));
  // A folder whose live record was emptied while files of its SSTables are
  // still there.
  std::string folder, leftover;
  for (const std::string& f : Folders("t1")) {
    const std::vector<std::string> files = SSTableFiles(f);
    if (TqSim::IsFile(f + "/.tqsim-removing") && LiveGenerations(f).empty() && !files.empty()) {
      folder = f;
      leftover = files.back();
      break;
    }
  }
  ASSERT_FALSE(folder.empty()) << "no folder was cut short after its record was emptied";
  std::string error;
  const std::string copy = folder + "/copy.tmp";
  ASSERT_TRUE(TqSim::WriteTextFile(copy, "restored copy\n", error)) << error;
  ASSERT_EQ(std::rename(copy.c_str(), (folder + "/" + leftover).c_str()), 0);

  int node = 0;
  while (folder.rfind(cluster_.nodes[node].dataDirs[0], 0) != 0 &&
         folder.rfind(cluster_.nodes[node].dataDirs[1], 0) != 0) {
    ++node;
  }
  ASSERT_EQ(Request("/refresh?keyspaces=ks1", node).status, 200);
  EXPECT_EQ(SSTableFiles(folder), std::vector<std::string>{leftover});
  EXPECT_EQ(simtest::ReadFile(folder + "/" + leftover), "restored copy\n");
  EXPECT_FALSE(TqSim::IsFile(folder + "/.tqsim-removing"));
}

// A truncation takes the rows in every node's memtables with it, of the
// truncated table only; with auto_snapshot off in a node's cassandra.yaml,
// that node makes no snapshot first, while the others do.
TEST_F(SimTruncationTest, DiscardsTheTablesUnflushedRowsAndSnapshotsOnlyWhereAutoSnapshotIsOn) {
  ASSERT_NO_FATAL_FAILURE(Generate("c"));
  SimCluster before = Cluster();
  for (const auto& node : before.nodes) {
    ASSERT_EQ(std::count(node.unflushed.begin(), node.unflushed.end(), "ks1.t1"), 1);
    ASSERT_EQ(std::count(node.unflushed.begin(), node.unflushed.end(), "ks1.t2"), 1);
  }
  // auto_snapshot off on the second node.
  const std::string yaml = cluster_.nodes[1].confDir + "/cassandra.yaml";
  std::string text = simtest::ReadFile(yaml);
  const size_t at = text.find("auto_snapshot: true");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, std::string("auto_snapshot: true").size(), "auto_snapshot: false");
  std::string error;
  ASSERT_TRUE(TqSim::WriteTextFile(yaml, text, error)) << error;

  ASSERT_EQ(Truncate("t1").status, 200);

  const SimCluster after = Cluster();
  for (const auto& node : after.nodes) {
    SCOPED_TRACE(node.name);
    EXPECT_EQ(std::count(node.unflushed.begin(), node.unflushed.end(), "ks1.t1"), 0);
    EXPECT_EQ(std::count(node.unflushed.begin(), node.unflushed.end(), "ks1.t2"), 1);
  }
  for (int node = 0; node < 3; ++node) {
    for (const std::string& folder : Folders("t1", node)) {
      SCOPED_TRACE(folder);
      size_t snapshots = 0;
      for (const auto& name : TqSim::ListDir(folder + "/snapshots")) {
        snapshots += name.rfind("truncated-", 0) == 0 ? 1 : 0;
      }
      EXPECT_EQ(snapshots, node == 1 ? 0u : 1u);
      EXPECT_TRUE(SSTableFiles(folder).empty());
    }
  }
  // A flush after it writes nothing of the truncated table.
  ASSERT_EQ(Request("/flush").status, 200);
  for (const std::string& folder : Folders("t1")) EXPECT_TRUE(SSTableFiles(folder).empty());
}

}  // namespace
