// Restores of everything, whose tasks name no keyspace: in place with no
// option, onto another cluster without --keyspace, and to a point in time.
// Each is stopped with SIGTERM or killed outright once a chosen number of
// table files were renamed into place (early, with SSTables half renamed,
// at a queue's end, and many). The stop itself, or
// after a kill the next command that takes the home's lock, removes every
// temporary and every file the restore placed and never loaded and says so,
// and leaves no live SSTable missing a component; the same restore run again
// completes and verifies.
//
// The kill point is the data mover's count of files renamed into place
// (TQ_KILL_AFTER_PLACED_FILES), so every run stops at the same count.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/SimTableDir.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

// Sets the kill seam for the runs of tqcass in its scope.
class KillAfterPlacedFiles {
 public:
  KillAfterPlacedFiles(int files, int signal) {
    ::setenv("TQ_KILL_AFTER_PLACED_FILES", std::to_string(files).c_str(), 1);
    ::setenv("TQ_KILL_SIGNAL", std::to_string(signal).c_str(), 1);
  }
  ~KillAfterPlacedFiles() {
    ::unsetenv("TQ_KILL_AFTER_PLACED_FILES");
    ::unsetenv("TQ_KILL_SIGNAL");
  }
};

// The counts of renamed files the runs are stopped at: just past the first
// (the tables' manifest.json and schema.cql, placed alone, may come first;
// at most 24 of them), near the end of a stream's first queue (a task's 16
// SSTables of 8 components), and many.
constexpr int kPlacedCounts[] = {25, 128, 400};

// "nb-3-big" of an SSTable component's name "nb-3-big-Data.db"; "" for any
// other name.
std::string SSTableOf(const std::string& name) {
  static const std::regex kComponent("([a-z]{2}-[0-9]+-big)-[A-Za-z0-9.+_]+");
  std::smatch match;
  return std::regex_match(name, match, kComponent) ? match[1].str() : std::string();
}

class TqcassWholeRestoreStops : public tqcasstest::TqcassTest {
 protected:
  // What a node of the cluster in `folder` would load or serve that the
  // backup does not hold, one line each: a restore's temporary, an SSTable
  // file of a table folder that is not live (placed, never loaded), a live
  // SSTable missing a component its TOC names.
  static std::vector<std::string> Unsound(const std::string& folder) {
    std::vector<std::string> found;
    std::map<std::string, std::set<std::string>> sstablesByFolder;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder + "/nodes", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "snapshots" || name == "backups")) {
        it.disable_recursion_pending();
        continue;
      }
      if (name.find(".tqrestore-") != std::string::npos) {
        found.push_back("temporary: " + it->path().string());
        continue;
      }
      const std::string sstable = SSTableOf(name);
      if (!sstable.empty()) sstablesByFolder[it->path().parent_path().string()].insert(sstable);
    }
    for (const auto& [table, sstables] : sstablesByFolder) {
      std::set<std::string> live;
      for (const auto& each : TqSim::SimTableDir(table, "nb").LiveSSTables()) {
        live.insert(each.prefix);
      }
      for (const std::string& sstable : sstables) {
        if (!live.count(sstable)) found.push_back("never loaded: " + table + "/" + sstable);
      }
      for (const std::string& sstable : live) {
        std::ifstream toc(table + "/" + sstable + "-TOC.txt");
        if (!toc) {
          found.push_back("live without its TOC: " + table + "/" + sstable);
          continue;
        }
        std::string component;
        while (std::getline(toc, component)) {
          if (!component.empty() && !fs::exists(table + "/" + sstable + "-" + component)) {
            found.push_back("live without " + component + ": " + table + "/" + sstable);
          }
        }
      }
    }
    return found;
  }

  static std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  // `restore` (job `job`) stopped by `signal` once `count` files were
  // placed, the next command that takes the lock, the same restore again
  // (job `job` + 1) and its verification; the node folders of the cluster
  // in `cluster` are looked at after each step.
  void StopRepairAndRerun(const std::string& restore, int job, int count, int signal,
                          const std::string& cluster) {
    const std::string what = "signal " + std::to_string(signal) + " after " +
                             std::to_string(count) + " files, job " + std::to_string(job);
    SCOPED_TRACE(what);
    Outcome o;
    {
      KillAfterPlacedFiles kill(count, signal);
      o = Run(restore);
    }
    ASSERT_EQ(o.status, 128 + signal) << o.output;
    const std::regex removed("job " + std::to_string(job) +
                             " left [^\n]*[1-9][0-9]* placed but never loaded SSTable files?");
    if (signal == SIGTERM) {
      EXPECT_TRUE(Contains(
          o.output, "job " + std::to_string(job) + " interrupted by SIGTERM: recorded as failed"))
          << o.output;
      // The stop itself removed what it placed and no node loaded; a node
      // it had stopped for a token takeover it started again, which loaded
      // what was placed there (only whole SSTables).
      if (!Contains(o.output, "takes over the tokens of")) {
        EXPECT_TRUE(std::regex_search(o.output, removed)) << o.output;
      }
      EXPECT_EQ(Lines(Unsound(cluster)), "") << o.output;
    }

    o = Run("register --streams 3");
    ASSERT_EQ(o.status, 0) << o.output;
    if (signal == SIGKILL) {
      EXPECT_TRUE(Contains(o.output, "job " + std::to_string(job) + " was interrupted"))
          << o.output;
      EXPECT_TRUE(std::regex_search(o.output, removed)) << o.output;
    } else {
      // Put right by the stop: nothing more to do.
      EXPECT_FALSE(Contains(o.output, "job " + std::to_string(job) + " left")) << o.output;
    }
    EXPECT_EQ(Lines(Unsound(cluster)), "") << o.output;

    o = Run(restore);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(
        o.output, "job " + std::to_string(job + 1) + " (restore in-place): " + "Completed\n"))
        << o.output;
    o = Run("verify " + std::to_string(job + 1));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
    EXPECT_EQ(Lines(Unsound(cluster)), "");
  }

  // A cluster of `nodes` nodes whose tables hold 8 SSTables each,
  // registered and backed up (job 1), no pause around Cassandra's stop and
  // start.
  void MakeBackup(const std::string& options) {
    ASSERT_EQ(Run("cluster --keyspaces 2 --tables 2 --sstables 8 --size 128 " + options).status, 0);
    Outcome o = Run("register" + std::string(Contains(options, "--docker") ? " --commit-log" : ""));
    ASSERT_EQ(o.status, 0) << o.output;
    {
      std::ofstream registry(dir_.Sub("home/registry"), std::ios::app);
      registry << "[Cassandra]\nnCassandraSleepTime=0\n";
    }
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }
};

