// A restore without truncation killed after a node noted its loading and
// before its refresh, the next command that takes the home's lock, then the
// same restore again: the stopped run's files stay in the table folders,
// unloaded; the rerun takes each one identical to the backup's as restored
// instead of placing a second copy, so every SSTable of the backup ends up
// live exactly once on each node.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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
using tqcasstest::Outcome;

class TqcassRerunNoTruncate : public tqcasstest::TqcassTest {
 protected:
  // Table folder of ks1 -> its live SSTables by the size and a hash of
  // their Data.db, sorted (an SSTable live twice shows twice).
  std::map<std::string, std::vector<std::string>> LiveContentOfKs1() {
    std::map<std::string, std::vector<std::string>> live;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Home() + "/cluster", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != TqSim::SimTableDir::kLiveRecord) continue;
      const fs::path table = it->path().parent_path();
      if (table.parent_path().filename() != "ks1") continue;
      std::vector<std::string>& contents = live[table.string()];
      for (const std::string& prefix :
           TqSim::SplitList(simtest::ReadFile(it->path().string()), '\n')) {
        if (prefix.empty()) continue;
        EXPECT_TRUE(fs::exists(table / (prefix + "-Data.db"))) << table << " " << prefix;
        const std::string data = simtest::ReadFile((table / (prefix + "-Data.db")).string());
        contents.push_back(std::to_string(data.size()) + " bytes, hash " +
                           std::to_string(std::hash<std::string>()(data)));
      }
      std::sort(contents.begin(), contents.end());
    }
    return live;
  }
};

TEST_F(TqcassRerunNoTruncate, ARestoreKilledBeforeTheRefreshRerunsToEachSSTableOnce) {
  const std::string size = " --nodes 2 --size 128";
  ASSERT_EQ(Run("cluster" + size).status, 0);
  ASSERT_EQ(Run("register").status, 0);
  {
    std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
    registry << "[Cassandra]\nnCassandraSleepTime=0\n";
  }
  ASSERT_EQ(Run("backup --quiet").status, 0);
  const std::map<std::string, std::vector<std::string>> backedUp = LiveContentOfKs1();
  ASSERT_FALSE(backedUp.empty());
  for (const auto& table : backedUp) ASSERT_FALSE(table.second.empty()) << table.first;

  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  const std::string restore = "restore 1 --keyspace ks1 --no-truncate --quiet";
  Outcome o;
  {
    // Logged by a node's controller right after its "L" line.
    ::setenv("TQ_KILL_AT_LOG", "As source and destination are the same machines", 1);
    ::setenv("TQ_KILL_SIGNAL", std::to_string(SIGKILL).c_str(), 1);
    ::setenv("TQ_LOG_LEVEL", "2", 1);
    o = Run(restore);
    ::unsetenv("TQ_KILL_AT_LOG");
    ::unsetenv("TQ_KILL_SIGNAL");
    ::unsetenv("TQ_LOG_LEVEL");
  }
  EXPECT_EQ(o.status, 128 + SIGKILL) << o.output;

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  o = Run(restore);
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 (restore")) << o.output;
  EXPECT_TRUE(Contains(o.output, "): Completed\n")) << o.output;
  o = Run("verify 3");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
  EXPECT_EQ(LiveContentOfKs1(), backedUp);
}

}  // namespace
