// A restore stopped or killed at a chosen step, the next command that takes
// the home's lock, then the same restore again: the rerun leaves exactly the
// backup's SSTables live, once each, whichever of the stopped run's files
// were loaded; a token takeover cut short leaves the node with its own
// tokens over its own data, never the new tokens over the old data.
//
// The kill points are the log lines of the kill seam (TQ_KILL_AT_LOG), so
// every run stops at the same step.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/SimCluster.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimTableDir.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::KillAtLog;
using tqcasstest::Outcome;

class TqcassRerun : public tqcasstest::TqcassTest {
 protected:
  // A cluster (and with `target` a second cluster "target") of `nodes` nodes,
  // registered, backed up (job 1), no pause around Cassandra's stop and start.
  void MakeBackup(int nodes, bool target) {
    const std::string size = " --nodes " + std::to_string(nodes) + " --size 128";
    ASSERT_EQ(Run("cluster" + size).status, 0);
    ASSERT_EQ(Run("register").status, 0);
    {
      std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
      registry << "[Cassandra]\nnCassandraSleepTime=0\n";
    }
    ASSERT_EQ(Run("backup --quiet").status, 0);
    if (!target) return;
    ASSERT_EQ(Run("cluster --name target" + size).status, 0);
    ASSERT_EQ(Run("register --cluster target").status, 0);
  }

  std::vector<TqSim::SimNode> Nodes(const std::string& cluster) {
    std::vector<TqSim::SimNode> nodes;
    EditCluster(cluster, [&](TqSim::SimCluster& c) { nodes = c.nodes; });
    return nodes;
  }

  // Every live SSTable of the cluster's nodes has its Data.db and TOC.txt
  // in its table folder.
  void NoLiveSSTableMissesAFile(const std::string& cluster) {
    const std::string folder =
        cluster.empty() ? Home() + "/cluster" : Home() + "/clusters/" + cluster;
    int records = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != TqSim::SimTableDir::kLiveRecord) continue;
      ++records;
      const fs::path table = it->path().parent_path();
      for (const std::string& prefix :
           TqSim::SplitList(simtest::ReadFile(it->path().string()), '\n')) {
        if (prefix.empty()) continue;
        EXPECT_TRUE(fs::exists(table / (prefix + "-Data.db"))) << table << " " << prefix;
        EXPECT_TRUE(fs::exists(table / (prefix + "-TOC.txt"))) << table << " " << prefix;
      }
    }
    EXPECT_GT(records, 0) << folder;
  }

  void EveryNodeUp(const std::string& cluster) {
    for (const TqSim::SimNode& node : Nodes(cluster)) {
      EXPECT_TRUE(node.running && node.status == "Up") << node.name;
    }
  }

  // The next command that takes the lock, then `restore` again (job
  // `rerunJob`): Completed, verified, every node up, no live SSTable
  // missing a file.
  void RecoverAndRerun(const std::string& restore, int rerunJob, const std::string& cluster,
                       const std::string& what) {
    Outcome o = Run("register --streams 3");
    ASSERT_EQ(o.status, 0) << what << "\n" << o.output;
    EveryNodeUp(cluster);
    o = Run(restore);
    ASSERT_EQ(o.status, 0) << what << "\n" << o.output;
    const std::string job = "job " + std::to_string(rerunJob);
    EXPECT_TRUE(Contains(o.output, job + " (restore")) << what << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "): Completed\n")) << what << "\n" << o.output;
    o = Run("verify " + std::to_string(rerunJob));
    EXPECT_EQ(o.status, 0) << what << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << what << "\n" << o.output;
    EveryNodeUp(cluster);
    NoLiveSSTableMissesAFile(cluster);
  }
};

// Stopped after a node noted its loading and before its refresh: its placed
// files stay (they may be live), unloaded. The rerun truncates, places its
// own copies, and before the refresh removes what the stopped run placed and
// the truncation left, so each SSTable is loaded once.
TEST_F(TqcassRerun, ARestoreStoppedBetweenTheLoadingMarkAndTheRefreshRerunsToTheBackup) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup(2, false));
  const std::string restore = "restore 1 --keyspace ks1 --quiet";
  struct Case {
    const char* name;
    int signal;
  };
  int job = 1;
  for (const Case& c : {Case{"kill -9", SIGKILL}, Case{"SIGTERM", SIGTERM}}) {
    ASSERT_EQ(Run("damage --keyspace ks1").status, 0) << c.name;
    Outcome o;
    {
      // Logged by a node's controller right after its "L" line.
      KillAtLog kill("As source and destination are the same machines", c.signal, 2);
      o = Run(restore);
    }
    ++job;
    EXPECT_EQ(o.status, 128 + c.signal) << c.name << "\n" << o.output;
    ++job;
    ASSERT_NO_FATAL_FAILURE(RecoverAndRerun(restore, job, "", c.name));
  }
}

// SIGTERM (or kill -9) as a target node's data directories are being
// removed for the token takeover; the same restore again must leave every
// target node serving its source node's SSTables.
TEST_F(TqcassRerun, ACrossClusterRestoreStoppedWhileEmptyingDataDirectoriesRerunsToTheBackup) {
  const std::string restore =
      "restore 1 --target-cluster target --map node1=target-node2 --map node2=target-node1 "
      "--map node3=target-node3 --quiet";
  struct Case {
    const char* name;
    int signal;
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"kill -9", SIGKILL}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(MakeBackup(3, true));
    Outcome o;
    {
      KillAtLog kill("Removing data directory", c.signal, 1);
      o = Run(restore);
    }
    EXPECT_EQ(o.status, 128 + c.signal) << o.output;
    ASSERT_NO_FATAL_FAILURE(RecoverAndRerun(restore, 3, "target", c.name));
    // The next case starts from a home of its own.
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

// Killed right after Priam took the new tokens and before the data
// directories were emptied: the next command gives the node its own tokens
// back before it starts it, so it serves its own data with its own tokens;
// the rerun then takes over the tokens as asked.
TEST_F(TqcassRerun, ATokenTakeoverKilledBeforeTheDataDirectoriesAreEmptiedLeavesTheStateBefore) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup(2, true));
  const std::string restore =
      "restore 1 --target-cluster target --map node1=target-node2 --map node2=target-node1 "
      "--quiet";
  const std::vector<TqSim::SimNode> before = Nodes("target");
  Outcome o;
  {
    KillAtLog kill("are replaced; its Cassandra stops", SIGKILL, 1);
    o = Run(restore);
  }
  EXPECT_EQ(o.status, 128 + SIGKILL) << o.output;

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 2 had left a token takeover half done on target-node"))
      << o.output;
  EveryNodeUp("target");
  const std::vector<TqSim::SimNode> after = Nodes("target");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].tokens, before[i].tokens) << after[i].name;
    EXPECT_TRUE(after[i].pendingTokens.empty()) << after[i].name;
  }
  // The node's own data is still live: the target cluster verifies as it
  // was generated (its own backup would find every table).
  NoLiveSSTableMissesAFile("target");

  o = Run(restore);
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 (restore")) << o.output;
  o = Run("verify 3");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
  EveryNodeUp("target");
}

}  // namespace
