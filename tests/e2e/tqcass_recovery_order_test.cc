// What the next command that takes the home's lock does when several things
// were left at once, and when the nodes moved on after a kill: every job's
// placed files are repaired before any node is started (a start loads what
// lies in the data folders), a node whose Cassandra was started since the
// files were placed keeps them (its gossip generation changed), and a token
// takeover killed while the target's data folders were being emptied is
// finished, the new tokens kept.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimCluster.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimTableDir.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

// Sets the kill seam's environment for one run of tqcass.
class KillSeam {
 public:
  KillSeam(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
    ::setenv("TQ_LOG_LEVEL", "2", 1);
  }
  ~KillSeam() {
    ::unsetenv(name_);
    ::unsetenv("TQ_LOG_LEVEL");
  }

 private:
  const char* name_;
};

class TqcassRecoveryOrder : public tqcasstest::TqcassTest {
 protected:
  // A cluster of two nodes (and with `target` a second one, "target"),
  // registered, backed up (job 1), no pause around Cassandra's stop and
  // start.
  void MakeBackup(bool target) {
    ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    {
      std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
      registry << "[Cassandra]\nnCassandraSleepTime=0\n";
    }
    ASSERT_EQ(Run("backup --quiet").status, 0);
    if (!target) return;
    // Three nodes: the tokens of node2 (the last of two) are on none of
    // them, so target-node2 can take them over alone.
    ASSERT_EQ(Run("cluster --name target --nodes 3 --size 128").status, 0);
    ASSERT_EQ(Run("register --cluster target").status, 0);
  }

  std::string ClusterFile(const std::string& cluster) {
    return cluster.empty() ? Home() + "/cluster/cluster.json"
                           : Home() + "/clusters/" + cluster + "/cluster.json";
  }

  std::map<std::string, TqSim::SimNode> Nodes(const std::string& cluster) {
    std::map<std::string, TqSim::SimNode> nodes;
    EditCluster(cluster, [&](TqSim::SimCluster& c) {
      for (const TqSim::SimNode& node : c.nodes) nodes[node.name] = node;
    });
    return nodes;
  }

  // A Priam request to a node, as an operator's tool would send it.
  void Ask(const std::string& cluster, const std::string& node, const std::string& request) {
    TqSim::PriamRequestHandler priam(ClusterFile(cluster), Nodes(cluster).at(node).address);
    const TqSim::SimReply reply = priam.Handle(0, request, "");
    ASSERT_EQ(reply.status, 200) << request << " " << node << ": " << reply.text;
  }

