// With incremental backups on, the stand-in hard-links every SSTable it adds
// into its table's backups/, by refresh and by the loader's stream as by
// flush; a start adds nothing there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/lib/ClusterFixture.h"
#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimTableDir.h"
#include "support/SimTestSupport.h"

namespace {

using nlohmann::json;
using TqSim::PriamRequestHandler;

// Two nodes, each with one keyspace, one table and one SSTable, with incremental backups on.
// tables_ holds ks1.t1's folder in each node's first data directory, with node 0's folder first.
class SimAddedBackups : public ::testing::Test {
 protected:
  void SetUp() override {
    TqSim::FixtureOptions options;
    options.nodes = 2;
    options.keyspaces = 1;
    options.tablesPerKeyspace = 1;
    options.sstablesPerTable = 1;
    options.sstableSize = 64;
    options.incrementalBackups = true;
    std::string error;
    ASSERT_TRUE(TqSim::ClusterFixture::Generate(dir_.Sub("c"), options, cluster_, error)) << error;
    TqSim::SimCluster c;
    ASSERT_TRUE(TqSim::SimClusterFile(cluster_.clusterFile).Load(c, error)) << error;
    for (int n = 0; n < 2; ++n) {
      // The folder name comes from the loaded cluster's table, so it matches what the fixture
      // generated.
      tables_.push_back(cluster_.nodes[n].dataDirs[0] + "/ks1/" +
                        TqSim::TableDirName(*c.FindTable("ks1", "t1")));
    }
  }

  TqSim::SimReply Request(int method, const std::string& target, const std::string& body = "",
                          int node = 0) {
    // A handler is built for the chosen node's address on each call and passed the method number,
    // target and body.
    return PriamRequestHandler(cluster_.clusterFile, cluster_.nodes[node].address)
        .Handle(method, target, body);
  }
  // Copies SSTable `from` of `table` to `to` under generation `generation`.
  static void Copy(const std::string& table, const std::string& to, int generation) {
    std::string error;
    ASSERT_TRUE(TqSim::MakeDirs(to, error)) << error;
    for (const auto& name : TqSim::ListDir(table)) {
      // Only generation 1's components are copied. name.substr(9) drops "mc-1-big-" (9
      // characters), so with generation 5 "mc-1-big-Data.db" becomes "mc-5-big-Data.db".
      if (name.rfind("mc-1-big-", 0) != 0) continue;
      ASSERT_TRUE(TqSim::CopyFile(
          table + "/" + name, to + "/mc-" + std::to_string(generation) + "-big-" + name.substr(9),
          error))
          << error;
    }
  }
  // Whether backups/ of `table` holds generation `generation` as the very
  // files the table holds.
  static bool Linked(const std::string& table, int generation) {
    const std::string name = "mc-" + std::to_string(generation) + "-big-Data.db";
    struct stat live, backup;
    // An equal inode means backups/ holds a hard link to the live file, not a separate copy.
    return ::stat((table + "/" + name).c_str(), &live) == 0 &&
           ::stat((table + "/backups/" + name).c_str(), &backup) == 0 &&
           live.st_ino == backup.st_ino;
  }

  simtest::TempDir dir_;
  TqSim::FixtureResult cluster_;
  std::vector<std::string> tables_;
};

TEST_F(SimAddedBackups, RefreshAndStreamLinkWhatTheyAddAndAStartDoesNot) {
  // Generation 5 is placed in node 0's table itself. The refresh asked of node 0 must add it and
  // link it into backups/.
  Copy(tables_[0], tables_[0], 5);
  ASSERT_EQ(Request(0, "/refresh?keyspaces=ks1").status, 200);
  EXPECT_TRUE(Linked(tables_[0], 5));

  Copy(tables_[1], tables_[1], 6);
  // Node 1 is stopped and started with generation 6 already in place. The start must leave
  // backups/ without it.
  ASSERT_EQ(Request(0, "/stop", "", 1).status, 200);
  ASSERT_EQ(Request(0, "/start", "", 1).status, 200);
  EXPECT_FALSE(Linked(tables_[1], 6));

  // The staging folder mirrors ks1/<table folder> under stage/.
  const std::string stage = dir_.Sub("stage/ks1/") + TqSim::BaseName(tables_[0]);
  Copy(tables_[0], stage, 1);
  // The batch load sent to node 0 streams the staged SSTable into both nodes. Each takes its next
  // generation: node 0 already has 1 and 5, so it adds 6; node 1 has 1 and 6, so it adds 7. Both
  // must be linked into backups/.
  TqSim::SimReply r = Request(1, "/ExecuteBatch", json({{"directory", stage}}).dump());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(Linked(tables_[0], 6));
  EXPECT_TRUE(Linked(tables_[1], 7));
}

}  // namespace
