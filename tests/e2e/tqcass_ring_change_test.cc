// A restore of a backup taken on a ring that changed since: the README's
// dead-node recipe (node3 dead, node4 in its place), then the older backup
// restored. A restore that places each node's SSTables on the node of its
// name is refused before a job, naming the nodes and the loader; the loader
// restores every backed-up node's SSTables, node3's through the node that
// holds its tokens now; a backup after the replacement restores the ring it
// holds; onto another cluster the backed-up tokens count; and a dead node is
// replaced by another node that runs, or refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DataFilesSupport.h"
#include "SSTableContents.h"
#include "TqcassTestSupport.h"

namespace {

using tqcasstest::Contains;
using tqcasstest::Outcome;

// Node -> the distinct contents of its Data.db files of one keyspace.
using Contents = std::map<std::string, std::set<std::string>>;

// The loader's way, as every refusal below ends.
const std::string kLoaderWay =
    "restore with --mode loader, which streams each row to the node that owns it now, whatever "
    "the ring (tqcass restore 1 --mode loader";

class TqcassRingChange : public tqcasstest::TqcassTest {
 protected:
  void MakeCluster() {
    ASSERT_EQ(Run("cluster --nodes 4 --size 128").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    // Cassandra's start needs no pause in the simulated cluster.
    {
      std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
      registry << "[Cassandra]\nnCassandraSleepTime=0\n";
    }
    ASSERT_EQ(Run("backup --quiet").status, 0);
    EditCluster("", [&](TqSim::SimCluster& c) {
      for (const auto& node : c.nodes) tokens_[node.name] = node.tokens;
    });
  }

  // The README's dead-node recipe: job 1 a full backup of 4 nodes, node3
  // dead, job 2 node4 in its place, verified.
  void Replace() {
    ASSERT_NO_FATAL_FAILURE(MakeCluster());
    ASSERT_EQ(Run("damage --node node3 --down").status, 0);
    Outcome o = Run("restore 1 --map node3=node4 --replace-dead-node --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    o = Run("verify 2");
    ASSERT_EQ(o.status, 0) << o.output;
  }

  // Runs a restore that must be refused with `text` (the whole line): status
  // 1, no job made, no file of the home changed, the cluster files included.
  void ExpectRefused(const std::string& arguments, const std::string& text) {
    SCOPED_TRACE(arguments);
    const std::string jobs = Run("jobs").output;
    const std::map<std::string, std::string> before = e2e::FilesWithContent(Home());
    Outcome o = Run(arguments);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_EQ(o.output, "tqcass: " + text + "\n");
    EXPECT_EQ(e2e::FilesWithContent(Home()), before);
    EXPECT_EQ(Run("jobs").output, jobs);
  }

  // The Data.db contents of `keyspace` on each node of a cluster of the home
  // ("" the first), live in its table folders.
  Contents LiveOf(const std::string& keyspace, const std::string& cluster = "") {
    Contents out;
    const std::string root =
        cluster.empty() ? Home() + "/cluster/nodes" : Home() + "/clusters/" + cluster + "/nodes";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::filesystem::path path = it->path();
      if (!it->is_regular_file() || !Contains(path.filename().string(), "-Data.db")) continue;
      // <root>/<node>/<data dir>/<keyspace>/<table>/<file>: not a snapshot's
      // or the backups folder's copy.
      const std::filesystem::path table = path.parent_path();
      if (table.parent_path().filename() != keyspace) continue;
      const std::string node = std::filesystem::relative(path, root).begin()->string();
      out[node].insert(simtest::ReadFile(path.string()));
    }
    return out;
  }

  // The distinct Data.db contents of `keyspace` backup job `job` stored, by
  // node.
  Contents BackedUpOf(int64_t job, const std::string& keyspace) {
    Contents out;
    for (const auto& entry :
         tqcasstest::OfKeyspace(tqcasstest::BackedUpData(Home(), job), keyspace)) {
      const std::string node = entry.first.substr(0, entry.first.find(' '));
      out[node].insert(entry.second.begin(), entry.second.end());
    }
    return out;
  }

  static std::set<std::string> All(const Contents& contents) {
    std::set<std::string> all;
    for (const auto& node : contents) all.insert(node.second.begin(), node.second.end());
    return all;
  }

  std::map<std::string, std::vector<std::string>> TokensOf(const std::string& cluster) {
    std::map<std::string, std::vector<std::string>> tokens;
    EditCluster(cluster, [&](TqSim::SimCluster& c) {
      for (const auto& node : c.nodes) tokens[node.name] = node.tokens;
    });
    return tokens;
  }

  // The tokens each node of the first cluster held at job 1.
  std::map<std::string, std::vector<std::string>> tokens_;
};

// After the replacement every restore that puts a node's SSTables on the node
// of its name (in place, staged, stage-free, or a map in place) is refused
// before a job: node3 is gone, and node4 owns node3's range, not its own.
TEST_F(TqcassRingChange, ARestoreByNodeNameIsRefusedOnceTheRingChanged) {
  ASSERT_NO_FATAL_FAILURE(Replace());
  ASSERT_EQ(Run("change").status, 0);
  const std::string changed =
      "the ring changed since backup job 1: node3 is no longer in the ring of TestCluster (node4 "
      "holds its backed-up tokens now), node4 holds other tokens than it was backed up with (no "
      "node holds its backed-up tokens now); a restore ";
  const std::string byName =
      " puts each node's SSTables on the node of its name, so their rows would be restored "
      "nowhere or on a node that does not own them, and it is refused; " +
      kLoaderWay;
  const std::string gone =
      "node3 is no longer in the ring of TestCluster (node4 holds its backed-up tokens now)";
  struct Case {
    const char* arguments;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"restore 1", changed + "in place" + byName + ")"},
           {"restore 1 --keyspace ks1", changed + "in place" + byName + " --keyspace ks1)"},
           {"restore 1 --no-truncate", changed + "in place" + byName + ")"},
           // Staged, a map that stages node3's files on node4 works too.
           {"restore 1 --mode staged",
            changed + "staged" + byName +
                "), or stage the files with a map that places those of each node no longer in the "
                "ring on a node of it that runs (tqcass restore 1 --mode staged --map node1=node1 "
                "--map node2=node2 --map node3=node4 --map node4=node4)"},
           {"restore 1 --mode stage-free --keyspace ks2",
            changed + "stage-free" + byName + " --keyspace ks2)"},
           {"restore 1 --map node3=node4",
            "--map node3=node4: " + gone + ", so no restore in place can give node4 its tokens; " +
                kLoaderWay + " --map node3=node4)"},
           {"restore 1 --map node3=node4 --replace-dead-node",
            "--replace-dead-node: " + gone +
                ": a replacement took it out; a restore with --replace-dead-node that did, even "
                "one stopped after it, left the data it restored on node4 (`tqcass jobs` names "
                "that restore, and `tqcass verify` of it says what node4 holds), and nothing is "
                "replaced again; " +
                kLoaderWay + " --map node3=node4)"},
           {"restore 1 --replace-dead-node --map node3=node3",
            "--replace-dead-node --map node3=node3: node node3 cannot take its own place; a dead "
            "node is replaced by another node of TestCluster that runs"},
       }) {
    ExpectRefused(c.arguments, c.text);
  }
}