  // The live SSTables of a cluster ("" the first) whose Data.db or TOC.txt
  // is gone: Cassandra serves them, and their data is lost.
  std::vector<std::string> LiveWithoutFiles(const std::string& cluster) {
    const std::string folder = fs::path(ClusterFile(cluster)).parent_path().string();
    std::vector<std::string> missing;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != TqSim::SimTableDir::kLiveRecord) continue;
      const fs::path table = it->path().parent_path();
      for (const std::string& prefix :
           TqSim::SplitList(simtest::ReadFile(it->path().string()), '\n')) {
        if (prefix.empty()) continue;
        for (const char* component : {"-Data.db", "-TOC.txt"}) {
          if (!fs::exists(table / (prefix + component))) {
            missing.push_back((table / (prefix + component)).string());
          }
        }
      }
    }
    return missing;
  }

  // The SSTable files below a node's folder (its data folders, their
  // snapshots and backups included).
  int SSTableFilesOf(const std::string& cluster, const std::string& node) {
    const fs::path folder = fs::path(ClusterFile(cluster)).parent_path() / "nodes" / node;
    int files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (Contains(name, "-Data.db") || Contains(name, "-TOC.txt")) ++files;
    }
    return files;
  }

  void EveryNodeUp(const std::string& cluster, const std::string& what) {
    for (const auto& node : Nodes(cluster)) {
      EXPECT_TRUE(node.second.running && node.second.status == "Up") << what << ": " << node.first;
    }
  }

  // A repair's output: job `placer`'s unloaded files on target-node2 were
  // removed, then the node that job `stopper` had stopped was started; every
  // target node is up, no live SSTable misses a file and target-node2,
  // emptied for its takeover, holds no SSTable file.
  void ExpectRemovedThenStarted(const std::string& output, int placer, int stopper,
                                const std::string& what) {
    EXPECT_TRUE(std::regex_search(
        output, std::regex("job " + std::to_string(placer) +
                           " left [^\n]*[0-9]+ placed but never loaded SSTable files?: removed")))
        << what << "\n"
        << output;
    EXPECT_TRUE(Contains(output, "job " + std::to_string(stopper) +
                                     " had stopped Cassandra on target-node2: started again"))
        << what << "\n"
        << output;
    EveryNodeUp("target", what);
    EXPECT_EQ(LiveWithoutFiles("target"), std::vector<std::string>()) << what;
    EXPECT_EQ(SSTableFilesOf("target", "target-node2"), 0) << what;
  }

  // The table folders of ks1 on a node of the target cluster that hold
  // SSTable files.
  std::vector<std::string> Ks1FoldersOf(const std::string& targetNode) {
    std::vector<std::string> folders;
    const fs::path node = fs::path(ClusterFile("target")).parent_path() / "nodes" / targetNode;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(node, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      if (Contains(path.filename().string(), "-Data.db") &&
          path.parent_path().parent_path().filename() == "ks1") {
        folders.push_back(path.parent_path().string());
      }
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
  }

  // `restore` run again (job `job`): Completed and verified, every node up,
  // no live SSTable missing a file.
  void RerunVerifies(const std::string& restore, int job, const std::string& cluster,
                     const std::string& what) {
    Outcome o = Run(restore);
    ASSERT_EQ(o.status, 0) << what << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "job " + std::to_string(job) + " (restore in-place): Completed"))
        << what << "\n"
        << o.output;
    o = Run("verify " + std::to_string(job));
    EXPECT_EQ(o.status, 0) << what << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << what << "\n" << o.output;
    EveryNodeUp(cluster, what);
    EXPECT_EQ(LiveWithoutFiles(cluster), std::vector<std::string>()) << what;
  }
};

// Job 2 took over target-node2's tokens and failed to start it again (its
// start refused), leaving its record of the stopped node; job 3 took the
// tokens over again and was killed once it had placed files. The next
// command must remove job 3's unloaded files before it starts target-node2
// for job 2: started first, the node would load them, and their removal
// would leave live SSTables without files.
TEST_F(TqcassRecoveryOrder, AnOlderJobsStoppedNodeStartsOnlyAfterANewerKilledRestoreIsRepaired) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup(true));
  const std::string restore =
      "restore 1 --keyspace ks1 --target-cluster target --map node2=target-node2 --quiet";
  AddFault("target", "start", "fail", 500, Nodes("target").at("target-node2").address);
  Outcome o = Run(restore);
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output, "Cassandra could not be started again on target-node2"))
      << o.output;
  ASSERT_FALSE(Nodes("target").at("target-node2").running);
  {
    KillSeam kill("TQ_KILL_AFTER_PLACED_FILES", "3");
    o = Run(restore);
  }
  EXPECT_EQ(o.status, 128 + SIGKILL) << o.output;
  EditCluster("target", [](TqSim::SimCluster& cluster) { cluster.faults.clear(); });
  ASSERT_GT(SSTableFilesOf("target", "target-node2"), 0);

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 was interrupted: marked failed")) << o.output;
  // Its data folders were emptied for the takeover, and nothing job 3
  // placed there was ever loaded: nothing is left.
  ExpectRemovedThenStarted(o.output, 3, 2, "after the repair");

  ASSERT_NO_FATAL_FAILURE(RerunVerifies(restore, 4, "target", "rerun"));
}

