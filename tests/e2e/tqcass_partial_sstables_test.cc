// A restore killed part-way through placing its files, then an operator who
// stops or restarts a node before the next command: the repair leaves no
// SSTable the job placed only in part in a table folder (a stopped node
// loads nothing until it starts, so what it holds of the job goes; a start
// never loads a part whole), keeps and names whole SSTables a start may have
// loaded, and a rerun, with or without truncation, leaves every backed-up
// SSTable live exactly once.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

class TqcassPartialSSTables : public tqcasstest::TqcassTest {
 protected:
  void MakeBackup() {
    ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    {
      std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
      registry << "[Cassandra]\nnCassandraSleepTime=0\n";
    }
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }

  std::map<std::string, TqSim::SimNode> Nodes() {
    std::map<std::string, TqSim::SimNode> nodes;
    EditCluster("", [&](TqSim::SimCluster& c) {
      for (const TqSim::SimNode& node : c.nodes) nodes[node.name] = node;
    });
    return nodes;
  }

  // A Priam request to a node, as an operator's tool would send it.
  void Ask(const std::string& node, const std::string& request) {
    TqSim::PriamRequestHandler priam(Home() + "/cluster/cluster.json", Nodes().at(node).address);
    const TqSim::SimReply reply = priam.Handle(0, request, "");
    ASSERT_EQ(reply.status, 200) << request << " " << node << ": " << reply.text;
  }

  // The table folders of the user keyspaces ("ks<n>") of every node.
  std::vector<fs::path> TableFolders() {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Home() + "/cluster", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_directory()) continue;
      const fs::path path = it->path();
      const std::string keyspace = path.parent_path().filename().string();
      if (keyspace.rfind("ks", 0) == 0 &&
          path.parent_path().parent_path().filename().string().rfind("data", 0) == 0) {
        folders.push_back(path);
      }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
  }

  // Every SSTable in a table folder short of a component: its Data.db (the
  // restore places it last), or one its TOC.txt lists.
  std::vector<std::string> PartialSSTables() {
    std::vector<std::string> partial;
    for (const fs::path& table : TableFolders()) {
      std::set<std::string> prefixes;
      for (const auto& entry : fs::directory_iterator(table)) {
        const std::string name = entry.path().filename().string();
        const size_t big = name.find("-big-");
        if (entry.is_regular_file() && big != std::string::npos && name[0] != '.') {
          prefixes.insert(name.substr(0, big + 4));
        }
      }
      for (const std::string& prefix : prefixes) {
        std::vector<std::string> components{"Data.db"};
        const fs::path toc = table / (prefix + "-TOC.txt");
        if (fs::exists(toc)) {
          for (const std::string& c : TqSim::SplitList(simtest::ReadFile(toc.string()), '\n')) {
            if (!c.empty()) components.push_back(c);
          }
        }
        for (const std::string& component : components) {
          if (!fs::exists(table / (prefix + "-" + component))) {
            partial.push_back((table / (prefix + "-" + component)).string() + " missing");
          }
        }
      }
    }
    return partial;
  }

  // Table folder -> its live SSTables by the size and a hash of their
  // Data.db, sorted (an SSTable live twice shows twice); a live SSTable
  // without its Data.db shows as such.
  std::map<std::string, std::vector<std::string>> LiveContent() {
    std::map<std::string, std::vector<std::string>> live;
    for (const fs::path& table : TableFolders()) {
      const fs::path record = table / TqSim::SimTableDir::kLiveRecord;
      if (!fs::exists(record)) continue;
      std::vector<std::string>& contents = live[table.string()];
      for (const std::string& prefix : TqSim::SplitList(simtest::ReadFile(record.string()), '\n')) {
        if (prefix.empty()) continue;
        const fs::path data = table / (prefix + "-Data.db");
        if (!fs::exists(data)) {
          contents.push_back(prefix + " without Data.db");
          continue;
        }
        const std::string bytes = simtest::ReadFile(data.string());
        contents.push_back(std::to_string(bytes.size()) + " bytes, hash " +
                           std::to_string(std::hash<std::string>()(bytes)));
      }
      std::sort(contents.begin(), contents.end());
    }
    return live;
  }
};

