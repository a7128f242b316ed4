// A crossed token takeover (two target nodes handed each other's tokens)
// stopped or killed while the target nodes' data folders are emptied, with
// or without an operator's start or stop of its nodes before the next
// command: the takeover is finished or undone for both nodes together, so
// that the ring the repair leaves has one node on each token and a node on
// every token, or it is left as it is, its nodes stopped, with a line that
// says why and what lets a later command do it.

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

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::KillAtLog;
using tqcasstest::Outcome;

// The map: node1 and node2 cross, node3 keeps its place.
constexpr const char* kCrossed =
    "restore 1 --target-cluster tgt --map node1=tgt-node2 --map node2=tgt-node1 "
    "--map node3=tgt-node3 --quiet";

// What the next command may say of the takeover it finished or undid.
const std::regex kFinished(
    "job 2 had left the emptying of the data folders of tgt-node[12](, tgt-node[12])? for a "
    "token takeover half done: finished, the new tokens kept\n");
const std::regex kUndone(
    "job 2 had left a token takeover half done on tgt-node[12](, tgt-node[12])?: undone with "
    "the rest of its ring, the data folders emptied and the own tokens put back\n");

class TqcassTakeoverRing : public tqcasstest::TqcassTest {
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
    const auto source = Nodes("");
    const auto target = Nodes("tgt");
    // The map crosses tokens only when both rings are alike.
    for (const char* node : {"1", "2", "3"}) {
      ASSERT_EQ(source.at(std::string("node") + node).tokens,
                target.at(std::string("tgt-node") + node).tokens);
    }
  }

  std::map<std::string, TqSim::SimNode> Nodes(const std::string& cluster) {
    std::map<std::string, TqSim::SimNode> nodes;
    EditCluster(cluster, [&](TqSim::SimCluster& c) {
      for (const TqSim::SimNode& node : c.nodes) nodes[node.name] = node;
    });
    return nodes;
  }

  // A Priam request to a node of tgt, as an operator's tool would send it.
  void Ask(const std::string& node, const std::string& request) {
    TqSim::PriamRequestHandler priam(Home() + "/clusters/tgt/cluster.json",
                                     Nodes("tgt").at(node).address);
    const TqSim::SimReply reply = priam.Handle(0, request, "");
    ASSERT_EQ(reply.status, 200) << request << " " << node << ": " << reply.text;
  }

  // The takeover's nodes whose Cassandra runs (`running`) or not.
  std::vector<std::string> Takeover(bool running) {
    std::vector<std::string> names;
    for (const auto& node : Nodes("tgt")) {
      if (node.first != "tgt-node3" && node.second.running == running) names.push_back(node.first);
    }
    return names;
  }

  // The ring of tgt, each node with the tokens it holds once it starts
  // (pending ones first) and, while it runs, with those it serves now: no
  // two nodes on one token, and every token of `tokens` on a node.
  void ExpectLegalRing(const std::set<std::string>& tokens, const std::string& what) {
    std::map<std::string, std::string> held, served;
    std::set<std::string> all;
    for (const auto& node : Nodes("tgt")) {
      const auto& next =
          node.second.pendingTokens.empty() ? node.second.tokens : node.second.pendingTokens;
      for (const std::string& token : next) {
        EXPECT_TRUE(held.emplace(token, node.first).second)
            << what << ": " << node.first << " and " << held[token] << " on " << token;
        all.insert(token);
      }
      if (!node.second.running) continue;
      for (const std::string& token : node.second.tokens) {
        EXPECT_TRUE(served.emplace(token, node.first).second)
            << what << ": " << node.first << " and " << served[token] << " serve " << token;
      }
    }
    EXPECT_EQ(all, tokens) << what;
  }

  std::set<std::string> TokensOf(const std::string& cluster) {
    std::set<std::string> tokens;
    for (const auto& node : Nodes(cluster)) {
      tokens.insert(node.second.tokens.begin(), node.second.tokens.end());
    }
    return tokens;
  }

  // The same restore run again (job `job`) completes and verifies, with
  // every node of tgt up and each token on one node.
  void RerunVerifies(int job, const std::set<std::string>& tokens, const std::string& what) {
    Outcome o = Run(kCrossed);
    ASSERT_EQ(o.status, 0) << what << "\n" << o.output;
    o = Run("verify " + std::to_string(job));
    EXPECT_EQ(o.status, 0) << what << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << what << "\n" << o.output;
    for (const auto& node : Nodes("tgt")) EXPECT_TRUE(node.second.running) << what << node.first;
    ExpectLegalRing(tokens, what + ", rerun");
  }
};

