// A token takeover's records stay with the job that wrote them: a restore
// onto nodes whose takeover an earlier job left held is refused before it
// changes anything, naming the nodes to stop; a repair starts no node on a
// token another running node serves; a rerun of a stopped takeover truncates
// no more than its first run; and a takeover whose target's data folder is
// gone already goes on.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimCluster.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::KillAtLog;
using tqcasstest::Outcome;

// node1 and node2 cross; tgt-node3 is outside the map and keeps its data.
constexpr const char* kCrossed =
    "restore 1 --target-cluster tgt --map node1=tgt-node2 --map node2=tgt-node1 --quiet";

class TqcassTakeoverRecords : public tqcasstest::TqcassTest {
 protected:
  // Two clusters of three nodes on the same tokens, registered; the first
  // backed up (job 1); no pause around Cassandra's stop and start.
  void MakeBackup() {
    ASSERT_EQ(Run("cluster --nodes 3 --size 128").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    {
      std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
      registry << "[Cassandra]\nnCassandraSleepTime=0\n";
    }
    ASSERT_EQ(Run("backup --quiet").status, 0);
    ASSERT_EQ(Run("cluster --name tgt --nodes 3 --size 128").status, 0);
    ASSERT_EQ(Run("register --cluster tgt").status, 0);
  }

  std::map<std::string, TqSim::SimNode> Nodes() {
    std::map<std::string, TqSim::SimNode> nodes;
    EditCluster("tgt", [&](TqSim::SimCluster& c) {
      for (const TqSim::SimNode& node : c.nodes) nodes[node.name] = node;
    });
    return nodes;
  }

  // A Priam request to a node of tgt, as an operator's tool would send it.
  void Ask(const std::string& node, const std::string& request) {
    TqSim::PriamRequestHandler priam(Home() + "/clusters/tgt/cluster.json",
                                     Nodes().at(node).address);
    const TqSim::SimReply reply = priam.Handle(0, request, "");
    ASSERT_EQ(reply.status, 200) << request << " " << node << ": " << reply.text;
  }

  std::vector<std::string> NodesRunning(bool running) {
    std::vector<std::string> names;
    for (const auto& node : Nodes()) {
      if (node.second.running == running) names.push_back(node.first);
    }
    return names;
  }

  // Every file below tgt's node folders with its size, and every node's
  // run and tokens: what a refused command must leave as it was.
  std::map<std::string, std::string> LiveState() {
    std::map<std::string, std::string> state;
    const fs::path nodes = Home() + "/clusters/tgt/nodes";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(nodes, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code e;
      if (it->is_regular_file(e)) {
        state[it->path().string()] = std::to_string(it->file_size(e));
      }
    }
    for (const auto& node : Nodes()) {
      std::string text = node.second.running ? "runs" : "stopped";
      for (const std::string& token : node.second.tokens) text += " " + token;
      text += " |";
      for (const std::string& token : node.second.pendingTokens) text += " " + token;
      state["node " + node.first] = text;
    }
    return state;
  }

  // The SSTable data files in the table folders of a node of tgt (not in
  // their snapshots, where a truncation moves them, nor in backups).
  int DataFilesOf(const std::string& node) {
    int files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             Home() + "/clusters/tgt/nodes/" + node + "/data1", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string path = it->path().string();
      if (Contains(it->path().filename().string(), "-Data.db") && !Contains(path, "/snapshots/") &&
          !Contains(path, "/backups/")) {
        ++files;
      }
    }
    return files;
  }

  // No two running nodes of tgt serve one token.
  void ExpectNoTokenServedTwice(const std::string& what) {
    std::map<std::string, std::string> served;
    for (const auto& node : Nodes()) {
      if (!node.second.running) continue;
      for (const std::string& token : node.second.tokens) {
        EXPECT_TRUE(served.emplace(token, node.first).second)
            << what << ": " << node.first << " and " << served[token] << " both run on " << token;
      }
    }
  }

  // `command` is refused with a line holding each of `parts`, and the jobs
  // and tgt's nodes stay as they were.
  void ExpectRefused(const std::string& command, const std::vector<std::string>& parts) {
    const Outcome jobsBefore = Run("jobs");
    const auto before = LiveState();
    const Outcome o = Run(command);
    EXPECT_NE(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "tqcass: restore refused: ")) << o.output;
    for (const std::string& part : parts)
      EXPECT_TRUE(Contains(o.output, part)) << part << "\n" << o.output;
    EXPECT_EQ(Run("jobs").output, jobsBefore.output);
    EXPECT_EQ(LiveState(), before);
  }

  // `command` completes, and the job it made (`job`) verifies.
  void ExpectVerified(const std::string& command, int job, const std::string& what) {
    Outcome o = Run(command);
    ASSERT_EQ(o.status, 0) << what << "\n" << o.output;
    o = Run("verify " + std::to_string(job));
    EXPECT_EQ(o.status, 0) << what << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << what << "\n" << o.output;
  }
};