// A restore killed once it has placed its files, then every node restarted by
// an operator (which loads what lies in the table folders), then the next
// command: the node's gossip generation changed since the files were
// placed, so they are kept and the command says so; without the restart
// they are removed as ever.
TEST_F(TqcassRecoveryOrder, FilesPlacedOnANodeStartedSinceTheKillAreKeptAndNamed) {
  struct Case {
    const char* restore;
    bool restart;
  };
  for (const Case& c :
       {Case{"restore 1 --keyspace ks1 --quiet", true},
        Case{"restore 1 --keyspace ks1 --quiet", false}, Case{"restore 1 --quiet", true}}) {
    const std::string what = std::string(c.restore) + (c.restart ? ", restarted" : "");
    SCOPED_TRACE(what);
    ASSERT_NO_FATAL_FAILURE(MakeBackup(false));
    ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
    Outcome o;
    {
      // Logged as the first node's finish begins: every file is placed,
      // none loaded.
      KillSeam kill("TQ_KILL_AT_LOG", " Changing permissions User [");
      o = Run(c.restore);
    }
    EXPECT_EQ(o.status, 128 + SIGKILL) << o.output;
    if (c.restart) {
      for (const char* node : {"node1", "node2"}) {
        ASSERT_NO_FATAL_FAILURE(Ask("", node, "stop"));
        ASSERT_NO_FATAL_FAILURE(Ask("", node, "start"));
      }
    }

    o = Run("register --streams 3");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "job 2 was interrupted: marked failed")) << o.output;
    const std::regex kept(
        "job 2 kept [0-9]+ SSTable files? it placed on node[12]: its Cassandra was started after "
        "they were placed \\(gossip generation [0-9]+, now [0-9]+\\), and that start may have "
        "loaded them\n");
    if (c.restart) {
      EXPECT_FALSE(Contains(o.output, "placed but never loaded")) << o.output;
      if (Contains(c.restore, "--keyspace")) {
        EXPECT_TRUE(std::regex_search(o.output, kept)) << o.output;
      }
    } else {
      EXPECT_FALSE(std::regex_search(o.output, kept)) << o.output;
      EXPECT_TRUE(Contains(o.output, "placed but never loaded SSTable file")) << o.output;
    }
    EXPECT_EQ(LiveWithoutFiles(""), std::vector<std::string>()) << o.output;
    ASSERT_NO_FATAL_FAILURE(RerunVerifies(c.restore, 3, "", what));
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

// A restore killed once it has placed its files, then the nodes restarted
// by an operator (a start loads what lies in the table folders), then the
// next command while node1's Priam answers "info" in a way that names no
// run: a 200 with a gossip generation of 0 (Cassandra runs), or a 503 of a
// JMX connection that failed (a Priam answers so whenever it cannot reach
// Cassandra over JMX, also while it runs). Whether it started since cannot
// be told, so the files it placed there are kept and named (taken for
// stopped, they would be removed under live SSTables); the same restore run
// again verifies.
TEST_F(TqcassRecoveryOrder, FilesOnANodeWhoseInfoNamesNoRunAreKept) {
  struct Reply {
    int status;
    const char* text;
    const char* why;  // a pattern
  };
  for (const Reply& reply :
       {Reply{200, R"({"ClusterName": "cluster1", "generation_no": 0})",
              "its Priam's info names no gossip generation"},
        Reply{503, "JMXConnectionException",
              "its Priam's info failed \\(HTTP status 503: JMXConnectionException\\)"}}) {
    for (const char* restore : {"restore 1 --quiet", "restore 1 --keyspace ks1 --quiet"}) {
      SCOPED_TRACE(std::string(restore) + ", info " + std::to_string(reply.status));
      ASSERT_NO_FATAL_FAILURE(MakeBackup(false));
      ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
      Outcome o;
      {
        KillSeam kill("TQ_KILL_AT_LOG", " Changing permissions User [");
        o = Run(restore);
      }
      EXPECT_EQ(o.status, 128 + SIGKILL) << o.output;
      for (const char* node : {"node1", "node2"}) {
        ASSERT_NO_FATAL_FAILURE(Ask("", node, "stop"));
        ASSERT_NO_FATAL_FAILURE(Ask("", node, "start"));
      }
      const std::string address = Nodes("").at("node1").address;
      EditCluster("", [&](TqSim::SimCluster& cluster) {
        TqSim::SimFault fault;
        fault.when = "request";
        fault.request = "info";
        fault.node = address;
        fault.action = "fail";
        fault.status = reply.status;
        fault.text = reply.text;
        cluster.faults.push_back(fault);
      });

      o = Run("register --streams 3");
      ASSERT_EQ(o.status, 0) << o.output;
      EXPECT_TRUE(std::regex_search(
          o.output,
          std::regex(std::string("job 2 kept [0-9]+ SSTable files? it placed on node1: ") +
                     reply.why + ", so whether its Cassandra started since cannot be told\n")))
          << o.output;
      EXPECT_EQ(LiveWithoutFiles(""), std::vector<std::string>()) << o.output;

      EditCluster("", [](TqSim::SimCluster& cluster) { cluster.faults.clear(); });
      ASSERT_NO_FATAL_FAILURE(RerunVerifies(restore, 3, "", restore));
      std::error_code ec;
      fs::remove_all(Home(), ec);
    }
  }
}

