// A restore of a backup job brings back exactly the SSTables the cluster
// held at that backup: none a truncating restore rolled back in between,
// every distinct SSTable of the cycle once, whatever names it was stored
// under (a folder emptied by a loss uses its generations again; the first
// incremental after a restore stores the restored SSTables again under
// their new names).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SSTableContents.h"
#include "TqcassTestSupport.h"
#include "sim/lib/SimTableDir.h"

namespace {

namespace fs = std::filesystem;

using tqcasstest::Contains;
using tqcasstest::Outcome;

using e2e::LiveState;

class TqcassRestoreSSTableSet : public tqcasstest::TqcassTest {
 protected:
  LiveState Live() { return e2e::LiveSSTables((fs::path(Home()) / "cluster").string()); }

  static size_t Files(const LiveState& state) {
    size_t files = 0;
    for (const auto& folder : state) {
      for (const std::string& sstable : folder.second) {
        files += static_cast<size_t>(std::count(sstable.begin(), sstable.end(), ' '));
      }
    }
    return files;
  }

  // Runs the restore; it completes, restores every file it counts, and
  // `sstableFiles` of them are SSTable files.
  void Restore(const std::string& command, size_t sstableFiles) {
    SCOPED_TRACE(command);
    Outcome o = Run(command);
    ASSERT_EQ(o.status, 0) << o.output;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(o.output, counts,
                                  std::regex("([0-9]+) files \\([^)]+\\) restored of ([0-9]+) ")))
        << o.output;
    EXPECT_EQ(counts[1].str(), counts[2].str()) << o.output;
    ASSERT_TRUE(std::regex_search(o.output, counts,
                                  std::regex("of the ([0-9]+) files: ([0-9]+) SSTable files")))
        << o.output;
    EXPECT_EQ(counts[2].str(), std::to_string(sstableFiles)) << o.output;
  }

  void Verified(int job) {
    Outcome o = Run("verify " + std::to_string(job));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
  }

  // The snapshots Cassandra's truncations left in the tables' folders.
  size_t TruncationSnapshots() {
    size_t snapshots = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(fs::path(Home()) / "cluster", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory() && it->path().parent_path().filename() == "snapshots" &&
          it->path().filename().string().rfind("truncated-", 0) == 0) {
        ++snapshots;
      }
    }
    return snapshots;
  }
};

// The demo's order with one more incremental after the restore: the SSTable
// written after the full and rolled back by the restore stays out of the
// incremental, and a restore of the incremental, of everything as of a
// keyspace, gives the tables as they were at it. The truncation left
// Cassandra's snapshot in every table folder of every node, which takes the
// keyspace full in the incremental.
TEST_F(TqcassRestoreSSTableSet, RestoreOfAnIncrementalAfterARollbackBringsNothingRolledBack) {
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 2 --sstables 3 --size 4096").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 1
  const LiveState atFull = Live();
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  ASSERT_NE(Live(), atFull);
  ASSERT_EQ(Run("restore 1 --quiet").status, 0);  // job 2
  ASSERT_EQ(Live(), atFull);
  EXPECT_EQ(TruncationSnapshots(), 3u * 2u);
  ::usleep(1100 * 1000);
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 3
  const LiveState atIncremental = Live();

  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  Restore("restore 3", Files(atIncremental));  // job 4
  EXPECT_EQ(Live(), atIncremental);
  Verified(4);

  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  Restore("restore 3 --keyspace ks1 --quiet", Files(atIncremental));  // job 5
  EXPECT_EQ(Live(), atIncremental);
  Verified(5);
}

// A rollback to an older job of the cycle: the incremental it rolled back
// stays in the cycle, yet a restore of a backup after the rollback gives the
// tables as they were at that backup, and a restore of the rolled-back
// incremental itself still gives them as they were at it.
TEST_F(TqcassRestoreSSTableSet, RestoreAfterARollbackToAnOlderJobBringsNothingRolledBack) {
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 2 --sstables 3 --size 4096").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 1
  const LiveState atFull = Live();
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 2
  const LiveState atIncremental = Live();
  ASSERT_NE(atIncremental, atFull);
  ASSERT_EQ(Run("restore 1 --quiet").status, 0);  // job 3
  ASSERT_EQ(Live(), atFull);
  ::usleep(1100 * 1000);
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 4
  const LiveState afterRollback = Live();

  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  Restore("restore 4", Files(afterRollback));  // job 5
  EXPECT_EQ(Live(), afterRollback);
  Verified(5);

  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  Restore("restore 4 --keyspace ks1 --quiet", Files(afterRollback));  // job 6
  EXPECT_EQ(Live(), afterRollback);
  Verified(6);

  Restore("restore 2 --quiet", Files(atIncremental));  // job 7
  EXPECT_EQ(Live(), atIncremental);
  Verified(7);
}

// A loss, new writes under the lost SSTables' names, the scheduled
// incremental: its restore brings back every SSTable of the full beside the
// new ones, and the next incremental, which stores the restored SSTables
// again under their new names, doubles none of them in its own restore.
TEST_F(TqcassRestoreSSTableSet, NameUsedAgainAfterALossHidesNoSSTableOfTheCycle) {
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 1 --sstables 3 --size 4096").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);                      // job 1
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 2
  const LiveState atFull = Live();
  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 3
  const LiveState written = Live();

  // The new writes beside every SSTable of the full.
  LiveState both = written;
  for (const auto& folder : atFull) {
    for (const std::string& sstable : folder.second) {
      if (!written.count(folder.first) || !written.at(folder.first).count(sstable)) {
        both[folder.first].insert(sstable);
      }
    }
  }
  ASSERT_GT(Files(both), Files(written));
  Restore("restore 3", Files(both));  // job 4
  EXPECT_EQ(Live(), both);
  Verified(4);

  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 5
  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  Restore("restore 5", Files(both));  // job 6
  EXPECT_EQ(Live(), both);
  Verified(6);
}