// The restores of everything, each run by its own test for each signal.
enum class Kind { kInPlace, kCrossCluster, kPointInTime };

struct StopCase {
  const char* name;
  Kind kind;
  int signal;
};

class TqcassWholeRestoreStopsAt : public TqcassWholeRestoreStops,
                                  public ::testing::WithParamInterface<StopCase> {};

TEST_P(TqcassWholeRestoreStopsAt, LeavesNothingUnloadedAndRerunsToTheBackup) {
  const StopCase& c = GetParam();
  std::string restore;
  std::string cluster = Home() + "/cluster";
  int job = 2;
  switch (c.kind) {
    case Kind::kInPlace:
      // What a user types first: every keyspace of every node, in place,
      // the tables truncated.
      ASSERT_NO_FATAL_FAILURE(MakeBackup("--nodes 2"));
      restore = "restore 1 --quiet";
      break;
    case Kind::kCrossCluster:
      // Whole nodes onto another cluster, crossed: the first run takes the
      // target nodes' tokens over (their data folders emptied, the nodes
      // stopped and started again), the later ones find the tokens taken
      // and truncate.
      ASSERT_NO_FATAL_FAILURE(MakeBackup("--nodes 2"));
      ASSERT_EQ(Run("cluster --name target --nodes 2 --size 128").status, 0);
      ASSERT_EQ(Run("register --cluster target").status, 0);
      restore =
          "restore 1 --target-cluster target --map node1=target-node2 --map node2=target-node1 "
          "--quiet";
      cluster = Home() + "/clusters/target";
      break;
    case Kind::kPointInTime: {
      // Every keyspace to a point in time: the data phase is stopped while
      // it places files, before any node is restarted for the replay.
      ASSERT_NO_FATAL_FAILURE(MakeBackup("--nodes 3 --docker"));
      ASSERT_EQ(Run("change --log").status, 0);
      // The point lies after the writes and before the commit-log backup's
      // end.
      const time_t written = std::time(nullptr);
      while (std::time(nullptr) <= written) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      const long long point = static_cast<long long>(std::time(nullptr));
      ASSERT_EQ(Run("backup --log --quiet").status, 0);
      restore = "restore 1 --quiet --to-time " + std::to_string(point);
      job = 3;
      break;
    }
  }
  ASSERT_EQ(Lines(Unsound(cluster)), "");
  for (int count : kPlacedCounts) {
    ASSERT_NO_FATAL_FAILURE(StopRepairAndRerun(restore, job, count, c.signal, cluster));
    job += 2;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, TqcassWholeRestoreStopsAt,
    ::testing::Values(StopCase{"InPlaceKilled", Kind::kInPlace, SIGKILL},
                      StopCase{"InPlaceStopped", Kind::kInPlace, SIGTERM},
                      StopCase{"CrossClusterKilled", Kind::kCrossCluster, SIGKILL},
                      StopCase{"CrossClusterStopped", Kind::kCrossCluster, SIGTERM},
                      StopCase{"PointInTimeKilled", Kind::kPointInTime, SIGKILL},
                      StopCase{"PointInTimeStopped", Kind::kPointInTime, SIGTERM}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