// A restore killed once it has placed its files, whose placed journal is
// then damaged in its middle: the line of a Data.db cannot be read. The next
// command says that the journal could not be read whole and removes the
// SSTables the journal names a part of whole, that Data.db among them, so
// no part of an SSTable is left for a start or the rerun's refresh to load;
// the same restore run again verifies.
TEST_F(TqcassRecoveryOrder, AJournalDamagedInItsMiddleIsSaidAndLeavesNoPartOfAnSSTable) {
  for (const char* restore : {"restore 1 --quiet", "restore 1 --keyspace ks1 --quiet"}) {
    SCOPED_TRACE(restore);
    ASSERT_NO_FATAL_FAILURE(MakeBackup(false));
    ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
    Outcome o;
    {
      KillSeam kill("TQ_KILL_AT_LOG", " Changing permissions User [");
      o = Run(restore);
    }
    EXPECT_EQ(o.status, 128 + SIGKILL) << o.output;

    // The first line of a Data.db, not a journal's last, made unreadable.
    std::string dataPath;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Home(), ec);
         dataPath.empty() && !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("placed.", 0) != 0 || it->path().extension() != ".journal") continue;
      std::vector<std::string> lines =
          TqSim::SplitList(simtest::ReadFile(it->path().string()), '\n');
      for (size_t i = 0; i + 2 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("P\t", 0) != 0 || !Contains(line, "-Data.db")) continue;
        dataPath = line.substr(line.rfind('\t') + 1);
        lines[i] = "P\tdamaged\t" + dataPath;
        std::ofstream out(it->path(), std::ios::trunc);
        for (const std::string& each : lines) out << each << "\n";
        break;
      }
    }
    ASSERT_FALSE(dataPath.empty());
    ASSERT_TRUE(fs::exists(dataPath)) << dataPath;
    const std::string sstable = dataPath.substr(0, dataPath.size() - std::strlen("Data.db"));

    o = Run("register --streams 3");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(std::regex_search(
        o.output, std::regex("job 2: its restore journal could not be read whole \\([^\n]*"
                             "placed\\.[0-9]+\\.journal: line [0-9]+[^\n]*\\): ")))
        << o.output;
    // Nothing of that SSTable is left.
    for (const auto& entry : fs::directory_iterator(fs::path(dataPath).parent_path())) {
      EXPECT_NE(entry.path().string().rfind(sstable, 0), 0u) << entry.path() << "\n" << o.output;
    }
    EXPECT_EQ(LiveWithoutFiles(""), std::vector<std::string>()) << o.output;
    ASSERT_NO_FATAL_FAILURE(RerunVerifies(restore, 3, "", restore));
    fs::remove_all(Home(), ec);
  }
}

