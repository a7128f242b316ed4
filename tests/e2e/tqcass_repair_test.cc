// The repair of an in-place restore that failed, was killed or stopped never
// deletes what the nodes may serve: a refresh refused part-way has loaded
// the tables before the failure, a data directory registered in another
// spelling ("/data1/") is the same folder to the loading mark, and a restore
// killed after the truncation is recorded as having truncated its tables.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/SimCluster.h"
#include "sim/lib/SimTableDir.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassRepair : public tqcasstest::TqcassTest {
 protected:
  // A cluster of three nodes, two keyspaces of two tables, registered and
  // backed up once; `edit` may change the harness state before the
  // registration.
  void MakeBackup(const std::function<void(nlohmann::json&)>& edit = nullptr) {
    ASSERT_EQ(Run("cluster --nodes 3 --size 128").status, 0);
    if (edit) {
      const std::string path = Home() + "/harness.json";
      nlohmann::json state;
      {
        std::ifstream in(path);
        in >> state;
      }
      edit(state);
      std::ofstream(path) << state.dump(2);
    }
    Outcome o = Run("register");
    ASSERT_EQ(o.status, 0) << o.output;
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }

  // The table folders "<data dir>/<keyspace>/<table>-<id>" of node `node`
  // ("" every node) of the keyspace `keyspace` whose table is `table` (""
  // any).
  std::vector<std::string> TableFolders(const std::string& node, const std::string& keyspace,
                                        const std::string& table = "") {
    std::vector<std::string> found;
    std::error_code ec;
    const fs::path nodes = Home() + "/cluster/nodes";
    for (auto it = fs::recursive_directory_iterator(nodes, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_directory() || it->path().parent_path().filename() != keyspace) continue;
      const std::string name = it->path().filename().string();
      const std::string relative = it->path().lexically_relative(nodes).string();
      if (!node.empty() && relative.rfind(node + "/", 0) != 0) continue;
      if (!table.empty() && name.rfind(table + "-", 0) != 0) continue;
      if (name.find('-') == std::string::npos) continue;
      found.push_back(it->path().string());
      it.disable_recursion_pending();
    }
    return found;
  }

  // The SSTables a live record lists whose Data.db is gone: Cassandra serves
  // them, and their data is lost.
  std::vector<std::string> LiveWithoutFiles() {
    std::vector<std::string> missing;
    for (const std::string& folder : TableFolders("", "ks1")) {
      std::ifstream in(folder + "/" + TqSim::SimTableDir::kLiveRecord);
      std::string prefix;
      while (std::getline(in, prefix)) {
        if (prefix.empty()) continue;
        struct stat st {};
        if (::lstat((folder + "/" + prefix + "-Data.db").c_str(), &st) != 0) {
          missing.push_back(folder + "/" + prefix);
        }
      }
    }
    return missing;
  }

  int LiveCount(const std::string& folder) {
    return static_cast<int>(TqSim::SimTableDir(folder, "nb").LiveSSTables().size());
  }
};

// The stand-in refreshes table by table: with node1's ks1/t2 live record
// unwritable the refresh of node1 fails after it loaded ks1/t1. The job's own
// repair and the next locking command keep every file the partial refresh
// loaded.
TEST_F(TqcassRepair, ARefreshRefusedPartWayKeepsWhatItLoaded) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  Outcome o = Run("damage --keyspace ks1");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::vector<std::string> t2 = TableFolders("node1", "ks1", "t2");
  const std::vector<std::string> t1 = TableFolders("node1", "ks1", "t1");
  ASSERT_EQ(t2.size(), 1u);
  ASSERT_EQ(t1.size(), 1u);
  const std::string blocker = t2.front() + "/" + TqSim::SimTableDir::kLiveRecord + ".tmp";
  fs::create_directory(blocker);

  o = Run("restore 1 --keyspace ks1 --no-truncate --quiet");
  EXPECT_NE(o.status, 0) << o.output;
  fs::remove(blocker);
  // The refresh loaded node1's ks1/t1 before it failed; nothing it loaded
  // lost a file.
  EXPECT_GT(LiveCount(t1.front()), 0);
  EXPECT_EQ(LiveWithoutFiles(), std::vector<std::string>());

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_GT(LiveCount(t1.front()), 0);
  EXPECT_EQ(LiveWithoutFiles(), std::vector<std::string>());

  // The same tables restored again with truncation hold the backup's
  // SSTables, once: what the refresh loaded went with the truncation, what
  // it left unloaded was removed before the new copies were loaded.
  o = Run("restore 1 --keyspace ks1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 (restore in-place): Completed")) << o.output;
  o = Run("verify 3");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
  EXPECT_EQ(LiveWithoutFiles(), std::vector<std::string>());
}

// A data directory registered with a trailing "/" is the same folder to the
// loading mark: a restore killed right after node1's refresh, then any
// locking command, leaves every SSTable node1 loaded with its files.
TEST_F(TqcassRepair, ADataDirectoryRegisteredWithATrailingSlashKeepsWhatARefreshLoaded) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup([](nlohmann::json& state) {
    for (auto& node : state["nodes"]) {
      for (auto& dir : node["dataDirs"]) dir = dir.get<std::string>() + "/";
    }
  }));
  std::string node1;
  EditCluster("", [&](TqSim::SimCluster& cluster) {
    for (const auto& node : cluster.nodes) {
      if (node.name == "node1") node1 = node.address;
    }
  });
  ASSERT_FALSE(node1.empty());
  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  // Once node1's refresh has loaded its tables, tqcass is killed outright.
  AddFault("", "refresh", "signal", SIGKILL, node1);
  Outcome o = Run("restore 1 --keyspace ks1 --quiet");
  EXPECT_NE(o.status, 0) << o.output;
  EditCluster("", [](TqSim::SimCluster& cluster) { cluster.faults.clear(); });
  const std::vector<std::string> t1 = TableFolders("node1", "ks1", "t1");
  ASSERT_EQ(t1.size(), 1u);
  ASSERT_GT(LiveCount(t1.front()), 0);

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 2 was interrupted: marked failed")) << o.output;
  EXPECT_GT(LiveCount(t1.front()), 0);
  EXPECT_EQ(LiveWithoutFiles(), std::vector<std::string>());

  o = Run("restore 1 --keyspace ks1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 (restore in-place): Completed")) << o.output;
  o = Run("verify 3");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
  EXPECT_EQ(LiveWithoutFiles(), std::vector<std::string>());
}

// Killed right after the first table was truncated: show says the tables
// were truncated, before and after the next locking command; the rerun
// restores them.
TEST_F(TqcassRepair, ARestoreKilledAfterTheTruncationIsRecordedAsHavingTruncated) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  ::setenv("TQ_KILL_AT_LOG", "Successfully truncated table", 1);
  Outcome o = Run("restore 1 --keyspace ks1 --quiet");
  ::unsetenv("TQ_KILL_AT_LOG");
  EXPECT_NE(o.status, 0) << o.output;
  const std::string truncated =
      "tables truncated: the restore did not complete, so they may hold nothing restored until "
      "a rerun";
  o = Run("show 2");
  EXPECT_TRUE(Contains(o.output, truncated)) << o.output;
  EXPECT_FALSE(Contains(o.output, "did not reach the truncation")) << o.output;

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  o = Run("show 2");
  EXPECT_TRUE(Contains(o.output, truncated)) << o.output;
  EXPECT_EQ(LiveWithoutFiles(), std::vector<std::string>());

  o = Run("restore 1 --keyspace ks1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "tables truncated")) << o.output;
  o = Run("verify 3");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
}

}  // namespace
