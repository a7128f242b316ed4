// Every road of a restore onto the backed-up cluster passes one ring check:
// a map of nodes onto themselves and --target-cluster naming the cluster
// itself are the plain restore in place, refused like it once the ring
// changed; a dead node is replaced only from a backup that holds it with the
// tokens it held at its death, and only by a node of its data centre; a
// staged restore into a changed ring is offered the ways that work, each of
// which does. A refusal makes no job and changes no file of the home.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SSTableContents.h"
#include "TqcassTestSupport.h"

namespace {

using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassRingRoads : public tqcasstest::TqcassTest {
 protected:
  // A cluster of `nodes` nodes over `dcs` data centres, registered and
  // backed up (job 1).
  void MakeCluster(int nodes, int dcs = 1) {
    ASSERT_EQ(Run("cluster --nodes " + std::to_string(nodes) + " --dcs " + std::to_string(dcs) +
                  " --size 128")
                  .status,
              0);
    ASSERT_EQ(Run("register").status, 0);
    // Cassandra's start needs no pause in the simulated cluster.
    {
      std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
      registry << "[Cassandra]\nnCassandraSleepTime=0\n";
    }
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }

  // Kills `dead` and has `replacement` take its place from backup `backup`
  // (restore job `job`), verified.
  void Replace(const std::string& dead, const std::string& replacement, int backup, int job) {
    ASSERT_EQ(Run("damage --node " + dead + " --down").status, 0);
    Outcome o = Run("restore " + std::to_string(backup) + " --map " + dead + "=" + replacement +
                    " --replace-dead-node --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    o = Run("verify " + std::to_string(job));
    ASSERT_EQ(o.status, 0) << o.output;
  }

  // Runs a restore that must be refused with `text` (the whole output):
  // status 1, no job made, no file of the home changed (node data and
  // cluster files included).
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

  std::map<std::string, TqSim::SimNode> Nodes() {
    std::map<std::string, TqSim::SimNode> nodes;
    EditCluster("", [&](TqSim::SimCluster& c) {
      for (const TqSim::SimNode& node : c.nodes) nodes[node.name] = node;
    });
    return nodes;
  }
};

const std::string kLoaderWay =
    "restore with --mode loader, which streams each row to the node that owns it now, whatever "
    "the ring (tqcass restore 1 --mode loader";

// After the README's dead-node recipe node4 holds node3's tokens: a map of
// nodes onto themselves, or the cluster named as its own target, places each
// node's SSTables on the node of its name as the plain restore does, and is
// refused with it.
TEST_F(TqcassRingRoads, NodesMappedOntoThemselvesAreTheRestoreInPlace) {
  ASSERT_NO_FATAL_FAILURE(MakeCluster(4));
  ASSERT_NO_FATAL_FAILURE(Replace("node3", "node4", 1, 2));
  const std::string node4 =
      "node4 holds other tokens than it was backed up with (no node holds its backed-up tokens "
      "now)";
  const std::string both =
      "node3 is no longer in the ring of TestCluster (node4 holds its backed-up tokens now), " +
      node4;
  auto refusal = [&](const std::string& changes, const std::string& mode, const std::string& way) {
    return "the ring changed since backup job 1: " + changes + "; a restore " + mode +
           " puts each node's SSTables on the node of its name, so their rows would be restored "
           "nowhere or on a node that does not own them, and it is refused; " +
           kLoaderWay + way + ")";
  };
  struct Case {
    std::string arguments;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"restore 1", refusal(both, "in place", "")},
           {"restore 1 --map node4=node4 --keyspace ks1",
            refusal(node4, "in place", " --keyspace ks1 --map node4=node4")},
           {"restore 1 --map node1=node1 --map node2=node2 --map node4=node4",
            refusal(node4, "in place", " --map node1=node1 --map node2=node2 --map node4=node4")},
           {"restore 1 --target-cluster TestCluster",
            refusal(both, "in place", " --target-cluster TestCluster")},
           {"restore 1 --target-cluster TestCluster --map node4=node4 --no-truncate",
            refusal(node4, "in place", " --target-cluster TestCluster --map node4=node4")},
           {"restore 1 --mode stage-free --map node4=node4 --keyspace ks2",
            refusal(node4, "stage-free", " --keyspace ks2 --map node4=node4")},
       }) {
    ExpectRefused(c.arguments, c.text);
  }
  // A node that kept its tokens is restored onto itself as ever.
  Outcome o = Run("restore 1 --map node2=node2 --keyspace ks1 --quiet");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 (restore in-place): Completed\n")) << o.output;
}