// The loader streams each row to the node that owns it now: the whole older
// backup comes back, node3's SSTables through node4, and so does node3 alone
// with --map node3=node4.
TEST_F(TqcassRingChange, TheLoaderRestoresEveryBackedUpNodeOnceTheRingChanged) {
  ASSERT_NO_FATAL_FAILURE(Replace());
  const Contents backedUp1 = BackedUpOf(1, "ks1"), backedUp2 = BackedUpOf(1, "ks2");
  ASSERT_EQ(backedUp1.size(), 4u);
  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  ASSERT_EQ(Run("damage --keyspace ks2").status, 0);
  Outcome o = Run("restore 1 --mode loader --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "restore job 3 (loader) of backup job 1 onto TestCluster (node1 -> node1, "
                       "node2 -> node2, node3 -> node4, node4 -> node4)\n"
                       "  node3 is no longer in the ring of TestCluster: its SSTables are loaded "
                       "through node4\n"
                       "  nothing of TestCluster is deleted or truncated: the loaded rows join "
                       "the rows it holds\n"
                       "job 3 (restore loader): Completed\n"))
      << o.output;
  // The stand-in's loader gives every running node each row: each holds
  // every SSTable every node backed up, node3's included.
  for (const char* keyspace : {"ks1", "ks2"}) {
    const std::set<std::string> all = All(keyspace == std::string("ks1") ? backedUp1 : backedUp2);
    EXPECT_EQ(LiveOf(keyspace), (Contents{{"node1", all}, {"node2", all}, {"node4", all}}))
        << keyspace;
  }
  o = Run("verify 3");
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;

  // node3 alone, through node4.
  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  o = Run("restore 1 --mode loader --keyspace ks1 --map node3=node4 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 4 (restore loader): Completed\n")) << o.output;
  EXPECT_TRUE(Contains(o.output, "  not restored: node1, node2, node4 (not in --map)\n"))
      << o.output;
  EXPECT_EQ(LiveOf("ks1")["node4"], backedUp1.at("node3"));
  o = Run("verify 4");
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
}

