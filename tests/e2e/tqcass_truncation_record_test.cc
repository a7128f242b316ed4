// A truncating restore rolls back what the tables held; the backups after it
// must never store what it rolled back, whatever happens to the snapshot
// Cassandra makes of a truncated table: cleared by an operator, never made
// (auto_snapshot: false), dated before the last backup by a clock that was
// behind, or kept behind a link. And the truncation takes the rows still in
// the nodes' memtables with it, so no later flush writes them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "SSTableContents.h"
#include "TqcassTestSupport.h"
#include "tools/lib/ProgressReporter.h"

namespace {

namespace fs = std::filesystem;

using e2e::LiveState;
using tqcasstest::Contains;
using tqcasstest::Outcome;

enum class Road {
  kSnapshotsCleared,
  kNoSnapshotMade,
  kSnapshotOlderThanLastBackup,
  kSnapshotsLinked,
  // Snapshots cleared, and the backup that takes the truncated keyspace full
  // killed (kill -9) once it stored everything and completed its backup
  // phase, as its post-backup cleanup is about to remove the incremental
  // backups its snapshot made redundant.
  kCleanupKilled,
  // The same, stopped (SIGTERM) instead.
  kCleanupStopped
};

struct RecordCase {
  const char* name;
  const char* restore;
  Road road;
};

class TqcassTruncation : public tqcasstest::TqcassTest {
 protected:
  LiveState Live() { return e2e::LiveSSTables(Cluster()); }
  std::string Cluster() const { return (fs::path(Home()) / "cluster").string(); }

  // Every "snapshots" folder of a table of ks1.
  std::vector<fs::path> SnapshotFolders() {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Cluster(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == "snapshots" &&
          it->path().parent_path().parent_path().filename() == "ks1") {
        folders.push_back(it->path());
        it.disable_recursion_pending();
      }
    }
    return folders;
  }

  // The truncation snapshots below the snapshots folders.
  std::vector<fs::path> TruncationSnapshots() {
    std::vector<fs::path> snapshots;
    for (const fs::path& folder : SnapshotFolders()) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("truncated-", 0) == 0) {
          snapshots.push_back(entry.path());
        }
      }
    }
    return snapshots;
  }

  // Turns Cassandra's auto_snapshot off in every node's cassandra.yaml.
  void NoAutoSnapshot() {
    std::vector<std::string> confDirs;
    EditCluster("", [&](TqSim::SimCluster& cluster) {
      for (const auto& node : cluster.nodes) confDirs.push_back(node.confDir);
    });
    ASSERT_EQ(confDirs.size(), 3u);
    for (const std::string& dir : confDirs) {
      const std::string path = dir + "/cassandra.yaml";
      std::string yaml = simtest::ReadFile(path);
      ASSERT_TRUE(Contains(yaml, "auto_snapshot: true")) << yaml;
      yaml = std::regex_replace(yaml, std::regex("auto_snapshot: true"), "auto_snapshot: false");
      std::ofstream(path, std::ios::trunc) << yaml;
    }
  }

  void Take(Road road) {
    switch (road) {
      case Road::kSnapshotsCleared:  // nodetool clearsnapshot on every node
      case Road::kCleanupKilled:
      case Road::kCleanupStopped:
        for (const fs::path& snapshot : TruncationSnapshots()) fs::remove_all(snapshot);
        break;
      case Road::kNoSnapshotMade:
        break;
      case Road::kSnapshotOlderThanLastBackup:
        // The nodes' clocks were a day behind when they truncated.
        for (const fs::path& snapshot : TruncationSnapshots()) {
          std::smatch parts;
          const std::string name = snapshot.filename().string();
          ASSERT_TRUE(std::regex_match(name, parts, std::regex("truncated-([0-9]+)-(.+)")));
          const long long behind = std::stoll(parts[1].str()) - 24ll * 3600 * 1000;
          fs::rename(snapshot, snapshot.parent_path() /
                                   ("truncated-" + std::to_string(behind) + "-" + parts[2].str()));
        }
        break;
      case Road::kSnapshotsLinked: {
        // Each table's snapshots kept on another disk.
        int n = 0;
        for (const fs::path& folder : SnapshotFolders()) {
          const fs::path elsewhere =
              fs::path(Home()).parent_path() / ("disk2-" + std::to_string(n++));
          fs::rename(folder, elsewhere);
          fs::create_directory_symlink(elsewhere, folder);
        }
        break;
      }
    }
  }
};

