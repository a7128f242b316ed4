// The stand-in's flush killed part-way: what it leaves is never loaded by the
// next refresh or start, and the next flush writes a whole SSTable.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/lib/ClusterFixture.h"
#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimFlushTransaction.h"
#include "sim/lib/SimTableDir.h"
#include "support/SimTestSupport.h"

namespace {

using TqSim::PriamRequestHandler;
using TqSim::SimCluster;
using TqSim::SimReply;

// Components of every SSTable the stand-in writes.
constexpr size_t kComponents = 8;

// Steps of one SSTable's flush (SimFlushTransaction): the log, the eight
// files under temporary names, the log naming them, the eight renames (the
// Data.db last), the commit, the log removed.
struct KillPoint {
  const char* name;
  int step;
  bool committed;  // the flushed SSTable is live once the kill is over
};
const KillPoint kKillPoints[] = {
    {"the log written", 1, false},
    {"the first component written", 2, false},
    {"every component written", 9, false},
    {"the log naming the files", 10, false},
    {"the first component renamed", 11, false},
    {"all but the Data.db renamed", 17, false},
    {"the Data.db renamed, not committed", 18, false},
    {"committed", 19, true},
    {"the log removed", 20, true},
};

class SimFlushKillTest : public ::testing::Test {
 protected:
  // One node, one table with generations 1 and 2 live and data waiting
  // for a flush (generation 3), incremental backups on.
  void Generate(const std::string& name) {
    TqSim::FixtureOptions options;
    options.nodes = 1;
    options.keyspaces = 1;
    options.tablesPerKeyspace = 1;
    options.sstablesPerTable = 2;
    options.sstableSize = 64;
    options.incrementalBackups = true;
    std::string error;
    ASSERT_TRUE(TqSim::ClusterFixture::Generate(dir_.Sub(name), options, cluster_, error)) << error;
    SimCluster c = Cluster();
    folder_ =
        cluster_.nodes[0].dataDirs[0] + "/ks1/" + TqSim::TableDirName(*c.FindTable("ks1", "t1"));
    ASSERT_EQ(LiveGenerations(), (std::vector<int>{1, 2}));
  }

  SimReply Request(const std::string& target) {
    return PriamRequestHandler(cluster_.clusterFile, cluster_.nodes[0].address)
        .Handle(0, target, "");
  }
  SimCluster Cluster() {
    SimCluster c;
    std::string error;
    EXPECT_TRUE(TqSim::SimClusterFile(cluster_.clusterFile).Load(c, error)) << error;
    return c;
  }
  std::vector<int> LiveGenerations() const {
    std::vector<int> out;
    for (const auto& t : TqSim::SimTableDir(folder_, "mc").LiveSSTables()) {
      EXPECT_EQ(t.components.size(), kComponents) << "a live SSTable is whole: " << t.prefix;
      out.push_back(t.generation);
    }
    return out;
  }
  // Files of the table folder that are neither a live SSTable's component
  // nor the live record.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> live;
    for (const auto& t : TqSim::SimTableDir(folder_, "mc").LiveSSTables()) {
      live.insert(live.end(), t.components.begin(), t.components.end());
    }
    std::vector<std::string> out;
    for (const auto& name : TqSim::ListDir(folder_)) {
      if (name == TqSim::SimTableDir::kLiveRecord || name == "backups" || name == "snapshots") {
        continue;
      }
      if (std::find(live.begin(), live.end(), name) == live.end()) out.push_back(name);
    }
    return out;
  }

  // Flushes the node in a child process that the fault switch kills after
  // `steps` steps of the flush.
  void FlushKilledAfter(int steps) {
    SimCluster c = Cluster();
    TqSim::SimFault fault;
    fault.when = "request";
    fault.request = "flush";
    fault.action = "kill_in_flush";
    fault.status = steps;
    c.faults.push_back(fault);
    std::string error;
    ASSERT_TRUE(TqSim::SimClusterFile(cluster_.clusterFile).Save(c, error)) << error;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SimReply r = Request("/flush");
      std::fprintf(stderr, "flush answered %d: %s\n", r.status, r.text.c_str());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the flush ended without the kill";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(Cluster().faults.empty()) << "the switch fires once";
  }

  simtest::TempDir dir_;
  TqSim::FixtureResult cluster_;
  std::string folder_;
};

// A refresh, a restart of the node or the next flush after the kill: none
// loads what an uncommitted flush wrote, each removes it, and a flush then
// writes a whole new SSTable.
TEST_F(SimFlushKillTest, AFlushKilledAtAnyPointLeavesNothingThatARefreshOrStartLoads) {
  const struct {
    const char* name;
    std::vector<const char*> requests;
  } nextSteps[] = {
      {"refresh", {"/refresh"}},
      {"start", {"/stop", "/start"}},
      {"flush", {}},
  };
  int cluster = 0;
  for (const auto& next : nextSteps) {
    for (const KillPoint& point : kKillPoints) {
      SCOPED_TRACE(std::string(next.name) + " after a kill at " + point.name);
      ASSERT_NO_FATAL_FAILURE(Generate("c" + std::to_string(cluster++)));
      ASSERT_NO_FATAL_FAILURE(FlushKilledAfter(point.step));
      const std::vector<int> expected =
          point.committed ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 2};
      EXPECT_EQ(LiveGenerations(), expected) << "live as the kill left it";
      for (const char* request : next.requests) {
        SimReply r = Request(request);
        ASSERT_EQ(r.status, 200) << request << ": " << r.text;
      }
      if (!next.requests.empty()) {
        EXPECT_EQ(LiveGenerations(), expected);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
      }
      // The data is still unflushed (the kill saved nothing): the next
      // flush writes it whole, above every generation in use.
      SimReply flush = Request("/flush");
      ASSERT_EQ(flush.status, 200) << flush.text;
      std::vector<int> after = expected;
      after.push_back(expected.back() + 1);
      EXPECT_EQ(LiveGenerations(), after);
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
  }
}

// The cleanup removes only the files the killed flush wrote: a file placed
// under one of their names since (a restore's, say) stays.
TEST_F(SimFlushKillTest, TheCleanupKeepsAFilePlacedUnderAFlushedNameSince) {
  ASSERT_NO_FATAL_FAILURE(Generate("c"));
  ASSERT_NO_FATAL_FAILURE(FlushKilledAfter(18));  // every file renamed, not committed
  const std::string data = folder_ + "/mc-3-big-Data.db";
  ASSERT_TRUE(TqSim::IsFile(data));
  std::string error;
  ASSERT_TRUE(TqSim::WriteTextFile(data + ".placed", "placed\n", error)) << error;
  ASSERT_EQ(std::rename((data + ".placed").c_str(), data.c_str()), 0);

  SimReply r = Request("/refresh");
  ASSERT_EQ(r.status, 200) << r.text;
  std::string text;
  ASSERT_TRUE(TqSim::ReadTextFile(data, text, error)) << error;
  EXPECT_EQ(text, "placed\n");
  EXPECT_FALSE(TqSim::IsFile(folder_ + "/mc-3-big-Index.db"));
  EXPECT_FALSE(TqSim::IsFile(folder_ + "/" + TqSim::SimFlushTransaction::kLogName));
}

}  // namespace