// A crossed takeover killed once tgt-node1 is stopped and emptied, its
// takeover done, while tgt-node2, whose stop hangs, got its new tokens and
// still runs: tgt-node1 would take the tokens tgt-node2 runs with. The
// next command starts neither on a token the other serves; with an
// operator's start of the stopped node in between, the takeover is held.
// A restore onto tgt of any form (a map naming one node of the takeover or
// neither, a keyspace, another backup job, staged, loader, stage-free) is
// then refused, naming the node to stop, and changes nothing; once the
// operator stopped it, the next command finishes the takeover, the rerun of
// the restore (which truncates nothing, as its first run) verifies, and a
// later stop of the nodes leaves the job's records nothing to act on: every
// restored SSTable stays.
TEST_F(TqcassTakeoverRecords, AHeldTakeoverRefusesARestoreUntilItsNodesAreStopped) {
  for (const bool operatorStarts : {false, true}) {
    SCOPED_TRACE(operatorStarts ? "operator's start" : "no one acts");
    ASSERT_NO_FATAL_FAILURE(MakeBackup());
    const int node3Files = DataFilesOf("tgt-node3");
    const std::string emptied = "tgt-node1";
    const std::string held = "tgt-node2";
    using Tokens = std::set<std::string>;
    const auto tokensOf = [](const std::vector<std::string>& list) {
      return Tokens(list.begin(), list.end());
    };
    // Both clusters on the same tokens: each crossed node takes the other's.
    const Tokens heldTakes = tokensOf(Nodes().at(emptied).tokens);
    const Tokens emptiedTakes = tokensOf(Nodes().at(held).tokens);
    // The two takeovers run side by side. tgt-node2's stop hangs, so it
    // runs on whatever comes, and so does tgt-node1's start at its
    // bring-up, so it stays stopped; the third "The tokens of" line is the
    // later of tgt-node2's "are replaced" and tgt-node1's "are taken over"
    // (once its records are gone), whichever thread comes first.
    AddFault("tgt", "stop", "hold", 0, Nodes().at(held).address);
    AddFault("tgt", "start", "hold", 0, Nodes().at(emptied).address);
    Outcome o;
    {
      KillAtLog kill("The tokens of@3", SIGKILL);
      o = Run(kCrossed);
    }
    ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
    // A switch went with the request it held; the others stay till now.
    EditCluster("tgt", [](TqSim::SimCluster& c) { c.faults.clear(); });
    // One node stopped (and emptied: what the restore placed there since
    // goes with the repair), the other still running on its tokens, each
    // given the other's.
    ASSERT_EQ(NodesRunning(false), std::vector<std::string>{emptied});
    EXPECT_EQ(tokensOf(Nodes().at(emptied).pendingTokens), emptiedTakes);
    EXPECT_EQ(tokensOf(Nodes().at(held).tokens), emptiedTakes);
    EXPECT_EQ(tokensOf(Nodes().at(held).pendingTokens), heldTakes);
    if (operatorStarts) {
      ASSERT_NO_FATAL_FAILURE(Ask(emptied, "start"));
    }

    o = Run("browse nodes");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(
        Contains(o.output, "tqcass: job 2: the token takeover of " + held + " is left as it is"))
        << o.output;
    // The operator's start put two nodes on one token already; without
    // it, the repair starts none there.
    if (!operatorStarts) {
      ExpectNoTokenServedTwice("after the repair");
      EXPECT_TRUE(Contains(o.output, "Cassandra could not be started again on " + emptied +
                                         ": it would start on tokens " + held + " runs with"))
          << o.output;
      EXPECT_FALSE(Nodes().at(emptied).running);
      EXPECT_EQ(DataFilesOf(emptied), 0);
    }

    // Every form of restore onto tgt is refused before it changes anything:
    // each reaches a node of the takeover, or truncates tables on all of
    // tgt's nodes. Job 3 is a second backup of the first cluster.
    ASSERT_EQ(Run("backup --quiet").status, 0);
    for (const char* command :
         {kCrossed,                                  // the rerun
          "restore 1 --target-cluster tgt --quiet",  // every node, paired in order
          "restore 1 --target-cluster tgt --map node1=tgt-node2 --quiet",  // the held node
          "restore 1 --target-cluster tgt --map node2=tgt-node1 --quiet",  // the emptied one
          "restore 1 --target-cluster tgt --map node3=tgt-node3 --quiet",  // truncates all
          "restore 1 --target-cluster tgt --keyspace ks1 --no-truncate",
          "restore 3 --target-cluster tgt --quiet",  // another backup job
          "restore 1 --target-cluster tgt --mode staged --quiet",
          "restore 1 --target-cluster tgt --mode loader --quiet",
          "restore 1 --target-cluster tgt --mode stage-free --quiet"}) {
      SCOPED_TRACE(command);
      ASSERT_NO_FATAL_FAILURE(ExpectRefused(command, {"job 2 left the token takeover of " + held +
                                                          " of tgt neither finished nor "
                                                          "undone",
                                                      "stop Cassandra on " + held + " first"}));
    }

    ASSERT_NO_FATAL_FAILURE(Ask(held, "stop"));
    o = Run("browse nodes");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "job 2 had left the emptying of the data folders of " + held +
                                       " for a token takeover half done: finished"))
        << o.output;
    ExpectNoTokenServedTwice("after the operator's stop");
    for (const std::string& node : NodesRunning(false)) ASSERT_NO_FATAL_FAILURE(Ask(node, "start"));
    ASSERT_NO_FATAL_FAILURE(ExpectVerified(kCrossed, 4, "the rerun"));
    EXPECT_EQ(DataFilesOf("tgt-node3"), node3Files);

    // The operator stops the nodes the earlier line named, then a command
    // takes the home's lock: job 2 has nothing left to finish.
    const int restored = DataFilesOf("tgt-node1") + DataFilesOf("tgt-node2");
    EXPECT_GT(restored, 0);
    for (const char* node : {"tgt-node1", "tgt-node2"}) ASSERT_NO_FATAL_FAILURE(Ask(node, "stop"));
    o = Run("browse nodes");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_FALSE(Contains(o.output, "job 2")) << o.output;
    EXPECT_EQ(DataFilesOf("tgt-node1") + DataFilesOf("tgt-node2"), restored);
    for (const char* node : {"tgt-node1", "tgt-node2"}) ASSERT_NO_FATAL_FAILURE(Ask(node, "start"));
    o = Run("verify 4");
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