// Every road by which a truncating restore of the full, after an incremental
// and new writes, can end: stopped or
// killed after its truncation and before any node loads (then run again or
// not), onto the backed-up cluster itself through --target-cluster or a map
// of one node (every node is truncated, one restored), or with one table's
// truncation failed. New writes and an incremental follow, and a restore of
// that incremental gives the tables as they were at it: nothing the
// truncation rolled back comes back.
struct RoadCase {
  const char* name;
  const char* restore;
  const char* killAt;      // TQ_KILL_AT_LOG, or nullptr
  const char* killSignal;  // TQ_KILL_SIGNAL, or nullptr (SIGKILL)
  const char* failBody;    // a TruncateTable body that fails, or nullptr
  int status;              // the restore's exit status
  bool rerun;              // "restore 1" again after it
  // Only the distinct SSTables of a table count: the restore loaded the
  // backup beside a table it could not truncate, and the incremental's
  // restore gives each of its SSTables once.
  bool distinct;
};

class TqcassRollbackRoads : public TqcassRestoreSSTableSet,
                            public ::testing::WithParamInterface<RoadCase> {
 protected:
  static LiveState Distinct(const LiveState& state) {
    LiveState distinct;
    for (const auto& folder : state) {
      const std::set<std::string> once(folder.second.begin(), folder.second.end());
      distinct[folder.first] = std::multiset<std::string>(once.begin(), once.end());
    }
    return distinct;
  }

  void TearDown() override {
    ::unsetenv("TQ_KILL_AT_LOG");
    ::unsetenv("TQ_KILL_SIGNAL");
    TqcassRestoreSSTableSet::TearDown();
  }
};

TEST_P(TqcassRollbackRoads, NothingRolledBackComesBack) {
  const RoadCase& c = GetParam();
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 2 --sstables 3 --size 4096").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 1
  const LiveState atFull = Live();
  // What the restore rolls back: an incremental's SSTables and some not
  // backed up yet.
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 2
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  if (c.failBody) {
    EditCluster("", [&](TqSim::SimCluster& cluster) {
      TqSim::SimFault fault;
      fault.when = "request";
      fault.request = "TruncateTable";
      fault.action = "fail";
      fault.body = c.failBody;
      cluster.faults.push_back(fault);
    });
  }
  if (c.killAt) ::setenv("TQ_KILL_AT_LOG", c.killAt, 1);
  if (c.killSignal) ::setenv("TQ_KILL_SIGNAL", c.killSignal, 1);
  Outcome o = Run(std::string(c.restore) + " --quiet");  // job 3
  ::unsetenv("TQ_KILL_AT_LOG");
  ::unsetenv("TQ_KILL_SIGNAL");
  ASSERT_EQ(o.status, c.status) << o.output;
  if (c.failBody) EditCluster("", [](TqSim::SimCluster& cluster) { cluster.faults.clear(); });
  EXPECT_EQ(TruncationSnapshots(), c.failBody ? 3u : 3u * 2u);
  int job = 4;
  if (c.rerun) {
    o = Run("restore 1 --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    ASSERT_EQ(Live(), atFull);
    ++job;
  }

  ::usleep(1100 * 1000);
  o = Run("change --sstables 1");  // also the next command after a kill
  ASSERT_EQ(o.status, 0) << o.output;
  o = Run("backup --level incremental --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  const int incremental = job++;
  const LiveState atIncremental = Live();

  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  o = Run("restore " + std::to_string(incremental) + " --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  if (c.distinct) {
    EXPECT_EQ(Distinct(Live()), Distinct(atIncremental));
  } else {
    EXPECT_EQ(Live(), atIncremental);
    Verified(job);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, TqcassRollbackRoads,
    ::testing::Values(
        RoadCase{"StoppedAfterTheTruncation", "restore 1", "Successfully truncated table@2", "TERM",
                 nullptr, 128 + SIGTERM, false, false},
        RoadCase{"StoppedAfterTheTruncationAndRunAgain", "restore 1",
                 "Successfully truncated table@2", "TERM", nullptr, 128 + SIGTERM, true, false},
        RoadCase{"OneKeyspaceStoppedAfterTheTruncation", "restore 1 --keyspace ks1",
                 "Successfully truncated table@2", "TERM", nullptr, 128 + SIGTERM, false, false},
        RoadCase{"KilledAfterTheTruncation", "restore 1", "Successfully truncated table@2", nullptr,
                 nullptr, 128 + SIGKILL, false, false},
        RoadCase{"OntoItsOwnClusterByName", "restore 1 --target-cluster TestCluster", nullptr,
                 nullptr, nullptr, 0, false, false},
        RoadCase{"OneNodeMappedOntoItself", "restore 1 --map node1=node1", nullptr, nullptr,
                 nullptr, 0, false, false},
        RoadCase{"OneTableNotTruncated", "restore 1", nullptr, nullptr, "\"table\":\"t1\"", 1,
                 false, true}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return info.param.name; });

}  // namespace