// Killed (or stopped) while the data folders are emptied, then the next
// command with no one acting between: both nodes end on tokens of their
// own, said in one of the two lines, and the restore run again verifies.
// With an operator's stop of the takeover's nodes between, the same.
TEST_F(TqcassTakeoverRing, ACrossedTakeoverCutShortIsRepairedIntoALegalRing) {
  struct Case {
    const char* killAt;
    int signal;
    bool operatorStops;
  };
  for (const Case& c : {Case{"Removing data directory@1", SIGKILL, false},
                        Case{"Emptied the data directories of@1", SIGKILL, false},
                        Case{"Removing data directory@1", SIGTERM, false},
                        Case{"Removing data directory@1", SIGKILL, true}}) {
    const std::string what = std::string(c.killAt) + (c.signal == SIGTERM ? ", SIGTERM" : "") +
                             (c.operatorStops ? ", operator's stop" : "");
    SCOPED_TRACE(what);
    ASSERT_NO_FATAL_FAILURE(MakeBackup());
    const std::set<std::string> tokens = TokensOf("tgt");
    Outcome o;
    {
      KillAtLog kill(c.killAt, c.signal);
      o = Run(kCrossed);
    }
    EXPECT_EQ(o.status, 128 + c.signal) << o.output;
    std::string repair = o.output;
    if (c.signal == SIGKILL) {
      if (c.operatorStops) {
        for (const std::string& node : Takeover(true)) ASSERT_NO_FATAL_FAILURE(Ask(node, "stop"));
      }
      o = Run("register --streams 3");
      ASSERT_EQ(o.status, 0) << o.output;
      repair = o.output;
    }
    // Stopped, the restore may end its takeovers itself before its own
    // repair looks: then nothing is left to say.
    if (c.signal == SIGKILL) {
      EXPECT_TRUE(std::regex_search(repair, kFinished) || std::regex_search(repair, kUndone))
          << repair;
    }
    EXPECT_FALSE(Contains(repair, "is left as it is")) << repair;
    ExpectLegalRing(tokens, what);
    // What the operator stopped stays stopped; every node the restore had
    // stopped runs again.
    for (const std::string& node : Takeover(false)) {
      EXPECT_TRUE(c.operatorStops) << node << " stays stopped\n" << repair;
      ASSERT_NO_FATAL_FAILURE(Ask(node, "start"));
    }
    ASSERT_NO_FATAL_FAILURE(RerunVerifies(3, tokens, what));
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

// Killed at the first removal, then the takeover's stopped nodes started by
// an operator: a running node is neither emptied nor given other tokens, so
// the next command leaves the takeover as it is and says so; once the
// operator stops them, the command after finishes or undoes it for both,
// into a legal ring, and starts them.
TEST_F(TqcassTakeoverRing, ATakeoverWhoseNodesAnOperatorStartedWaitsForTheirStop) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  const std::set<std::string> tokens = TokensOf("tgt");
  Outcome o;
  {
    KillAtLog kill("Removing data directory@1", SIGKILL);
    o = Run(kCrossed);
  }
  ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
  const std::vector<std::string> started = Takeover(false);
  ASSERT_FALSE(started.empty());
  for (const std::string& node : started) ASSERT_NO_FATAL_FAILURE(Ask(node, "start"));
  const auto before = Nodes("tgt");

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  // Left as it is: one line for a lone node whose removal had begun, one
  // for the two nodes of the takeover.
  const std::regex lone(
      "tqcass: job 2: Cassandra runs on tgt-node[12], whose data folders it had begun to empty "
      "for a token takeover: they are left as they are, as a running node is never emptied; once "
      "it is stopped, the next command that takes the home's lock finishes the emptying and "
      "starts it\n");
  const std::regex both(
      "tqcass: job 2: the token takeover of tgt-node[12], tgt-node[12] is left as it is: it "
      "cannot be finished \\(Cassandra runs on tgt-node[12]\\) nor undone \\([^\n]*\\); once "
      "tgt-node[12], tgt-node[12] are stopped, the next command that takes the home's lock "
      "finishes or undoes it on all of them together and starts them\n");
  EXPECT_TRUE(std::regex_search(o.output, lone) || std::regex_search(o.output, both)) << o.output;
  EXPECT_FALSE(std::regex_search(o.output, kFinished)) << o.output;
  EXPECT_FALSE(std::regex_search(o.output, kUndone)) << o.output;
  EXPECT_FALSE(Contains(o.output, "own tokens put back")) << o.output;
  // Nothing changed on the running nodes.
  const auto after = Nodes("tgt");
  for (const std::string& node : started) {
    EXPECT_TRUE(after.at(node).running) << node;
    EXPECT_EQ(after.at(node).tokens, before.at(node).tokens) << node;
    EXPECT_EQ(after.at(node).pendingTokens, before.at(node).pendingTokens) << node;
  }

  for (const std::string& node : started) ASSERT_NO_FATAL_FAILURE(Ask(node, "stop"));
  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(std::regex_search(o.output, kFinished) || std::regex_search(o.output, kUndone))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "is left as it is")) << o.output;
  ExpectLegalRing(tokens, "after the operator's stop");
  for (const std::string& node : Takeover(false)) ASSERT_NO_FATAL_FAILURE(Ask(node, "start"));
  ASSERT_NO_FATAL_FAILURE(RerunVerifies(3, tokens, "after the operator's stop"));
}

}  // namespace