// Killed after 13 placed files (an SSTable placed in part on some node),
// then the operator stops every node, or restarts it, before the next
// command; the stopped nodes are started after it. No part of an SSTable is
// left, a restart's whole SSTables are kept and named, and both reruns
// bring every SSTable back live once.
TEST_F(TqcassPartialSSTables, NoPartOfAnSSTableOutlivesTheRepairAndRerunsLoadEachOnce) {
  enum class Operator { kStops, kRestarts };
  struct Case {
    const char* restore;
    const char* placed;
    Operator op;
    const char* what;
  };
  for (const Case& c : {
           Case{"restore 1 --quiet", "13", Operator::kStops, "whole, stopped"},
           Case{"restore 1 --quiet", "13", Operator::kRestarts, "whole, restarted"},
           Case{"restore 1 --quiet", "41", Operator::kRestarts, "whole, 41 placed, restarted"},
           Case{"restore 1 --keyspace ks1 --quiet", "13", Operator::kStops, "ks1, stopped"},
       }) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(MakeBackup());
    const auto backedUp = LiveContent();
    ASSERT_FALSE(backedUp.empty());
    Outcome o;
    ::setenv("TQ_KILL_AFTER_PLACED_FILES", c.placed, 1);
    ::setenv("TQ_LOG_LEVEL", "2", 1);
    o = Run(c.restore);
    ::unsetenv("TQ_KILL_AFTER_PLACED_FILES");
    ::unsetenv("TQ_LOG_LEVEL");
    ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
    ASSERT_FALSE(PartialSSTables().empty()) << "the kill left no SSTable in part";

    for (const char* node : {"node1", "node2"}) {
      ASSERT_NO_FATAL_FAILURE(Ask(node, "stop"));
      if (c.op == Operator::kRestarts) {
        ASSERT_NO_FATAL_FAILURE(Ask(node, "start"));
      }
    }
    o = Run("register --streams 3");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "job 2 was interrupted: marked failed")) << o.output;
    EXPECT_EQ(PartialSSTables(), std::vector<std::string>()) << o.output;
    if (c.op == Operator::kStops) {
      EXPECT_FALSE(Contains(o.output, " kept ")) << o.output;
      EXPECT_TRUE(Contains(o.output, "placed but never loaded SSTable file")) << o.output;
      for (const char* node : {"node1", "node2"}) ASSERT_NO_FATAL_FAILURE(Ask(node, "start"));
    }
    // A restart before the truncation loads the whole SSTables placed
    // beside the tables' own: those are said, with the way back to one copy.
    EXPECT_EQ(Contains(o.output, " kept "),
              Contains(o.output,
                       ": a start may have loaded the kept files beside what the "
                       "tables held; run the restore again without --no-truncate to "
                       "leave each SSTable live once\n"))
        << o.output;
    EXPECT_EQ(PartialSSTables(), std::vector<std::string>());
    const auto repaired = LiveContent();
    for (const auto& table : repaired) {
      for (const std::string& sstable : table.second) {
        EXPECT_FALSE(Contains(sstable, "without")) << table.first << ": " << sstable;
      }
    }
    if (c.op == Operator::kStops) {
      EXPECT_EQ(repaired, backedUp);
    }

    // Without truncation the rerun loads no second copy of what is live;
    // with it, each SSTable is live once.
    for (const char* rerun : {" --no-truncate", ""}) {
      const std::string restore = std::string(c.restore) + rerun;
      o = Run(restore);
      ASSERT_EQ(o.status, 0) << restore << "\n" << o.output;
      EXPECT_TRUE(Contains(o.output, "): Completed\n")) << restore << "\n" << o.output;
      EXPECT_EQ(LiveContent(), *rerun == 0 ? backedUp : repaired) << restore << "\n" << o.output;
      EXPECT_EQ(PartialSSTables(), std::vector<std::string>()) << restore;
    }
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

}  // namespace

// A dead-node restore stopped once the replacement is done (killed as the
// replaced node leaves the instance), then run again: the rerun is refused,
// and says that the replacement is done and where its data stays.
TEST_F(TqcassPartialSSTables, ARerunAfterTheReplacementSaysWhereTheDataIs) {
  ASSERT_EQ(Run("cluster --nodes 4 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  {
    std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
    registry << "[Cassandra]\nnCassandraSleepTime=0\n";
  }
  ASSERT_EQ(Run("backup --quiet").status, 0);
  ASSERT_EQ(Run("damage --node node3 --down").status, 0);
  const std::string restore = "restore 1 --map node3=node4 --replace-dead-node --quiet";
  ::setenv("TQ_KILL_AT_LOG", "Removing the replaced node", 1);
  Outcome o = Run(restore);
  ::unsetenv("TQ_KILL_AT_LOG");
  ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
  EXPECT_EQ(Nodes().count("node3"), 0u);

  o = Run(restore);
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "--replace-dead-node: node3 is no longer in the ring of TestCluster "
                       "(node4 holds its backed-up tokens now): a replacement took it out; a "
                       "restore with --replace-dead-node that did, even one stopped after it, "
                       "left the data it restored on node4 (`tqcass jobs` names that restore, and "
                       "`tqcass verify` of it says what node4 holds), and nothing is replaced "
                       "again; restore with --mode loader, which streams each row to the node "
                       "that owns it now, whatever the ring (tqcass restore 1 --mode loader --map "
                       "node3=node4)\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "restore job 3")) << o.output;
}