// A takeover killed once tgt-node1's emptying began (tgt-node2's stop
// hangs, so no other node gets that far), then tgt-node1 started by an
// operator: its records stay, and a running node is never emptied. With
// the first line of each tokens record of the job lost, the removal record
// still names tgt-node1, and the repair would still act on it once it is
// stopped: a restore onto tgt is refused all the same, naming it.
TEST_F(TqcassTakeoverRecords, ATakeoverWhoseTokensRecordLostItsFirstLineStillRefusesARestore) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  AddFault("tgt", "stop", "hold", 0, Nodes().at("tgt-node2").address);
  Outcome o;
  {
    KillAtLog kill("Removing data directory@1", SIGKILL);
    o = Run(kCrossed);
  }
  ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
  EditCluster("tgt", [](TqSim::SimCluster& c) { c.faults.clear(); });
  ASSERT_EQ(NodesRunning(false), std::vector<std::string>{"tgt-node1"});
  ASSERT_NO_FATAL_FAILURE(Ask("tgt-node1", "start"));

  int damaged = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(Home(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != "CassandraTokens") continue;
    std::string text = simtest::ReadFile(it->path().string());
    ASSERT_NE(text.find('\n'), std::string::npos) << it->path();
    std::ofstream(it->path(), std::ios::trunc) << text.substr(text.find('\n'));
    ++damaged;
  }
  ASSERT_GE(damaged, 1);

  o = Run("browse nodes");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Nodes().at("tgt-node1").running);
  EXPECT_GT(DataFilesOf("tgt-node1"), 0) << "a running node is never emptied";
  ASSERT_NO_FATAL_FAILURE(ExpectRefused(
      "restore 1 --target-cluster tgt --quiet",
      {"job 2 left the token takeover of tgt-node1 of tgt neither finished nor undone",
       "stop Cassandra on tgt-node1 first"}));
  fs::remove_all(Home(), ec);
}