class TqcassTruncationRecord : public TqcassTruncation,
                               public ::testing::WithParamInterface<RecordCase> {};

// The full, an incremental, new writes (flushed and not), a truncating
// restore of the full, then the road. The next incremental holds the tables
// as the restore left them, and after more writes a restore of a later
// incremental gives exactly what the tables held at it.
TEST_P(TqcassTruncationRecord, NothingRolledBackComesBack) {
  const RecordCase& c = GetParam();
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 2 --sstables 3 --size 4096").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 1
  const LiveState atFull = Live();
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 2
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  if (c.road == Road::kNoSnapshotMade) {
    ASSERT_NO_FATAL_FAILURE(NoAutoSnapshot());
  }

  Outcome o = Run(std::string(c.restore) + " --quiet");  // job 3
  ASSERT_EQ(o.status, 0) << o.output;
  ASSERT_EQ(Live(), atFull);
  EXPECT_EQ(TruncationSnapshots().size(), c.road == Road::kNoSnapshotMade ? 0u : 3u * 2u);
  Take(c.road);

  ::usleep(1100 * 1000);
  const bool cleanupCut = c.road == Road::kCleanupKilled || c.road == Road::kCleanupStopped;
  if (cleanupCut) {
    const int signal = c.road == Road::kCleanupKilled ? SIGKILL : SIGTERM;
    {
      tqcasstest::KillAtLog kill("Removing the ", signal);
      o = Run("backup --level incremental --quiet");  // job 4
      ASSERT_EQ(o.status, 128 + signal) << o.output;
    }
    // What it stored is whole and the next backup builds on it: it is
    // recorded completed with errors, by the stopped run itself or by the
    // next locking command after a kill.
    if (signal == SIGTERM) {
      EXPECT_TRUE(Contains(o.output,
                           "job 4 interrupted by SIGTERM after its backup phase completed: "
                           "recorded as completed with errors (its post-backup cleanup did not "
                           "finish)"))
          << o.output;
    } else {
      o = Run("browse nodes");
      EXPECT_TRUE(Contains(o.output,
                           "job 4 was interrupted after its backup phase completed: marked "
                           "completed with errors (its post-backup cleanup did not finish)"))
          << o.output;
    }
    o = Run("jobs");
    EXPECT_TRUE(std::regex_search(o.output, std::regex("\n4 +backup .*Completed w/ one or more "
                                                       "errors")))
        << o.output;
  } else {
    o = Run("backup --level incremental --quiet");  // job 4
    ASSERT_EQ(o.status, 0) << o.output;
  }
  // The rows the memtables held at the truncation went with it.
  EXPECT_EQ(Live(), atFull);

  ASSERT_EQ(Run("change --sstables 1").status, 0);
  o = Run("backup --level incremental --quiet");  // job 5
  ASSERT_EQ(o.status, 0) << o.output;
  const LiveState atIncremental = Live();

  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  o = Run("restore 5 --quiet");  // job 6
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(Live(), atIncremental);
  o = Run("verify 6");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;

  // tqcass restores only from a backup that completed without errors.
  if (cleanupCut) return;
  ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
  o = Run("restore 4 --quiet");  // job 7
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(Live(), atFull);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, TqcassTruncationRecord,
    ::testing::Values(RecordCase{"SnapshotsCleared", "restore 1", Road::kSnapshotsCleared},
                      RecordCase{"OneKeyspaceSnapshotsCleared", "restore 1 --keyspace ks1",
                                 Road::kSnapshotsCleared},
                      RecordCase{"NoSnapshotMade", "restore 1", Road::kNoSnapshotMade},
                      RecordCase{"SnapshotOlderThanLastBackup", "restore 1",
                                 Road::kSnapshotOlderThanLastBackup},
                      RecordCase{"SnapshotsLinked", "restore 1", Road::kSnapshotsLinked},
                      RecordCase{"FullsCleanupKilled", "restore 1", Road::kCleanupKilled},
                      RecordCase{"OneKeyspaceFullsCleanupKilled", "restore 1 --keyspace ks1",
                                 Road::kCleanupKilled},
                      RecordCase{"FullsCleanupStopped", "restore 1", Road::kCleanupStopped}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// The summary of a truncating restore says what the truncation left on the
// nodes: Cassandra's snapshot of each truncated table, per table on which
// nodes and how much, the whole, and when they may be cleared; with
// auto_snapshot off, that it left none.
TEST_F(TqcassTruncation, TheSummarySaysWhatTheTruncationLeft) {
  struct Case {
    const char* restore;
    bool autoSnapshot;
    std::vector<std::string> tables;
  };
  for (const Case& c :
       {Case{"restore 1", true, {"ks1.t1", "ks1.t2"}},
        Case{"restore 1 --keyspace ks1.t2", true, {"ks1.t2"}}, Case{"restore 1", false, {}}}) {
    SCOPED_TRACE(std::string(c.restore) + (c.autoSnapshot ? "" : ", auto_snapshot off"));
    ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 2 --sstables 2 --size 4096").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    ASSERT_EQ(Run("backup --quiet").status, 0);
    ASSERT_EQ(Run("change --sstables 1").status, 0);
    if (!c.autoSnapshot) {
      ASSERT_NO_FATAL_FAILURE(NoAutoSnapshot());
    }
    Outcome o = Run(c.restore);
    ASSERT_EQ(o.status, 0) << o.output;

    const std::vector<fs::path> snapshots = TruncationSnapshots();
    ASSERT_EQ(snapshots.size(), 3u * c.tables.size());
    if (!c.autoSnapshot) {
      EXPECT_TRUE(Contains(o.output,
                           "  the truncation left no snapshot of the tables (Cassandra's "
                           "auto_snapshot is off): what they held just before this restore is "
                           "gone but for what backups stored\n"))
          << o.output;
    } else {
      uint64_t total = 0;
      std::map<std::string, uint64_t> byTable;
      for (const fs::path& snapshot : snapshots) {
        const std::string name = snapshot.filename().string();
        const std::string table = "ks1." + name.substr(name.rfind('-') + 1);
        for (const auto& file : fs::directory_iterator(snapshot)) {
          byTable[table] += fs::file_size(file.path());
          total += fs::file_size(file.path());
        }
      }
      ASSERT_GT(total, 0u);
      auto bytes = [](uint64_t n) {
        return TqHarness::CProgressReporter::FormatBytes(static_cast<double>(n));
      };
      EXPECT_TRUE(Contains(o.output,
                           "  the truncation left Cassandra's snapshots of the truncated tables: " +
                               std::to_string(snapshots.size()) + " folders on 3 nodes holding " +
                               bytes(total) + "\n"))
          << o.output;
      for (const std::string& table : c.tables) {
        EXPECT_TRUE(std::regex_search(
            o.output,
            std::regex("\n    " + std::regex_replace(table, std::regex("\\."), "\\.") +
                       ": truncated-[0-9]+-[a-z0-9]+(, [^\n]+)? on node1, node2, "
                       "node3, " +
                       std::regex_replace(bytes(byTable[table]), std::regex("[.()]"), "\\$&") +
                       "\n")))
            << table << "\n"
            << o.output;
      }
      EXPECT_TRUE(Contains(o.output,
                           "  they hold the tables as they were just before this restore, on each "
                           "node the only copy of what no backup stored; no backup or restore "
                           "needs them: clear them (nodetool clearsnapshot -t <name>) once that "
                           "is not wanted back\n"))
          << o.output;
    }
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

}  // namespace
