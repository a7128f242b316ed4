// tqcass refuses, before a job starts, a node map that would leave the token
// ring broken: a node of the backed-up cluster restored onto another one that
// does not replace it, a dead first node (whose Priam runs the coordinator),
// and a takeover of tokens another node of the target keeps. A refusal makes
// no job and changes no file of the home. A restore whose coordinator never
// started reads as failed wherever its status is shown.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "SSTableContents.h"
#include "TqcassTestSupport.h"

namespace {

using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassRingMaps : public tqcasstest::TqcassTest {
 protected:
  void MakeCluster(int nodes) {
    ASSERT_EQ(Run("cluster --nodes " + std::to_string(nodes) + " --size 128").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    // Cassandra's start needs no pause in the simulated cluster.
    {
      std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
      registry << "[Cassandra]\nnCassandraSleepTime=0\n";
    }
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }

  // Runs a restore that must be refused with `text`: status 1, the text,
  // no line of a job, no new job in `jobs`, and no file of the home
  // changed, the cluster files (node states, tokens) included.
  void ExpectRefused(const std::string& arguments, const std::string& text) {
    SCOPED_TRACE(arguments);
    const std::string jobs = Run("jobs").output;
    const std::map<std::string, std::string> before = e2e::FilesWithContent(Home());
    Outcome o = Run(arguments);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_TRUE(Contains(o.output, text)) << o.output;
    EXPECT_FALSE(Contains(o.output, "restore job ")) << o.output;
    EXPECT_FALSE(Contains(o.output, "takes the place")) << o.output;
    EXPECT_FALSE(Contains(o.output, "takes over the tokens")) << o.output;
    EXPECT_EQ(e2e::FilesWithContent(Home()), before);
    EXPECT_EQ(Run("jobs").output, jobs);
  }
};

// The one token of node1 of a cluster made by tqcass.
const char* const kTokenNode1 = "-9223372036854775808";

// In place, inside the backed-up cluster a map restores a dead node onto its
// replacement, or nothing: the target would share the source node's tokens
// and leave its own without a node.
TEST_F(TqcassRingMaps, AMapInsideTheBackedUpClusterNeedsADeadNodeToReplace) {
  ASSERT_NO_FATAL_FAILURE(MakeCluster(4));
  // Staged, no node takes any tokens: the map only says whose files go where.
  Outcome o = Run("restore 1 --mode staged --keyspace ks1 --map node1=node2 --quiet");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 2 (restore staged): Completed\n")) << o.output;
  struct Case {
    const char* damage;  // what happens first ("" nothing)
    const char* arguments;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           // Every node up.
           {"", "restore 1 --map node1=node2",
            "--map node1=node2: node2 would take over the tokens of node1, which node1 keeps, "
            "and leave its own tokens without a node; a map inside the backed-up cluster "
            "TestCluster replaces a dead node: add --replace-dead-node (each mapped source node "
            "down), or restore onto another cluster with --target-cluster"},
           // node3 dead, and the flag that makes it a replacement left out.
           {"damage --node node3 --down", "restore 1 --map node3=node4",
            "--map node3=node4: node4 would take over the tokens of node3, which node3 keeps"},
           {"", "restore 1 --target-cluster TestCluster --map node2=node4 --keyspace ks1",
            "--map node2=node4: node4 would take over the tokens of node2"},
           // The first node's Priam runs the coordinator: it cannot be the
           // dead one, and is refused for that before anything else.
           {"damage --node node1 --down", "restore 1 --map node1=node2 --replace-dead-node",
            "tqcass: --replace-dead-node: node node1 is the first node of TestCluster, whose "
            "Priam runs the restore's coordinator, so it cannot be the dead node replaced; no "
            "restore onto TestCluster can start while it is down\n"},
       }) {
    if (*c.damage != '\0') {
      ASSERT_EQ(Run(c.damage).status, 0) << c.damage;
    }
    ExpectRefused(c.arguments, c.text);
  }
}

// Across clusters a takeover of tokens is refused while another node of the
// target keeps them, naming that node and the tokens.
TEST_F(TqcassRingMaps, ATakeoverOfTokensAnotherTargetNodeKeepsIsRefused) {
  ASSERT_NO_FATAL_FAILURE(MakeCluster(3));
  ASSERT_EQ(Run("cluster --name u --nodes 3 --size 128").status, 0);
  ASSERT_EQ(Run("register --cluster u").status, 0);
  // Made alike, u's nodes hold the source nodes' tokens in order: u-node2
  // cannot take node1's alone, as u-node1 keeps them.
  ExpectRefused("restore 1 --target-cluster u --map node1=u-node2",
                "tqcass: --map node1=u-node2: u-node2 would take over the tokens of node1 while "
                "u-node1 of u holds them (" +
                    std::string(kTokenNode1) +
                    ") and is no node this map takes over: two nodes of the ring would own one "
                    "range; map u-node1 too, so that it takes over other tokens, or map node1 "
                    "onto u-node1\n");

  // Crossed, each takes the other's: legal.
  Outcome o = Run("restore 1 --target-cluster u --map node1=u-node3 --map node3=u-node1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "  u-node3 takes over the tokens of node1")) << o.output;
  EXPECT_TRUE(Contains(o.output, "  not restored: node2 (not in --map)\n")) << o.output;

  // u-node3 holds node1's tokens now: u-node1 cannot take them as well.
  ExpectRefused("restore 1 --target-cluster u --map node1=u-node1",
                "--map node1=u-node1: u-node1 would take over the tokens of node1 while u-node3 "
                "of u holds them (" +
                    std::string(kTokenNode1) + ")");
  // Taken back in one map, the tokens are where they were made.
  o = Run("restore 1 --target-cluster u --map node1=u-node1 --map node3=u-node3 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 (restore in-place): Completed\n")) << o.output;
  std::map<std::string, std::vector<std::string>> source, target;
  EditCluster("", [&](TqSim::SimCluster& c) {
    for (const auto& node : c.nodes) source["u-" + node.name] = node.tokens;
  });
  EditCluster("u", [&](TqSim::SimCluster& c) {
    for (const auto& node : c.nodes) target[node.name] = node.tokens;
  });
  EXPECT_EQ(target, source);
}

// A restore whose coordinator did not start did nothing: Failed in the
// summary, in `jobs` and in `show`, also when the coordinator's completion
// left a status of its own (a dead node's replacement whose replaced node it
// could not remove from the instance, as the ring could not be read).
TEST_F(TqcassRingMaps, ARestoreWhoseCoordinatorDidNotStartFailed) {
  ASSERT_NO_FATAL_FAILURE(MakeCluster(3));
  ASSERT_EQ(Run("damage --node node3 --down").status, 0);
  AddFault("", "clusterDetails", "fail", 503);
  AddFault("", "status", "fail", 503);
  int job = 1;
  for (const char* arguments : {"restore 1", "restore 1 --keyspace ks1 --quiet",
                                "restore 1 --map node3=node2 --replace-dead-node --quiet"}) {
    SCOPED_TRACE(arguments);
    ++job;
    Outcome o = Run(arguments);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_TRUE(Contains(o.output, "job " + std::to_string(job) + " (restore in-place): Failed\n"))
        << o.output;
    EXPECT_TRUE(Contains(o.output, "tqcass: job " + std::to_string(job) + " Failed\n")) << o.output;
    EXPECT_FALSE(Contains(o.output, "Completed")) << o.output;
    o = Run("show " + std::to_string(job));
    EXPECT_TRUE(Contains(o.output, "  status:  Failed\n")) << o.output;
    EXPECT_TRUE(Contains(o.output, "phase restore: Failed (start failed)")) << o.output;
    EXPECT_FALSE(Contains(o.output, "Completed")) << o.output;
  }
  Outcome o = Run("jobs");
  EXPECT_FALSE(Contains(o.output, "Completed w/")) << o.output;
  EXPECT_TRUE(Contains(o.output, " Failed\n4 ")) << o.output;
}

}  // namespace