// A full backup after the replacement holds today's ring: restored in place
// it gives each node its tables as they were then. An incremental one after
// the replacement belongs to the older cycle, which node3 is part of: in
// place it is refused, and the loader brings back what was live at it.
TEST_F(TqcassRingChange, ABackupAfterTheReplacementRestoresTheRingItHolds) {
  ASSERT_NO_FATAL_FAILURE(Replace());
  const Contents atReplacement = LiveOf("ks1");
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 3
  ASSERT_EQ(Run("change").status, 0);
  ExpectRefused("restore 3 --keyspace ks1",
                "the ring changed since backup job 3: node3 is no longer in the ring of "
                "TestCluster (node4 holds its backed-up tokens now); a restore in place puts each "
                "node's SSTables on the node of its name, so their rows would be restored nowhere "
                "or on a node that does not own them, and it is refused; restore with --mode "
                "loader, which streams each row to the node that owns it now, whatever the ring "
                "(tqcass restore 3 --mode loader --keyspace ks1)");
  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  Outcome o = Run("restore 3 --mode loader --keyspace ks1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 4 (restore loader): Completed\n")) << o.output;
  const std::set<std::string> live = All(atReplacement);
  EXPECT_EQ(LiveOf("ks1"), (Contents{{"node1", live}, {"node2", live}, {"node4", live}}));

  // A full backup now, then a restore of it in place: each node as backed up.
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 5
  const Contents atBackup = LiveOf("ks1");
  ASSERT_EQ(Run("change").status, 0);
  o = Run("restore 5 --keyspace ks1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 6 (restore in-place): Completed\n")) << o.output;
  EXPECT_EQ(LiveOf("ks1"), atBackup);
  o = Run("verify 6");
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
}

