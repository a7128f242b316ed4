// What tqcass says of a job is what happened, run as a program: a node map
// after a dead node's replacement names every backed-up node it leaves out,
// a failure's reasons and events read in words without the codes of the
// error texts behind them, and the verification of a restore to a point in
// time after a replacement counts the nodes the restore replayed on.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "TqcassTestSupport.h"
#include "sim/lib/SimCluster.h"

namespace {

using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassTrueLines : public tqcasstest::TqcassTest {
 protected:
  // The dead-node recipe of the README: 4 nodes backed up (job 1), node3
  // dead, node4 in its place (job 2). `options` go to `cluster`.
  void ReplaceNode3(const std::string& options) {
    ASSERT_EQ(Run("cluster --nodes 4 " + options).status, 0);
    Outcome o =
        Run(options.find("--docker") == std::string::npos ? "register" : "register --commit-log");
    ASSERT_EQ(o.status, 0) << o.output;
    ASSERT_EQ(Run("backup --quiet").status, 0);
    ASSERT_EQ(Run("damage --node node3 --down").status, 0);
    o = Run("restore 1 --map node3=node4 --replace-dead-node --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "  not restored: node1, node2, node4 (not in --map)\n"))
        << o.output;
  }
};

// After the replacement, backup 1 restored staged and through the loader
// for node3 alone: node1's, node2's and node4's SSTables are not restored,
// and the summary and `show` say so of all three.
TEST_F(TqcassTrueLines, AMapAfterAReplacementNamesEveryNodeItLeavesOut) {
  ASSERT_NO_FATAL_FAILURE(ReplaceNode3("--size 128"));
  int job = 2;
  for (const char* mode : {"staged", "loader"}) {
    SCOPED_TRACE(mode);
    const std::string id = std::to_string(++job);
    Outcome o = Run("restore 1 --quiet --mode " + std::string(mode) + " --map node3=node4");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "job " + id + " (restore " + mode + "): Completed\n"))
        << o.output;
    const std::string line = "  not restored: node1, node2, node4 (not in --map)\n";
    EXPECT_TRUE(Contains(o.output, line)) << o.output;
    o = Run("show " + id);
    EXPECT_TRUE(Contains(o.output, line)) << o.output;
  }
}

// A node's Priam that exits at start-up with an error text: the restore's
// reasons and events, and `show`, give the error in words, never its code
// form ("[Win32 0x42B] Priam exited ..."). As typed first and narrowed.
TEST_F(TqcassTrueLines, AFailuresReasonsReadInWords) {
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  EditCluster("", [](TqSim::SimCluster& c) {
    TqSim::SimFault fault;
    fault.when = "start";
    fault.node = c.nodes[1].address;
    fault.action = "exit";
    fault.status = 1;
    fault.text = "Unable to load cassandra.yaml";
    c.faults.push_back(fault);
  });
  int job = 1;
  for (const char* restore : {"restore 1", "restore 1 --keyspace ks1"}) {
    SCOPED_TRACE(restore);
    const std::string id = std::to_string(++job);
    Outcome o = Run(restore);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_TRUE(Contains(o.output, "Priam exited with status 1 during start-up")) << o.output;
    for (const Outcome& read : {o, Run("show " + id), Run("jobs")}) {
      EXPECT_FALSE(Contains(read.output, "[Win32")) << read.output;
      EXPECT_FALSE(Contains(read.output, "[errno")) << read.output;
      EXPECT_FALSE(Contains(read.output, "[event")) << read.output;
    }
    o = Run("show " + id);
    EXPECT_TRUE(Contains(o.output, "Priam exited with status 1 during start-up")) << o.output;
  }
}

// A restore to a point in time of a full backup taken after node4 took the
// place of node3, which is gone from the ring of 3: its verification counts
// the 3 nodes it replayed on, not every node the home ever had.
TEST_F(TqcassTrueLines, AReplayAfterAReplacementCountsTheNodesReplayedOn) {
  ASSERT_NO_FATAL_FAILURE(ReplaceNode3("--docker --size 128"));
  ASSERT_EQ(Run("backup --quiet").status, 0);
  ASSERT_EQ(Run("change --log").status, 0);
  // The point lies in a later second than the writes, before the
  // commit-log backup ends.
  const time_t written = std::time(nullptr);
  while (std::time(nullptr) <= written) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const long long point = static_cast<long long>(std::time(nullptr));
  ASSERT_EQ(Run("backup --log --quiet").status, 0);
  Outcome o = Run("restore 3 --quiet --to-time " + std::to_string(point));
  ASSERT_EQ(o.status, 0) << o.output;
  o = Run("verify 5");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, " replayed on 3 nodes (36 expected): verified\n")) << o.output;
}

}  // namespace