// Killed while the target's data folders were being emptied for a token
// takeover (at the first folder, at a second node's, and once every folder
// was gone): the next command finishes the removal, the node keeps the new
// tokens and is started as the takeover's restore would have started it,
// with nothing half-removed live; the same restore run again verifies.
TEST_F(TqcassRecoveryOrder, ATokenTakeoverKilledWhileEmptyingTheDataFoldersIsFinished) {
  struct Case {
    const char* killAt;
    const char* restore;
    // The target nodes taking over tokens, and whose.
    std::map<std::string, std::string> sourceOf;
  };
  const std::string crossed =
      "restore 1 --target-cluster target --map node1=target-node2 --map node2=target-node1 "
      "--quiet";
  const std::string one = "restore 1 --target-cluster target --map node2=target-node2 --quiet";
  for (const Case& c :
       {Case{"Removing data directory@2",
             crossed.c_str(),
             {{"target-node2", "node1"}, {"target-node1", "node2"}}},
        Case{"Removing data directory@1", one.c_str(), {{"target-node2", "node2"}}},
        Case{"Emptied the data directories of", one.c_str(), {{"target-node2", "node2"}}}}) {
    SCOPED_TRACE(c.killAt);
    ASSERT_NO_FATAL_FAILURE(MakeBackup(true));
    const auto source = Nodes("");
    Outcome o;
    {
      KillSeam kill("TQ_KILL_AT_LOG", c.killAt);
      o = Run(c.restore);
    }
    EXPECT_EQ(o.status, 128 + SIGKILL) << o.output;

    o = Run("register --streams 3");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "job 2 had left the emptying of the data folders of "))
        << o.output;
    EXPECT_TRUE(
        Contains(o.output, " for a token takeover half done: finished, the new tokens kept\n"))
        << o.output;
    EXPECT_FALSE(Contains(o.output, "own tokens put back")) << o.output;
    EveryNodeUp("target", c.killAt);
    const auto target = Nodes("target");
    for (const auto& takeover : c.sourceOf) {
      const std::string& node = takeover.first;
      EXPECT_TRUE(Contains(o.output, node)) << node << "\n" << o.output;
      EXPECT_EQ(target.at(node).tokens, source.at(takeover.second).tokens) << node;
      EXPECT_TRUE(target.at(node).pendingTokens.empty()) << node;
      // Crossed, the other node may have finished its own removal and had
      // files placed before the kill: only a lone takeover is surely empty.
      if (c.sourceOf.size() == 1) {
        EXPECT_EQ(SSTableFilesOf("target", node), 0) << node;
      }
    }
    EXPECT_EQ(LiveWithoutFiles("target"), std::vector<std::string>());

    ASSERT_NO_FATAL_FAILURE(RerunVerifies(c.restore, 3, "target", c.killAt));
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

// A takeover killed at its first "Removing data directory", then
// target-node2 started by an operator: the next command never empties the
// running node (its data, system keyspace included, stays) and says so;
// once the operator stops it, the command after finishes the emptying and
// starts it, and the restore run again verifies.
TEST_F(TqcassRecoveryOrder, ARunningNodeIsNeverEmptiedForAHalfDoneTakeover) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup(true));
  const std::string restore = "restore 1 --target-cluster target --map node2=target-node2 --quiet";
  Outcome o;
  {
    KillSeam kill("TQ_KILL_AT_LOG", "Removing data directory@1");
    o = Run(restore);
  }
  ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
  ASSERT_FALSE(Nodes("target").at("target-node2").running);
  ASSERT_NO_FATAL_FAILURE(Ask("target", "target-node2", "start"));
  const int files = SSTableFilesOf("target", "target-node2");
  ASSERT_GT(files, 0);

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "tqcass: job 2: Cassandra runs on target-node2, whose data folders it had "
                       "begun to empty for a token takeover: they are left as they are, as a "
                       "running node is never emptied; once it is stopped, the next command that "
                       "takes the home's lock finishes the emptying and starts it\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "finished, the new tokens kept")) << o.output;
  EXPECT_FALSE(Contains(o.output, "could not be started again")) << o.output;
  EXPECT_TRUE(Nodes("target").at("target-node2").running);
  EXPECT_EQ(SSTableFilesOf("target", "target-node2"), files);
  // The same while it still runs.
  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "Cassandra runs on target-node2")) << o.output;
  EXPECT_EQ(SSTableFilesOf("target", "target-node2"), files);

  ASSERT_NO_FATAL_FAILURE(Ask("target", "target-node2", "stop"));
  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "job 2 had left the emptying of the data folders of target-node2 for a "
                       "token takeover half done: finished, the new tokens kept\n"))
      << o.output;
  EXPECT_TRUE(Contains(o.output, "job 2 had stopped Cassandra on target-node2: started again"))
      << o.output;
  EveryNodeUp("target", "after the operator's stop");
  EXPECT_EQ(Nodes("target").at("target-node2").tokens, Nodes("").at("node2").tokens);
  ASSERT_NO_FATAL_FAILURE(RerunVerifies(restore, 3, "target", "rerun"));
}