// Onto another cluster the tokens a target takes are those its source node
// was backed up with, both in the check before the job and in the job.
TEST_F(TqcassRingChange, OntoAnotherClusterTheBackedUpTokensCount) {
  ASSERT_NO_FATAL_FAILURE(Replace());
  ASSERT_EQ(Run("cluster --name t --nodes 4 --size 128").status, 0);
  ASSERT_EQ(Run("register --cluster t").status, 0);
  const auto madeTokens = TokensOf("t");
  ExpectRefused(
      "restore 1 --target-cluster t --map node1=t-node1 --map node2=t-node2 --map node4=t-node3",
      "--map node4=t-node3: t-node3 would take over the tokens of node4 while t-node4 of t holds "
      "them (" +
          tokens_.at("node4").front() +
          ") and is no node this map takes over: two nodes of the ring would own one range; map "
          "t-node4 too, so that it takes over other tokens, or map node4 onto t-node4");
  ExpectRefused("restore 1 --target-cluster t",
                "node3 is no longer in the ring of TestCluster (node4 holds its backed-up tokens "
                "now), so no restore in place can give t-node3 its tokens; " +
                    kLoaderWay + " --target-cluster t)");

  // A backup of today's ring in between: the instance lists node4 with
  // node3's tokens now, and still node4's own count for backup 1.
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 3
  Outcome o = Run(
      "restore 1 --target-cluster t --map node1=t-node1 --map node2=t-node2 --map node4=t-node4 "
      "--quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "  t-node4 holds the tokens of node4 already: its data folders are kept\n"))
      << o.output;
  EXPECT_TRUE(Contains(o.output, "job 4 (restore in-place): Completed\n")) << o.output;
  EXPECT_EQ(TokensOf("t"), madeTokens);
  EXPECT_EQ(LiveOf("ks1", "t")["t-node4"], BackedUpOf(1, "ks1").at("node4"));

  // The loader takes node3 too.
  o = Run("restore 1 --target-cluster t --mode loader --keyspace ks1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 5 (restore loader): Completed\n")) << o.output;
  const std::set<std::string> onT3 = LiveOf("ks1", "t")["t-node3"];
  const Contents backedUp = BackedUpOf(1, "ks1");
  ASSERT_EQ(backedUp.count("node3"), 1u);
  for (const std::string& content : backedUp.at("node3")) {
    EXPECT_EQ(onT3.count(content), 1u);
  }
  EXPECT_EQ(TokensOf("t"), madeTokens);
}

// A dead node is replaced by another node that runs: neither the dead node
// itself nor a node that is down, refused before a job.
TEST_F(TqcassRingChange, AReplacementOntoItselfOrADownNodeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(MakeCluster());
  ASSERT_EQ(Run("damage --node node3 --down").status, 0);
  ExpectRefused("restore 1 --replace-dead-node --map node3=node3",
                "--replace-dead-node --map node3=node3: node node3 cannot take its own place; a "
                "dead node is replaced by another node of TestCluster that runs");
  ASSERT_EQ(Run("damage --node node2 --down").status, 0);
  ExpectRefused("restore 1 --map node3=node2 --replace-dead-node",
                "--replace-dead-node --map node3=node2: node node2 of TestCluster is down; the "
                "node that takes a dead node's place must run");
}

// A point in time is replayed from each node's commit logs on the node of its
// name: once the ring changed (here in containers, where a point in time can
// be restored), it is refused, in place and with the loader alike, and the
// way offered says that only the backup itself restores, not the time.
TEST_F(TqcassRingChange, APointInTimeIsRefusedOnceTheRingChangedAndTheWayOfferedSaysSo) {
  ASSERT_EQ(Run("cluster --nodes 4 --docker --size 128").status, 0);
  ASSERT_EQ(Run("register --commit-log").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  sleep(1);
  const std::string toTime = std::to_string(std::time(nullptr));
  ASSERT_EQ(Run("change").status, 0);
  ASSERT_EQ(Run("backup --log --quiet").status, 0);
  ASSERT_EQ(Run("damage --node node3 --down").status, 0);
  Outcome o = Run("restore 1 --map node3=node4 --replace-dead-node --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string text =
      "the ring changed since backup job 1: node3 is no longer in the ring of TestCluster (node4 "
      "holds its backed-up tokens now), node4 holds other tokens than it was backed up with (no "
      "node holds its backed-up tokens now); a restore to a point in time puts each node's "
      "SSTables on the node of its name, so their rows would be restored nowhere or on a node "
      "that does not own them, and it is refused; no point in time can be restored into this "
      "ring, but the backup itself can: " +
      kLoaderWay;
  ExpectRefused("restore 1 --to-time " + toTime, text + ")");
  ExpectRefused("restore 1 --to-time " + toTime + " --keyspace ks1", text + " --keyspace ks1)");
  ExpectRefused("restore 1 --mode loader --to-time " + toTime, text + ")");
}

}  // namespace