// 5 nodes: node4 took node3's place, a full backup followed, then node4 died
// too. Backup 1 holds node4 with its own tokens, not node3's that it held at
// its death: its replacement from backup 1 is refused, naming backup 3,
// which then replaces it exactly.
TEST_F(TqcassRingRoads, AReplacementNeedsABackupOfTheTokensTheDeadNodeHeld) {
  ASSERT_NO_FATAL_FAILURE(MakeCluster(5));
  const std::vector<std::string> node3 = Nodes().at("node3").tokens;
  const std::vector<std::string> node4 = Nodes().at("node4").tokens;
  ASSERT_EQ(node3.size(), 1u);
  ASSERT_EQ(node4.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(Replace("node3", "node4", 1, 2));
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 3
  ASSERT_EQ(Run("damage --node node4 --down").status, 0);
  ExpectRefused("restore 1 --map node4=node5 --replace-dead-node",
                "--replace-dead-node --map node4=node5: node4 was backed up in the cycle of backup "
                "job 1 with other tokens (" +
                    node4.front() + ") than it held at its death (" + node3.front() +
                    "): node5 would take its place under the tokens it held at its death and get "
                    "the data of others, so the rows of those would be restored nowhere; backup "
                    "job 3 holds node4 with the tokens it held at its death (tqcass restore 3 "
                    "--map node4=node5 --replace-dead-node)");
  // The way offered.
  Outcome o = Run("restore 3 --map node4=node5 --replace-dead-node --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 4 (restore in-place): Completed\n")) << o.output;
  o = Run("verify 4");
  EXPECT_EQ(o.status, 0) << o.output;
  // node5 runs on node3's token, and no other change waits for its next
  // start.
  const TqSim::SimNode node5 = Nodes().at("node5");
  EXPECT_EQ(node5.tokens, node3);
  EXPECT_TRUE(node5.pendingTokens.empty() || node5.pendingTokens == node3)
      << node5.pendingTokens.front();
}

// A replacement joins the dead node's data centre: a node of another one is
// refused, and one of the same data centre is not.
TEST_F(TqcassRingRoads, AReplacementAcrossDataCentresIsRefused) {
  ASSERT_NO_FATAL_FAILURE(MakeCluster(6, 2));
  const auto nodes = Nodes();
  ASSERT_EQ(nodes.at("node2").dataCenter, "dc1");
  ASSERT_EQ(nodes.at("node3").dataCenter, "dc1");
  ASSERT_EQ(nodes.at("node4").dataCenter, "dc2");
  ASSERT_EQ(Run("damage --node node2 --down").status, 0);
  ExpectRefused("restore 1 --map node2=node4 --replace-dead-node",
                "--replace-dead-node --map node2=node4: node node4 is in data centre dc2 and node2 "
                "in dc1; a replacement takes the dead node's place in its own data centre, which "
                "would leave dc1 short of a replica and dc2 without node4's own range: map the "
                "dead node onto a node of dc1");
  Outcome o = Run("restore 1 --map node2=node3 --replace-dead-node --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 2 (restore in-place): Completed\n")) << o.output;
}

// A staged restore only places files: into a changed ring it is offered the
// loader and a map that stages each node no longer in the ring on a node
// that runs, and each way offered restores. A map onto a node no longer in
// the ring is refused before a job (no node there could stage the files).
TEST_F(TqcassRingRoads, AStagedRestoreIntoAChangedRingIsOfferedTheWaysThatWork) {
  ASSERT_NO_FATAL_FAILURE(MakeCluster(4));
  ASSERT_NO_FATAL_FAILURE(Replace("node3", "node4", 1, 2));
  const std::string staging =
      ", or stage the files with a map that places those of each node no longer in the ring on a "
      "node of it that runs (tqcass restore 1 --mode staged";
  ExpectRefused("restore 1 --mode staged --keyspace ks1",
                "the ring changed since backup job 1: node3 is no longer in the ring of "
                "TestCluster (node4 holds its backed-up tokens now), node4 holds other tokens than "
                "it was backed up with (no node holds its backed-up tokens now); a restore staged "
                "puts each node's SSTables on the node of its name, so their rows would be "
                "restored nowhere or on a node that does not own them, and it is refused; " +
                    kLoaderWay + " --keyspace ks1)" + staging +
                    " --keyspace ks1 --map node1=node1 --map node2=node2 --map node3=node4 --map "
                    "node4=node4)");
  ExpectRefused("restore 1 --mode staged --map node3=node3 --map node4=node4",
                "--map node3=node3: node3 is no longer in the ring of TestCluster, and a staged "
                "restore places a source node's files on its target node, which must run; " +
                    kLoaderWay + " --map node3=node4 --map node4=node4)" + staging +
                    " --map node3=node4 --map node4=node4)");
  // The ways offered.
  Outcome o =
      Run("restore 1 --mode staged --keyspace ks1 --map node1=node1 --map node2=node2 --map "
          "node3=node4 --map node4=node4 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 (restore staged): Completed\n")) << o.output;
  o = Run("verify 3");
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
  o = Run("restore 1 --mode loader --map node3=node4 --map node4=node4 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 4 (restore loader): Completed\n")) << o.output;
}

}  // namespace