// Sets or clears the immutable attribute of a folder (no entry can be
// removed from it, not even by root); false when the file system or the
// process's capabilities do not allow it.
bool SetImmutable(const std::string& folder, bool on) {
  const std::string command =
      std::string("chattr ") + (on ? "+i" : "-i") + " '" + folder + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Sets the immutable attribute of every folder, or of none when one cannot
// be set.
bool SetAllImmutable(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (!SetImmutable(folder, true)) {
      for (const std::string& done : folders) SetImmutable(done, false);
      return false;
    }
  }
  return true;
}

// A killed takeover restore whose placed files cannot all be removed (their
// table folders are immutable): the next command leaves the node it had
// stopped stopped, since a start would load them, and says so; once they can
// be removed, the command after it removes them and starts the node.
TEST_F(TqcassRecoveryOrder, ANodeStaysStoppedWhileAPlacedFileCannotBeRemoved) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup(true));
  const std::string restore =
      "restore 1 --keyspace ks1 --target-cluster target --map node2=target-node2 --quiet";
  Outcome o;
  {
    KillSeam kill("TQ_KILL_AFTER_PLACED_FILES", "3");
    o = Run(restore);
  }
  ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
  ASSERT_FALSE(Nodes("target").at("target-node2").running);
  const std::vector<std::string> folders = Ks1FoldersOf("target-node2");
  ASSERT_FALSE(folders.empty());
  if (!SetAllImmutable(folders)) GTEST_SKIP() << "chattr +i is not allowed here";

  o = Run("register --streams 3");
  for (const std::string& folder : folders) ASSERT_TRUE(SetImmutable(folder, false)) << folder;
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 2 was interrupted: marked failed")) << o.output;
  EXPECT_TRUE(std::regex_search(
      o.output, std::regex("tqcass: job 2: [0-9]+ placed but never loaded SSTable files? could "
                           "not be removed \\(tqcass.log names them\\); the next command that "
                           "takes the home's lock tries again\n")))
      << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "tqcass: job 2: Cassandra stays stopped on target-node2: its start would "
                       "load placed files that could not be removed; the next command that takes "
                       "the home's lock starts it once they are gone\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "started again")) << o.output;
  EXPECT_FALSE(Nodes("target").at("target-node2").running);

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  ExpectRemovedThenStarted(o.output, 2, 2, "after the second repair");
  ASSERT_NO_FATAL_FAILURE(RerunVerifies(restore, 3, "target", "rerun"));
}

// The same with the target's first node, whose Priam runs the restore's
// coordinator: a restore onto that cluster run while the repair keeps the
// node stopped is refused before a job, saying why and what to do, not
// "clusterDetails failed with HTTP status 503"; once the files can be
// removed the same restore repairs, starts the node and verifies.
TEST_F(TqcassRecoveryOrder, ARestoreOntoACoordinatorNodeKeptStoppedSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup(true));
  const std::string restore =
      "restore 1 --keyspace ks1 --target-cluster target --map node2=target-node1 --quiet";
  Outcome o;
  {
    KillSeam kill("TQ_KILL_AFTER_PLACED_FILES", "3");
    o = Run(restore);
  }
  ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
  ASSERT_FALSE(Nodes("target").at("target-node1").running);
  const std::vector<std::string> folders = Ks1FoldersOf("target-node1");
  ASSERT_FALSE(folders.empty());
  if (!SetAllImmutable(folders)) GTEST_SKIP() << "chattr +i is not allowed here";

  o = Run(restore);
  for (const std::string& folder : folders) ASSERT_TRUE(SetImmutable(folder, false)) << folder;
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output, "tqcass: job 2: Cassandra stays stopped on target-node1: "))
      << o.output;
  EXPECT_TRUE(Contains(
      o.output,
      "tqcass: Cassandra stays stopped on target-node1, the first node of target, whose Priam "
      "runs the restore's coordinator: its start would load files job 2 placed that could not "
      "be removed (tqcass.log names them), so no restore onto target can run; once they can be "
      "removed, the next command that takes the home's lock removes them and starts the node, "
      "and the restore can run again\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "HTTP status 503")) << o.output;
  EXPECT_FALSE(Contains(o.output, "job 3")) << o.output;

  ASSERT_NO_FATAL_FAILURE(RerunVerifies(restore, 3, "target", "once removable"));
}

}  // namespace