// A crossed takeover stopped or killed once the second node's emptying had
// begun: the takeover ends finished (each node emptied, on its new
// tokens). Its rerun finds both nodes on their source nodes' tokens; a
// truncation would reach every restored table on every node of tgt,
// tgt-node3 outside the map included, which the first run did not
// truncate. The rerun truncates nothing either, says so, verifies, and
// tgt-node3 keeps every SSTable it held.
TEST_F(TqcassTakeoverRecords, ARerunOfAStoppedTakeoverTruncatesNoMoreThanItsFirstRun) {
  struct Case {
    int signal;
    bool operatorStops;
  };
  for (const Case& c : {Case{SIGKILL, false}, Case{SIGTERM, false}, Case{SIGKILL, true}}) {
    const std::string what = std::string(c.signal == SIGKILL ? "SIGKILL" : "SIGTERM") +
                             (c.operatorStops ? ", operator's stop" : "");
    SCOPED_TRACE(what);
    ASSERT_NO_FATAL_FAILURE(MakeBackup());
    const int node3Files = DataFilesOf("tgt-node3");
    Outcome o;
    {
      KillAtLog kill("Removing data directory@2", c.signal);
      o = Run(kCrossed);
    }
    ASSERT_EQ(o.status, 128 + c.signal) << o.output;
    if (c.operatorStops) {
      for (const std::string& node : NodesRunning(true)) {
        if (node != "tgt-node3") {
          ASSERT_NO_FATAL_FAILURE(Ask(node, "stop"));
        }
      }
    }
    o = Run("browse nodes");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_FALSE(Contains(o.output, "is left as it is")) << o.output;
    for (const std::string& node : NodesRunning(false)) ASSERT_NO_FATAL_FAILURE(Ask(node, "start"));
    ExpectNoTokenServedTwice(what);

    o = Run(kCrossed);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output,
                         "  no table is truncated: job 2, a run of this restore that did not "
                         "complete, truncated none"))
        << o.output;
    EXPECT_FALSE(Contains(o.output, "are truncated on every node of tgt")) << o.output;
    EXPECT_EQ(DataFilesOf("tgt-node3"), node3Files);
    o = Run("verify 3");
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

// A takeover whose target's data folder is gone (an operator replaced the
// disk while the node was stopped, or an earlier takeover removed it) takes
// it as removed: the restore completes and verifies, every node running.
TEST_F(TqcassTakeoverRecords, ATakeoverOfANodeWhoseDataFolderIsGoneCompletes) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  ASSERT_NO_FATAL_FAILURE(Ask("tgt-node2", "stop"));
  std::error_code ec;
  fs::remove_all(Home() + "/clusters/tgt/nodes/tgt-node2/data1", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_NO_FATAL_FAILURE(Ask("tgt-node2", "start"));
  ASSERT_NO_FATAL_FAILURE(ExpectVerified(kCrossed, 2, "data folder gone"));
  EXPECT_TRUE(NodesRunning(false).empty());
  EXPECT_GT(DataFilesOf("tgt-node2"), 0);
}

// A target node that keeps its tokens is started at its bring-up, which
// loads what the restore placed there, and refreshed after; killed once the
// start failed, before the refresh, its placed files lie unloaded while its
// Cassandra runs on. The next command keeps them (it cannot tell that no
// refresh loaded them) and says so, and the restore run again verifies.
TEST_F(TqcassTakeoverRecords, PlacedFilesATargetKeepsUnloadedAreSaid) {
  for (const char* options : {"", " --no-truncate"}) {
    SCOPED_TRACE(options[0] == 0 ? "default" : options);
    ASSERT_NO_FATAL_FAILURE(MakeBackup());
    const std::string restore =
        std::string("restore 1 --target-cluster tgt --map node3=tgt-node3 --quiet") + options;
    AddFault("tgt", "start", "fail", 500, Nodes().at("tgt-node3").address);
    Outcome o;
    {
      KillAtLog kill("Failed to bring up Cassandra on tgt-node3", SIGKILL);
      o = Run(restore);
    }
    ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
    EditCluster("tgt", [](TqSim::SimCluster& c) { c.faults.clear(); });
    o = Run("browse nodes");
    ASSERT_EQ(o.status, 0) << o.output;
    const std::regex said(
        "job 2 kept [1-9][0-9]* SSTable files it placed on tgt-node3: their load had been asked "
        "while its Cassandra ran on, so they may lie there unloaded; the restore run again loads "
        "each SSTable once\n");
    EXPECT_TRUE(std::regex_search(o.output, said)) << o.output;
    ASSERT_NO_FATAL_FAILURE(ExpectVerified(restore, 3, "the rerun"));
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

}  // namespace
